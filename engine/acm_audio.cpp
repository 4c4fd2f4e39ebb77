#include "engine/acm_audio.h"

// Placeholder until the codec manager layer lands.
int CVT_acmInit() { return -1; }
int CVT_acmClose() { return 0; }
