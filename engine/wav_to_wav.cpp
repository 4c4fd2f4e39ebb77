#include "engine/converters.h"

// Placeholder until this converter lands: fails with a clear text.
int CVT_wavToWav(const char *, const char *, CVT_Request *request)
{
    CVT_setError(request, "Not available yet.");
    return 0;
}

int CVT_wavCleanup() { return 1; }
