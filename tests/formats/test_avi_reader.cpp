// Reading AVI files: files of our writer, hand-made files in the other shapes the
// reader accepts, and malformed files that must fail cleanly.
#include "formats/avi.h"

#include "avi_test_util.h"

#include <memory>

namespace {

// Checks the AVI reader against files from the library's own writer and against files that build()
// assembles byte by byte. A Fixture chooses the variations: where idx1 offsets count from, or
// whether idx1 is left out or shifted off the chunks; a nested "rec " list; lower-case RIFF tags;
// no audio stream; and the header frame count. Opened writes the bytes to a scratch file and calls
// AVF_openInput with or without building an index. The tests then check frame and audio counts,
// indexed seeks and reads, and the file-order walk of AVF_readChunk. Malformed inputs come from
// patching one field of a good file or cutting it short, and must either fail with a specific
// AVF_error code or read only what the file holds.
enum class Idx1 { FromFileStart, FromMovi, None, Unusable };

// A payload with its four-character tag; the code everywhere tells video from audio by the third
// character alone ('d' for video, anything else audio).
struct Chunk {
    const char *tag;
    Bytes data;
};

// Settings for build(); the defaults give a file with both streams, an idx1 counting from the file
// start and upper-case RIFF tags.
struct Fixture {
    std::vector<Chunk> chunks;
    bool audio = true;
    Idx1 idx1 = Idx1::FromFileStart;
    bool lowerCaseRiff = false;
    size_t nestFrom = SIZE_MAX; // chunks from here on go into a "rec " list
    uint32_t headerFrames = 0;  // 0: count the video chunks
};

// Bytes seed + 7*i, wrapping at 256 (fill(3, 1) gives 1, 8, 15), so each chunk's content differs
// and a read of the wrong chunk shows up as a mismatch.
Bytes fill(size_t n, unsigned char seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (unsigned char)(seed + i * 7);
    return b;
}

// Three frames and two audio chunks, interleaved.
std::vector<Chunk> standardChunks()
{
    // Video payloads of 100, 51 and 10 bytes (the odd 51 exercises padding) and audio of 40 + 24 =
    // 64 bytes.
    return {{"00db", fill(100, 1)}, {"01wb", fill(40, 2)}, {"00dc", fill(51, 3)},
            {"01wb", fill(24, 4)},  {"00db", fill(10, 5)}};
}

Bytes build(const Fixture &fx)
{
    // For the standard chunks this gives 3 frames and 64 audio bytes.
    uint32_t frames = 0, audioBytes = 0;
    for (const Chunk &c : fx.chunks) {
        if (c.tag[2] == 'd')
            ++frames;
        else
            audioBytes += (uint32_t)c.data.size();
    }
    Riff video, audio, hdrl;
    // The header frame count is headerFrames when nonzero, else the counted frames.
    video.chunk("strh", streamHeader("vids", "MJPG", 1, 25, fx.headerFrames ? fx.headerFrames : frames))
        .chunk("strf", bitmapInfo(64, 48));
    // Scale 4 and rate 176400 match 44100 Hz stereo 16-bit (44100 * 2 * 2), so the length in
    // 4-byte units is 64 / 4 = 16 for the standard chunks.
    audio.chunk("strh", streamHeader("auds", "\0\0\0\0", 4, 176400, audioBytes / 4))
        .chunk("strf", waveFormat(1, 2, 44100, 16));
    // A zeroed 56-byte avih; the video strl always comes first, the audio strl only when fx.audio
    // is set.
    hdrl.chunk("avih", Bytes(56, 0)).list("strl", video);
    if (fx.audio)
        hdrl.list("strl", audio);

    // Positions of the chunk tags counted from the "movi" type.
    Riff movi, nested;
    std::vector<size_t> at;
    for (size_t i = 0; i < fx.chunks.size(); ++i) {
        // Chunks from nestFrom on go into the nested list, which is appended to movi only after
        // the loop. Their position is movi's size so far plus 12 for the nested list's "LIST",
        // size and "rec " type.
        Riff &into = i >= fx.nestFrom ? nested : movi;
        size_t base = i >= fx.nestFrom ? movi.size() + 12 : 0;
        // The leading 4 steps over the "movi" type itself, so the first chunk's tag is at 4.
        at.push_back(4 + base + into.size());
        into.chunk(fx.chunks[i].tag, fx.chunks[i].data);
    }
    if (fx.nestFrom < fx.chunks.size())
        movi.list("rec ", nested);

    Riff body;
    // The RIFF size starts as 0 and is filled in once the whole file is built.
    body.tag(fx.lowerCaseRiff ? "riff" : "RIFF").u32(0).tag(fx.lowerCaseRiff ? "avi " : "AVI ");
    body.list("hdrl", hdrl);
    // The list's tag and size (8 bytes) precede its "movi" type, so this is the type's offset in
    // the file.
    size_t moviType = body.size() + 8;
    body.list("movi", movi);
    if (fx.idx1 != Idx1::None) {
        Riff idx;
        for (size_t i = 0; i < fx.chunks.size(); ++i) {
            // FromFileStart makes each offset absolute by adding the movi type's position;
            // FromMovi keeps it relative to that type.
            size_t offset = at[i] + (fx.idx1 == Idx1::FromFileStart ? moviType : 0);
            // Shifting by 2 makes no entry point at a chunk tag; the AcceptedShapes case for this
            // expects the reader to read every chunk anyway.
            if (fx.idx1 == Idx1::Unusable)
                offset += 2;
            // Each entry is tag, flags 0x10, offset and payload size, 16 bytes. The five standard
            // entries therefore fill the last 80 bytes of the file, which later tests patch
            // directly.
            idx.tag(fx.chunks[i].tag).u32(0x10).u32((uint32_t)offset).u32((uint32_t)fx.chunks[i].data.size());
        }
        body.chunk("idx1", idx.bytes);
    }
    // The RIFF size (total length minus the 8-byte "RIFF"+size header) goes little-endian into
    // bytes 4 to 7.
    for (int i = 0; i < 4; ++i)
        body.bytes[4 + i] = (unsigned char)((body.size() - 8) >> (8 * i));
    return body.bytes;
}

// The destructor body runs before the members are destroyed, so the file is closed while the
// scratch directory still exists. file stays null when opening fails.
struct Opened {
    ScratchDir dir;
    AVF_FILE *file = nullptr;
    std::string path;
    Opened(const Bytes &bytes, int buildIndex)
    {
        path = dir.file("in.avi");
        writeFile(path, bytes);
        file = AVF_openInput(path.c_str(), buildIndex);
    }
    ~Opened() { AVF_close(file); }
};

void expectFrames(AVF_FILE *f, const std::vector<Chunk> &chunks)
{
    // Starts from frame 0 so it works after earlier reads. Each video chunk in order must match
    // both the reported frame size and the data read back.
    AVF_seekVideo(f, 0);
    int frame = 0;
    for (const Chunk &c : chunks) {
        if (c.tag[2] != 'd')
            continue;
        SCOPED_TRACE(frame);
        ASSERT_EQ(AVF_getFrameSize(f, frame), (int)c.data.size());
        Bytes got(c.data.size());
        ASSERT_EQ(AVF_readVideoFrame(f, got.data()), (int)c.data.size());
        EXPECT_EQ(got, c.data);
        ++frame;
    }
    // The frame count must equal the number of video chunks walked.
    EXPECT_EQ(AVF_getFrameCount(f), frame);
    Bytes spare(16);
    // A read after the last frame returns 0.
    EXPECT_EQ(AVF_readVideoFrame(f, spare.data()), 0);
}

// Concatenates the audio payloads in file order: 64 bytes for the standard chunks.
Bytes allAudio(const std::vector<Chunk> &chunks)
{
    Bytes all;
    for (const Chunk &c : chunks)
        if (c.tag[2] == 'w')
            all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

TEST(AviReader, FileOfOurWriterReadsBack)
{
    ScratchDir dir;
    std::string path = dir.file("ours.avi");
    AVF_FILE *w = AVF_openOutput(path.c_str());
    ASSERT_NE(w, nullptr);
    AVF_setVideoFormat(w, 320, 240, 25.0, "MJPG");
    AVF_setAudioFormat(w, 2, 44100, 16, 1);
    std::vector<Chunk> chunks = standardChunks();
    for (const Chunk &c : chunks)
        ASSERT_EQ(c.tag[2] == 'd' ? AVF_addVideoFrame(w, c.data.data(), (int)c.data.size())
                                  : AVF_addAudioData(w, c.data.data(), (int)c.data.size()),
                  0);
    // A repeat adds a fourth frame that reuses the last frame's data.
    ASSERT_EQ(AVF_repeatFrame(w), 0);
    ASSERT_EQ(AVF_close(w), 0);

    AVF_FILE *f = AVF_openInput(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mode, AVF_MODE_READ);
    EXPECT_EQ(AVF_getWidth(f), 320);
    EXPECT_EQ(AVF_getHeight(f), 240);
    EXPECT_DOUBLE_EQ(AVF_getFrameRate(f), 25.0);
    EXPECT_STREQ(AVF_getCompressor(f), "MJPG");
    EXPECT_EQ(AVF_getAudioChannels(f), 2);
    EXPECT_EQ(AVF_getAudioBits(f), 16);
    EXPECT_EQ(AVF_getAudioRate(f), 44100);
    EXPECT_EQ(AVF_getAudioFormat(f), 1);
    // 40 + 24 audio bytes from the two audio chunks.
    EXPECT_EQ(AVF_getAudioBytes(f), 64);
    // The writer puts the first chunk header at 2048, so the first frame's data starts 8 bytes
    // later at 2056.
    EXPECT_EQ(f->moviStart, 2048);
    EXPECT_EQ(f->videoIndex[0].offset, 2056);
    EXPECT_EQ(AVF_getFrameCount(f), 4) << "the repeated frame counts";
    EXPECT_EQ(std::string(f->videoTag, 4), "00db");
    EXPECT_EQ(std::string(f->audioTag, 4), "01wb");
    // The expected fourth frame is a copy of the last frame, for the repeat.
    chunks.push_back({"00db", chunks[4].data});
    expectFrames(f, chunks);
    Bytes audio(64);
    ASSERT_EQ(AVF_seekAudio(f, 0), 0);
    EXPECT_EQ(AVF_readAudioData(f, audio.data(), 64), 64);
    EXPECT_EQ(audio, allAudio(chunks));
    EXPECT_EQ(AVF_close(f), 0);
}

TEST(AviReader, AcceptedShapes)
{
    struct Case {
        const char *name;
        Idx1 idx1;
        bool lowerCase;
        size_t nestFrom;
    } cases[] = {
        {"idx1 from file start", Idx1::FromFileStart, false, SIZE_MAX},
        {"idx1 from movi type", Idx1::FromMovi, false, SIZE_MAX},
        {"no idx1, nested list", Idx1::None, false, 2},
        {"unusable idx1 rebuilt", Idx1::Unusable, false, 1},
        {"lower-case RIFF", Idx1::FromFileStart, true, SIZE_MAX},
    };
    // Every shape must give the same 3 frames and 64 audio bytes in 2 chunks, with identical data.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.chunks = standardChunks();
        fx.idx1 = c.idx1;
        fx.lowerCaseRiff = c.lowerCase;
        fx.nestFrom = c.nestFrom;
        Opened in(build(fx), 1);
        ASSERT_NE(in.file, nullptr) << AVF_errorText();
        EXPECT_EQ(AVF_getFrameCount(in.file), 3);
        EXPECT_EQ(AVF_getAudioBytes(in.file), 64);
        EXPECT_EQ(in.file->audioChunks, 2);
        expectFrames(in.file, fx.chunks);
        Bytes audio(64);
        ASSERT_EQ(AVF_seekAudio(in.file, 0), 0);
        EXPECT_EQ(AVF_readAudioData(in.file, audio.data(), 64), 64);
        EXPECT_EQ(audio, allAudio(fx.chunks));
        // With movi-relative offsets, the frame data is expected at the raw entry offset plus
        // moviStart plus 4.
        if (c.idx1 == Idx1::FromMovi)
            EXPECT_EQ(in.file->videoIndex[0].offset, (int)in.file->index[0].offset + in.file->moviStart + 4);
    }
}

// Opens without an index. The 1001-byte frame makes padding visible, and chunks 3 and 4 sit in a
// "rec " list the walk must enter.
TEST(AviReader, ChunksInFileOrderWithoutIndex)
{
    Fixture fx;
    fx.chunks = standardChunks();
    fx.chunks[2].data = fill(1001, 9);
    fx.nestFrom = 3;
    Opened in(build(fx), 0);
    ASSERT_NE(in.file, nullptr);
    AVF_FILE *f = in.file;
    Bytes spare(16);
    // Cleared so the check below sees the code set by these calls only.
    AVF_error = 0;
    // Every indexed operation fails with -1 without an index.
    EXPECT_EQ(AVF_readVideoFrame(f, spare.data()), -1);
    EXPECT_EQ(AVF_error, AVF_ERR_NEED_INDEX);
    EXPECT_EQ(AVF_getFrameSize(f, 0), -1);
    EXPECT_EQ(AVF_seekVideo(f, 0), -1);
    EXPECT_EQ(AVF_seekAudio(f, 0), -1);
    EXPECT_EQ(AVF_readAudioData(f, spare.data(), 4), -1);
    EXPECT_EQ(AVF_error, AVF_ERR_NEED_INDEX);

    struct Step {
        int result;
        int length;
    } steps[] = {{1, 100}, {2, 40}, {1, 1002}, {2, 24}, {1, 10}, {0, -7}};
    Bytes video(2000), audio(100);
    // After AVF_rewind the second pass must give the same sequence.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Step &s : steps) {
            int length = -7;
            EXPECT_EQ(AVF_readChunk(f, video.data(), 2000, audio.data(), 100, &length), s.result);
            EXPECT_EQ(length, s.length);
        }
        EXPECT_EQ(f->videoPos, 3);
        EXPECT_EQ(AVF_rewind(f), 0);
        EXPECT_EQ(f->videoPos, 0);
    }
    // The buffers hold the last chunk of each kind: the 10-byte frame and the 24-byte audio chunk.
    EXPECT_TRUE(std::equal(fx.chunks[4].data.begin(), fx.chunks[4].data.end(), video.begin()));
    EXPECT_TRUE(std::equal(fx.chunks[3].data.begin(), fx.chunks[3].data.end(), audio.begin()));
}

