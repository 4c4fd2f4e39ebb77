#include "formats/mov_atoms.h"

#include "formats/riff_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

constexpr uint64_t kMaxMovieBytes = 64u << 20;  // the movie atom is read whole
constexpr int kMaxDepth = 12;
constexpr int kMaxTopAtoms = 4096;
constexpr int kMaxTracks = 64;
constexpr uint32_t kMaxDescriptions = 64;
constexpr uint64_t kMaxSamples = 1u << 30;
// libquicktime allocates frame buffers from the described size at open (8K UHD fits).
constexpr uint32_t kMaxFrameSide = 16384;
constexpr uint64_t kMaxFramePixels = 1u << 25;
// Sound descriptions: libquicktime sizes its buffers from these.
constexpr uint32_t kMaxChannels = 64, kMaxSampleBits = 64;
// A channel layout: version and flags, tag, bitmap, count, then 20-byte descriptions.
constexpr uint64_t kChannelLayoutBytes = 16, kChannelDescriptionBytes = 20;
// The JPEG headers of a first frame are looked for within this many bytes.
constexpr uint64_t kMaxJpegHeaderBytes = 1u << 20;
// Minimum payloads (after the 8-byte header) of the fixed-layout atoms.
constexpr uint64_t kMovieHeaderBytes = 100, kTrackHeaderBytes = 84, kMediaHeaderBytes = 24,
                   kHandlerBytes = 24;
// Minimum sample description entries: the common part plus the video or sound part.
constexpr uint32_t kDescriptionBytes = 16, kVideoDescriptionBytes = 86, kSoundDescriptionBytes = 36;

// An atom header: a 32-bit size (of the whole atom) and the type. Size 1 puts a 64-bit
// size after the type; size 0 runs to the end of the file.
constexpr uint64_t kAtomHeadBytes = 8, kLongAtomHeadBytes = 16;
constexpr uint64_t kLongAtomSize = 1, kAtomToTheEnd = 0;

bool is(const uint8_t *type, const char *name) { return riff_isTag(type, name); }

struct Atom {
    const uint8_t *type;
    const uint8_t *body;
    uint64_t size; // of the body
};

// A table: version and flags, a count, then count entries of `entry` bytes.
struct Table {
    const uint8_t *entries = nullptr;
    uint32_t count = 0;
    bool present = false;
};

// Where a JPEG track's first frame lies: libquicktime reads its headers at open.
struct FirstFrame {
    uint64_t offset, size;
};

enum Kind { VIDEO, SOUND, OTHER };

// What one track's atoms say, gathered for the checks made once the track is walked.
struct Track {
    bool header = false; // tkhd
    char handler[5] = {};
    int infoHeaders = 0;
    bool videoInfo = false, soundInfo = false; // vmhd, smhd
    uint32_t references = 0;
    uint32_t timescale = 0;
    bool mediaHeader = false;
    const uint8_t *descriptions = nullptr;
    uint64_t descriptionsSize = 0;
    Table stts, stsc, stco, co64, stss;
    bool stsz = false;
    uint32_t sampleSize = 0, sizeCount = 0;
    const uint8_t *sizes = nullptr;
};

// One walk over a movie atom held in memory.
struct Walk {
    uint64_t fileSize = 0;
    std::string *why = nullptr;
    bool movieHeader = false;
    int tracks = 0;
    std::vector<FirstFrame> jpegFrames;
};

// The first reason wins: it names the atom that was wrong, not the parents it fails.
bool fail(Walk &w, const char *reason)
{
    if (w.why != nullptr && w.why->empty())
        *w.why = reason;
    return false;
}

