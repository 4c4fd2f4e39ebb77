// The sample-format chain: which filters it picks, what they do to the bytes, and that
// it never outgrows the buffer it asks for.
#include "formats/acv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Maps a filter function back to its short name by searching the table; a filter not listed shows
// as "?", so an unexpected pick still fails the string comparison in a readable way.
const char *filter_name(ACV_Filter f)
{
    struct Named {
        ACV_Filter f;
        const char *name;
    } const names[] = {
        {ACV_convert_endian, "endian"}, {ACV_convert_sign, "sign"},     {ACV_convert8, "8"},
        {ACV_convert16LSB, "16LSB"},    {ACV_convert16MSB, "16MSB"},    {ACV_convert_stereo, "stereo"},
        {ACV_convert_mono, "mono"},     {ACV_rate_mul2, "mul2"},        {ACV_rate_div2, "div2"},
        {ACV_rate_slow, "slow"},
    };
    for (const Named &n : names)
        if (n.f == f)
            return n.name;
    return "?";
}

std::string filter_list(const ACV_Chain &chain)
{
    std::string list;
    // Reads slots 0 to ACV_MAX_FILTERS and stops at the first null one, joining the names with
    // single spaces in chain order, e.g. "sign 16LSB stereo mul2"; an empty chain gives an empty
    // string.
    for (int i = 0; i <= ACV_MAX_FILTERS && chain.filters[i]; ++i)
        list += std::string(list.empty() ? "" : " ") + filter_name(chain.filters[i]);
    return list;
}

// Runs a built chain over `input` in a buffer of exactly length * buffer_factor bytes, so
// that ASan sees any write past it.
std::vector<unsigned char> run(ACV_Chain &chain, const std::vector<unsigned char> &input)
{
    // For u8 mono at 22050 Hz the factor is 8, so 2 input bytes get exactly 16 bytes, the length
    // that conversion produces; any byte more would land outside the allocation.
    const size_t size = input.size() * size_t(chain.buffer_factor);
    // Empty input still gets a non-null one-byte buffer, since apply refuses a chain without a
    // buffer.
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (!input.empty())
        std::memcpy(buffer, input.data(), input.size());
    chain.buffer = buffer;
    chain.length = int(input.size());
    EXPECT_EQ(ACV_apply_filters(&chain), 0);
    EXPECT_GE(chain.out_length, 0);
    // The filters work in place and report the result's length in out_length, which has to stay
    // inside the allocation.
    EXPECT_LE(size_t(chain.out_length), size);
    std::vector<unsigned char> out(buffer, buffer + chain.out_length);
    std::free(buffer);
    // Cleared so that the chain, which callers may run again and again, never keeps a pointer to
    // the freed buffer.
    chain.buffer = nullptr;
    return out;
}

ACV_Chain build(uint16_t fmt, int ch, uint32_t rate, uint16_t dst = ACV_FMT_S16LSB, int dst_ch = 2,
                uint32_t dst_rate = 44100, int expect = 1)
{
    ACV_Chain chain;
    // With every byte set to 0xA5, a field the builder leaves unset holds a recognisable nonzero
    // value instead of a lucky zero, and the expectations on it fail.
    std::memset(&chain, 0xA5, sizeof chain); // the builder must set everything it uses
    // expect is the builder's return: 1 when filters were chosen, 0 when nothing needs converting,
    // -1 when the target is refused.
    EXPECT_EQ(ACV_build_filters(&chain, fmt, uint8_t(ch), rate, dst, uint8_t(dst_ch), dst_rate), expect);
    return chain;
}

std::vector<int16_t> as_s16le(const std::vector<unsigned char> &bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

} // namespace