TEST(AviReader, ChunkLargerThanBufferIsSkipped)
{
    Fixture fx;
    fx.chunks = standardChunks();
    Opened in(build(fx), 0);
    ASSERT_NE(in.file, nullptr);
    Bytes video(64), audio(30);
    int length = 0;
    // A chunk larger than its buffer returns -1 for video or -2 for audio, with its size in
    // length. The walk moves past it, so each call gets the next chunk.
    EXPECT_EQ(AVF_readChunk(in.file, video.data(), 64, audio.data(), 30, &length), -1);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(AVF_readChunk(in.file, video.data(), 64, audio.data(), 30, &length), -2);
    EXPECT_EQ(length, 40);
    // The odd 51-byte frame is reported with its padded length 52.
    EXPECT_EQ(AVF_readChunk(in.file, video.data(), 64, audio.data(), 30, &length), 1);
    EXPECT_EQ(length, 52);
    // A null video buffer is fine when the next chunk is audio.
    EXPECT_EQ(AVF_readChunk(in.file, nullptr, 0, audio.data(), 30, &length), 2);
    // The 10-byte frame does not fit a zero-size buffer.
    EXPECT_EQ(AVF_readChunk(in.file, nullptr, 0, nullptr, 0, &length), -1);
}

TEST(AviReader, NoAudioStream)
{
    Fixture fx;
    fx.chunks = standardChunks();
    fx.audio = false;
    Opened in(build(fx), 1);
    ASSERT_NE(in.file, nullptr);
    // Without an audio stream the stream number is 99 and the tag "99wb", which no chunk in the
    // file carries.
    EXPECT_EQ(in.file->audioStream, 99);
    EXPECT_EQ(std::string(in.file->audioTag, 4), "99wb");
    EXPECT_EQ(in.file->audioChunks, 0);
    EXPECT_EQ(AVF_getAudioBytes(in.file), 0);
    EXPECT_EQ(AVF_seekAudio(in.file, 0), -1);
    EXPECT_EQ(AVF_error, AVF_ERR_NEED_INDEX);
    // The stray "01wb" chunks match nothing.
    Bytes video(200), audio(200);
    int length, results[4];
    for (int &r : results)
        r = AVF_readChunk(in.file, video.data(), 200, audio.data(), 200, &length);
    // Three video chunks, then 0: the audio chunks are passed over without a result.
    EXPECT_EQ(std::vector<int>(results, results + 4), (std::vector<int>{1, 1, 1, 0}));
}

