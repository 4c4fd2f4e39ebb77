// Bad input: missing, foreign, truncated and hostile files give errors, never a crash.
#include <algorithm>
#include <functional>

#include "avifile_fixture.h"

using namespace avitest;

namespace {

// Returns the offset of the nth match of a 4-byte tag, scanning every byte offset; nth counts down
// only on a match, so find(b, "strf", 1) skips the first strf and returns the second. Gives npos
// when there are fewer matches.
size_t find(const Bytes& b, const char* tag, int nth = 0) {
    for (size_t i = 0; i + 4 <= b.size(); i++)
        if (memcmp(&b[i], tag, 4) == 0 && nth-- == 0) return i;
    return std::string::npos;
}

// Writes v little-endian over four existing bytes; the caller keeps at + 4 within the buffer. For
// example, 0x80000000 becomes 00 00 00 80.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// Everything a converter would do with an opened file; the stored audio bytes.
Bytes exercise(PAVIFILE f) {
    // Walks the file the way a converter would: info, up to 50 video frames, then the whole audio
    // stream. Only the audio bytes are returned, so callers can compare the stored sound between
    // files.
    AVIFILEINFOA fi;
    EXPECT_EQ(AVIFileInfoA(f, &fi, sizeof fi), AVIERR_OK);
    PAVISTREAM vs = nullptr, as = nullptr;
    if (AVIFileGetStream(f, &vs, streamtypeVIDEO, 0) == AVIERR_OK) {
        PGETFRAME g = AVIStreamGetFrameOpen(vs, nullptr);
        if (g) {
            // The 50-frame cap keeps a header with an absurd dwLength from making the loop run
            // that many decodes.
            for (LONG n = 0; n < (LONG)fi.dwLength && n < 50; n++) {
                auto* bi = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n));
                // A frame that fails to decode is allowed; a frame that is given must have the
                // size AVIFileInfoA reports.
                if (!bi) continue;
                EXPECT_EQ(bi->biWidth, (LONG)fi.dwWidth);
                EXPECT_EQ(bi->biHeight, (LONG)fi.dwHeight);
            }
            // Seeks back to frame 0 after reading forward, so a backwards jump is exercised on
            // every file too; its result is ignored.
            AVIStreamGetFrame(g, 0);
            EXPECT_EQ(AVIStreamGetFrameClose(g), AVIERR_OK);
        }
    }
    Bytes audio;
    if (AVIFileGetStream(f, &as, streamtypeAUDIO, 0) == AVIERR_OK) {
        AVISTREAMINFOA si;
        EXPECT_EQ(AVIStreamInfoA(as, &si, sizeof si), AVIERR_OK);
        LONG size = 0;
        // The first call with a null buffer only asks for the size; the second fills a buffer of
        // that size.
        EXPECT_EQ(AVIStreamReadFormat(as, 0, nullptr, &size), AVIERR_OK);
        Bytes fmt((size_t)size);
        EXPECT_EQ(AVIStreamReadFormat(as, 0, fmt.data(), &size), AVIERR_OK);
        // When the block holds a full WAVEFORMATEX, its reported size must be exactly the
        // structure plus cbSize extra bytes, never more or fewer.
        if (size >= (LONG)sizeof(WAVEFORMATEX)) {
            WAVEFORMATEX wf;
            memcpy(&wf, fmt.data(), sizeof wf);
            EXPECT_EQ((size_t)size, sizeof wf + wf.cbSize);
        }
        Bytes buf(8192);
        // Reads up to 4096 samples per call into 8 KB. It stops on an error or a call that yields
        // no samples, so a length that overstates the data ends the loop instead of spinning.
        LONG len = AVIStreamLength(as), start = 0;
        while (start < len) {
            LONG bytes = 0, got = 0;
            if (AVIStreamRead(as, start, 4096, buf.data(), (LONG)buf.size(), &bytes, &got) != AVIERR_OK || got == 0)
                break;
            // Only the bytes the call reports are kept, not the whole buffer.
            audio.insert(audio.end(), buf.begin(), buf.begin() + bytes);
            start += got;
        }
    }
    return audio;
}

