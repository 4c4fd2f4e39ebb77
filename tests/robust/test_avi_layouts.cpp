// AVI files whose chunks lie as no writer means them to, but as writers and recorders
// leave them: empty "movi" lists beside the real one, placeholder sizes, odd chunks
// without their pad byte, a "movi" size that is short, a subtitle stream before the
// video, sound packed into one chunk, thousands of empty chunks. Each row rewrites a
// small file ffmpeg made in the test run and converts it in a child process under a
// memory, file size and time bound; the output holds what ffmpeg reads from the same
// file, or the conversion is refused with a text where nothing can find the chunks.
#include "../engine/video_fixtures.h"

#include "formats/riff_reader.h"

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

using namespace kvtest;

namespace {

// The "movi" list's chunks of an AVI file ffmpeg wrote, and everything before the list.
struct Stored {
    std::string id;
    Bytes data;
    uint32_t flags = 0; // its idx1 flags
};

struct AviParts {
    Bytes head; // from the file's start to the "movi" list
    std::vector<Stored> chunks;
};

AviParts splitAvi(const Bytes &file)
{
    AviParts parts;
    const RiffSource src = riff_memorySource(file.data(), file.size());
    RiffChunk riff, c, d;
    if (!riff_readChunk(src, 0, src.size, riff))
        return parts;
    std::vector<uint32_t> flags;
    for (uint64_t pos = riff_childrenBegin(riff); riff_readChunk(src, pos, riff_childrenEnd(riff), c); pos = c.next) {
        if (riff_isTag(c.tag, "LIST") && c.hasType && riff_isTag(c.type, "movi")) {
            parts.head.assign(file.begin(), file.begin() + static_cast<long>(c.offset));
            for (uint64_t at = riff_childrenBegin(c); riff_readChunk(src, at, riff_childrenEnd(c), d); at = d.next)
                parts.chunks.push_back({std::string(reinterpret_cast<const char *>(d.tag), 4),
                                        Bytes(file.begin() + static_cast<long>(d.data),
                                              file.begin() + static_cast<long>(d.data + d.size))});
        } else if (riff_isTag(c.tag, "idx1")) {
            for (uint64_t at = c.data; at + 16 <= c.data + c.size; at += 16)
                flags.push_back(riff_get32(&file[at + 4]));
        }
    }
    for (size_t i = 0; i < parts.chunks.size() && i < flags.size(); ++i)
        parts.chunks[i].flags = flags[i];
    return parts;
}

// How a row lays the chunks out again.
struct Layout {
    int emptyBefore = 0, emptyAfter = 0; // "LIST(4) movi" lists before and after the real one
    int64_t moviSize = -1;               // the real list's stated size; -1: its own
    int64_t riffSize = -1;               // the form's; -1: its own
    uint32_t moviShort = 0;              // the real list's size this much below its own
    uint32_t moviLonger = 0;             // or above it
    bool pad = true;                     // odd chunks get their pad byte
    bool index = true;                   // idx1 after the lists, relative to the first "movi"
    bool absoluteIndex = false;          // idx1 offsets from the file's start
    size_t keepChunks = 0;               // the file ends after this many chunks (0: all of them)
    int emptyVideo = 0;                  // empty "00dc" chunks after the others
    bool packSound = false;              // every "01wb" chunk's data in the first one
    uint32_t strayEntries = 0;           // idx1 entries after the real ones, at no chunk of theirs
    // Damage, as a bad sector leaves it: zeros from the header of video chunk zeroVideo
    // (from 0) on, over the "movi" list's 12 header bytes, over idx1's 8.
    int zeroVideo = -1;
    size_t zeroBytes = 8;
    bool zeroMoviHeader = false, zeroIndexHeader = false;
    enum Order { Written, ByStream, Reversed } order = Written; // of the idx1 entries
    uint32_t entrySize = 0;   // every idx1 entry's size; 0: its chunk's
    int tinyAfter = -1;       // tinyChunks empty sound chunks after chunk tinyAfter (from 0)
    size_t tinyChunks = 0;
    size_t nearMisses = 0;    // headers of the video's chunks after the last chunk, each ending on no header
    bool joined = false;      // the file twice, as cat joins two
    uint32_t moviCutInHeader = 0; // the "movi" list ends this many bytes into its middle chunk's header
    bool riffHalved = false;
};

const Bytes kMoviType = {'m', 'o', 'v', 'i'};

Bytes layOut(AviParts parts, const Layout &l)
{
    if (l.packSound) {
        std::vector<Stored> packed;
        size_t sound = SIZE_MAX;
        for (const Stored &s : parts.chunks) {
            if (s.id == "01wb" && sound != SIZE_MAX) {
                append(packed[sound].data, s.data);
                continue;
            }
            if (s.id == "01wb")
                sound = packed.size();
            packed.push_back(s);
        }
        parts.chunks = packed;
    }
    for (int i = 0; i < l.emptyVideo; ++i)
        parts.chunks.push_back({"00dc", {}, 0});
    if (l.tinyAfter >= 0)
        parts.chunks.insert(parts.chunks.begin() + l.tinyAfter + 1, l.tinyChunks, Stored{"01wb", {}, 0});
    Bytes out = parts.head;
    const Bytes empty = riffChunk("LIST", kMoviType);
    const uint64_t firstMovi = out.size() + 8; // its type field
    for (int i = 0; i < l.emptyBefore; ++i)
        append(out, empty);
    const uint64_t realMovi = out.size() + 8;
    Bytes body = kMoviType, index;
    if (l.keepChunks > 0 && l.keepChunks < parts.chunks.size())
        parts.chunks.resize(l.keepChunks);
    std::vector<uint64_t> videoHeaders; // where the video chunks' headers stand
    std::vector<Bytes> entries;
    for (const Stored &s : parts.chunks) {
        const uint64_t at = realMovi + body.size();
        if (s.id == "00dc")
            videoHeaders.push_back(at);
        Bytes e;
        tag(e, s.id.c_str());
        le(e, s.flags, 4);
        le(e, static_cast<uint32_t>(l.absoluteIndex ? at : at - firstMovi), 4);
        le(e, l.entrySize ? l.entrySize : static_cast<uint32_t>(s.data.size()), 4);
        entries.push_back(e);
        append(body, riffChunk(s.id.c_str(), s.data, l.pad));
    }
    // Headers of video chunks whose sizes fit but end inside the next one, each further
    // than a read's window ahead.
    if (l.nearMisses > 0) {
        le(body, 0, 4), le(body, 0, 4);
        const uint32_t reach = 100004;
        for (size_t i = 0; i < l.nearMisses; ++i)
            tag(body, "00dc"), le(body, reach, 4);
    }
    if (l.order == Layout::ByStream)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Bytes &a, const Bytes &b) { return tagAt(a, 0) < tagAt(b, 0); });
    if (l.order == Layout::Reversed)
        std::reverse(entries.begin(), entries.end());
    for (const Bytes &e : entries)
        append(index, e);
    int64_t moviSize = l.moviSize >= 0 ? l.moviSize : int64_t(body.size()) - l.moviShort + l.moviLonger;
    if (l.moviCutInHeader)
        moviSize = int64_t(videoHeaders[videoHeaders.size() / 2] - realMovi + l.moviCutInHeader);
    append(out, riffChunk("LIST", body, true, moviSize));
    for (int i = 0; i < l.emptyAfter; ++i)
        append(out, empty);
    // Each stray entry points far from the one before it, at the first and at the last
    // entry's flags in turn.
    const uint64_t flagsAt = out.size() + 8 + 4, last = index.size() + 16 * uint64_t(l.strayEntries) - 16;
    for (uint32_t i = 0; i < l.strayEntries; ++i) {
        tag(index, "00dc");
        le(index, 0x10, 4);
        le(index, static_cast<uint32_t>(flagsAt + (i % 2 ? 0 : last) - firstMovi), 4);
        le(index, 100, 4);
    }
    const size_t indexAt = out.size();
    if (l.index)
        append(out, riffChunk("idx1", index));
    put32le(out, 4, static_cast<uint32_t>(l.riffSize >= 0 ? l.riffSize : int64_t(out.size()) - 8));
    if (l.riffHalved)
        put32le(out, 4, le32At(out, 4) / 2);
    auto zero = [&out](uint64_t at, size_t n) {
        std::fill(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(std::min(at + n, uint64_t(out.size()))), 0);
    };
    if (l.zeroVideo >= 0)
        zero(videoHeaders.at(static_cast<size_t>(l.zeroVideo)), l.zeroBytes);
    if (l.zeroMoviHeader)
        zero(realMovi - 8, 12);
    if (l.zeroIndexHeader && l.index)
        zero(indexAt, 8);
    if (l.joined)
        append(out, Bytes(out));
    return out;
}

