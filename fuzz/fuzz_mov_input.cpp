// Arbitrary bytes as a MOV input: the atom check the MOV converter makes, then for a
// file it passes the probe in a child process and then, in this process, the
// libquicktime opening, queries and reads of the converter.
#include "formats/mov_atoms.h"
#include "engine/mov_probe.h"
#include "engine/quicktime_audio.h"
#include "fuzz_scratch.h"

#include <lqt/lqt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// libquicktime (not ours) drops a byte or so on some malformed files.
extern "C" const char *__lsan_default_suppressions() { return "leak:libquicktime.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzzInputFile(data, size);
    if (path == nullptr)
        return 0;

    // As the converter: our atom check, the probe in a child, then libquicktime here.
    const bool safe = CVT_movAtomsSane(path) && CVT_movProbe(path);
    quicktime_t *file = safe ? quicktime_open(path, 1, 0) : nullptr;
    if (file != nullptr) {
        CVT_movProbeReads(file);
        quicktime_close(file);
    }
    return 0;
}