class AviBadInput : public AviTest {
protected:
    // Ten frames of 32x16 MPEG-4 plus one second of 8 kHz mono 16-bit PCM, about 16000 audio
    // bytes. The tests below rely on the 10 frames and on more than 8000 audio bytes; each call
    // rewrites base.avi.
    std::string base() {
        return ffmpeg("-f lavfi -i testsrc=size=32x16:rate=10 -f lavfi -i sine=d=1 -frames:v 10 -c:v mpeg4 "
                      "-c:a pcm_s16le -ac 1 -ar 8000",
                      "base.avi");
    }
};

}  // namespace

TEST_F(AviBadInput, OpenErrors) {
    struct Case {
        const char* what;
        Bytes content;  // written as the file, unless missing
        bool missing;
        UINT mode;
        AVIRESULT result;
    };
    // Twelve-byte RIFF headers with a 4-byte size: one of WAVE form, and one of AVI form with no
    // hdrl list after it.
    const char riffWave[] = "RIFF\x04\0\0\0WAVE";
    const char bareRiff[] = "RIFF\x04\0\0\0AVI ";
    const Case cases[] = {
        {"missing", {}, true, OF_READ, AVIERR_FILEOPEN},
        {"empty", {}, false, OF_READ, AVIERR_BADFORMAT},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, false, OF_READ, AVIERR_BADFORMAT},
        {"wave", Bytes(riffWave, riffWave + 12), false, OF_READ, AVIERR_BADFORMAT},
        {"no header list", Bytes(bareRiff, bareRiff + 12), false, OF_READ, AVIERR_BADFORMAT},
        {"write mode", Bytes(bareRiff, bareRiff + 12), false, 1, AVIERR_BADFLAGS},
    };
    for (const Case& c : cases) {
        std::string p = path("bad.avi");
        // Removed first, so the missing case really finds no file left over from the previous
        // case.
        std::filesystem::remove(p);
        if (!c.missing) writeFile(p, c.content);
        // Preset to non-null so that a failed open is seen to clear the handle.
        PAVIFILE f = reinterpret_cast<PAVIFILE>(1);
        EXPECT_EQ(AVIFileOpenA(&f, p.c_str(), c.mode, nullptr), c.result) << c.what;
        EXPECT_EQ(f, nullptr) << c.what;
    }
    PAVIFILE f = nullptr;
    int handler = 0;
    // A non-null handler argument is refused even for a good file.
    EXPECT_EQ(AVIFileOpenA(&f, base().c_str(), OF_READ, &handler), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileOpenA(&f, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIFileOpenA(nullptr, base().c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
    AVIFILEINFOA fi;
    EXPECT_EQ(AVIFileInfoA(nullptr, &fi, sizeof fi), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamLength(nullptr), -1);
    EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(nullptr), AVIERR_BADHANDLE);
}

// A file cut anywhere either fails to open or opens with what it still holds: fewer
// frames and a prefix of the stored audio.
TEST_F(AviBadInput, TruncatedFilesKeepWhatIsPresent) {
    // The file is parsed once whole to get the reference frame count and audio bytes the cut files
    // are held to.
    Bytes full = readFile(base());
    Bytes fullAudio;
    LONG fullFrames;
    {
        OpenAvi avi(path("base.avi"));
        ASSERT_EQ(avi.result, AVIERR_OK);
        fullFrames = AVIStreamLength(avi.stream(streamtypeVIDEO));
        fullAudio = exercise(avi.file);
        ASSERT_EQ(fullFrames, 10);
        ASSERT_GT(fullAudio.size(), 8000u);
    }
    // Offset of the movi tag: nothing that ends before it has the data list.
    size_t movi = find(full, "movi");
    ASSERT_NE(movi, std::string::npos);
    std::string p = path("cut.avi");
    int opened = 0;
    // The length steps by 29 bytes through the headers and the first 64 bytes of data, then by
    // 997: 0, 29, 58, and so on, until len reaches movi + 64.
    for (size_t len = 0; len < full.size(); len += len < movi + 64 ? 29 : 997) {
        writeFile(p, Bytes(full.begin(), full.begin() + (long)len));
        OpenAvi avi(p);
        if (avi.result != AVIERR_OK) {
            // A failure must be a negative error code with no file handle left behind.
            EXPECT_LT(avi.result, 0);
            EXPECT_EQ(avi.file, nullptr);
            continue;
        }
        opened++;
        EXPECT_GT(len, movi) << "opened without its data list";
        PAVISTREAM vs = avi.stream(streamtypeVIDEO);
        ASSERT_NE(vs, nullptr);
        EXPECT_LE(AVIStreamLength(vs), fullFrames);
        Bytes audio = exercise(avi.file);
        // The cut file's audio must be a prefix of the whole file's: no bytes invented or
        // reordered.
        ASSERT_LE(audio.size(), fullAudio.size()) << len;
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), fullAudio.begin())) << "cut at " << len;
    }
    // At least six of the cut lengths must open, so the loop does test what an opened file keeps.
    EXPECT_GT(opened, 5);
}