TEST(AcvBuild, PicksTheFiltersFactorAndStepForEachSource)
{
    struct Case {
        uint16_t fmt;
        int channels;
        uint32_t rate;
        const char *filters;
        int factor;
        double step;
    } const cases[] = {
        {ACV_FMT_U8, 1, 22050, "sign 16LSB stereo mul2", 8, 0.0},
        {ACV_FMT_S16MSB, 1, 22050, "endian stereo mul2", 4, 0.0},
        {ACV_FMT_U16MSB, 1, 44100, "endian sign stereo", 2, 0.0},
        {ACV_FMT_S8, 1, 44100, "16LSB stereo", 4, 0.0},
        {ACV_FMT_S16LSB, 2, 48000, "slow", 1, 48000.0 / 44100},
        {ACV_FMT_S16LSB, 2, 32000, "slow", 2, 32000.0 / 44100},
        {ACV_FMT_S16LSB, 2, 11025, "mul2 mul2", 4, 0.0},
        {ACV_FMT_S16LSB, 2, 8000, "mul2 mul2 slow", 8, 32000.0 / 44100},
        {ACV_FMT_S16LSB, 2, 96000, "div2 slow", 1, 96000.0 / 88200},
        {ACV_FMT_S16LSB, 2, 88200, "div2", 1, 0.0},
        {ACV_FMT_S16LSB, 4, 44100, "mono", 1, 0.0},
        {ACV_FMT_S16LSB, 64, 44100, "mono mono mono mono mono", 1, 0.0},
        {ACV_FMT_S16LSB, 3, 44100, "", 1, 0.0}, // no filter covers 3 to 2: left as it is
        {ACV_FMT_S16MSB, 3, 44100, "endian", 1, 0.0},
        // An 8-bit mono source at 690 Hz needs exactly the nine filters the chain holds.
        {ACV_FMT_U8, 1, 690, "sign 16LSB stereo mul2 mul2 mul2 mul2 mul2 mul2", 256, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fmt " << std::hex << c.fmt << std::dec << " ch " << c.channels
                                        << " rate " << c.rate);
        // An empty expected filter list means the builder returns 0 and leaves the chain inactive;
        // any other list means it returns 1.
        const bool needed = *c.filters != '\0';
        ACV_Chain chain = build(c.fmt, c.channels, c.rate, ACV_FMT_S16LSB, 2, 44100, needed ? 1 : 0);
        EXPECT_EQ(filter_list(chain), c.filters);
        EXPECT_EQ(chain.active, needed ? 1 : 0);
        // The factor is the product of each filter's growth: for u8 mono at 22050 the 16LSB,
        // stereo and mul2 filters each double, giving 8. Shrinking chains such as 48000 keep 1,
        // while 32000 is slowed up to 44100 and needs 2.
        EXPECT_EQ(chain.buffer_factor, c.factor);
        // Without an arbitrary-step filter the step is 0.0; with one it is the rate reached by
        // doubling or halving over 44100, e.g. 8000 doubled twice gives 32000 / 44100, and 96000 /
        // 88200 equals 48000 / 44100.
        EXPECT_NEAR(chain.rate_step, c.step, 1e-12);
        if (needed) {
            EXPECT_EQ(chain.src_format, c.fmt);
            EXPECT_EQ(chain.dst_format, ACV_FMT_S16LSB);
            // A freshly built chain has no buffer; the caller must attach one before applying it.
            EXPECT_EQ(chain.buffer, nullptr);
        }
    }
}

TEST(AcvBuild, RatesThatAgreeInTheirHundredsNeedNoFilter)
{
    // 44150 and 44100 both count 441 hundreds, so the builder takes them as the same rate: no
    // filter, inactive, out_ratio 1.
    ACV_Chain chain = build(ACV_FMT_S16LSB, 2, 44150, ACV_FMT_S16LSB, 2, 44100, 0);
    EXPECT_EQ(chain.filters[0], nullptr);
    EXPECT_EQ(chain.active, 0);
    EXPECT_DOUBLE_EQ(chain.out_ratio, 1.0);
}

TEST(AcvBuild, OutRatioIsTheProductOfTheLengthFactors)
{
    // out_ratio follows the length, not the allocation: u8 mono at 22050 grows 8 times, 48000
    // shrinks to 0.91875, 96000 is halved and then slowed to 0.459375, and four channels mixed to
    // two give 0.5, while the buffer factor of each shrinking chain stays 1.
    EXPECT_DOUBLE_EQ(build(ACV_FMT_U8, 1, 22050).out_ratio, 8.0);
    EXPECT_DOUBLE_EQ(build(ACV_FMT_S16LSB, 2, 48000).out_ratio, 44100.0 / 48000);
    EXPECT_DOUBLE_EQ(build(ACV_FMT_S16LSB, 2, 96000).out_ratio, 0.5 * 88200 / 96000);
    EXPECT_DOUBLE_EQ(build(ACV_FMT_S16LSB, 4, 44100).out_ratio, 0.5);
}