// Walks the atoms of a parent; each type named in `once` may appear only once in it
// (libquicktime reads a repeated one over the first, half-filled).
template <typename Visit>
bool walkChildren(Walk &w, const uint8_t *data, uint64_t size, int depth, std::initializer_list<const char *> once,
                  Visit visit)
{
    if (depth > kMaxDepth)
        return fail(w, "atoms nested too deep");
    uint32_t seen = 0;
    uint64_t pos = 0;
    // Fewer than 8 bytes left over (a terminator of some writers) end the list.
    while (size - pos >= kAtomHeadBytes) {
        uint64_t atomSize = riff_get32BE(data + pos), head = kAtomHeadBytes;
        if (atomSize == kLongAtomSize) {
            if (size - pos < kLongAtomHeadBytes)
                return fail(w, "short extended size");
            atomSize = riff_get64BE(data + pos + 8), head = kLongAtomHeadBytes;
        } else if (atomSize == kAtomToTheEnd) {
            // "To the end of the file" holds only at the top level; libquicktime
            // runs such an atom on into its parent's neighbours.
            return fail(w, "atom of size 0 inside the movie");
        }
        if (atomSize < head || atomSize > size - pos)
            return fail(w, "atom size outside its parent");
        const Atom a{data + pos + 4, data + pos + head, atomSize - head};
        uint32_t bit = 1;
        for (const char *name : once) {
            if (is(a.type, name)) {
                if (seen & bit)
                    return fail(w, "repeated atom");
                seen |= bit;
            }
            bit <<= 1;
        }
        if (!visit(a))
            return false;
        pos += atomSize;
    }
    return true;
}

// A parent whose children matter only in that they fit it.
bool boundedChildren(Walk &w, const Atom &a, int depth)
{
    return walkChildren(w, a.body, a.size, depth, {}, [](const Atom &) { return true; });
}

bool table(Walk &w, const Atom &a, uint32_t entryBytes, Table &t)
{
    if (a.size < 8 || t.present)
        return fail(w, "table header");
    t.present = true;
    t.count = riff_get32BE(a.body + 4);
    t.entries = a.body + 8;
    return uint64_t(t.count) * entryBytes <= a.size - 8 ? true : fail(w, "table longer than its atom");
}

// A table that only has to fit its atom.
bool ignoredTable(Walk &w, const Atom &a, uint32_t entryBytes)
{
    Table ignored;
    return table(w, a, entryBytes, ignored);
}

// stsd: its entries are checked once the track's kind is known.
bool descriptionsAtom(Walk &w, const Atom &a, Track &t)
{
    if (a.size < 8 || t.descriptions != nullptr)
        return fail(w, "sample descriptions");
    t.descriptions = a.body;
    t.descriptionsSize = a.size;
    return true;
}

// stsz: one size for every sample, or a size per sample.
bool sampleSizesAtom(Walk &w, const Atom &a, Track &t)
{
    if (a.size < 12 || t.stsz)
        return fail(w, "sample sizes");
    t.stsz = true;
    t.sampleSize = riff_get32BE(a.body + 4);
    t.sizeCount = riff_get32BE(a.body + 8);
    t.sizes = a.body + 12;
    return t.sampleSize != 0 || uint64_t(t.sizeCount) * 4 <= a.size - 12 ? true : fail(w, "sample sizes");
}

bool sampleTableChild(Walk &w, Track &t, const Atom &a)
{
    if (is(a.type, "stsd"))
        return descriptionsAtom(w, a, t);
    if (is(a.type, "stts"))
        return table(w, a, 8, t.stts);
    if (is(a.type, "stsc"))
        return table(w, a, 12, t.stsc);
    if (is(a.type, "stco"))
        return table(w, a, 4, t.stco);
    if (is(a.type, "co64"))
        return table(w, a, 8, t.co64);
    if (is(a.type, "stss"))
        return table(w, a, 4, t.stss);
    if (is(a.type, "ctts"))
        return ignoredTable(w, a, 8);
    if (is(a.type, "stps"))
        return ignoredTable(w, a, 4);
    if (is(a.type, "stsz"))
        return sampleSizesAtom(w, a, t);
    return true;
}

// dref: version and flags, a count, then exactly that many entries as atoms.
bool dataReferences(Walk &w, const Atom &d, Track &t)
{
    if (d.size < 8)
        return fail(w, "data references");
    const uint32_t count = riff_get32BE(d.body + 4);
    uint32_t entries = 0;
    if (!walkChildren(w, d.body + 8, d.size - 8, 5, {}, [&](const Atom &) { return ++entries <= kMaxDescriptions; }))
        return fail(w, "data references");
    t.references = count;
    return count >= 1 && count == entries ? true : fail(w, "data reference count");
}

bool dataInfoChild(Walk &w, Track &t, const Atom &a)
{
    return !is(a.type, "dref") || dataReferences(w, a, t);
}

// vmhd, smhd or gmhd: one media information header of one kind; libquicktime walks
// into the base one (gmhd) too.
bool infoHeader(Walk &w, const Atom &a, Track &t)
{
    if (++t.infoHeaders > 1)
        return fail(w, "more than one media information header");
    t.videoInfo = is(a.type, "vmhd");
    t.soundInfo = is(a.type, "smhd");
    return t.videoInfo || t.soundInfo || boundedChildren(w, a, 4);
}