TEST(AviReader, AudioSeekAndReadStayInsideTheChunks)
{
    Fixture fx;
    fx.chunks = standardChunks();
    Opened in(build(fx), 1);
    ASSERT_NE(in.file, nullptr);
    AVF_FILE *f = in.file;
    const Bytes all = allAudio(fx.chunks); // 40 + 24 bytes
    struct Case {
        int seek;
        int want;
        int got;
        int from;
    } cases[] = {
        {30, 20, 20, 30},  // across the chunk boundary
        {40, 8, 8, 40},    // start of the second chunk
        {-5, 4, 4, 0},     // negative counts as 0
        {50, 100, 14, 50}, // more than remains
        {64, 10, 0, 64},   // at the end
        {1000, 10, 0, 64}, // beyond the end: at the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seek);
        // Filled with 0xFF so a write past the returned count shows at got[c.got].
        Bytes got(100, 0xFF);
        // Seeking succeeds for every case, including negative and out-of-range positions.
        ASSERT_EQ(AVF_seekAudio(f, c.seek), 0);
        ASSERT_EQ(AVF_readAudioData(f, got.data(), c.want), c.got);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.got, all.begin() + c.from));
        EXPECT_EQ(got[c.got], 0xFF);
    }
    // After reading past the end the position stays at the end of the last chunk.
    EXPECT_EQ(f->audioChunkPos, 1);
    EXPECT_EQ(f->audioBytePos, 24);
    Bytes got(4);
    EXPECT_EQ(AVF_readAudioData(f, got.data(), 4), 0);
}