TEST(AcvBuild, RefusesWhatTheFilterArrayCannotHold)
{
    struct Case {
        uint16_t fmt;
        int channels;
        uint32_t rate;
        int dst_channels;
        uint32_t dst_rate;
    } const cases[] = {
        {ACV_FMT_S16LSB, 0, 44100, 2, 44100}, // would double 0 channels for ever
        {ACV_FMT_S16LSB, 2, 44100, 0, 44100},
        {ACV_FMT_S16LSB, 2, 0, 2, 44100},     // would double a rate of 0 for ever
        {ACV_FMT_S16LSB, 2, 44100, 2, 0},
        {ACV_FMT_U8, 1, 689, 2, 44100},       // ten filters
        {ACV_FMT_S16LSB, 2, 1, 2, 44100},
        {ACV_FMT_S16LSB, 2, 0xFFFFFFFFu, 2, 1},
        // Found by fuzzing: 2 Hz up to 117 MHz once overflowed the growth factor while planning.
        {ACV_FMT_S16LSB, 6, 2, 199, 117517318},
    };
    // 689 Hz doubled six times is 44096, whose 440 hundreds miss 441, so a slow filter would be a
    // tenth after sign, 16LSB, stereo and six mul2; 690 gives 44160, which counts 441 hundreds,
    // and stops at nine.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << c.channels << " rate " << c.rate << " -> ch "
                                        << c.dst_channels << " rate " << c.dst_rate);
        // Every refused case returns -1 and leaves the chain inactive with no filter at all.
        ACV_Chain chain = build(c.fmt, c.channels, c.rate, ACV_FMT_S16LSB, c.dst_channels, c.dst_rate, -1);
        EXPECT_EQ(chain.active, 0);
        EXPECT_EQ(chain.filters[0], nullptr);
        // The dry-run check must refuse exactly what the builder refuses.
        EXPECT_EQ(ACV_can_build(c.fmt, uint8_t(c.channels), c.rate, ACV_FMT_S16LSB, uint8_t(c.dst_channels),
                                c.dst_rate),
                  0);
        // A refused chain run anyway converts nothing.
        unsigned char data[4] = {1, 2, 3, 4};
        chain.buffer = data;
        chain.length = 4;
        EXPECT_EQ(ACV_apply_filters(&chain), 0);
        // Applying an inactive chain succeeds without touching the bytes: out_length equals the
        // input length of 4.
        EXPECT_EQ(chain.out_length, 4);
    }
}

TEST(AcvCanBuild, SaysWhetherTheTargetIsReachable)
{
    struct Case {
        uint16_t fmt;
        int channels;
        uint32_t rate;
        uint16_t dst;
        int can;
    } const cases[] = {
        {ACV_FMT_U8, 1, 22050, ACV_FMT_S16LSB, 1},   {ACV_FMT_S16MSB, 64, 144000, ACV_FMT_S16LSB, 1},
        {ACV_FMT_S16LSB, 2, 44100, ACV_FMT_S16LSB, 1}, // nothing to do is reachable too
        {ACV_FMT_U8, 1, 690, ACV_FMT_S16LSB, 1},     {ACV_FMT_U8, 1, 689, ACV_FMT_S16LSB, 0},
        {ACV_FMT_S16LSB, 1, 2000, ACV_FMT_S16LSB, 1}, {ACV_FMT_S16LSB, 3, 44100, ACV_FMT_S16LSB, 0},
        {ACV_FMT_S16LSB, 5, 44100, ACV_FMT_S16LSB, 0}, {ACV_FMT_S16LSB, 6, 44100, ACV_FMT_S16LSB, 0},
        {ACV_FMT_S8, 7, 44100, ACV_FMT_S16LSB, 0},   {ACV_FMT_S16LSB, 12, 44100, ACV_FMT_S16LSB, 0},
        {ACV_FMT_S16LSB, 8, 44100, ACV_FMT_S16LSB, 1}, {0x8018, 2, 44100, ACV_FMT_S16LSB, 0},
        {ACV_FMT_S16LSB, 2, 44100, 0x8018, 0},       {ACV_FMT_S16MSB, 2, 44100, ACV_FMT_U8, 1},
        {ACV_FMT_U8, 2, 44100, ACV_FMT_S16MSB, 1},   {0x1008, 2, 44100, ACV_FMT_S16LSB, 0},
    };
    // Channel counts reach two only by halving, so 4, 8 and 64 are reachable while 3, 5, 6, 7 and
    // 12 (12, then 6, then 3) are not; 690 and 689 Hz mirror the filter-count limit, and the
    // format codes 0x8018 and 0x1008 are refused as source or target.
    for (const Case &c : cases)
        EXPECT_EQ(ACV_can_build(c.fmt, uint8_t(c.channels), c.rate, c.dst, 2, 44100), c.can)
            << "fmt " << std::hex << c.fmt << std::dec << " ch " << c.channels << " rate " << c.rate;
}

