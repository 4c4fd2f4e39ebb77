// Arbitrary bytes as a MOV input: the atom check the MOV converter makes, then for a
// file it passes the probe in a child process and then the libquicktime opening,
// queries and reads of the converter, in a child of this process.
#include "formats/mov_atoms.h"
#include "engine/mov_probe.h"
#include "engine/quicktime_audio.h"
#include "fuzz_scratch.h"

#include <lqt/lqt.h>
#include <sys/wait.h>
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

    // As the converter: our atom check, the probe in a child, then libquicktime again.
    if (!CVT_movAtomsSane(path) || !CVT_movProbe(path))
        return 0;
    // libquicktime writes out of bounds while it opens some files that pass the probe,
    // which sees crashes and hangs only; the allocator then finds the damage while a
    // later, unrelated input runs. The last stage runs in a child of its own, so that
    // what it finds belongs to this input: the child's failure is this input's crash.
    const pid_t child = fork();
    if (child == 0) {
        quicktime_t *file = quicktime_open(path, 1, 0);
        if (file != nullptr) {
            CVT_movProbeReads(file);
            quicktime_close(file);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return 0;
}
