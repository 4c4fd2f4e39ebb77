// kelvore-movprobe PATH: opens a MOV file with libquicktime and makes the MOV
// converter's first queries and reads, so that a file that crashes or hangs
// libquicktime does so here and not in the program. Exit status 0 when it ended
// normally, also when libquicktime refused the file; 2 for a wrong call.
#include "engine/mov_probe.h"

#include <lqt/lqt.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    // The caller kills a hung probe; this ends one whose caller has gone.
    alarm(CVT_MOV_PROBE_SECONDS + 1);
    quicktime_t *file = quicktime_open(argv[1], 1, 0);
    if (file != nullptr) {
        CVT_movProbeReads(file);
        quicktime_close(file);
    }
    // libquicktime keeps a few bytes of some damaged files: no leak report, no exit
    // handlers, just the status.
    _exit(0);
}
