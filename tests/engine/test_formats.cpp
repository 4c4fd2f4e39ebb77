// Every input format the audio converters take, made by ffmpeg and checked against
// ffmpeg's own reading: a 16-bit stereo 44100 Hz WAV with the 44-byte header, of the
// input's duration, with the input's content.
#include "audio_fixtures.h"

#include <string>
#include <vector>

using namespace kvaudio;

namespace {

// One conversion case: kind picks the WAV or AIFF input path and extension, codec holds the ffmpeg
// output arguments, and rate, channels and seconds shape the generated tones.
struct FormatCase {
    std::string name;
    int kind;
    std::string codec; // ffmpeg output arguments
    int rate;
    int channels;
    double seconds;
};

// Prints only the name, so a failing parameter shows as its case name in gtest output.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// Builds a one-second PCM case whose name joins container, codec, rate and channels; for example,
// pcm(CVT_INPUT_WAV, "pcm_u8", 8000, 1) gives "wav_pcm_u8_8000_1" with "-c:a pcm_u8". Any kind but
// WAV gets the "aiff_" prefix.
FormatCase pcm(int kind, const char *codec, int rate, int channels)
{
    return {std::string(kind == CVT_INPUT_WAV ? "wav_" : "aiff_") + codec + "_" + std::to_string(rate) + "_" +
                std::to_string(channels),
            kind, std::string("-c:a ") + codec, rate, channels, 1.0};
}

std::vector<FormatCase> formatCases()
{
    std::vector<FormatCase> cases;
    // Every rate with both sample sizes; mono and stereo alternate between them.
    const int rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
    // Even i makes pcm_u8 mono and pcm_s16le stereo; odd i swaps them, so each rate covers both
    // layouts across the two sample sizes.
    for (int i = 0; i < 7; ++i) {
        cases.push_back(pcm(CVT_INPUT_WAV, "pcm_u8", rates[i], 1 + i % 2));
        cases.push_back(pcm(CVT_INPUT_WAV, "pcm_s16le", rates[i], 2 - i % 2));
    }
    cases.push_back({"wav_adpcm_ms_22050_1", CVT_INPUT_WAV, "-c:a adpcm_ms", 22050, 1, 1.0});
    cases.push_back({"wav_adpcm_ms_44100_2", CVT_INPUT_WAV, "-c:a adpcm_ms", 44100, 2, 1.0});
    cases.push_back({"wav_adpcm_ima_11025_1", CVT_INPUT_WAV, "-c:a adpcm_ima_wav", 11025, 1, 1.0});
    cases.push_back({"wav_adpcm_ima_48000_2", CVT_INPUT_WAV, "-c:a adpcm_ima_wav", 48000, 2, 1.0});
    cases.push_back({"wav_alaw_8000_1", CVT_INPUT_WAV, "-c:a pcm_alaw", 8000, 1, 1.0});
    cases.push_back({"wav_mulaw_8000_2", CVT_INPUT_WAV, "-c:a pcm_mulaw", 8000, 2, 1.0});
    cases.push_back({"wav_mp3_44100_2", CVT_INPUT_WAV, "-c:a libmp3lame -b:a 128k", 44100, 2, 2.0});
    cases.push_back({"wav_mp3_22050_1", CVT_INPUT_WAV, "-c:a libmp3lame -b:a 64k", 22050, 1, 2.0});
    cases.push_back(pcm(CVT_INPUT_AIFF, "pcm_s8", 22050, 1));
    cases.push_back(pcm(CVT_INPUT_AIFF, "pcm_s8", 8000, 2));
    cases.push_back(pcm(CVT_INPUT_AIFF, "pcm_s16be", 44100, 2));
    cases.push_back(pcm(CVT_INPUT_AIFF, "pcm_s16be", 48000, 1));
    return cases;
}

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, GiveStereo44100WavOfTheSameSoundAndLength)
{
    const FormatCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file(c.kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff");
    const std::string out = dir.file("out.wav");
    // The container given to -f follows the same kind as the file extension, so both always agree.
    kvtest::makeMedia(tones(c.rate, c.channels, c.seconds), c.codec + " -f " + (c.kind == CVT_INPUT_WAV ? "wav" : "aiff"),
              in);

    const Outcome o = convertAudio(in, out, c.kind);
    ASSERT_TRUE(o.converted) << o.errorText;

    const Bytes b = readFile(out);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
    // The RIFF size counts every byte after the first 8 and the data size every byte after the
    // 44-byte header, so nothing may follow the one data chunk.
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(le32At(b, 16), 16u);
    EXPECT_EQ(le32At(b, 20), 1u | (2u << 16)); // PCM, 2 channels
    EXPECT_EQ(le32At(b, 24), 44100u);
    // 176400 = 44100 frames × 2 channels × 2 bytes.
    EXPECT_EQ(le32At(b, 28), 176400u);
    EXPECT_EQ(le32At(b, 32), 4u | (16u << 16)); // block align 4, 16 bits
    EXPECT_EQ(0, std::memcmp(b.data() + 36, "data", 4));
    EXPECT_EQ(le32At(b, 40), b.size() - 44);

    // ffprobe reads it without complaint and finds the length the header gives.
    const std::string probed = probe(out, "stream=codec_name,sample_rate,channels:format=duration");
    // The last line holds the duration, the lines before it the three stream fields.
    const size_t last = probed.rfind('\n');
    ASSERT_NE(last, std::string::npos) << probed;
    EXPECT_EQ(probed.substr(0, last), "pcm_s16le\n44100\n2");
    // The duration must match the data bytes; for example, 176400 bytes give 1.0 s.
    EXPECT_NEAR(std::atof(probed.c_str() + last + 1), (b.size() - 44) / 176400.0, 1e-4);
    // Its length and content are those of ffmpeg's decode of the input.
    const std::vector<int16_t> ours = outputSamples(out);
    const std::vector<int16_t> ref = referenceDecode(in);
    // Samples are interleaved stereo, so half the count is frames; a 1% tolerance on 44100 frames
    // allows ±441.
    const double refFrames = static_cast<double>(ref.size() / 2);
    EXPECT_NEAR(static_cast<double>(ours.size() / 2), refFrames, refFrames * 0.01);
    // Each channel, index 0 and 1, is checked on its own.
    EXPECT_GT(correlation(ours, ref, 0), 0.9);
    EXPECT_GT(correlation(ours, ref, 1), 0.9);
}

INSTANTIATE_TEST_SUITE_P(AudioInput, Formats, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

} // namespace
