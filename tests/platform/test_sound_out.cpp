// Sound archive reading, WAV decoding, background output and PlaySoundEffect.
#include "app/sound.h"
#include "platform/sound_out.h"

#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace fixture;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The eight member names the built archive must hold; the first test reads each of them in turn.
const char *const kMembers[] = {"intro", "quest", "info", "warn", "check", "dicy", "play", "error"};

// Each test gets a wx initializer and a scratch folder, and plays to the "null" device unless it
// picks another device itself.
class Sound : public testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body runs, so no test works without wx or
        // without its scratch folder.
        ASSERT_TRUE(init.IsOk());
        ASSERT_TRUE(dir.ok());
        // Tests never reach a real sound card; "null" takes samples and discards them.
        SND_setDevice("null");
    }
    // Stopping all output and then waiting up to 5000 ms for idle keeps an effect from one test
    // from still playing into the next; a false wait fails the test that left it running.
    void TearDown() override
    {
        SND_stop();
        EXPECT_TRUE(SND_waitIdle(5000));
    }
    wxInitializer init;
    ScratchDir dir;
};

} // namespace

TEST_F(Sound, BuiltArchiveHoldsTheEightMembersAsWavFiles)
{
    // The archive the build produced, not one the test writes, so this checks the shipped members.
    const std::string archive = KV_BINARY_DIR "/program/klvre.res";
    for (const char *name : kMembers) {
        SCOPED_TRACE(name);
        Bytes member;
        ASSERT_TRUE(SND_readMember(archive, name, member));
        std::string path = dir.file(name);
        // ffprobe reads a file, so each member goes to disk under its own name first.
        writeFile(path, member);
        // ffmpeg's reader, independent of ours, must accept each member as WAV audio.
        KV_NEED_PROGRAM("ffprobe");
        // With default=nw=1, ffprobe prints bare key=value lines, which is why the checks below
        // search for "codec_type=audio" and "format_name=wav".
        const std::string probe = kvtest::runProgram({"ffprobe", "-v", "error", "-show_entries",
                                                      "format=format_name:stream=codec_type", "-of", "default=nw=1", path})
                                      .out;
        EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
        EXPECT_NE(probe.find("format_name=wav"), std::string::npos) << probe;
        // Besides ffprobe accepting it, our own decoder must prepare each member and give at least
        // one sample.
        SND_Sound sound;
        EXPECT_TRUE(SND_prepare(member, sound));
        EXPECT_GT(sound.samples.size(), 0u);
    }
}