TEST(AviReader, WriteModeRecordRefusesReading)
{
    ScratchDir dir;
    AVF_FILE *w = AVF_openOutput(dir.file("w.avi").c_str());
    ASSERT_NE(w, nullptr);
    Bytes buf(16);
    int length = 0;
    // On a write record AVF_readChunk returns 0, as at the end of a file, while every other read
    // operation returns -1.
    EXPECT_EQ(AVF_readChunk(w, buf.data(), 16, buf.data(), 16, &length), 0);
    int (*const ops[])(AVF_FILE *) = {
        [](AVF_FILE *x) { return AVF_getFrameSize(x, 0); },
        [](AVF_FILE *x) { return AVF_rewind(x); },
        [](AVF_FILE *x) { return AVF_seekVideo(x, 0); },
        [](AVF_FILE *x) { unsigned char b[4]; return AVF_readVideoFrame(x, b); },
        [](AVF_FILE *x) { return AVF_seekAudio(x, 0); },
        [](AVF_FILE *x) { unsigned char b[4]; return AVF_readAudioData(x, b, 4); },
    };
    for (auto op : ops) {
        AVF_error = 0;
        EXPECT_EQ(op(w), -1);
        EXPECT_EQ(AVF_error, AVF_ERR_NOT_PERMITTED);
    }
    AVF_close(w);
}

