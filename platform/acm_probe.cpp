// Presence and version of the audio codec manager, the first thing the engine asks.
// Alone in its file so that a program can link answers of its own in their place.
#include "platform/acm_drivers.h"

int acmProbeLibrary(void) { return kv_acm::libraryUsable() ? 1 : 0; }

DWORD acmGetVersion(void) { return kv_acm::KV_ACM_VERSION; }