TEST_F(Sound, MemberLookupIgnoresLetterCaseAndBackslashes)
{
    const std::string archive = dir.file("sounds.res");
    // Stored names are "Intro", "sub/Quest" and an empty "info"; the lookups below differ from
    // them only in letter case or slash direction.
    ASSERT_TRUE(writeZip(archive, {{"Intro", {1, 2, 3}}, {"sub/Quest", {4, 5}}, {"info", {}}}));
    struct Case {
        const char *name;
        bool found;
        Bytes bytes;
    } cases[] = {
        {"intro", true, {1, 2, 3}},   {"INTRO", true, {1, 2, 3}}, {"sub/quest", true, {4, 5}},
        {"SUB\\QUEST", true, {4, 5}}, {"info", true, {}},         {"quest", false, {}},
        {"intr", false, {}},          {"intro2", false, {}},      {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts as {9}, so the expected results show that a failed lookup empties it
        // and a found one replaces its contents rather than appending.
        Bytes got{9};
        EXPECT_EQ(SND_readMember(archive, c.name, got), c.found);
        EXPECT_EQ(got, c.bytes);
    }
}

TEST_F(Sound, UnreadableArchivesAndMembersGiveNoBytes)
{
    EXPECT_FALSE([&] { Bytes b; return SND_readMember(dir.file("missing.res"), "intro", b); }());

    // 200 bytes of 'x' are not a zip archive, so reading must fail.
    writeFile(dir.file("text.res"), Bytes(200, 'x'));
    EXPECT_FALSE([&] { Bytes b; return SND_readMember(dir.file("text.res"), "intro", b); }());

    // A stored member with one byte changed fails its checksum.
    Bytes content(4000, 0);
    // A changing byte pattern (i * 7, wrapped to 8 bits), so the damaged byte differs from its
    // neighbours.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = (uint8_t)(i * 7);
    const std::string damaged = dir.file("damaged.res");
    ASSERT_TRUE(writeZip(damaged, {{"intro", content}}, true));
    Bytes file = readFile(damaged);
    file[30 + 5 + 2000] ^= 0xFF; // local header (30) + name "intro" (5) + into the data
    writeFile(damaged, file);
    Bytes b;
    // The reader must not hand out the damaged data: it returns false and leaves the vector empty.
    EXPECT_FALSE(SND_readMember(damaged, "intro", b));
    EXPECT_TRUE(b.empty());

    // A small archive that inflates past the member limit is refused, not read whole.
    const std::string bomb = dir.file("bomb.res");
    // One byte over SND_MAX_MEMBER_BYTES of zeros compresses to a small archive, yet the member
    // must still be refused.
    ASSERT_TRUE(writeZip(bomb, {{"intro", Bytes(SND_MAX_MEMBER_BYTES + 1, 0)}}));
    EXPECT_FALSE(SND_readMember(bomb, "intro", b));
    EXPECT_TRUE(b.empty());
}

TEST_F(Sound, PcmMembersDecodeToSigned16BitSamples)
{
    // For 8-bit data the byte is unsigned: (b - 128) * 256, so 0 gives -32768, 128 gives 0, 255
    // gives 127 * 256 = 32512, and 1 gives -127 * 256 = -32512.
    struct Case {
        const char *what;
        Bytes wave;
        int channels, rate;
        std::vector<int16_t> samples;
    } cases[] = {
        {"16-bit stereo", pcmWave(2, 22050, 16, pcm16({0, -1, 32767, -32768, 1234, -4321})), 2,
         22050, {0, -1, 32767, -32768, 1234, -4321}},
        {"8-bit mono is unsigned", pcmWave(1, 8000, 8, {0, 128, 255, 1}), 1, 8000,
         {-32768, 0, 32512, -32512}},
        {"a partial last frame is dropped", pcmWave(2, 8000, 16, pcm16({1, 2, 3})), 2, 8000, {1, 2}},
        {"an odd chunk before fmt keeps its pad byte",
         riff({chunk("LIST", {1, 2, 3}), chunk("fmt ", fmtBody(1, 1, 11025, 16)),
               chunk("data", pcm16({7, 8}))}),
         1, 11025, {7, 8}},
        {"data before fmt", riff({chunk("data", pcm16({5})), chunk("fmt ", fmtBody(1, 1, 8000, 16))}),
         1, 8000, {5}},
        {"data cut short keeps what is there",
         [] {
             // The last 3 of the data chunk's 8 bytes are cut, leaving 5: two whole 16-bit samples
             // and a stray byte that is dropped.
             Bytes w = pcmWave(1, 8000, 16, pcm16({1, 2, 3, 4}));
             w.resize(w.size() - 3);
             return w;
         }(),
         1, 8000, {1, 2}},
    };
    // Cases include 3 samples in stereo, which is one whole frame, so only {1, 2} survive; and a
    // 3-byte LIST whose pad byte must be skipped to find fmt.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SND_Sound s;
        ASSERT_TRUE(SND_prepare(c.wave, s));
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.rate, c.rate);
        EXPECT_EQ(s.samples, c.samples);
    }
}

TEST_F(Sound, LengthAndSecondsOfOneSecondOfCdAudio)
{
    SND_Sound s;
    // 2 channels × 2 bytes × 44100 Hz is 176400 bytes, exactly one second.
    ASSERT_TRUE(SND_prepare(pcmWave(2, 44100, 16, Bytes(176400, 0)), s));
    EXPECT_EQ(s.dataBytes, 176400u);
    EXPECT_EQ(s.seconds, 1);
    // One 4-byte frame short of a second gives 0, so seconds are whole seconds rounded down.
    ASSERT_TRUE(SND_prepare(pcmWave(2, 44100, 16, Bytes(176396, 0)), s));
    EXPECT_EQ(s.seconds, 0);
}