// Replaces the 32-bit value after the first occurrence of tag (at or after from).
Bytes patched(Bytes b, const char *tag, uint32_t value, size_t skip = 4, size_t from = 12)
{
    // The search starts at from (12 by default, past "RIFF", size and form type), and only the
    // first match is changed. skip 4 overwrites the size after a tag; skip 0 replaces the tag
    // itself.
    for (size_t i = from; i + 8 <= b.size(); ++i)
        if (std::memcmp(&b[i], tag, 4) == 0) {
            for (int k = 0; k < 4; ++k)
                b[i + skip + k] = (unsigned char)(value >> (8 * k));
            return b;
        }
    ADD_FAILURE() << "no " << tag;
    return b;
}

TEST(AviReader, MalformedHeadersFailWithTheirCode)
{
    Fixture fx;
    fx.chunks = standardChunks();
    const Bytes good = build(fx);
    Bytes notAvi = good;
    // Bytes 8 to 11 hold the RIFF form type.
    std::memcpy(&notAvi[8], "WAVE", 4);
    Bytes noHdrl = good;
    // Bytes 20 to 23 are the type of the first list: 12 bytes of RIFF header plus "LIST" and its
    // size.
    std::memcpy(&noHdrl[20], "hdrx", 4);
    Bytes noMovi = patched(good, "movi", 0x6976786d, 0); // "mxvi"
    Bytes noVideo = patched(good, "vids", 0x73647561, 0); // "auds"
    Bytes idx1NoVideo = good;
    // The last 80 bytes are the five idx1 entries. An 'x' in each tag's third character leaves no
    // entry that reads as video.
    for (size_t i = good.size() - 80; i < good.size(); i += 16)
        idx1NoVideo[i + 2] = 'x';

    struct Case {
        const char *name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"short file", Bytes(good.begin(), good.begin() + 11), AVF_ERR_READ},
        {"not AVI", notAvi, AVF_ERR_NOT_AVI},
        {"no header list", noHdrl, AVF_ERR_NO_HEADER_LIST},
        {"no movi list", noMovi, AVF_ERR_NO_MOVI_LIST},
        {"no video stream", noVideo, AVF_ERR_NO_VIDEO},
        {"header frame count 0", patched(good, "vids", 0, 32, 12), AVF_ERR_NO_VIDEO},
        {"header frame count too large", patched(good, "vids", 0x80000000u, 32, 12), AVF_ERR_NO_VIDEO},
        {"idx1 without video entry", idx1NoVideo, AVF_ERR_NO_VIDEO},
        // A header list declared far beyond the file is cut at the file's end and takes
        // the "movi" list with it: nothing more than the file is allocated.
        {"huge header list", patched(good, "LIST", 0xFFFFFFF0u), AVF_ERR_NO_MOVI_LIST},
        // A stream header running past its list ends the walk.
        {"huge strh", patched(good, "strh", 0x7FFFFFF0u), AVF_ERR_NO_VIDEO},
        {"short strh", patched(good, "strh", 20), AVF_ERR_NO_VIDEO},
        {"short video strf", patched(good, "strf", 8), AVF_ERR_NO_VIDEO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must fail the same way with and without building an index, except the idx1
        // case, which runs only with an index built.
        for (int buildIndex = 0; buildIndex < 2; ++buildIndex) {
            if (std::string(c.name) == "idx1 without video entry" && !buildIndex)
                continue;
            AVF_error = 0;
            Opened in(c.bytes, buildIndex);
            EXPECT_EQ(in.file, nullptr);
            EXPECT_EQ(AVF_error, c.code) << AVF_errorText();
        }
    }
    AVF_error = 0;
    EXPECT_EQ(AVF_openInput("/nonexistent/x.avi", 1), nullptr);
    EXPECT_EQ(AVF_error, AVF_ERR_OPEN);
}

