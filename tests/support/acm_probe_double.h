// Stand-in for the codec manager's presence and version query (platform/acm_probe.cpp),
// linked into the test programs that need a missing or old codec manager. Until told
// otherwise it gives the real answers.
#pragma once

#include "platform/acm.h"

// Make acmProbeLibrary report present (0 or 1) and acmGetVersion report version;
// kvAcmTestRestore returns to the real answers.
void kvAcmTestOverride(int present, DWORD version);
void kvAcmTestRestore(void);