TEST(AcvApply, WithoutBufferConvertsNothing)
{
    ACV_Chain chain = build(ACV_FMT_U8, 1, 22050);
    chain.length = 16;
    // The build leaves buffer null, and apply refuses it with -1.
    EXPECT_EQ(ACV_apply_filters(&chain), -1);
}

TEST(AcvApply, RefusesLengthsWhoseGrowthDoesNotFitAnInt)
{
    ACV_Chain chain = build(ACV_FMT_U8, 1, 22050);
    unsigned char byte = 0;
    chain.buffer = &byte;
    // Negative lengths fail, and 0x7FFFFFFF / 8 + 1 = 268435456 times the factor 8 is 2^31, one
    // past the largest int; each must be refused before the one-byte buffer is written.
    for (int length : {-1, -4096, 0x7FFFFFFF / 8 + 1}) {
        chain.length = length;
        EXPECT_EQ(ACV_apply_filters(&chain), -1) << length;
    }
}

TEST(AcvApply, ConvertsSampleBytes)
{
    struct Case {
        const char *what;
        uint16_t fmt;
        int channels;
        uint32_t rate;
        std::vector<unsigned char> in, out;
    } const cases[] = {
        // 0x80 is silence in unsigned 8 bits: sample 0 in both channels, twice.
        {"u8 mono 22050", ACV_FMT_U8, 1, 22050, {0x80, 0xFF},
         {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x7F, 0x00, 0x7F, 0x00, 0x7F, 0x00, 0x7F}},
        {"s16 msb stereo", ACV_FMT_S16MSB, 2, 44100, {0x12, 0x34, 0xAB, 0xCD}, {0x34, 0x12, 0xCD, 0xAB}},
        {"u16 msb mono", ACV_FMT_U16MSB, 1, 44100, {0x80, 0x01}, {0x01, 0x00, 0x01, 0x00}},
        {"s8 mono", ACV_FMT_S8, 1, 44100, {0x7F, 0x80}, {0, 0x7F, 0, 0x7F, 0, 0x80, 0, 0x80}},
        // Halving keeps whole frames: frames 0 and 2 of four; a fifth, partial frame is dropped.
        {"s16 lsb stereo 88200", ACV_FMT_S16LSB, 2, 88200,
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}, {1, 0, 2, 0, 5, 0, 6, 0}},
        {"s16 lsb stereo 22050", ACV_FMT_S16LSB, 2, 22050, {1, 0, 2, 0, 3, 0, 4, 0},
         {1, 0, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 3, 0, 4, 0}},
        {"u16 lsb 4 channels", ACV_FMT_U16LSB, 4, 44100, {0x00, 0x90, 0x00, 0x90, 0x00, 0x80, 0x00, 0x80},
         {0x00, 0x20, 0x00, 0x00}}, // signed first: 0x1000 + 0x1000, then 0 + 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a freshly built chain, so no fraction carried from an earlier run changes
        // the bytes.
        ACV_Chain chain = build(c.fmt, c.channels, c.rate);
        EXPECT_EQ(run(chain, c.in), c.out);
    }
}

