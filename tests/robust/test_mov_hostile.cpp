// Hostile MOV files through the whole conversion, in this process: the inputs the fuzz
// target once failed on and files with bytes of their movie header changed. Each is
// refused with a text and leaves no output, or converts to an AVI file that ffprobe
// reads; none crashes, leaks or reads outside its memory (the tests run under ASan and
// UBSan).
#include "robust_fixtures.h"

#include <dirent.h>

#include <random>

using namespace kvrobust;

namespace {

std::vector<std::string> regressionInputs()
{
    std::vector<std::string> files;
    const std::string folder = std::string(KV_SOURCE_DIR) + "/fuzz/regressions/fuzz_mov_input";
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Refused with a text and no output left, or converted to a file ffprobe reads as one
// Motion-JPEG stream of `frames` frames (any number when negative).
void expectRefusedOrConverted(const std::string &in, const std::string &out, int frames = -1)
{
    const Outcome o = convertLikeTheWorker(in, out, CVT_INPUT_MOV);
    if (!o.converted) {
        EXPECT_FALSE(o.errorText.empty() && !o.cancelled);
        EXPECT_FALSE(exists(out));
        return;
    }
    const std::vector<Stream> video = streamsOf(probeStreams(out), "video");
    ASSERT_EQ(video.size(), 1u);
    Stream v = video[0];
    EXPECT_EQ(v["codec_name"], "mjpeg");
    if (frames >= 0)
        EXPECT_EQ(v["nb_read_packets"], std::to_string(frames));
    std::remove(out.c_str());
}

} // namespace

TEST(MovHostile, FuzzRegressionsAreRefusedOrConverted)
{
    ScratchDir dir("kv", true);
    const std::string out = dir.file("Ausgabe ö.avi");
    const std::vector<std::string> inputs = regressionInputs();
    ASSERT_GE(inputs.size(), 10u);
    CVT_Process().InitAudio();
    for (const std::string &in : inputs) {
        SCOPED_TRACE(in);
        expectRefusedOrConverted(in, out);
    }
    CVT_Process().CloseAudio();
}

// Bytes of the movie atom (where the tables are) changed at random, one to eight at a
// time, from a fixed seed: the kind of damage the fuzz target makes, here through the
// converter and its cleanup.
TEST(MovHostile, ChangedMovieHeaderBytesAreRefusedOrConverted)
{
    ScratchDir dir("kv", true);
    const std::string good = dir.file("gut.mov"), in = dir.file("verändert.mov"), out = dir.file("Ausgabe ö.avi");
    makeMedia(videoSource("16x16", "25", 0.4) + " " + audioSource(8000, 0.4), "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov",
              good);
    const Bytes original = readFile(good);
    const size_t moov = findTag(original, "moov");
    ASSERT_NE(moov, std::string::npos);
    const size_t from = moov - 4, to = from + be32At(original, from);
    ASSERT_LE(to, original.size());
    std::mt19937 random(20261215);
    CVT_Process().InitAudio();
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes b = original;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const size_t at = from + random() % (to - from);
            b[at] = random() % 3 == 0 ? 0xFF : static_cast<unsigned char>(random());
        }
        writeFile(in, b);
        expectRefusedOrConverted(in, out);
    }
    CVT_Process().CloseAudio();
}
