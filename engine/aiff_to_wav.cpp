#include "engine/converters.h"

// Placeholder until this converter lands: fails with a clear text.
int CVT_aiffToWav(const char *, const char *, CVT_Request *request)
{
    CVT_setError(request, "Not available yet.");
    return 0;
}

int CVT_aiffCleanup() { return 1; }