TEST(AcvApply, EmptyChunkYieldsNothing)
{
    for (uint32_t rate : {8000u, 22050u, 32000u, 48000u, 96000u}) {
        ACV_Chain chain = build(ACV_FMT_U8, 1, rate);
        // Every rate, including the halved and slowed ones, must turn an empty chunk into an empty
        // result.
        EXPECT_TRUE(run(chain, {}).empty()) << rate;
    }
}

// Chunk after chunk, the rate filters keep the fraction of a frame each run ends with:
// after N input frames the output holds floor(N * 44100 / rate) frames, within one
// where two rate steps round on their own, whatever the sizes of the chunks. Dropped
// at every chunk's end, it made 120 s at 48 kHz 240 frames short.
TEST(AcvApply, RunsCarryTheFractionOfAFrame)
{
    struct Format {
        uint16_t fmt;
        int channels;
        int frame; // bytes
    } const formats[] = {{ACV_FMT_S16LSB, 2, 4}, {ACV_FMT_U8, 1, 1}, {ACV_FMT_S16LSB, 1, 2}};
    // 44100 * 3 = 132300 is first halved to 66150 and then slowed, and 192000 is halved and
    // slowed, so both cover a halving followed by an arbitrary step.
    const uint32_t rates[] = {48000, 32000, 96000, 88200, 8000, 11025, 22050, 192000, 44100 * 3};
    // Chunk sizes in frames, used in turn; the last pattern mixes very small and large chunks so
    // that the carried fraction meets many different remainders.
    const std::vector<int> patterns[] = {{1}, {7}, {1031}, {3, 1, 250, 17, 4410}};
    for (const Format &f : formats)
        for (uint32_t rate : rates)
            for (const std::vector<int> &pattern : patterns) {
                SCOPED_TRACE("fmt " + std::to_string(f.fmt) + " channels " + std::to_string(f.channels) + " rate " +
                             std::to_string(rate) + " chunk " + std::to_string(pattern[0]));
                ACV_Chain chain = build(f.fmt, f.channels, rate);
                int64_t in = 0, out = 0;
                // Feeds chunks until 30000 input frames; each output frame is 4 bytes of 16-bit
                // stereo, so out counts frames.
                for (size_t k = 0; in < 30000; ++k) {
                    const int frames = pattern[k % pattern.size()];
                    out += int64_t(run(chain, std::vector<unsigned char>(size_t(frames * f.frame), 0x40)).size()) / 4;
                    in += frames;
                    // For 48000 Hz after 30000 frames the bound is floor(30000 * 44100 / 48000) =
                    // floor(27562.5) = 27562, and the output may differ by at most one.
                    EXPECT_NEAR(double(out), std::floor(double(in) * 44100 / rate), 1.0) << "after " << in;
                    // Stops this pattern at its first drift instead of reporting thousands of
                    // failures.
                    if (std::abs(double(out) - std::floor(double(in) * 44100 / rate)) > 1.0)
                        break;
                }
                // Built again, the chain starts afresh: one chunk gives what it gives alone.
                ASSERT_EQ(ACV_build_filters(&chain, f.fmt, uint8_t(f.channels), rate, ACV_FMT_S16LSB, 2, 44100), 1);
                ACV_Chain fresh = build(f.fmt, f.channels, rate);
                const std::vector<unsigned char> chunk(size_t(7 * f.frame), 0x40);
                EXPECT_EQ(run(chain, chunk).size(), run(fresh, chunk).size());
            }
}

