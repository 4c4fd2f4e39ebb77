// convert_bench INPUT OUTPUT [QUALITY [WORKERS]]: one conversion through CVT_runConversion, the
// input kind taken from the input's extension as the Convert handler does.
// WORKERS fixes the AVI converter's compression workers (0 = its own thread compresses
// each frame); without it the count follows the cores present.
// Prints "frames N seconds S" and exits 0 on success; on failure prints the reason and
// exits 1, with nothing of the conversion left and a file that was at OUTPUT as it was.
#include "engine/frame_pool.h"
#include "engine/process.h"
#include "engine/request.h"
#include "formats/avi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class FrameCounter : public coCallbackTarget {
public:
    void Report(int) { ++reports; }
    int reports = 0;
};

// Video frames of an AVI output, as the AVI file library reads them back.
long outputFrames(const char *path)
{
    AVF_FILE *f = AVF_openInput(path, 0);
    if (f == nullptr)
        return 0;
    const long frames = AVF_getFrameCount(f);
    AVF_close(f);
    return frames;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: convert_bench INPUT OUTPUT [QUALITY [WORKERS]]\n");
        return 2;
    }
    int kind = 0;
    if (!CVT_inputKindOfName(argv[1], &kind)) {
        std::fprintf(stderr, "unknown input kind\n");
        return 2;
    }
    const bool video = kind == CVT_INPUT_AVI || kind == CVT_INPUT_MOV;
    auto *request = new CVT_Request;
    request->quality = video ? (argc >= 4 ? std::atoi(argv[3]) : 90) : 100;
    if (argc == 5)
        CVT_setFrameWorkers(std::atoi(argv[4]));
    request->progressStep = 10;
    request->inputKind = kind;
    std::snprintf(request->outputPath, sizeof request->outputPath, "%s", argv[2]);
    FrameCounter counter;
    request->progress.target = &counter;
    request->progress.method = static_cast<coCallback::Method>(&FrameCounter::Report);

    CVT_Process process;
    process.InitAudio();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = CVT_runConversion(argv[1], argv[2], request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    if (ok) {
        std::printf("frames %ld seconds %.3f\n", video ? outputFrames(argv[2]) : 0L, seconds);
    } else {
        std::fprintf(stderr, "%s\n", request->errorFlag ? request->errorText : "failed");
        status = 1;
    }
    process.CloseAudio();
    delete request;
    return status;
}