// A subtitle stream as ffmpeg writes XSUB: "vids" of handler and compression "DXSB" and no
// rate, put first; the other streams' chunks move up a number.
AviParts subtitleFirst(AviParts parts)
{
    const Bytes &h = parts.head;
    const size_t hdrl = findTag(h, "hdrl") - 8, avih = findTag(h, "avih");
    Bytes strh, strf, sub;
    tag(strh, "vids"), tag(strh, "DXSB");
    // flags, priority and language, initial frames, scale, rate (none), start, length,
    // buffer size, quality, sample size, frame
    for (uint32_t v : {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0})
        le(strh, v, 4);
    le(strf, 40, 4), le(strf, 64, 4), le(strf, 48, 4), le(strf, 1, 2), le(strf, 24, 2);
    tag(strf, "DXSB");
    for (int i = 0; i < 5; ++i)
        le(strf, 0, 4);
    Bytes list = {'s', 't', 'r', 'l'};
    append(list, riffChunk("strh", strh));
    append(list, riffChunk("strf", strf));
    const Bytes strl = riffChunk("LIST", list);
    Bytes head(h.begin(), h.begin() + static_cast<long>(avih + 8 + 56));
    append(head, strl);
    head.insert(head.end(), h.begin() + static_cast<long>(avih + 8 + 56), h.end());
    put32le(head, hdrl + 4, le32At(head, hdrl + 4) + static_cast<uint32_t>(strl.size()));
    put32le(head, avih + 8 + 24, le32At(head, avih + 8 + 24) + 1); // streams
    parts.head = head;
    for (Stored &s : parts.chunks)
        s.id[1] = static_cast<char>(s.id[1] + 1);
    const std::string text = "[00:00:00.200-00:00:00.800]";
    Bytes packet(text.begin(), text.end());
    packet.resize(64, 0);
    parts.chunks.insert(parts.chunks.begin(), Stored{"00sb", packet, 0x10});
    return parts;
}

