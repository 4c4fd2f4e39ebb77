// Audio decompression through the codec manager layer.
#pragma once

int CVT_acmInit();
int CVT_acmClose();