TEST(AcvFilters, MonoIsTheClippedSumOfBothChannels)
{
    struct Case {
        uint16_t fmt;
        std::vector<unsigned char> in, out;
    } const cases[] = {
        {ACV_FMT_S16LSB, {0x20, 0x4E, 0x20, 0x4E}, {0xFF, 0x7F}},  // 20000 + 20000
        {ACV_FMT_S16LSB, {0xE0, 0xB1, 0xE0, 0xB1}, {0x00, 0x80}},  // -20000 + -20000
        {ACV_FMT_S16LSB, {0x10, 0x00, 0xFF, 0xFF}, {0x0F, 0x00}},  // 16 + -1
        {ACV_FMT_S16MSB, {0x4E, 0x20, 0x4E, 0x20}, {0x7F, 0xFF}},
        {ACV_FMT_U16LSB, {0x00, 0x90, 0x00, 0x90}, {0xFF, 0xFF}},
        {ACV_FMT_U16MSB, {0x01, 0x00, 0x02, 0x00}, {0x03, 0x00}},
        {ACV_FMT_U8, {200, 100, 1, 2}, {255, 3}},
        {ACV_FMT_S8, {0x50, 0x50, 0xB0, 0xB0}, {0x7F, 0x80}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> buf = c.in;
        // Only the fields the mono filter reads are set; it works in place on out_length bytes
        // left by the filter before it.
        ACV_Chain chain{};
        chain.buffer = buf.data();
        chain.out_length = int(buf.size());
        chain.cur_channels = 2;
        uint16_t fmt = c.fmt;
        // Signed formats clip at both ends (0x50 + 0x50 gives 0x7F, 0xB0 + 0xB0 gives 0x80);
        // unsigned ones add the raw values and clip at the top, so 200 + 100 gives 255 and 0x9000
        // + 0x9000 gives 0xFFFF.
        ACV_convert_mono(&chain, &fmt);
        // Mixing channels never changes the sample format it reports back.
        EXPECT_EQ(fmt, c.fmt);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + chain.out_length), c.out)
            << std::hex << c.fmt;
    }
}

TEST(AcvFilters, RateSlowTakesTheNearestLowerSample)
{
    struct Case {
        double step;
        uint16_t fmt;
        int channels;
        std::vector<unsigned char> in, out;
    } const cases[] = {
        {1.5, ACV_FMT_U8, 1, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 3, 4, 6}},
        {0.75, ACV_FMT_U8, 1, {0, 1, 2}, {0, 0, 1, 2}}, // backwards: 2.25, 1.5, 0.75, 0.0
        // 16 bits: the length is rounded down to whole samples (7 bytes / 1.5 = 4).
        {1.5, ACV_FMT_S16LSB, 1, {0, 0, 1, 1, 2, 2, 3}, {0, 0, 1, 1}},
        // Stereo frames stay whole: the step walks frames, not single samples.
        {1.5, ACV_FMT_S16LSB, 2, {1, 1, 9, 9, 2, 2, 9, 9, 3, 3, 9, 9, 4, 4, 9, 9},
         {1, 1, 9, 9, 2, 2, 9, 9}},
        {0.75, ACV_FMT_U8, 2, {1, 9, 2, 9, 3, 9}, {1, 9, 1, 9, 2, 9, 3, 9}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> buf = c.in;
        // The slow filter writes in place and a step below 1 lengthens the data (3 bytes become 4
        // at 0.75), so the buffer gets room for twice the input.
        buf.resize(c.in.size() * 2);
        ACV_Chain chain{};
        chain.buffer = buf.data();
        chain.out_length = int(c.in.size());
        // Output frame k copies input frame floor(k * step): with step 1.5 over 8 frames that is
        // frames 0, 1, 3, 4 and 6, since 8 / 1.5 leaves 5 whole outputs.
        chain.rate_step = c.step;
        chain.cur_channels = c.channels;
        uint16_t fmt = c.fmt;
        ACV_rate_slow(&chain, &fmt);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + chain.out_length), c.out)
            << "step " << c.step << " channels " << c.channels;
    }
}

