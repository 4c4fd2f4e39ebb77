// Audio side of the AVI input layer: format block, length and the stored bytes.
#include <map>
#include <sstream>

#include "avifile_fixture.h"

using namespace avitest;

namespace {

// Each case pairs the ffmpeg audio options with the format tag, channel count and sample rate that
// the stream's WAVEFORMATEX must report; name becomes the test's suffix.
struct AudioCase {
    const char* name;
    const char* args;  // ffmpeg audio options
    WORD tag;
    WORD channels;
    DWORD rate;
};

const AudioCase kAudio[] = {
    {"pcm16_stereo", "-c:a pcm_s16le -ac 2 -ar 44100", 1, 2, 44100},
    {"pcm8_mono", "-c:a pcm_u8 -ac 1 -ar 22050", 1, 1, 22050},
    {"adpcm_ms", "-c:a adpcm_ms -ac 2 -ar 22050", 2, 2, 22050},
    {"adpcm_ima", "-c:a adpcm_ima_wav -ac 1 -ar 11025", 0x11, 1, 11025},
    {"alaw", "-c:a pcm_alaw -ac 1 -ar 8000", 6, 1, 8000},
    {"mulaw", "-c:a pcm_mulaw -ac 2 -ar 8000", 7, 2, 8000},
    {"mp3", "-c:a libmp3lame -ac 2 -ar 44100", 0x55, 2, 44100},
};

// key=value lines of ffprobe's stream section, plus the extradata hex dump as "data".
std::map<std::string, std::string> probeAudio(const std::string& p) {
    std::map<std::string, std::string> m;
    std::istringstream in(runProgram({"ffprobe", "-v", "error", "-show_streams", "-show_data", "-select_streams", "a", p}, Stderr::Inherit).out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Dump lines are recognised by a colon at index 8, after the eight-digit offset, and this
        // check runs first, so an '=' in a dump line's text column never makes a key. Columns 10
        // to 49 hold the hex groups; their spaces are dropped and lines are appended, so "data"
        // holds the whole extradata as one run of hex digits.
        if (line.size() > 10 && line[8] == ':') {  // "00000000: f403 0700 ...  text"
            std::string hex = line.substr(10, 40);
            for (char ch : hex)
                if (ch != ' ') m["data"] += ch;
        } else if (eq != std::string::npos) {
            // Any other line with '=' becomes a key, and a later line with the same key overwrites
            // the earlier one.
            m[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return m;
}

// Two lowercase hex digits per byte with no separators, in the form probeAudio gives "data"; for
// example the bytes f4 03 give "f403". b holds two digits plus the terminator.
std::string hexOf(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

class AviAudio : public AviTest, public ::testing::WithParamInterface<AudioCase> {
protected:
    // One second of mpeg4 video and one second of a 300 Hz sine, muxed with the case's audio
    // options; every test here rewrites a.avi.
    std::string make() {
        return ffmpeg(std::string("-f lavfi -i testsrc=size=32x16:rate=5:d=1 -f lavfi -i sine=f=300:d=1 -c:v mpeg4 ") +
                          GetParam().args,
                      "a.avi");
    }
};

}  // namespace

TEST_P(AviAudio, FormatBlockMatchesTheStream) {
    const AudioCase& c = GetParam();
    std::string p = make();
    auto probe = probeAudio(p);
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM as = avi.stream(streamtypeAUDIO);
    ASSERT_NE(as, nullptr);
    AVISTREAMINFOA si;
    ASSERT_EQ(AVIStreamInfoA(as, &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.fccType, streamtypeAUDIO);

    LONG size = 0;
    // A null buffer asks only for the format's size.
    ASSERT_EQ(AVIStreamReadFormat(as, 0, nullptr, &size), AVIERR_OK);
    ASSERT_GE(size, (LONG)sizeof(WAVEFORMATEX));
    Bytes fmt((size_t)size);
    // got goes in as the buffer's capacity and comes back as the bytes written.
    LONG got = size;
    ASSERT_EQ(AVIStreamReadFormat(as, 0, fmt.data(), &got), AVIERR_OK);
    EXPECT_EQ(got, size);
    WAVEFORMATEX wf;
    // Copied out because the byte buffer need not be aligned for WAVEFORMATEX.
    memcpy(&wf, fmt.data(), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, c.tag);
    EXPECT_EQ(wf.nChannels, c.channels);
    EXPECT_EQ(wf.nSamplesPerSec, c.rate);
    EXPECT_EQ(std::to_string(wf.wBitsPerSample), probe["bits_per_sample"]);
    // The block is exactly the fixed header plus cbSize extra bytes, and those extra bytes must
    // equal ffprobe's extradata.
    EXPECT_EQ((size_t)size, sizeof(WAVEFORMATEX) + wf.cbSize);
    EXPECT_EQ(hexOf(fmt.data() + sizeof wf, wf.cbSize), probe["data"]);
    // A zero dwSampleSize skips the check; otherwise one sample must be one block.
    if (si.dwSampleSize) EXPECT_EQ(si.dwSampleSize, wf.nBlockAlign);
}

TEST_P(AviAudio, WholeLengthReadsTheStoredPackets) {
    std::string p = make();
    Bytes packets = avitest::Bytes();
    {
        // Stream copy into the raw data muxer gives the stored audio packets back to back, which
        // is the reference for what the reads must return.
        std::string d = runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", p, "-map", "0:a", "-c", "copy", "-f", "data", "-"},
                                   Stderr::Inherit)
                            .out;
        packets.assign(d.begin(), d.end());
    }
    ASSERT_FALSE(packets.empty());
    OpenAvi avi(p);
    PAVISTREAM as = avi.stream(streamtypeAUDIO);
    ASSERT_NE(as, nullptr);
    AVISTREAMINFOA si;
    ASSERT_EQ(AVIStreamInfoA(as, &si, sizeof si), AVIERR_OK);
    LONG len = AVIStreamLength(as);
    ASSERT_GT(len, 0);
    EXPECT_EQ((DWORD)len, si.dwLength);

    // Read in steps as the converter does: a fixed count of samples into a fixed buffer.
    for (LONG step : {1, 7, 1000, len}) {
        // Bytes of the buffer and samples must equal the stored packets for each step size. A
        // whole-length step is held back by the 88200-byte buffer, so samples can be fewer than
        // step.
        Bytes all, buf(88200);
        LONG start = 0;
        while (start < len) {
            // Starting at -1 makes a call that leaves either output unset fail the checks below.
            LONG bytes = -1, samples = -1;
            ASSERT_EQ(AVIStreamRead(as, start, step, buf.data(), (LONG)buf.size(), &bytes, &samples), AVIERR_OK);
            ASSERT_GT(samples, 0) << "start " << start;
            ASSERT_LE(samples, step);
            all.insert(all.end(), buf.begin(), buf.begin() + bytes);
            start += samples;
        }
        EXPECT_EQ(start, len);
        EXPECT_EQ(all, packets) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviAudio, ::testing::ValuesIn(kAudio),
                         [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

// Edge cases of AVIStreamRead on 16-bit stereo PCM: 4 bytes per sample.
TEST_F(AviTest, ReadLimitsAndErrors) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=5:d=1 -f lavfi -i sine=d=1 -c:v mpeg4 "
                           "-c:a pcm_s16le -ac 2 -ar 8000",
                           "pcm.avi");
    OpenAvi avi(p);
    PAVISTREAM as = avi.stream(streamtypeAUDIO);
    ASSERT_NE(as, nullptr);
    const LONG len = AVIStreamLength(as);
    // 8000 Hz for one second; each sample is 2 channels of 2 bytes.
    ASSERT_EQ(len, 8000);
    uint8_t buf[64];

    struct Case {
        const char* what;
        LONG start, samples;
        bool withBuffer;
        LONG cb;
        AVIRESULT result;
        LONG bytes, got;
    };
    // Worked cases: "fits" returns 4 samples of 4 bytes, 16; a 10-byte buffer holds only 2 whole
    // samples, 8 bytes; 3 samples before the end give 12 bytes; a null buffer reports the size of
    // 5000 samples, 20000 bytes; a 3-byte buffer holds no sample and fails with both outputs 0.
    const Case cases[] = {
        {"fits", 10, 4, true, 64, AVIERR_OK, 16, 4},
        {"buffer limits", 0, 100, true, 10, AVIERR_OK, 8, 2},
        {"end limits", len - 3, 100, true, 64, AVIERR_OK, 12, 3},
        {"at end", len, 5, true, 64, AVIERR_OK, 0, 0},
        {"past end", len + 100, 5, true, 64, AVIERR_OK, 0, 0},
        {"size query", 0, 5000, false, 0, AVIERR_OK, 20000, 5000},
        {"too small", 0, 1, true, 3, AVIERR_BUFFERTOOSMALL, 0, 0},
        {"negative start", -1, 1, true, 64, AVIERR_BADPARAM, 0, 0},
        {"negative count", 0, -2, true, 64, AVIERR_BADPARAM, 0, 0},
        {"negative buffer", 0, 1, true, -4, AVIERR_BADPARAM, 0, 0},
        {"zero samples", 0, 0, true, 64, AVIERR_OK, 0, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 99 so every case, including the failing ones, must write both outputs.
        LONG bytes = 99, got = 99;
        EXPECT_EQ(AVIStreamRead(as, c.start, c.samples, c.withBuffer ? buf : nullptr, c.cb, &bytes, &got), c.result)
            << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
        EXPECT_EQ(got, c.got) << c.what;
    }
    LONG bytes = 0, got = 0;
    EXPECT_EQ(AVIStreamRead(nullptr, 0, 1, buf, 64, &bytes, &got), AVIERR_BADPARAM);
    // A convenient read takes the rest of the chunk the start lies in.
    ASSERT_EQ(AVIStreamRead(as, 0, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &got), AVIERR_OK);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, len);
    EXPECT_EQ(bytes, got * 4);
}

TEST_F(AviTest, StreamsByTypeAndIndex) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=5:d=1 -f lavfi -i sine=d=1 -f lavfi -i sine=f=900:d=1 "
                           "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_u8",
                           "two.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    AVIFILEINFOA fi;
    ASSERT_EQ(AVIFileInfoA(avi.file, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 3u);
    PAVISTREAM s = nullptr;
    struct Case {
        DWORD type;
        LONG index;
        AVIRESULT result;
        FOURCC got;
    };
    // Type 0 counts every stream, so index 0 is the video and index 2 the second audio stream; a
    // typed index counts only streams of that type, so audio 2 and video 1 do not exist. A failed
    // lookup must leave s null.
    for (const Case& c : {Case{streamtypeAUDIO, 1, AVIERR_OK, streamtypeAUDIO},
                          Case{streamtypeAUDIO, 2, AVIERR_NODATA, 0}, Case{streamtypeVIDEO, 1, AVIERR_NODATA, 0},
                          Case{0, 2, AVIERR_OK, streamtypeAUDIO}, Case{0, 0, AVIERR_OK, streamtypeVIDEO},
                          Case{streamtypeAUDIO, -1, AVIERR_BADPARAM, 0}}) {
        EXPECT_EQ(AVIFileGetStream(avi.file, &s, c.type, c.index), c.result) << c.index;
        if (c.result != AVIERR_OK) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        AVISTREAMINFOA si;
        ASSERT_EQ(AVIStreamInfoA(s, &si, sizeof si), AVIERR_OK);
        EXPECT_EQ(si.fccType, c.got);
    }
    // An audio stream has no frame decoder.
    ASSERT_EQ(AVIFileGetStream(avi.file, &s, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamGetFrameOpen(s, nullptr), nullptr);
}

// Empty sound chunks, as ffmpeg writes them beside B-frames: counted by chunks each is
// a sample of no bytes; counted in bytes it takes no place, and a convenient read never
// lands on one (nor gives a stray unit for it): each read is the next stored packet.
TEST_F(AviTest, EmptyChunksInConvenientReads) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=25:d=1 -f lavfi -i sine=d=1 -c:v libx264 "
                           "-c:a ac3 -ac 2",
                           "empty.avi");
    // ffprobe prints one audio packet size per line, which is the order the convenient reads must
    // return.
    std::istringstream sizes(runProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                         "packet=size", "-of", "csv=p=0", p},
                                        Stderr::Inherit)
                                 .out);
    std::vector<LONG> packets;
    // Reads integers until extraction fails.
    for (LONG n; sizes >> n;) packets.push_back(n);
    ASSERT_GT(packets.size(), 10u);
    for (bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "counted in bytes" : "counted by chunks");
        if (bytes) {
            Bytes b = kvtest::readFile(p);
            size_t auds = kvtest::findTag(b, "auds");
            while (kvtest::tagAt(b, auds - 8) != "strh") auds = kvtest::findTag(b, "auds", auds + 1);
            // Offsets follow AVISTREAMHEADER from fccType: dwScale at 20, dwRate at 24,
            // dwSampleSize at 44. A sample size of 1 makes one sample one byte.
            kvtest::put32le(b, auds + 20, 1);   // dwScale
            kvtest::put32le(b, auds + 24, 24000);
            kvtest::put32le(b, auds + 44, 1);   // dwSampleSize
            kvtest::writeFile(p, b);
        }
        OpenAvi avi(p);
        PAVISTREAM as = avi.stream(streamtypeAUDIO);
        ASSERT_NE(as, nullptr);
        std::vector<LONG> read;
        int empty = 0;
        Bytes buf(1 << 16);
        // guard caps the loop at 10000 reads in case samples never comes back 0; a read of zero
        // samples ends the stream.
        for (LONG start = 0, guard = 0; guard < 10000; guard++) {
            LONG got = -1, samples = -1;
            ASSERT_EQ(AVIStreamRead(as, start, AVISTREAMREAD_CONVENIENT, buf.data(), (LONG)buf.size(), &got, &samples),
                      AVIERR_OK);
            if (samples == 0) break;
            // Counted by chunks each read is one sample, whatever its bytes; counted in bytes the
            // samples equal the bytes.
            EXPECT_EQ(samples, bytes ? got : 1);
            if (got == 0)
                empty++;
            else
                read.push_back(got);
            start += samples;
        }
        EXPECT_EQ(read, packets);
        // Empty reads must appear when counting by chunks and never when counting in bytes.
        EXPECT_EQ(empty > 0, !bytes) << empty << " empty reads";
    }
}

// The start of a stream is its header's dwStart, in its own samples.
TEST_F(AviTest, StreamStartIsTheHeadersStart) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=5:d=1 -f lavfi -i sine=d=1 -c:v mpeg4 -c:a pcm_u8",
                           "start.avi");
    Bytes b = kvtest::readFile(p);
    size_t auds = kvtest::findTag(b, "auds");
    while (kvtest::tagAt(b, auds - 8) != "strh") auds = kvtest::findTag(b, "auds", auds + 1);
    // 0xFFFFFFFF does not fit in a LONG, so the expected start is clamped to INT32_MAX.
    for (uint32_t start : {0u, 4000u, 0xFFFFFFFFu}) {
        // dwStart lies 28 bytes after fccType; the file is rewritten and reopened for each value.
        kvtest::put32le(b, auds + 28, start);
        kvtest::writeFile(p, b);
        OpenAvi avi(p);
        EXPECT_EQ(AVIStreamStart(avi.stream(streamtypeAUDIO)), (LONG)std::min<uint32_t>(start, INT32_MAX));
        // Only the audio header changes, so the video start stays 0.
        EXPECT_EQ(AVIStreamStart(avi.stream(streamtypeVIDEO)), 0);
    }
    EXPECT_EQ(AVIStreamStart(nullptr), -1);
}