bool mediaInfoChild(Walk &w, Track &t, const Atom &a)
{
    if (is(a.type, "vmhd") || is(a.type, "smhd") || is(a.type, "gmhd"))
        return infoHeader(w, a, t);
    if (is(a.type, "dinf"))
        return walkChildren(w, a.body, a.size, 4, {"dref"}, [&](const Atom &d) { return dataInfoChild(w, t, d); });
    if (is(a.type, "stbl"))
        return walkChildren(w, a.body, a.size, 4, {}, [&](const Atom &s) { return sampleTableChild(w, t, s); });
    return true;
}

// mdhd: the time scale stands further on in a version 1 header, after 64-bit times.
bool mediaHeader(Walk &w, const Atom &a, Track &t)
{
    t.mediaHeader = true;
    if (a.size < kMediaHeaderBytes)
        return fail(w, "media header");
    const bool wide = a.body[0] == 1;
    t.timescale = riff_get32BE(a.body + (wide ? 20 : 12));
    return !wide || a.size >= kMediaHeaderBytes + 12 ? true : fail(w, "media header");
}

// hdlr: the media handler names the track's kind; a data handler (minf) does not.
bool handler(Walk &w, const Atom &a, Track &t)
{
    if (a.size < kHandlerBytes)
        return fail(w, "handler");
    if (t.handler[0] == 0)
        std::memcpy(t.handler, a.body + 8, 4);
    return true;
}

bool mediaChild(Walk &w, Track &t, const Atom &a)
{
    if (is(a.type, "mdhd"))
        return mediaHeader(w, a, t);
    if (is(a.type, "hdlr"))
        return handler(w, a, t);
    if (is(a.type, "minf"))
        return walkChildren(w, a.body, a.size, 3, {"vmhd", "smhd", "gmhd", "dinf", "stbl"},
                            [&](const Atom &m) { return mediaInfoChild(w, t, m); });
    return true;
}

// edts: each edit list's entries are wider in version 1.
bool edits(Walk &w, const Atom &a)
{
    return walkChildren(w, a.body, a.size, 2, {}, [&](const Atom &e) {
        return is(e.type, "elst") ? ignoredTable(w, e, e.size > 0 && e.body[0] == 1 ? 20 : 12) : true;
    });
}

bool trackChild(Walk &w, Track &t, const Atom &a)
{
    if (is(a.type, "tkhd")) {
        t.header = true;
        return a.size >= kTrackHeaderBytes ? true : fail(w, "track header");
    }
    if (is(a.type, "edts"))
        return edits(w, a);
    if (is(a.type, "mdia"))
        return walkChildren(w, a.body, a.size, 2, {"mdhd", "hdlr", "minf"},
                            [&](const Atom &m) { return mediaChild(w, t, m); });
    return true;
}

// chan: a layout tag other than "by descriptions" (0) or "by bitmap" (1) carries its
// channel count in its low half; libquicktime sets up that many channels.
bool channelLayout(Walk &w, const Atom &a)
{
    if (a.size < kChannelLayoutBytes)
        return fail(w, "channel layout");
    const uint32_t tag = riff_get32BE(a.body + 4), count = riff_get32BE(a.body + 12);
    if ((tag >> 16 > 1 && (tag & 0xFFFF) > kMaxChannels) || count > kMaxChannels)
        return fail(w, "channel layout");
    return uint64_t(count) * kChannelDescriptionBytes <= a.size - kChannelLayoutBytes ? true : fail(w, "channel layout");
}

// The video part of a description entry; *fixed grows by an inline colour table, which
// palette depths carry when the entry names no stock one.
bool videoDescription(Walk &w, const uint8_t *entry, uint64_t size, uint64_t *fixed)
{
    const uint32_t width = riff_get16BE(entry + 32), height = riff_get16BE(entry + 34);
    if (width > kMaxFrameSide || height > kMaxFrameSide || uint64_t(width) * height > kMaxFramePixels)
        return fail(w, "frame size");
    const uint16_t depth = riff_get16BE(entry + 82);
    const bool palette = depth <= 8 || (depth >= 33 && depth <= 40);
    if (palette && entry[84] == 0 && entry[85] == 0) {
        if (size - *fixed < 8)
            return fail(w, "colour table");
        *fixed += 8 + (uint64_t(riff_get16BE(entry + *fixed + 6)) + 1) * 8;
    }
    return true;
}