// The small files ffmpeg writes that the rows start from, made once.
class Bases {
public:
    const AviParts &of(const std::string &name)
    {
        auto it = parts_.find(name);
        if (it != parts_.end())
            return it->second;
        const std::string file = dir_.file(name + " é.avi");
        const std::string pictures = " -c:v mjpeg -q:v 5 ";
        if (name == "mjpeg") // 5 frames and 1 s of sound
            makeMedia(videoSource("64x48", "5", 1) + " " + audioSource(8000, 1),
                      pictures + "-c:a pcm_s16le -ac 1", file);
        else if (name == "odd") // 30 frames, odd-sized pictures and sound, 2 s
            makeMedia(videoSource("64x48", "15", 2) + " " + audioSource(11025, 2),
                      pictures + "-af asetnsamples=n=735 -c:a pcm_u8 -ac 1", file);
        else if (name == "long") // 60 frames and 2 s
            makeMedia(videoSource("64x48", "30", 2) + " " + audioSource(8000, 2),
                      pictures + "-c:a pcm_s16le -ac 1", file);
        else if (name == "flac") // 80 pictures; 4000 FLAC frames of silence, 32 samples each
            makeMedia(videoSource("32x24", "5", 16) + " -f lavfi -i anullsrc=r=8000:cl=mono",
                      pictures + "-t 16 -c:a flac -frame_size 32", file);
        else if (name == "h264") // 2 s of H.264
            makeMedia(videoSource("64x48", "25", 2), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", file);
        return parts_[name] = splitAvi(readFile(file));
    }

private:
    ScratchDir dir_{"kv_bases"};
    std::map<std::string, AviParts> parts_;
};

Bases &bases()
{
    static Bases b;
    return b;
}

// What ffmpeg reads from a file: decoded pictures of its first video stream and seconds
// of its first sound.
struct Reading {
    int frames = -1;
    double seconds = 0;
};

Reading ffmpegReads(const std::string &file)
{
    Reading r;
    const std::string n = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " + shellQuoted(file) + " 2>/dev/null");
    if (!n.empty() && n[0] >= '0' && n[0] <= '9')
        r.frames = std::atoi(n.c_str());
    r.seconds = audioSeconds(file);
    return r;
}

// One conversion in a child process: the bytes it read counted, its resident memory
// sampled and held below kMemoryBound beyond what it started with, the peak (ru_maxrss) checked after (neither
// RLIMIT_AS nor RLIMIT_DATA works under ASan, whose shadow maps terabytes: ASan's first
// allocation under a 1 GB RLIMIT_DATA fails), its files below kFileBound and its time
// below kTimeBound (SIGALRM ends it).
constexpr long long kMemoryBound = 1LL << 30;
constexpr rlim_t kFileBound = 64 << 20;
constexpr unsigned kTimeBound = 120;

long long residentBytes()
{
    long long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

struct Conversion {
    bool ended = false; // the child answered
    bool converted = false;
    std::string errorText;
    long long peakGrowth = 0; // bytes of resident memory beyond the start
    long long read = 0;       // bytes the conversion read
};

Conversion convertBounded(const std::string &input, const std::string &output)
{
    const std::string msg = answerOfChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit files{kFileBound, kFileBound};
        setrlimit(RLIMIT_FSIZE, &files);
        alarm(kTimeBound);
        const long long start = residentBytes(), readBefore = bytesRead();
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done) {
                if (residentBytes() - start > kMemoryBound)
                    _exit(4);
                usleep(10000);
            }
        });
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, output);
        const bool ok = convertVideo(input, output, &request);
        done = true;
        watch.join();
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return std::to_string(use.ru_maxrss * 1024LL - start) + " " + std::to_string(bytesRead() - readBefore) +
               " " + (ok ? "1" : "0") + request.errorText;
    });
    Conversion r;
    const size_t first = msg.find(' '), blank = first == std::string::npos ? first : msg.find(' ', first + 1);
    if (blank == std::string::npos || blank + 1 >= msg.size())
        return r;
    r.ended = true;
    r.peakGrowth = std::atoll(msg.c_str());
    r.read = std::atoll(msg.c_str() + first + 1);
    r.converted = msg[blank + 1] == '1';
    r.errorText = msg.substr(blank + 2);
    return r;
}

