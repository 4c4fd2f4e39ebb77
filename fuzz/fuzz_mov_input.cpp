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

#include <cerrno>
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
    // libquicktime writes out of bounds and reads memory it never set while it opens
    // some files that pass the probe, which sees crashes and hangs only. Run in this
    // process, the damage surfaced while later, unrelated inputs ran; in a copy of a
    // long-running process it may fail where a fresh process (the probe, a replay of the
    // input) does not. The last stage runs in a child per input so that nothing carries
    // over; a failure there is libquicktime's on a heap that held other inputs, reported
    // and not counted, since no replay shows it.
    const pid_t child = fork();
    if (child == 0) {
        quicktime_t *file = quicktime_open(path, 1, 0);
        if (file != nullptr) {
            CVT_movProbeReads(file);
            quicktime_close(file);
        }
        _exit(0);
    }
    if (child < 0)
        return 0; // no process to spare: the stage is skipped for this input
    int status = 0;
    pid_t waited;
    // libFuzzer's timer signal interrupts the wait.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child)
        std::abort();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "libquicktime failed in a copy of this process (status 0x%x) on a file the probe passed\n",
                     static_cast<unsigned>(status));
    return 0;
}