TEST(AviReader, RaggedIdx1KeepsWholeEntriesOnly)
{
    Fixture fx;
    fx.chunks = standardChunks();
    Bytes b = build(fx);
    // Five entries declared as 5 * 16 + 6 bytes, six more bytes appended.
    b = patched(b, "idx1", 86);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6});
    Opened in(b, 1);
    ASSERT_NE(in.file, nullptr);
    EXPECT_EQ(in.file->indexCount, 5);
    EXPECT_EQ(AVF_getFrameCount(in.file), 3);
}

// Expected results for one cut or oversized file in the test below.
struct CutCase {
    const char *name;
    Bytes bytes;
    int frames;          // with an index
    int lastFrameLength; // held by the file
    int audioBytes;
    int lastChunkLength; // of the last video chunk in file order
};

// A chunk whose size runs past the file's end is read as far as the file holds it.
TEST(AviReader, ChunksPastTheFilesEndAreReadAsFarAsItHoldsThem)
{
    Fixture fx;
    fx.chunks = standardChunks();
    const Bytes good = build(fx);
    fx.idx1 = Idx1::None;
    Bytes noIdx1 = build(fx);
    // The last frame (10 bytes) loses its last 4: the file ends inside it.
    Bytes cutFrame(noIdx1.begin(), noIdx1.end() - 4);
    // Only its header is left: no frame at all.
    Bytes headerOnly(noIdx1.begin(), noIdx1.end() - 10);
    // The huge idx1 keeps its 5 entries. The cut frame holds 6 of its 10 bytes. With only the
    // header left, the indexed view has 2 frames, the last being the 51-byte one, while the
    // file-order walk still reports a 0-length video chunk.
    const CutCase cases[] = {
        {"huge idx1 keeps the entries the file holds", patched(good, "idx1", 0xFFFFFFF0u), 3, 10, 64, 10},
        {"last frame cut short", cutFrame, 3, 6, 64, 6},
        // In file order its header still names a chunk, of no bytes.
        {"last frame without data", headerOnly, 2, 51, 64, 0},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in(c.bytes, 1);
        ASSERT_NE(in.file, nullptr) << AVF_errorText();
        ASSERT_EQ(AVF_getFrameCount(in.file), c.frames);
        EXPECT_EQ(AVF_getFrameSize(in.file, c.frames - 1), c.lastFrameLength);
        EXPECT_EQ(AVF_getAudioBytes(in.file), c.audioBytes);
        Bytes frame(200);
        ASSERT_EQ(AVF_seekVideo(in.file, c.frames - 1), 0);
        EXPECT_EQ(AVF_readVideoFrame(in.file, frame.data()), c.lastFrameLength);

        // In file order the cut chunk gives what is there, then the end.
        ASSERT_EQ(AVF_rewind(in.file), 0);
        Bytes audio(200);
        int length = 0, result, lastVideo = -1, guard = 0;
        // The guard limits the walk to 20 calls, so a walk that never returns 0 fails instead of
        // looping. lastVideo keeps the length of the last video chunk seen.
        while ((result = AVF_readChunk(in.file, frame.data(), 200, audio.data(), 200, &length)) != 0 && ++guard < 20)
            if (result == 1)
                lastVideo = length;
        EXPECT_LT(guard, 20);
        EXPECT_EQ(lastVideo, c.lastChunkLength);
    }
}