enum class Expect {
    AsFfmpeg, // converted to ffmpeg's frames and sound
    Refused,  // nothing finds the chunks the walk lost: refused, no output
    Bounded,  // rows of other parts: bounded, see the row's own check
};

struct Row {
    std::string name;
    std::string base;
    std::function<void(Layout &)> layout;
    Expect expect;
    bool subtitleFirst = false;
    int frameSlack = 0; // frames ours may have beyond ffmpeg's: a chunk it does not find
    // The layout ffmpeg's reading of which is the reference, where ffmpeg reads nothing
    // of the row's own; none: the row's.
    std::function<void(Layout &)> reference = nullptr;
    std::string joinWith = {}; // a file of this base joined behind the row's, left out of the reference
};

const uint32_t kUnsized = 0xFFFFFFFFu;

std::vector<Row> rows()
{
    std::vector<Row> r;
    // A writer's placeholder "movi" (4, as GStreamer leaves it writing to a pipe) with
    // empty lists beside it: each list was read to the end of the file, every chunk
    // counted once a list (10 frames and 2 s of 5 and 1), and the time grew with the
    // square of their number.
    for (int n : {1, 1000, 100000}) {
        const std::string k = std::to_string(n);
        r.push_back({"EmptyMoviListsBeforeAPlaceholderCountedEveryChunkAgain" + k, "mjpeg",
                     [n](Layout &l) { l.emptyBefore = n, l.moviSize = 4; }, Expect::AsFfmpeg});
        r.push_back({"EmptyMoviListsAfterTheChunksEachReadTheRest" + k, "mjpeg",
                     [n](Layout &l) { l.emptyAfter = n, l.moviSize = 4; }, Expect::AsFfmpeg});
    }
    r.push_back({"EmptyMoviListsBesideASizedOne", "mjpeg", [](Layout &l) { l.emptyBefore = 3, l.emptyAfter = 3; },
                 Expect::AsFfmpeg});
    // Sizes a recorder or a pipe writer left: 0 to 3 were refused, "Could not open file.",
    // and a form of 4 too (its headers lay outside it); a "movi" of 4 and all ones were read.
    for (uint32_t s : {0u, 1u, 2u, 3u, 4u, kUnsized}) {
        const std::string k = s == kUnsized ? "Unsized" : std::to_string(s);
        r.push_back({"MoviSizeOf" + k + (s < 4 ? "WasRefused" : "IsAPlaceholder"), "mjpeg",
                     [s](Layout &l) { l.moviSize = s; }, Expect::AsFfmpeg});
        r.push_back({"RiffSizeOf" + k + (s <= 4 ? "WasRefused" : "IsAPlaceholder"), "mjpeg",
                     [s](Layout &l) { l.riffSize = s; }, Expect::AsFfmpeg});
    }
    r.push_back({"RecordingStoppedBeforeItsSizesWasRefused", "long",
                 [](Layout &l) { l.riffSize = 0, l.moviSize = 0, l.index = false, l.keepChunks = 50; },
                 Expect::AsFfmpeg});
    // Chunks the walk cannot follow: the index finds them, or the scan for the next
    // header, as ffmpeg's; these were converted to the frames before them (1 of 30, 28 of
    // 30), then refused.
    r.push_back({"UnpaddedOddChunksLostAllButTheFirstFrame", "odd", [](Layout &l) { l.pad = false; },
                 Expect::AsFfmpeg});
    r.push_back({"UnpaddedOddChunksWithAnAbsoluteIndex", "odd",
                 [](Layout &l) { l.pad = false, l.absoluteIndex = true; }, Expect::AsFfmpeg});
    r.push_back({"UnpaddedOddChunksWithoutAnIndexWereReportedConverted", "odd",
                 [](Layout &l) { l.pad = false, l.index = false; }, Expect::AsFfmpeg});
    r.push_back({"ShortMoviSizeLostTheLastFrames", "odd", [](Layout &l) { l.moviShort = 20000; }, Expect::AsFfmpeg});
    r.push_back({"ShortMoviSizeWithoutAnIndexWasReportedConverted", "odd",
                 [](Layout &l) { l.moviShort = 20000, l.index = false; }, Expect::AsFfmpeg});
    // An index whose entries point all over the file, at no chunk of theirs: each read
    // the file's window anew, 64 KB an entry.
    r.push_back({"StrayIndexEntriesReadTheFileOverAndOver", "odd",
                 [](Layout &l) { l.pad = false, l.strayEntries = 1 << 20; }, Expect::AsFfmpeg});
    // A bad sector over the data: eight zero bytes over a chunk's header cut the file at
    // that chunk (30 of 60 frames and half the sound, reported converted), through its
    // idx1 or without one; 4 KB over the middle; 100,000 tiny chunks behind the damage.
    for (bool index : {true, false}) {
        const std::string k = index ? "" : "WithoutAnIndex";
        r.push_back({"ZeroedChunkHeaderCutTheFileInHalf" + k, "long",
                     [index](Layout &l) { l.zeroVideo = 30, l.index = index; }, Expect::AsFfmpeg});
        r.push_back({"ZeroedFourKilobytesCutTheFileInHalf" + k, "long",
                     [index](Layout &l) { l.zeroVideo = 30, l.zeroBytes = 4096, l.index = index; }, Expect::AsFfmpeg});
    }
    r.push_back({"TinyChunksBehindDamage", "long",
                 [](Layout &l) { l.zeroVideo = 30, l.tinyAfter = 62, l.tinyChunks = 100000, l.index = false; },
                 Expect::AsFfmpeg});
    // Bytes that look like headers of the video's chunks, 64 K of them, each ending on
    // none: each is looked at once.
    r.push_back({"NearMissHeadersReadOnce", "long", [](Layout &l) { l.nearMisses = 1 << 16; }, Expect::AsFfmpeg});
    // A bad sector over idx1's header left its entries looking like stray chunks; over
    // the "movi" list's header the list was not found: both refused.
    r.push_back({"ZeroedIndexHeaderWasRefused", "long", [](Layout &l) { l.zeroIndexHeader = true; },
                 Expect::AsFfmpeg});
    // (ffmpeg does not find the first chunk behind the zeros.)
    r.push_back({"ZeroedMoviHeaderWasRefused", "long", [](Layout &l) { l.zeroMoviHeader = true; }, Expect::AsFfmpeg,
                 false, 1});
    r.push_back({"ZeroedMoviHeaderWithoutAnIndexWasRefused", "long",
                 [](Layout &l) { l.zeroMoviHeader = true, l.index = false; }, Expect::AsFfmpeg, false, 1});
    // All of the data zeroed and no index: nothing finds a chunk.
    r.push_back({"AllDataZeroedWithoutAnIndex", "long",
                 [](Layout &l) { l.zeroMoviHeader = true, l.zeroVideo = 0, l.zeroBytes = 1 << 30, l.index = false; },
                 Expect::Refused});
    // Sizes that do not end where the chunks do: a "movi" list ending inside idx1 or 2 to
    // 6 bytes into a chunk's header, a form of half its size (refused, or the chunks after
    // the list's end lost).
    r.push_back({"MoviSizeEndingInsideTheIndexWasRefused", "long", [](Layout &l) { l.moviLonger = 12; },
                 Expect::AsFfmpeg});
    for (uint32_t k : {2u, 4u, 6u})
        r.push_back({"MoviSizeEnding" + std::to_string(k) + "BytesIntoAHeaderLostTheRest", "long",
                     [k](Layout &l) { l.moviCutInHeader = k; }, Expect::AsFfmpeg});
    r.push_back({"HalvedRiffSizeWasRefused", "long", [](Layout &l) { l.riffHalved = true; }, Expect::AsFfmpeg});
    // Where the walk is damaged, idx1's entries as written lost frames and sound: sizes
    // beyond the file or of 1, entries by stream or in reverse order.
    r.push_back({"IndexSizesBeyondTheFileKeptOneFrame", "odd",
                 [](Layout &l) { l.pad = false, l.entrySize = 0x7FFFFFFF; }, Expect::AsFfmpeg});
    r.push_back({"IndexSizesOfOneLostTheSound", "odd", [](Layout &l) { l.pad = false, l.entrySize = 1; },
                 Expect::AsFfmpeg});
    r.push_back({"IndexByStreamLostTheSound", "odd", [](Layout &l) { l.pad = false, l.order = Layout::ByStream; },
                 Expect::AsFfmpeg});
    // ffmpeg follows such an index and reads nothing: the reference is its reading of the
    // file with the index in order.
    r.push_back({"IndexInReverseWasRefused", "odd", [](Layout &l) { l.pad = false, l.order = Layout::Reversed; },
                 Expect::AsFfmpeg, false, 0, [](Layout &l) { l.pad = false; }});
    r.push_back({"IndexInReverseOverAWholeWalk", "long", [](Layout &l) { l.order = Layout::Reversed; },
                 Expect::AsFfmpeg, false, 0, [](Layout &) {}});
    r.push_back({"IndexSizesOfOneOverAWholeWalk", "long", [](Layout &l) { l.entrySize = 1; }, Expect::AsFfmpeg,
                 false, 0, [](Layout &) {}});
    // Two files joined with cat: the second one's frames and sound were left out.
    r.push_back({"JoinedFilesLostTheSecond", "long", [](Layout &l) { l.joined = true; }, Expect::AsFfmpeg});
    // A second file of other streams (here other sound) is no more of the first one's data.
    r.push_back({"JoinedFileOfOtherStreamsEndsTheData", "long", [](Layout &) {}, Expect::AsFfmpeg, false, 0,
                 [](Layout &) {}, "odd"});
    // ffmpeg's XSUB: a "vids" stream without a rate before the pictures was taken as
    // the video, "Invalid frame rate.".
    r.push_back({"SubtitleStreamFirstWasTakenForTheVideo", "mjpeg", [](Layout &) {}, Expect::AsFfmpeg, true});
    // Faults of the sound codec and the video decoder, mended elsewhere.
    r.push_back({"FlacFramesPackedInOneChunk", "flac", [](Layout &l) { l.packSound = true, l.index = false; },
                 Expect::Bounded});
    r.push_back({"TenThousandEmptyVideoChunks", "h264", [](Layout &l) { l.emptyVideo = 10000; }, Expect::Bounded});
    return r;
}

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class AviLayouts : public testing::TestWithParam<Row> {};