// The sound part of a description entry; *fixed grows by what its version adds (an
// unknown version cannot fit).
bool soundDescription(Walk &w, const uint8_t *entry, uint64_t size, uint64_t *fixed)
{
    const uint16_t version = riff_get16BE(entry + 16);
    const uint32_t channels = riff_get16BE(entry + 24), bits = riff_get16BE(entry + 26);
    if (channels > kMaxChannels || bits > kMaxSampleBits)
        return fail(w, "channels or sample size");
    *fixed += version == 0 ? 0 : version == 1 ? 16 : version == 2 ? 36 : size;
    return true;
}

// Each entry: the fixed part of its kind, then extension atoms that must fit the entry.
bool sampleDescriptions(Walk &w, const Track &t, Kind kind)
{
    if (t.descriptions == nullptr)
        return fail(w, "no sample descriptions");
    const uint32_t count = riff_get32BE(t.descriptions + 4);
    if (count < 1 || count > kMaxDescriptions)
        return fail(w, "sample description count");
    uint64_t pos = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (t.descriptionsSize - pos < 8)
            return fail(w, "sample description outside its atom");
        const uint8_t *entry = t.descriptions + pos;
        const uint64_t size = riff_get32BE(entry);
        uint64_t fixed = kind == VIDEO ? kVideoDescriptionBytes : kind == SOUND ? kSoundDescriptionBytes : kDescriptionBytes;
        if (size < fixed || size > t.descriptionsSize - pos)
            return fail(w, "sample description size");
        if (kind == VIDEO && !videoDescription(w, entry, size, &fixed))
            return false;
        if (kind == SOUND && !soundDescription(w, entry, size, &fixed))
            return false;
        if (fixed > size)
            return fail(w, "sample description size");
        if (kind != OTHER && !walkChildren(w, entry + fixed, size - fixed, 5, {}, [&](const Atom &x) {
                return !is(x.type, "chan") || channelLayout(w, x);
            }))
            return false;
        pos += size;
    }
    return true;
}

// stts: the samples of the track, bounded; a video frame of no duration has no rate.
bool sampleCount(Walk &w, const Track &t, Kind kind, uint64_t *samples)
{
    *samples = 0;
    for (uint32_t i = 0; i < t.stts.count; ++i) {
        *samples += riff_get32BE(t.stts.entries + 8 * i);
        if (*samples > kMaxSamples)
            return fail(w, "too many samples");
    }
    if (kind == VIDEO && t.stts.count > 0 && riff_get32BE(t.stts.entries + 4) == 0)
        return fail(w, "frame duration 0");
    return *samples <= 64 * w.fileSize + 64 ? true : fail(w, "more samples than the file can hold");
}

// stsz: a size for every sample, none larger than the file.
bool sampleSizesFit(Walk &w, const Track &t, uint64_t samples)
{
    if (t.sampleSize == 0 && t.sizeCount < samples)
        return fail(w, "fewer sample sizes than samples");
    if (t.sampleSize > w.fileSize)
        return fail(w, "sample larger than the file");
    for (uint32_t i = 0; t.sampleSize == 0 && i < t.sizeCount; ++i)
        if (riff_get32BE(t.sizes + 4 * i) > w.fileSize)
            return fail(w, "sample larger than the file");
    return true;
}

// The offset of a chunk, from stco or (wide) co64.
uint64_t chunkOffset(const Table &chunks, bool wide, uint32_t i)
{
    return wide ? riff_get64BE(chunks.entries + 8 * i) : riff_get32BE(chunks.entries + 4 * i);
}

bool chunksInTheFile(Walk &w, const Table &chunks, bool wide)
{
    for (uint32_t i = 0; i < chunks.count; ++i)
        if (chunkOffset(chunks, wide, i) > w.fileSize)
            return fail(w, "chunk outside the file");
    return true;
}

