// The MOV trial open runs in the probe program, started with posix_spawn beside the
// running executable. It must answer the same from a process whose other threads are
// busy in malloc, stdio and the dynamic loader at every moment it starts one (as the
// GUI program's GTK, FFmpeg and sound threads may be): good files accepted, the inputs
// that crash libquicktime refused, nothing hung.
#include "robust_fixtures.h"

#include "formats/mov_atoms.h"
#include "engine/mov_probe.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace kvrobust;

namespace {

// Threads that hold malloc, stdio and loader locks as often as they can.
class BusyThreads {
public:
    BusyThreads()
    {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this, i] {
                std::vector<void *> held(64, nullptr);
                unsigned n = static_cast<unsigned>(i) * 7919u;
                while (!stop_) {
                    n = n * 1103515245u + 12345u;
                    void *&slot = held[n % held.size()];
                    std::free(slot);
                    slot = std::malloc(16 + (n >> 8) % 65536);
                }
                for (void *p : held)
                    std::free(p);
            });
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] {
                while (!stop_) {
                    FILE *null = std::fopen("/dev/null", "w");
                    if (null == nullptr)
                        continue;
                    for (int k = 0; k < 50; ++k)
                        std::fprintf(null, "busy %d %s\n", k, "printing to /dev/null");
                    std::fflush(nullptr);
                    std::fclose(null);
                }
            });
        threads_.emplace_back([this] {
            while (!stop_)
                if (void *z = dlopen("libz.so.1", RTLD_NOW))
                    dlclose(z);
        });
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::vector<std::string> crashInputs()
{
    std::vector<std::string> files;
    const std::string folder = std::string(KV_SOURCE_DIR) + "/fuzz/regressions/fuzz_mov_input";
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "crash-", 6) == 0)
                files.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(MovProbe, ProbeProgramLiesBesideThisExecutable)
{
    const std::string &program = CVT_movProbeProgram();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.substr(program.rfind('/') + 1), CVT_MOV_PROBE_PROGRAM);
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
}

TEST(MovProbe, AnswersAlikeWhileOtherThreadsHoldLocks)
{
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> goodSpecs = {
        {"nur Bild ä.mov", "-c:v mjpeg -f mov"},
        {"mit Ton ö.mov", "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov"},
        {"raw ü 8.mov", "-c:v mjpeg -c:a pcm_u8 -ac 1 -f mov"},
    };
    std::vector<std::string> good;
    for (const auto &g : goodSpecs) {
        good.push_back(dir.file(g.first));
        makeMedia(videoSource("16x16", "10", 0.5) + " " + audioSource(8000, 0.5), g.second, good.back());
    }
    const std::vector<std::string> crashers = crashInputs();
    ASSERT_FALSE(crashers.empty());

    // Which crash inputs reach libquicktime at all: those the probe alone must refuse.
    std::vector<bool> pastAtoms;
    for (const std::string &c : crashers)
        pastAtoms.push_back(CVT_movAtomsSane(c.c_str()));
    ASSERT_NE(std::count(pastAtoms.begin(), pastAtoms.end(), true), 0);

    BusyThreads busy;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string &g : good) {
            std::string why;
            EXPECT_TRUE(CVT_movProbe(g.c_str(), &why)) << g << ": " << why;
        }
        for (size_t i = 0; i < crashers.size(); ++i) {
            if (!pastAtoms[i])
                continue;
            std::string why;
            EXPECT_FALSE(CVT_movProbe(crashers[i].c_str(), &why)) << crashers[i];
            EXPECT_NE(why.find("libquicktime"), std::string::npos) << crashers[i] << ": " << why;
        }
    }
}

// The worker's whole sequence over every crash input: refused with the converter's
// text, no output left, and the good file after them still converts.
TEST(MovProbe, CrashInputsAreRefusedByTheConverter)
{
    ScratchDir dir;
    const std::string out = dir.file("Ausgabe ä.avi"), good = dir.file("gut ö.mov");
    makeMedia(videoSource("16x16", "10", 0.3), "-c:v mjpeg -f mov", good);
    CVT_Process().InitAudio();
    {
        BusyThreads busy;
        for (const std::string &c : crashInputs()) {
            SCOPED_TRACE(c);
            const Outcome o = convertLikeTheWorker(c, out, CVT_INPUT_MOV);
            EXPECT_FALSE(o.converted);
            EXPECT_EQ(o.errorText, "Problem opening input file.");
            EXPECT_FALSE(exists(out));
        }
        const Outcome o = convertLikeTheWorker(good, out, CVT_INPUT_MOV);
        EXPECT_TRUE(o.converted) << o.errorText;
    }
    CVT_Process().CloseAudio();
}
