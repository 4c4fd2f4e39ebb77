// Defines the two query functions in place of platform/acm_probe.cpp: the linker then
// takes these and never pulls that file from the library.
#include "acm_probe_double.h"

#include <atomic>

#include "platform/acm_drivers.h"

namespace {

struct Override {
    std::atomic<bool> active{false};
    std::atomic<int> present{1};
    std::atomic<DWORD> version{kv_acm::KV_ACM_VERSION};
};
Override g_override;

} // namespace

int acmProbeLibrary(void)
{
    if (g_override.active)
        return g_override.present;
    return kv_acm::libraryUsable() ? 1 : 0;
}

DWORD acmGetVersion(void) { return g_override.active ? DWORD(g_override.version) : kv_acm::KV_ACM_VERSION; }

void kvAcmTestOverride(int present, DWORD version)
{
    g_override.present = present;
    g_override.version = version;
    g_override.active = true;
}

void kvAcmTestRestore(void) { g_override.active = false; }