// Seconds the first sound stream's header gives it.
double headerSeconds(const std::string &file)
{
    const Bytes b = readFile(file);
    for (size_t at = findTag(b, "strh"); at != std::string::npos; at = findTag(b, "strh", at + 4))
        if (at + 8 + 36 <= b.size() && tagAt(b, at + 8) == "auds") {
            const uint32_t scale = le32At(b, at + 8 + 20), rate = le32At(b, at + 8 + 24);
            return rate ? double(le32At(b, at + 8 + 32)) * scale / rate : 0.0;
        }
    return 0.0;
}

} // namespace

TEST_P(AviLayouts, ConvertsWhatTheFileHolds)
{
    const Row &row = GetParam();
    ScratchDir dir("kv_layout", true);
    AviParts parts = bases().of(row.base);
    ASSERT_FALSE(parts.chunks.empty()) << "no chunks in the " << row.base << " fixture";
    if (row.subtitleFirst)
        parts = subtitleFirst(parts);
    Layout layout;
    row.layout(layout);
    const std::string in = dir.file("entrée.avi"), out = dir.file("sortie.avi");
    Bytes file = layOut(parts, layout);
    if (!row.joinWith.empty())
        append(file, layOut(bases().of(row.joinWith), Layout()));
    writeFile(in, file);
    Reading want = ffmpegReads(in);
    if (row.reference) {
        Layout reference;
        row.reference(reference);
        const std::string ref = dir.file("référence.avi");
        writeFile(ref, layOut(parts, reference));
        want = ffmpegReads(ref);
    }

    const Conversion got = convertBounded(in, out);
    ASSERT_TRUE(got.ended) << "the conversion ran out of its memory or time bound";
    EXPECT_LT(got.peakGrowth, kMemoryBound);
    const long long size = static_cast<long long>(readFile(in).size());
    EXPECT_LT(got.read, 16 * size + (16 << 20)) << "bytes read for a file of " << size;
    if (row.expect == Expect::Refused) {
        EXPECT_FALSE(got.converted) << "converted the chunks before those the walk lost, as if whole";
        EXPECT_EQ(got.errorText, "Could not open file.");
        EXPECT_FALSE(exists(out));
        return;
    }
    ASSERT_TRUE(got.converted) << got.errorText;
    const std::vector<Stream> video = streamsOf(probeStreams(out), "video");
    ASSERT_EQ(video.size(), 1u);
    Stream v = video[0];
    const double seconds = audioSeconds(out);
    if (row.expect == Expect::Bounded && layout.packSound) {
        // ffmpeg decodes part of the packet; the sound may not outlast the stream's
        // headers by more than that packet.
        EXPECT_EQ(v["nb_read_packets"], std::to_string(want.frames));
        EXPECT_LE(seconds, headerSeconds(in) + want.seconds + 0.1);
        return;
    }
    ASSERT_GT(want.frames, 0) << "ffmpeg reads no picture of " << in;
    const int frames = std::atoi(v["nb_read_packets"].c_str());
    EXPECT_GE(frames, want.frames);
    EXPECT_LE(frames, want.frames + row.frameSlack);
    EXPECT_NEAR(seconds, want.seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rows, AviLayouts, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &i) { return i.param.name; });