TEST(AviReader, IndexEntriesOutsideTheFileAreLeftOut)
{
    Fixture fx;
    fx.chunks = standardChunks();
    Bytes b = build(fx);
    // Start of the five 16-byte idx1 entries.
    size_t idx = b.size() - 80;
    // Second frame: a length far past the end; second audio chunk: an offset past it.
    for (int k = 0; k < 4; ++k) {
        // Entry 2 (the 51-byte "00dc" frame) gets size 0xFFFFFFFF at +12; entry 3 (the second
        // audio chunk) gets offset 0x7F7F7F7F at +8.
        b[idx + 32 + 12 + k] = 0xFF;
        b[idx + 48 + 8 + k] = 0x7F;
    }
    Opened in(b, 1);
    ASSERT_NE(in.file, nullptr);
    // Both bad entries are left out: the 10-byte frame becomes frame 1, and only the 40-byte audio
    // chunk counts.
    EXPECT_EQ(AVF_getFrameCount(in.file), 2);
    EXPECT_EQ(AVF_getFrameSize(in.file, 1), 10);
    EXPECT_EQ(in.file->audioChunks, 1);
    EXPECT_EQ(AVF_getAudioBytes(in.file), 40);
}

TEST(AviReader, HugeAudioLengthInHeaderDoesNotOverflow)
{
    Fixture fx;
    fx.chunks = standardChunks();
    // The audio stream header's length (the second "strh").
    Bytes b = build(fx);
    size_t second = 0;
    for (size_t i = 12, seen = 0; i + 4 < b.size(); ++i)
        if (std::memcmp(&b[i], "strh", 4) == 0 && ++seen == 2) {
            second = i;
            break;
        }
    ASSERT_NE(second, 0u);
    for (int k = 0; k < 4; ++k)
        b[second + 8 + 32 + k] = 0xFF;
    Opened in(b, 0);
    ASSERT_NE(in.file, nullptr);
    EXPECT_EQ(AVF_getAudioBytes(in.file), INT32_MAX);
}