TEST_F(Sound, MembersThatCannotBePreparedAreRefused)
{
    const Bytes data = pcm16({1, 2, 3, 4});
    const Bytes tooLong = {1, 2};
    // A non-PCM tag whose fmt chunk holds two extra codec bytes; offset 16 is the extra-size field
    // right after the 16 standard fmt bytes.
    Bytes fmtExtraPastChunk = fmtBody(2, 1, 8000, 4, &tooLong);
    fmtExtraPastChunk[16] = 40; // cbSize beyond the chunk
    struct Case {
        const char *what;
        Bytes wave;
    } cases[] = {
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"not WAVE", riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("data", data)}, "AVI ")},
        {"header only", riff({})},
        {"no fmt", riff({chunk("data", data)})},
        {"no data", riff({chunk("fmt ", fmtBody(1, 1, 8000, 16))})},
        {"fmt shorter than 16", riff({chunk("fmt ", Bytes(14, 1)), chunk("data", data)})},
        {"fmt longer than the file", riff({chunk("fmt ", fmtBody(1, 1, 8000, 16), 5000)})},
        {"codec bytes past the fmt chunk", riff({chunk("fmt ", fmtExtraPastChunk), chunk("data", data)})},
        {"no channels", pcmWave(0, 8000, 16, data)},
        {"nine channels", pcmWave(9, 8000, 16, data)},
        {"rate 0", pcmWave(1, 0, 16, data)},
        {"rate beyond 192000", pcmWave(1, 192001, 16, data)},
        {"24-bit PCM", pcmWave(1, 8000, 24, data)},
        {"float samples", riff({chunk("fmt ", fmtBody(3, 1, 8000, 32)), chunk("data", data)})},
    };
    // Every malformed wave must fail to prepare and leave no samples behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SND_Sound s;
        EXPECT_FALSE(SND_prepare(c.wave, s));
        EXPECT_TRUE(s.samples.empty());
    }
}