// Absurd header values: the layer bounds them.
TEST_F(AviBadInput, HostileHeaderValues) {
    const Bytes full = readFile(base());
    // Adding 8 skips the tag and size to each chunk's payload. The first strf and strh belong to
    // the video stream and the second to the audio stream; movi - 8 is the start of the data
    // list's LIST header.
    const size_t vidStrf = find(full, "strf", 0) + 8, audStrf = find(full, "strf", 1) + 8;
    const size_t audStrh = find(full, "strh", 1) + 8, movi = find(full, "movi") - 8;
    ASSERT_LT(vidStrf, full.size());
    ASSERT_LT(audStrh, full.size());
    // The offsets inside each payload: biWidth and biHeight after BITMAPINFOHEADER's 4-byte
    // biSize, cbSize at 16 in WAVEFORMATEX, and dwSampleSize at 44 in the stream header.
    const size_t biWidth = vidStrf + 4, biHeight = vidStrf + 8;
    const size_t cbSize = audStrf + 16, sampleSize = audStrh + 44;
    // Reads the audio format with the same two-call pattern as exercise.
    const auto formatOf = [](OpenAvi& a) {
        LONG size = 0;
        EXPECT_EQ(AVIStreamReadFormat(a.stream(streamtypeAUDIO), 0, nullptr, &size), AVIERR_OK);
        Bytes fmt((size_t)size);
        EXPECT_EQ(AVIStreamReadFormat(a.stream(streamtypeAUDIO), 0, fmt.data(), &size), AVIERR_OK);
        return fmt;
    };
    LONG wholeSound = 0;
    Bytes wholeFormat;
    {
        OpenAvi whole(base());
        ASSERT_EQ(whole.result, AVIERR_OK);
        wholeSound = AVIStreamLength(whole.stream(streamtypeAUDIO));
        wholeFormat = formatOf(whole);
    }
    // hdrl - 8 is the header list's LIST header. audStrfEnd is where the audio format payload
    // ends, found from its own size field just before it.
    const size_t hdrl = find(full, "hdrl") - 8, audStrfEnd = audStrf + kvtest::le32At(full, audStrf - 4);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        std::function<void(OpenAvi&)> check;
    };
    // Dimensions the layer rejects still open the file but give no frame decoder.
    auto noDecoder = [](OpenAvi& a) { EXPECT_EQ(AVIStreamGetFrameOpen(a.stream(streamtypeVIDEO), nullptr), nullptr); };
    // Each width or height is patched alone except the area case: 16000 by 16000 is 256,000,000
    // pixels, with each side plausible on its own.
    const Case cases[] = {
        {"huge width", [&](Bytes& b) { put32(b, biWidth, 0x7fffffff); }, noDecoder},
        {"negative width", [&](Bytes& b) { put32(b, biWidth, 0x80000000u); }, noDecoder},
        {"most negative height", [&](Bytes& b) { put32(b, biHeight, 0x80000000u); }, noDecoder},
        {"area too large", [&](Bytes& b) { put32(b, biWidth, 16000), put32(b, biHeight, 16000); }, noDecoder},
        {"extra bytes beyond the block", [&](Bytes& b) { put16(b, cbSize, 0xffff); },
         [](OpenAvi& a) {
             // A cbSize of 0xffff that runs past the format chunk is dropped, leaving only the
             // bare structure.
             LONG size = 0;
             EXPECT_EQ(AVIStreamReadFormat(a.stream(streamtypeAUDIO), 0, nullptr, &size), AVIERR_OK);
             EXPECT_EQ(size, (LONG)sizeof(WAVEFORMATEX));
         }},
        {"huge sample size", [&](Bytes& b) { put32(b, sampleSize, 0xffffffffu); },
         [](OpenAvi& a) { EXPECT_EQ(AVIStreamLength(a.stream(streamtypeAUDIO)), 0); }},
        {"data list size beyond the file", [&](Bytes& b) { put32(b, movi + 4, 0xfffffff0u); },
         [](OpenAvi& a) { EXPECT_EQ(AVIStreamLength(a.stream(streamtypeVIDEO)), 10); }},
        {"riff size beyond the file", [&](Bytes& b) { put32(b, 4, 0xfffffff0u); },
         [](OpenAvi& a) { EXPECT_EQ(AVIStreamLength(a.stream(streamtypeVIDEO)), 10); }},
        {"zero rate", [&](Bytes& b) { put32(b, find(b, "strh") + 8 + 24, 0); },
         [](OpenAvi& a) { EXPECT_EQ(AVIStreamLength(a.stream(streamtypeVIDEO)), 10); }},
        // mencoder leaves a pad byte out of the header list's size: the last stream's
        // format block, cut at the list's end, lost the end of a Vorbis setup header.
        {"header list ending inside a format block",
         [&](Bytes& b) { put32(b, hdrl + 4, (uint32_t)(audStrfEnd - 2 - (hdrl + 8))); },
         [&](OpenAvi& a) {
             // The list size is set to audStrfEnd - 2 - (hdrl + 8), because a LIST's size counts
             // from its form type. The list therefore ends two bytes before the audio format block
             // does, yet the format read must still be the whole one.
             EXPECT_EQ(formatOf(a), wholeFormat);
             EXPECT_EQ(AVIStreamLength(a.stream(streamtypeVIDEO)), 10);
             EXPECT_EQ(AVIStreamLength(a.stream(streamtypeAUDIO)), wholeSound);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = full;
        c.patch(b);
        std::string p = path("hostile.avi");
        writeFile(p, b);
        OpenAvi avi(p);
        // Every patched file must still open; the checks then exercise it fully, which must not
        // crash.
        ASSERT_EQ(avi.result, AVIERR_OK);
        c.check(avi);
        exercise(avi.file);
    }
}

// Damage over the data: the chunks whose headers survive are all read, each once and in
// file order, whether idx1 or the scan for the next header finds them. The stored sound
// is the whole file's without the damaged chunks' bytes.
TEST_F(AviBadInput, DamagedDataKeepsEveryChunkLeft) {
    const Bytes full = readFile(base());
    const size_t movi = find(full, "movi"), idx1 = find(full, "idx1");
    ASSERT_NE(idx1, std::string::npos);
    struct Stored {
        size_t at;  // of its header
        bool video;
        Bytes data;
    };
    std::vector<Stored> chunks;
    // Walks the chunks of the data list after the movi fourcc. Each has an 8-byte header and a
    // payload padded to an even length: a 15-byte chunk moves the walk on by 24.
    for (size_t at = movi + 4; at + 8 <= idx1;) {
        const uint32_t n = kvtest::le32At(full, at + 4);
        // The third byte of the chunk id tells the stream: 'd' for video chunks, anything else
        // counts as sound.
        chunks.push_back({at, full[at + 2] == 'd', Bytes(full.begin() + long(at + 8), full.begin() + long(at + 8 + n))});
        at += 8 + n + (n & 1);
    }
    size_t video5 = 0, sound2 = 0;
    // Finds the indexes of the fifth video chunk and the second sound chunk to damage; both lie
    // past index 0, so 0 means the chunk was not found.
    for (size_t i = 0, v = 0, s = 0; i < chunks.size(); i++) {
        if (chunks[i].video && ++v == 5) video5 = i;
        if (!chunks[i].video && ++s == 2) sound2 = i;
    }
    ASSERT_GT(video5, 0u);
    ASSERT_GT(sound2, 0u);
    // Builds a patch that zeroes n bytes at at, clamped to the file's end.
    auto zeros = [](size_t at, size_t n) {
        return [at, n](Bytes& b) { std::fill(b.begin() + long(at), b.begin() + long(std::min(at + n, b.size())), 0); };
    };
    // Drops idx1 and everything after it, then rewrites the RIFF size as the new length minus 8.
    auto noIndex = [idx1](Bytes& b) {
        b.resize(idx1);
        put32(b, 4, (uint32_t)b.size() - 8);
    };
    auto reversedIndex = [idx1](Bytes& b) {
        // idx1 entries are 16 bytes each from idx1 + 8; entry i is swapped with entry n - 1 - i.
        const size_t n = kvtest::le32At(b, idx1 + 4) / 16;
        for (size_t i = 0; i < n / 2; i++)
            std::swap_ranges(b.begin() + long(idx1 + 8 + 16 * i), b.begin() + long(idx1 + 24 + 16 * i),
                             b.begin() + long(idx1 + 8 + 16 * (n - 1 - i)));
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::vector<size_t> lost;  // chunks whose headers the damage took
        int copies;                // of the file, joined
    };
    const Case cases[] = {
        {"zeros over a video chunk's header", zeros(chunks[video5].at, 8), {video5}, 1},
        {"zeros over a sound chunk's header", zeros(chunks[sound2].at, 8), {sound2}, 1},
        {"zeros over two headers, no index",
         [&](Bytes& b) { zeros(chunks[sound2].at, 8)(b), zeros(chunks[video5].at, 8)(b), noIndex(b); },
         {sound2, video5}, 1},
        {"zeros over the list's header", zeros(movi - 8, 12), {}, 1},
        {"zeros over idx1's header", zeros(idx1, 8), {}, 1},
        {"an index in reverse and a zeroed header",
         [&](Bytes& b) { reversedIndex(b), zeros(chunks[video5].at, 8)(b); }, {video5}, 1},
        {"the file twice",
         [](Bytes& b) {
             const Bytes once = b;
             b.insert(b.end(), once.begin(), once.end());
         },
         {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = full;
        c.damage(b);
        const std::string p = path("damaged.avi");
        writeFile(p, b);
        LONG frames = 0;
        Bytes sound;
        // The expected result repeats the surviving chunks once per copy, in file order: the frame
        // count, and the sound bytes joined.
        for (int copy = 0; copy < c.copies; copy++)
            for (size_t i = 0; i < chunks.size(); i++) {
                if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end()) continue;
                if (chunks[i].video) frames++;
                else sound.insert(sound.end(), chunks[i].data.begin(), chunks[i].data.end());
            }
        OpenAvi avi(p);
        ASSERT_EQ(avi.result, AVIERR_OK);
        // Each surviving video chunk is one frame: none dropped and none counted twice.
        EXPECT_EQ(AVIStreamLength(avi.stream(streamtypeVIDEO)), frames);
        EXPECT_TRUE(exercise(avi.file) == sound);
    }
}