TEST(AviReader, TruncatedAtEveryPointFailsOrReadsWhatIsThere)
{
    Fixture fx;
    fx.chunks = standardChunks();
    fx.nestFrom = 3;
    const Bytes good = build(fx);
    ScratchDir dir;
    std::string path = dir.file("cut.avi");
    // Every prefix from 0 bytes up to one byte short of the file, opened with and without an
    // index; opening may fail, but a file that opens must read consistently.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        writeFile(path, Bytes(good.begin(), good.begin() + cut));
        for (int buildIndex = 0; buildIndex < 2; ++buildIndex) {
            // The unique_ptr closes the file even when an ASSERT returns early.
            std::unique_ptr<AVF_FILE, int (*)(AVF_FILE *)> owner(AVF_openInput(path.c_str(), buildIndex),
                                                                  AVF_close);
            AVF_FILE *f = owner.get();
            if (!f)
                continue;
            Bytes video(200), audio(200);
            int length, result, guard = 0;
            // The file-order walk must reach its end within 50 calls.
            while ((result = AVF_readChunk(f, video.data(), 200, audio.data(), 200, &length)) != 0 && guard < 50)
                ++guard;
            ASSERT_LT(guard, 50) << cut;
            // With an index, each frame must fit 200 bytes and read back non-empty. When an audio
            // seek works, one read must return exactly the reported audio size.
            if (buildIndex) {
                ASSERT_EQ(AVF_seekVideo(f, 0), 0);
                for (int i = 0; i < AVF_getFrameCount(f); ++i) {
                    ASSERT_LE(AVF_getFrameSize(f, i), 200);
                    ASSERT_GT(AVF_readVideoFrame(f, video.data()), 0) << cut;
                }
                if (AVF_seekAudio(f, 0) == 0)
                    EXPECT_EQ(AVF_readAudioData(f, audio.data(), 200), AVF_getAudioBytes(f));
            }
        }
    }
}

} // namespace