// stsc: chunks run from 1 in rising order; together they must hold every sample.
bool chunksHoldSamples(Walk &w, const Track &t, const Table &chunks, uint64_t samples)
{
    const uint32_t descriptionCount = riff_get32BE(t.descriptions + 4);
    uint64_t covered = 0;
    for (uint32_t i = 0; i < t.stsc.count; ++i) {
        const uint8_t *e = t.stsc.entries + 12 * i;
        const uint32_t first = riff_get32BE(e), perChunk = riff_get32BE(e + 4), description = riff_get32BE(e + 8);
        const uint64_t next = i + 1 < t.stsc.count ? riff_get32BE(e + 12) : uint64_t(chunks.count) + 1;
        if ((i == 0 && first != 1) || first < 1 || first > chunks.count || next <= first ||
            next > uint64_t(chunks.count) + 1 || perChunk < 1 || description < 1 || description > descriptionCount)
            return fail(w, "sample-to-chunk table");
        covered += (next - first) * perChunk;
        if (covered > 64 * kMaxSamples)
            return fail(w, "sample-to-chunk table");
    }
    return samples == 0 || covered >= samples ? true : fail(w, "chunks hold fewer samples than the track");
}

// stss: key frames are samples of the track.
bool keyFramesInTheTrack(Walk &w, const Track &t, uint64_t samples)
{
    for (uint32_t i = 0; i < t.stss.count; ++i) {
        const uint32_t key = riff_get32BE(t.stss.entries + 4 * i);
        if (key < 1 || key > samples)
            return fail(w, "key frame outside the track");
    }
    return true;
}

// A JPEG video track's first frame, whose headers are checked in the file afterwards.
void noteFirstJpegFrame(Walk &w, const Track &t, Kind kind, const Table &chunks, bool wide, uint64_t samples)
{
    const uint8_t *code = t.descriptions + 12;
    if (kind == VIDEO && samples > 0 && chunks.count > 0 &&
        (riff_isTagNoCase(code, "jpeg") || riff_isTagNoCase(code, "mjpa") || riff_isTagNoCase(code, "mjpg")))
        w.jpegFrames.push_back({chunkOffset(chunks, wide, 0), t.sampleSize != 0 ? t.sampleSize : riff_get32BE(t.sizes)});
}

// libquicktime reads the sample tables of every track, of any kind.
bool samples(Walk &w, const Track &t, Kind kind)
{
    if (!sampleDescriptions(w, t, kind))
        return false;
    const Table &chunks = t.stco.present ? t.stco : t.co64;
    if (!t.stts.present || !t.stsc.present || !t.stsz || !chunks.present || (t.stco.present && t.co64.present))
        return fail(w, "sample table missing");
    const bool wide = !t.stco.present;
    uint64_t count = 0;
    if (!sampleCount(w, t, kind, &count) || !sampleSizesFit(w, t, count) || !chunksInTheFile(w, chunks, wide) ||
        !chunksHoldSamples(w, t, chunks, count) || !keyFramesInTheTrack(w, t, count))
        return false;
    noteFirstJpegFrame(w, t, kind, chunks, wide, count);
    return true;
}

Kind kindOf(const Track &t)
{
    return std::memcmp(t.handler, "vide", 4) == 0 ? VIDEO : std::memcmp(t.handler, "soun", 4) == 0 ? SOUND : OTHER;
}

bool track(Walk &w, const Atom &trak)
{
    Track t;
    if (!walkChildren(w, trak.body, trak.size, 1, {"tkhd", "edts", "mdia"},
                      [&](const Atom &a) { return trackChild(w, t, a); }))
        return false;
    if (!t.header || !t.mediaHeader || t.timescale == 0 || t.handler[0] == 0)
        return fail(w, "track, media header or handler");
    // Without a data reference libquicktime never finishes opening the file.
    if (t.references == 0)
        return fail(w, "no data reference");
    // libquicktime takes a track's kind from its media information header, the
    // layout of its descriptions from the handler: the two must agree.
    const Kind kind = kindOf(t);
    if (t.videoInfo != (kind == VIDEO) || t.soundInfo != (kind == SOUND))
        return fail(w, "media information header does not match the handler");
    return samples(w, t, kind);
}

bool movieChild(Walk &w, const Atom &a)
{
    if (is(a.type, "cmov"))
        return fail(w, "compressed movie header");
    if (is(a.type, "mvhd")) {
        w.movieHeader = true;
        return a.size >= kMovieHeaderBytes && riff_get32BE(a.body + 12) != 0 ? true : fail(w, "movie header");
    }
    if (is(a.type, "trak"))
        return ++w.tracks <= kMaxTracks ? track(w, a) : fail(w, "too many tracks");
    if (is(a.type, "udta"))
        return boundedChildren(w, a, 1);
    return true;
}