// The rate filters once treated stereo as one stream of samples: doubling made "L R" into
// "L L R R" and the arbitrary step drifted from one channel into the other.
TEST(AcvStereo, RateFiltersKeepTheChannelsApart)
{
    const double kTone = 1000.0, kSeconds = 0.5;
    struct Case {
        uint16_t fmt;
        uint32_t rate;
    } const cases[] = {
        {ACV_FMT_S16LSB, 22050}, {ACV_FMT_S16LSB, 32000}, {ACV_FMT_S16LSB, 48000}, {ACV_FMT_S16LSB, 96000},
        {ACV_FMT_S16LSB, 8000},  {ACV_FMT_U8, 22050},     {ACV_FMT_U8, 32000},     {ACV_FMT_U8, 48000},
        {ACV_FMT_U8, 96000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fmt " << std::hex << c.fmt << std::dec << " rate " << c.rate);
        // 0.5 s at 48000 Hz is 24000 input frames, for which about 22050 output frames are
        // expected.
        const size_t frames = size_t(c.rate * kSeconds);
        std::vector<unsigned char> in;
        for (size_t i = 0; i < frames; ++i) {
            // Phase offset so that no sample falls exactly on zero.
            const double v = std::sin(2 * M_PI * kTone * (i + 0.25) / c.rate);
            if (c.fmt == ACV_FMT_U8) {
                in.push_back(uint8_t(128 + std::lround(100 * v)));
                // The right channel is silence, 0x80 in unsigned 8 bits, which the sign filter
                // turns into 0.
                in.push_back(0x80);
            } else {
                const int16_t s = int16_t(std::lround(20000 * v));
                // The right channel of the 16-bit source is 0, so any sample leaking across
                // channels makes right nonzero.
                in.insert(in.end(), {uint8_t(s), uint8_t(s >> 8), 0, 0});
            }
        }
        ACV_Chain chain = build(c.fmt, 2, c.rate);
        std::vector<int16_t> out = as_s16le(run(chain, in));
        ASSERT_EQ(out.size() % 2, 0u);
        const size_t out_frames = out.size() / 2;
        EXPECT_NEAR(double(out_frames), frames * 44100.0 / c.rate, 2.0);
        double left = 0, right = 0;
        int crossings = 0;
        for (size_t i = 0; i < out_frames; ++i) {
            left += double(out[2 * i]) * out[2 * i];
            right += double(out[2 * i + 1]) * out[2 * i + 1];
            // Counts sign changes of the left channel between neighbouring output frames; a 1000
            // Hz tone for 0.5 s crosses zero about 2 * 1000 * 0.5 = 1000 times.
            if (i > 0 && (out[2 * i] < 0) != (out[2 * i - 2] < 0))
                ++crossings;
        }
        EXPECT_GT(left, 0.0);
        // Exactly zero energy on the right shows that no left sample reached it after the
        // doubling, halving or stepping.
        EXPECT_EQ(right, 0.0);
        EXPECT_NEAR(crossings, 2 * kTone * kSeconds, 2);
    }
}

TEST(AcvApply, NeverOutgrowsLengthTimesBufferFactor)
{
    const uint16_t formats[] = {ACV_FMT_U8,     ACV_FMT_S8,     ACV_FMT_U16LSB,
                                ACV_FMT_S16LSB, ACV_FMT_U16MSB, ACV_FMT_S16MSB};
    const int channel_counts[] = {1, 2, 3, 4, 64};
    const uint32_t rates[] = {690, 8000, 11025, 22050, 32000, 44100, 48000, 96000, 144000};
    for (uint16_t fmt : formats)
        for (uint16_t dst : {ACV_FMT_S16LSB, ACV_FMT_U8, ACV_FMT_S16MSB})
            for (int ch : channel_counts)
                for (int dst_ch : {1, 2})
                    for (uint32_t rate : rates) {
                        ACV_Chain chain;
                        // Combinations the builder refuses are skipped; every built one is run
                        // over lengths 0 to 37, odd and not whole frames included.
                        if (ACV_build_filters(&chain, fmt, uint8_t(ch), rate, dst, uint8_t(dst_ch), 44100) != 1)
                            continue;
                        for (int length = 0; length <= 37; ++length) {
                            std::vector<unsigned char> in(size_t(length), 0x5A);
                            run(chain, in); // checks the bound; ASan sees any write past it
                            // Stops at the first combination that broke the bound and names it,
                            // instead of repeating the failure for every length after it.
                            if (HasFailure())
                                FAIL() << "fmt " << fmt << " dst " << dst << " ch " << ch << " rate " << rate
                                       << " length " << length;
                        }
                    }
}
