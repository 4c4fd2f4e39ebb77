// Arbitrary bytes as a MOV input: the atom check the MOV converter makes, then for a
// file it passes the probe in a child process and then, in this process, the
// libquicktime opening, queries and reads of the converter.
#include "engine/mov_atoms.h"
#include "engine/mov_probe.h"
#include "engine/quicktime_audio.h"

#include <lqt/lqt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string &scratchPath()
{
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/fuzz_mov_input." + std::to_string(getpid()) + ".mov";
    }();
    return path;
}

} // namespace

// libquicktime (not ours) drops a byte or so on some malformed files.
extern "C" const char *__lsan_default_suppressions() { return "leak:libquicktime.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = scratchPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    // As the converter: our atom check, the probe in a child, then libquicktime here.
    const bool safe = CVT_movAtomsSane(path.c_str()) && CVT_movProbe(path.c_str());
    quicktime_t *file = safe ? quicktime_open(path.c_str(), 1, 0) : nullptr;
    if (file != nullptr) {
        CVT_movProbeReads(file);
        quicktime_close(file);
    }
    std::remove(path.c_str());
    return 0;
}