bool movie(Walk &w, const uint8_t *data, uint64_t size)
{
    if (!walkChildren(w, data, size, 0, {"mvhd"}, [&](const Atom &a) { return movieChild(w, a); }))
        return false;
    if (!w.movieHeader)
        return fail(w, "no movie header");
    return w.tracks > 0 ? true : fail(w, "no track");
}

// True when the JPEG header segments of a frame, up to the start of the scan, lie in
// its bytes: libquicktime's decoder follows their lengths past its buffer. Data that
// is no JPEG at all is left to the decoder, which refuses it.
bool jpegHeadersFit(const uint8_t *p, uint64_t size)
{
    if (size < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return true;
    uint64_t pos = 2;
    for (;;) {
        if (pos >= size || p[pos] != 0xFF)
            return false;
        while (pos < size && p[pos] == 0xFF) // fill bytes
            ++pos;
        if (pos >= size)
            return false;
        const uint8_t marker = p[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return true; // the decoder stops with an error here
        if (size - pos < 2)
            return false;
        const uint64_t length = riff_get16BE(p + pos);
        if (length < 2 || length > size - pos)
            return false;
        pos += length;
        if (marker == 0xDA)
            return true;
    }
}

bool firstFramesFit(const RiffSource &file, const std::vector<FirstFrame> &frames)
{
    std::vector<uint8_t> bytes;
    for (const FirstFrame &f : frames) {
        uint64_t size = f.size < file.size - f.offset ? f.size : file.size - f.offset;
        if (size > kMaxJpegHeaderBytes)
            size = kMaxJpegHeaderBytes;
        bytes.resize(static_cast<size_t>(size));
        if (!riff_readAt(file, f.offset, bytes.data(), bytes.size()) || !jpegHeadersFit(bytes.data(), size))
            return false;
    }
    return true;
}

// Where the movie atoms' bodies lie among the top-level atoms.
struct MovieSpan {
    int count = 0;
    uint64_t at = 0, size = 0;
};

// The top-level atoms must follow one another to the end of the file; false when they
// do not, or there are too many.
bool findMovie(const RiffSource &file, MovieSpan *movie)
{
    uint64_t pos = 0;
    for (int n = 0; file.size - pos >= kAtomHeadBytes; ++n) {
        if (n >= kMaxTopAtoms)
            return false;
        uint8_t head[kLongAtomHeadBytes];
        if (!riff_readAt(file, pos, head, kAtomHeadBytes))
            return false;
        uint64_t size = riff_get32BE(head), headBytes = kAtomHeadBytes;
        if (size == kLongAtomSize) {
            if (file.size - pos < kLongAtomHeadBytes || !riff_readAt(file, pos + 8, head + 8, 8))
                return false;
            size = riff_get64BE(head + 8), headBytes = kLongAtomHeadBytes;
        } else if (size == kAtomToTheEnd) {
            size = file.size - pos;
        }
        if (size < headBytes)
            return false;
        if (is(head + 4, "moov")) {
            if (++movie->count > 1 || size > file.size - pos)
                return false;
            movie->at = pos + headBytes, movie->size = size - headBytes;
        }
        if (size >= file.size - pos) {
            // Only media data may be cut short at the end of the file.
            return size == file.size - pos || is(head + 4, "mdat");
        }
        pos += size;
    }
    return true;
}

bool check(int fd, std::string *why)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const RiffSource file = riff_fdSource(fd, static_cast<uint64_t>(st.st_size));
    MovieSpan span;
    if (!findMovie(file, &span))
        return false;
    if (span.count != 1 || span.size > kMaxMovieBytes) {
        if (why != nullptr)
            *why = span.count != 1 ? "not one movie atom" : "movie atom too large";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(span.size));
    if (!riff_readAt(file, span.at, bytes.data(), bytes.size()))
        return false;
    Walk w;
    w.fileSize = file.size;
    w.why = why;
    if (!movie(w, bytes.data(), bytes.size()))
        return false;
    if (firstFramesFit(file, w.jpegFrames))
        return true;
    if (why != nullptr)
        *why = "JPEG headers of a first frame run past it";
    return false;
}

} // namespace

bool CVT_movAtomsSane(const char *path, std::string *why)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sane = check(fd, why);
    close(fd);
    return sane;
}