TEST_F(Sound, AdpcmMembersDecodeToWhatFfmpegDecodes)
{
    struct Case {
        const char *what;
        std::vector<std::string> encode;
        uint16_t tag; // 0: keep the tag ffmpeg wrote
    } cases[] = {
        {"Microsoft ADPCM stereo", {"-ar", "22050", "-ac", "2", "-c:a", "adpcm_ms"}, 0},
        {"Microsoft ADPCM mono", {"-ar", "11025", "-ac", "1", "-c:a", "adpcm_ms"}, 0},
        // G.721 is G.726 at 32 kbit/s; ffmpeg labels it 0x45, the sound archive 64.
        {"G.721 ADPCM", {"-ar", "8000", "-ac", "1", "-c:a", "g726", "-b:a", "32k"}, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wav = dir.file("in.wav"), raw = dir.file("out.raw");
        KV_NEED_PROGRAM("ffmpeg");
        // The input is 0.3 s of a 440 Hz sine from ffmpeg's lavfi generator, encoded by each
        // case's arguments.
        std::vector<std::string> encode{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3"};
        encode.insert(encode.end(), c.encode.begin(), c.encode.end());
        encode.push_back(wav);
        ASSERT_EQ(0, kvtest::runProgram(encode).status);
        // ffmpeg's own decoding to raw signed 16-bit little-endian is the reference our samples
        // must match byte for byte.
        ASSERT_EQ(0, kvtest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-f", "s16le", raw}).status);
        Bytes member = readFile(wav), expected = readFile(raw);
        // At least 24 bytes, so the format tag (bytes 20–21) and the channel count's low byte (22)
        // lie inside the file.
        ASSERT_GE(member.size(), 24u);
        if (c.tag) {
            // The offsets assume fmt is the first chunk: 12 bytes of RIFF header plus 8 of the
            // chunk header gives 20.
            member[20] = (uint8_t)c.tag; // format tag, right after "fmt " and its length
            member[21] = (uint8_t)(c.tag >> 8);
        }
        SND_Sound s;
        ASSERT_TRUE(SND_prepare(member, s));
        // Each sample is 2 bytes in the raw file, so the sample count times two must equal its
        // size.
        ASSERT_EQ(s.samples.size() * 2, expected.size());
        EXPECT_EQ(0, memcmp(s.samples.data(), expected.data(), expected.size()));
        // Byte 22 is the low byte of the channel count ffmpeg wrote.
        EXPECT_EQ(s.channels, member[22]);
    }
}

TEST_F(Sound, PlaysThroughTheDeviceInTheBackground)
{
    SND_Sound s;
    // 8000 zero bytes of 16-bit mono are 4000 frames, half a second at 8000 Hz.
    ASSERT_TRUE(SND_prepare(pcmWave(1, 8000, 16, Bytes(2 * 4000, 0)), s));
    // The frame counter only grows across tests, so the check uses the difference.
    uint64_t before = SND_framesPlayed();
    SND_play(s);
    ASSERT_TRUE(SND_waitIdle(10000));
    EXPECT_EQ(SND_framesPlayed() - before, 4000u);
}

TEST_F(Sound, WithoutADeviceNothingPlaysAndNothingWaits)
{
    // With a device name that cannot open, five seconds of CD audio (176400 × 5 bytes) must
    // neither block nor count frames.
    SND_setDevice("kv_no_such_device");
    SND_Sound s;
    ASSERT_TRUE(SND_prepare(pcmWave(2, 44100, 16, Bytes(176400 * 5, 0)), s));
    uint64_t before = SND_framesPlayed();
    auto start = std::chrono::steady_clock::now();
    SND_play(s);
    // SND_play must return within 500 ms instead of waiting out the sound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(SND_waitIdle(2000));
    EXPECT_EQ(SND_framesPlayed(), before);
}

TEST_F(Sound, PlaySoundEffectLogsWhatItFinds)
{
    const std::string archive = dir.file("klvre.res");
    // "Error" is one second of CD audio stored with a capital letter; "quest" is 100 bytes of 'q',
    // which is not a WAV file.
    ASSERT_TRUE(writeZip(archive, {{"Error", pcmWave(2, 44100, 16, Bytes(176400, 0))},
                                   {"quest", Bytes(100, 'q')}}));
    struct Case {
        const char *what;
        std::string archive, member;
        const char *out, *err;
    } cases[] = {
        {"member named in other letter case", archive, "error", "GFL: length 176400, sec 1\n", ""},
        {"member not a WAV file", archive, "quest", "", ">ERR: **problem loading sound effect file.\n"},
        {"missing member", archive, "intro", "", ">ERR: **problem loading sound effect file.\n"},
        {"missing archive", dir.file("none.res"), "error", "",
         ">ERR: **problem loading sound effect file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout();
        CaptureStderr();
        PlaySoundEffect(c.archive, c.member);
        // Flushing before reading the captures makes any buffered stdio output land in them.
        fflush(stdout);
        fflush(stderr);
        std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

// The About box's "intro" was cut off by the error box that its web button opens.
TEST_F(Sound, EffectsThatMeetPlayTogetherToTheirEnds)
{
    // The FIFO's path holds spaces and a non-ASCII letter, and the device name is taken from it as
    // is.
    SlowDevice device(dir.file("sound card é fifo"));
    ASSERT_TRUE(device.ok());
    SND_setDevice(device.name().c_str());
    // One second of CD audio each: more than the FIFO holds, so both stay open on it.
    const Bytes second(176400, 1);
    const std::string archive = dir.file("klvre.res");
    ASSERT_TRUE(writeZip(archive, {{"intro", pcmWave(2, 44100, 16, second)},
                                   {"error", pcmWave(1, 22050, 16, Bytes(88200, 2))}}));
    const uint64_t before = SND_framesPlayed();
    CaptureStdout();
    PlaySoundEffect(archive, "intro");
    PlaySoundEffect(archive, "error");
    fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), "GFL: length 176400, sec 1\nGFL: length 88200, sec 2\n");
    // Both effects must hold an output at the same time; on failure the message shows how many
    // were open.
    EXPECT_TRUE(outputsReach(2, 5000)) << SND_openOutputs() << " open";
    // The device must receive every byte of both effects, so the second did not cut the first
    // short.
    EXPECT_EQ(device.drain(20000), 176400 + 88200);
    EXPECT_TRUE(SND_waitIdle(5000));
    // 176400 / 4 and 88200 / 2 are 44100 frames each.
    EXPECT_EQ(SND_framesPlayed() - before, 44100u + 44100u);
}

TEST_F(Sound, ABurstOfEffectsHoldsAtMostEightOutputs)
{
    SlowDevice device(dir.file("burst fifo"));
    ASSERT_TRUE(device.ok());
    SND_setDevice(device.name().c_str());
    SND_Sound s;
    ASSERT_TRUE(SND_prepare(pcmWave(2, 44100, 16, Bytes(176400, 3)), s));
    // Twelve one-second effects, started at once, against a device that drains slowly.
    for (int i = 0; i < 12; ++i)
        SND_play(s);
    EXPECT_TRUE(outputsReach(8, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Still exactly 8 after a further 200 ms, so the four extra effects do not open late.
    EXPECT_EQ(SND_openOutputs(), 8);
    // Only 8 seconds' worth of bytes arrive; the extra four effects never play.
    EXPECT_EQ(device.drain(30000), 8 * 176400);
    EXPECT_TRUE(SND_waitIdle(5000));
    // Once they have ended, a new effect plays again.
    SND_setDevice("null");
    const uint64_t before = SND_framesPlayed();
    // Once the outputs have closed, the limit no longer holds a new effect back: it plays all
    // 44100 frames.
    SND_play(s);
    EXPECT_TRUE(SND_waitIdle(5000));
    EXPECT_EQ(SND_framesPlayed() - before, 44100u);
}
