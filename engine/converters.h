// The four converters and their cleanups. A converter returns 1 on success and 0 on
// failure, leaving what it holds for its cleanup; a cleanup returns 1 when
// everything was released and 0 when releasing something failed, and releases
// nothing twice.
#pragma once

#include "engine/request.h"

int CVT_aviToMjpeg(const char *input, const char *output, CVT_Request *request);
int CVT_aviCleanup();

int CVT_movToMjpeg(const char *input, const char *output, CVT_Request *request);
int CVT_movCleanup();

int CVT_wavToWav(const char *input, const char *output, CVT_Request *request);
int CVT_wavCleanup();

int CVT_aiffToWav(const char *input, const char *output, CVT_Request *request);
int CVT_aiffCleanup();
