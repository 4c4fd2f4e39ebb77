// What the AIFF reader and the audio chain log, with every log level switched on.
#include "formats/acv.h"
#include "formats/aiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Runs f with stdout captured and returns what it printed. The fflush is needed because printf
// output can sit in the stdio buffer. Without it, that text could be missing from this capture or
// show up in a later one.
template <typename F> std::string stdout_of(F f)
{
    CaptureStdout();
    f();
    fflush(stdout);
    return GetCapturedStdout();
}

// The rule of 42 dashes that aiff_print_info prints on its first and last line.
const std::string kRule(42, '-');

// A source converted to 16-bit signed stereo 44100 Hz, and the log lines it gives.
struct LogCase {
    // An ACV_FMT_* code. The expected log lines print it in decimal, for example ACV_FMT_S16LSB as
    // 32784.
    uint16_t fmt;
    int channels;
    uint32_t rate;
    const char *log;
};

} // namespace

// Every case converts to S16LSB stereo at 44100 Hz, and the expected lines list the filters in the
// order they are added. 22050 to 44100 needs only rate_mul2. 8000 needs rate_mul2 followed by
// rate_slow, and 96000 needs rate_div2 followed by rate_slow. Three channels gives the
// "src_channels != dst_channels" line and no filter lines after it.
TEST(AudioLogs, BuilderLogsEachFilterAndTheRateDirectionOnce)
{
    const LogCase cases[] = {
        {ACV_FMT_U8, 1, 22050,
         "FLW: convert from fmt 8 chan 1 rate 22050 to fmt 32784 chan 2 rate 44100\n"
         "FLW: Adding filter: ACV_convert_sign\nFLW: Adding filter: ACV_convert16LSB\n"
         "FLW: Adding filter: ACV_convert_stereo\nFLW: Adding filter: ACV_rate_mul2\n"},
        {ACV_FMT_S16LSB, 2, 8000,
         "FLW: convert from fmt 32784 chan 2 rate 8000 to fmt 32784 chan 2 rate 44100\n"
         "FLW: Adding filter: ACV_rate_mul2\nFLW: Adding filter: ACV_rate_slow\n"},
        {ACV_FMT_S16MSB, 4, 96000,
         "FLW: convert from fmt 36880 chan 4 rate 96000 to fmt 32784 chan 2 rate 44100\n"
         "FLW: Adding filter: ACV_convert_endian\nFLW: Adding filter: ACV_convert_mono\n"
         "FLW: Adding filter: ACV_rate_div2\nFLW: Adding filter: ACV_rate_slow\n"},
        {ACV_FMT_S16LSB, 3, 44100,
         "FLW: convert from fmt 32784 chan 3 rate 44100 to fmt 32784 chan 2 rate 44100\n"
         "FLW: src_channels != dst_channels\n"},
    };
    for (const LogCase &c : cases) {
        // A fresh chain for each case, so filters from an earlier case cannot show up in a later
        // log.
        ACV_Chain chain;
        EXPECT_EQ(stdout_of([&] {
                      ACV_build_filters(&chain, c.fmt, uint8_t(c.channels), c.rate, ACV_FMT_S16LSB, 2, 44100);
                  }),
                  c.log);
    }
}

// Each filter prints a line when it runs. Endianness logs at FLW level, while the other filters
// log at BLK. 88200 halves exactly to 44100. 30000 gets the general ratio 44100 / 30000, printed
// as 1.4700.
TEST(AudioLogs, EachFilterLogsWhenItRuns)
{
    const LogCase cases[] = {
        {ACV_FMT_U8, 1, 22050,
         "BLK: Converting audio signedness\nBLK: Converting to 16-bit LSB\nBLK: Converting to stereo\n"
         "BLK: Converting audio rate * 2\n"},
        {ACV_FMT_S16MSB, 4, 88200,
         "FLW: Converting audio endianness\nBLK: Converting to mono\nBLK: Converting audio rate / 2\n"},
        {ACV_FMT_S16LSB, 2, 30000, "BLK: Converting audio rate * 1.4700\n"},
    };
    for (const LogCase &c : cases) {
        ACV_Chain chain;
        ACV_build_filters(&chain, c.fmt, uint8_t(c.channels), c.rate, ACV_FMT_S16LSB, 2, 44100);
        // The buffer holds 64 input bytes times the chain's buffer_factor, so the growth the chain
        // reports (wider samples, more channels, a higher rate) fits in it.
        std::vector<unsigned char> buffer(64 * size_t(chain.buffer_factor));
        chain.buffer = buffer.data();
        chain.length = 64;
        EXPECT_EQ(stdout_of([&] { ACV_apply_filters(&chain); }), c.log);
    }
    // No buffer is ever set on this chain, and the expected output is the "No buffer allocated"
    // line instead of any filter output.
    ACV_Chain chain;
    ACV_build_filters(&chain, ACV_FMT_U8, 1, 22050, ACV_FMT_U8, 2, 44100);
    EXPECT_EQ(stdout_of([&] { ACV_apply_filters(&chain); }), "FLW: No buffer allocated for conversion\n");
}

TEST(AudioLogs, StatusIsLoggedWithItsText)
{
    CaptureStderr();
    // Status 21 has its own text, while 99 falls through to "unknown status". Both lines go to
    // stderr, not stdout.
    aiff_print_status(21);
    aiff_print_status(99);
    EXPECT_EQ(GetCapturedStderr(), ">ERR: **aiff_read_open()=21: 21-SSND chunk 'offset'-number missing\n"
                                   ">ERR: **aiff_read_open()=99: unknown status\n");
}

TEST(AudioLogs, InfoShowsTheHeaderAndTheDuration)
{
    aiffFILE file{};
    file.filename = "song.aiff";
    file.channels = 2;
    file.bits = 16;
    file.samplerate = 22050;
    // 2 * 3600 * 22050 = 158760000 frames, which is exactly two hours. With 2 channels of 16 bits,
    // a frame is 4 bytes, so the file size is 158760000 * 4 + 46 = 635040046.
    file.frames = 2 * 3600 * 22050;
    const std::string head = "FLW: " + kRule +
                             "\nFLW: filename: song.aiff\nFLW: channels: 2\nFLW: frames: 158760000\nFLW: bits: 16\n"
                             "FLW: samplerate: 22050 Hz\nFLW: bytes per frame: 4\nFLW: filesize: 635040046 bytes\n"
                             "FLW: duration: \n";
    EXPECT_EQ(stdout_of([&] { aiff_print_info(&file); }),
              head + "FLW: 2.00 hours\nFLW: 120.00 minutes\nFLW: " + kRule + "\n");
    // 30 seconds is shown in seconds only, with no hours or minutes lines.
    file.frames = 30 * 22050;
    EXPECT_NE(stdout_of([&] { aiff_print_info(&file); }).find("\nFLW: duration: \nFLW: 30.00 seconds\nFLW: -"),
              std::string::npos);
    // A samplerate of zero is expected to print a duration of 0.00 seconds.
    file.samplerate = 0; // as a failed open may leave it
    EXPECT_NE(stdout_of([&] { aiff_print_info(&file); }).find("FLW: 0.00 seconds\n"), std::string::npos);
}
