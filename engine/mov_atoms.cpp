/*
 * Decides whether a QuickTime movie file is sound enough to hand to libquicktime, and otherwise
 * refuses it, usually with a reason. CVT_movAtomsSane opens the path, and check scans the
 * top-level atoms with pread, requiring exactly one moov atom, whose body is then read whole into
 * memory. A Walker descends that buffer: Movie visits the movie's children, TrackAtom gathers each
 * track's headers and sample tables into a Track, and Samples, Descriptions and ChannelLayout
 * cross-check them against each other and the file size. JPEG video tracks record where their
 * first frame lies, and firstFramesFit reads those bytes back to check their header segments.
 */
#include "engine/mov_atoms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Bounds the one allocation check makes for the movie atom; a larger moov is refused before
// anything is read.
constexpr uint64_t kMaxMovieBytes = 64u << 20;  // the movie atom is read whole
// Deepest nesting Children accepts; each call passes its own depth as a constant rather than
// counting recursion.
constexpr int kMaxDepth = 12;
// Caps the top-level scan in check, so a file made of many tiny atoms cannot keep it looping.
constexpr int kMaxTopAtoms = 4096;
constexpr int kMaxTracks = 64;
// Limits both the sample description count and the number of data reference entries.
constexpr uint32_t kMaxDescriptions = 64;
// Caps the sum of the stts sample counts; 64 times it also caps the samples the chunk table may
// cover.
constexpr uint64_t kMaxSamples = 1u << 30;
// libquicktime allocates frame buffers from the described size at open (8K UHD fits).
constexpr uint32_t kMaxFrameSide = 16384;
// 2^25 = 33,554,432 pixels: 7680x4320 (33,177,600) fits, while 16384x16384 passes both side checks
// but fails this one.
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

// Reads four bytes big-endian; every caller must already know those bytes lie inside the buffer.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
// Compares the four raw bytes of an atom type, case included.
bool is(const uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }
// Lower-cases each byte of the code before comparing, so the name must be written in lower case:
// "MJPG" matches "mjpg".
bool caseIs(const uint8_t *code, const char *name)
{
    for (int i = 0; i < 4; ++i)
        if (std::tolower(code[i]) != name[i])
            return false;
    return true;
}

// An atom found by Children; every pointer refers into the movie buffer that check holds, so an
// Atom is valid only while that buffer lives.
struct Atom {
    const uint8_t *type;
    const uint8_t *body;
    // The body size, excluding the 8- or 16-byte header.
    uint64_t size; // of the body
};

// A table: version and flags, a count, then count entries of `entry` bytes.
struct Table {
    // Points just past the version, flags and count, at the first entry.
    const uint8_t *entries = nullptr;
    uint32_t count = 0;
    // Set by TableAtom on the first atom of its kind, so a second one is refused.
    bool present = false;
};

// Where a JPEG track's first frame lies: libquicktime reads its headers at open.
struct FirstFrame {
    // The offset is the first chunk offset and the size is that of the first sample; Samples has
    // already checked that the offset lies within the file.
    uint64_t offset, size;
};

// Filled by TrackAtom's nested visitors while one trak is walked, then judged as a whole once the
// walk ends.
struct Track {
    // Four handler bytes plus a terminating zero; a first byte of zero means no handler was
    // recorded.
    char handler[5] = {};
    // Counts vmhd, smhd and gmhd together, so any second header of any of these kinds fails.
    int infoHeaders = 0;
    bool videoInfo = false, soundInfo = false; // vmhd, smhd
    // The entry count from dref, set only after References has matched it against the entries
    // actually present.
    uint32_t references = 0;
    uint32_t timescale = 0;
    bool mediaHeader = false;
    // The stsd body: version and flags, a count, then the entries that Descriptions walks.
    const uint8_t *descriptions = nullptr;
    uint64_t descriptionsSize = 0;
    Table stts, stsc, stco, co64, stss;
    bool stsz = false;
    // A nonzero sampleSize gives every sample that size, and the per-sample sizes table is then
    // not read.
    uint32_t sampleSize = 0, sizeCount = 0;
    const uint8_t *sizes = nullptr;
};

// Holds the file size that offsets and sizes are checked against and the caller's reason string;
// after a successful Movie, jpegFrames lists the frames that firstFramesFit must check.
class Walker {
public:
    Walker(uint64_t fileSize, std::string *why) : fileSize(fileSize), why(why) {}

    std::vector<FirstFrame> jpegFrames;

    // Refuses a compressed movie, requires one large enough mvhd with a nonzero 32-bit field at
    // body offset 12, walks each trak, and only checks that udta's children are well framed.
    bool Movie(const uint8_t *data, uint64_t size)
    {
        bool header = false;
        int tracks = 0;
        if (!Children(data, size, [&](const Atom &a) {
                if (is(a.type, "cmov"))
                    return Fail("compressed movie header");
                if (is(a.type, "mvhd")) {
                    header = true;
                    // Fail returns false, so the form `condition ? true : Fail(reason)` both
                    // records the reason and yields the result; the same form recurs throughout.
                    return a.size >= kMovieHeaderBytes && be32(a.body + 12) != 0 ? true : Fail("movie header");
                }
                if (is(a.type, "trak"))
                    return ++tracks <= kMaxTracks ? TrackAtom(a) : Fail("too many tracks");
                if (is(a.type, "udta"))
                    return Children(a.body, a.size, [](const Atom &) { return true; }, 1);
                return true;
            }, 0, {"mvhd"}))
            return false;
        // A too-short mvhd already stopped the walk above, so here only its absence is left to
        // report.
        if (!header)
            return Fail("no movie header");
        return tracks > 0 ? true : Fail("no track");
    }

private:
    // Walks the atoms of a parent; each type named in `once` may appear only once in it
    // (libquicktime reads a repeated one over the first, half-filled).
    template <typename Visit>
    bool Children(const uint8_t *data, uint64_t size, Visit visit, int depth = 0,
                  std::initializer_list<const char *> once = {})
    {
        // Exceeding the depth fails the whole walk, not only this branch.
        if (depth > kMaxDepth)
            return Fail("atoms nested too deep");
        // One bit per name in `once`, in order, so `once` can name at most 32 types.
        uint32_t seen = 0;
        uint64_t pos = 0;
        // Fewer than 8 bytes left over (a terminator of some writers) end the list.
        while (size - pos >= 8) {
            uint64_t atomSize = be32(data + pos), head = 8;
            // A size of 1 means the true 64-bit size follows the type, making the header 16 bytes.
            if (atomSize == 1) {
                if (size - pos < 16)
                    return Fail("short extended size");
                atomSize = be64(data + pos + 8), head = 16;
            } else if (atomSize == 0) {
                // "To the end of the file" holds only at the top level; libquicktime
                // runs such an atom on into its parent's neighbours.
                return Fail("atom of size 0 inside the movie");
            }
            // An atom whose declared size is smaller than its own header (say 6 with an 8-byte
            // header) or runs past its parent's end is refused.
            if (atomSize < head || atomSize > size - pos)
                return Fail("atom size outside its parent");
            const Atom a{data + pos + 4, data + pos + head, atomSize - head};
            uint32_t bit = 1;
            for (const char *name : once) {
                if (is(a.type, name)) {
                    if (seen & bit)
                        return Fail("repeated atom");
                    seen |= bit;
                }
                bit <<= 1;
            }
            // A visitor that returns false has already recorded its reason, so the walk just
            // stops.
            if (!visit(a))
                return false;
            pos += atomSize;
        }
        return true;
    }

    // The body holds 4 bytes of version and flags, then the count. For example, an stco with count
    // 3 and 4-byte entries needs a body of at least 8 + 12 = 20 bytes; the product is taken in 64
    // bits so a huge count cannot wrap.
    bool TableAtom(const Atom &a, uint32_t entryBytes, Table &t)
    {
        if (a.size < 8 || t.present)
            return Fail("table header");
        t.present = true;
        t.count = be32(a.body + 4);
        t.entries = a.body + 8;
        return uint64_t(t.count) * entryBytes <= a.size - 8 ? true : Fail("table longer than its atom");
    }

    // Four nested visitors (track, mdia, minf, stbl) share t by reference; the completed Track is
    // judged only after the whole trak has been walked.
    bool TrackAtom(const Atom &trak)
    {
        Track t;
        bool header = false;
        auto stbl = [&](const Atom &a) {
            if (is(a.type, "stsd")) {
                // Only the frame of stsd is checked here; its entries are checked in Descriptions,
                // once the handler has given the track its kind.
                if (a.size < 8 || t.descriptions != nullptr)
                    return Fail("sample descriptions");
                t.descriptions = a.body;
                t.descriptionsSize = a.size;
                return true;
            }
            if (is(a.type, "stts"))
                return TableAtom(a, 8, t.stts);
            if (is(a.type, "stsc"))
                return TableAtom(a, 12, t.stsc);
            if (is(a.type, "stco"))
                return TableAtom(a, 4, t.stco);
            if (is(a.type, "co64"))
                return TableAtom(a, 8, t.co64);
            if (is(a.type, "stss"))
                return TableAtom(a, 4, t.stss);
            if (is(a.type, "ctts") || is(a.type, "stps")) {
                // These tables are checked only to fit their atoms; their entries are not kept.
                Table ignored;
                return TableAtom(a, is(a.type, "ctts") ? 8 : 4, ignored);
            }
            if (is(a.type, "stsz")) {
                // The body holds version and flags, the common sample size and a count; a
                // per-sample 4-byte size follows only when the common size is 0.
                if (a.size < 12 || t.stsz)
                    return Fail("sample sizes");
                t.stsz = true;
                t.sampleSize = be32(a.body + 4);
                t.sizeCount = be32(a.body + 8);
                t.sizes = a.body + 12;
                // With a common size, the count is not bound to the atom; otherwise 10 sizes need
                // 40 bytes after the first 12.
                return t.sampleSize != 0 || uint64_t(t.sizeCount) * 4 <= a.size - 12 ? true
                                                                                       : Fail("sample sizes");
            }
            return true;
        };
        auto minf = [&](const Atom &a) {
            // One media information header of one kind; libquicktime walks into the
            // base one (gmhd) too.
            if (is(a.type, "vmhd") || is(a.type, "smhd") || is(a.type, "gmhd")) {
                if (++t.infoHeaders > 1)
                    return Fail("more than one media information header");
                // Exactly one header reached this point, so at most one of the two flags is set.
                t.videoInfo = is(a.type, "vmhd");
                t.soundInfo = is(a.type, "smhd");
                // gmhd's children are walked only to check that they are well framed.
                return t.videoInfo || t.soundInfo || Children(a.body, a.size, [](const Atom &) { return true; }, 4);
            }
            if (is(a.type, "dinf"))
                return Children(a.body, a.size, [&](const Atom &d) { return !is(d.type, "dref") || References(d, t); },
                                4, {"dref"});
            return is(a.type, "stbl") ? Children(a.body, a.size, stbl, 4) : true;
        };
        auto mdia = [&](const Atom &a) {
            if (is(a.type, "mdhd")) {
                t.mediaHeader = true;
                if (a.size < kMediaHeaderBytes)
                    return Fail("media header");
                // A version 1 media header carries 64-bit times, moving the timescale from offset
                // 12 to offset 20; reading either one fits in the 24 bytes already checked.
                t.timescale = be32(a.body + (a.body[0] == 1 ? 20 : 12));
                // A version 1 header also needs the 12 extra bytes, so its body must hold at least
                // 36.
                return a.body[0] != 1 || a.size >= kMediaHeaderBytes + 12 ? true : Fail("media header");
            }
            if (is(a.type, "hdlr")) {
                if (a.size < kHandlerBytes)
                    return Fail("handler");
                // The media handler names the track's kind; a data handler (minf) does not.
                if (t.handler[0] == 0)
                    std::memcpy(t.handler, a.body + 8, 4);
                return true;
            }
            return is(a.type, "minf") ? Children(a.body, a.size, minf, 3, {"vmhd", "smhd", "gmhd", "dinf", "stbl"})
                                      : true;
        };
        auto track = [&](const Atom &a) {
            if (is(a.type, "tkhd")) {
                header = true;
                return a.size >= kTrackHeaderBytes ? true : Fail("track header");
            }
            if (is(a.type, "edts")) {
                return Children(a.body, a.size, [&](const Atom &e) {
                    Table edits;
                    // Edit list entries are 12 bytes in version 0 and 20 in version 1; the size
                    // test comes first, so an empty body is never read.
                    return is(e.type, "elst") ? TableAtom(e, e.size > 0 && e.body[0] == 1 ? 20 : 12, edits) : true;
                }, 2);
            }
            return is(a.type, "mdia") ? Children(a.body, a.size, mdia, 2, {"mdhd", "hdlr", "minf"}) : true;
        };
        if (!Children(trak.body, trak.size, track, 1, {"tkhd", "edts", "mdia"}))
            return false;
        // The track header, media header, a nonzero timescale and a handler are all required.
        if (!header || !t.mediaHeader || t.timescale == 0 || t.handler[0] == 0)
            return Fail("track, media header or handler");
        // Without a data reference libquicktime never finishes opening the file.
        if (t.references == 0)
            return Fail("no data reference");
        // libquicktime takes a track's kind from its media information header, the
        // layout of its descriptions from the handler: the two must agree.
        const Kind kind = std::memcmp(t.handler, "vide", 4) == 0 ? VIDEO
                          : std::memcmp(t.handler, "soun", 4) == 0 ? SOUND : OTHER;
        // For example, handler "vide" with smhd fails, while handler "text" with gmhd passes as
        // OTHER.
        if (t.videoInfo != (kind == VIDEO) || t.soundInfo != (kind == SOUND))
            return Fail("media information header does not match the handler");
        // libquicktime reads the sample tables of every track, of any kind.
        return Samples(t, kind);
    }

    enum Kind { VIDEO, SOUND, OTHER };

    // Data references: version and flags, a count, then exactly that many entries as atoms.
    bool References(const Atom &d, Track &t)
    {
        if (d.size < 8)
            return Fail("data references");
        const uint32_t count = be32(d.body + 4);
        uint32_t entries = 0;
        if (!Children(d.body + 8, d.size - 8, [&](const Atom &) { return ++entries <= kMaxDescriptions; }, 5))
            return Fail("data references");
        t.references = count;
        // The declared count must be at least 1 and equal to the number of entry atoms actually
        // present.
        return count >= 1 && count == entries ? true : Fail("data reference count");
    }

    // Each entry starts with a 4-byte size and a 4-byte format code; its fixed part, any inline
    // colour table and its version-specific sound fields must all fit before its extension atoms
    // are walked.
    bool Descriptions(const Track &t, Kind kind)
    {
        if (t.descriptions == nullptr)
            return Fail("no sample descriptions");
        const uint32_t count = be32(t.descriptions + 4);
        if (count < 1 || count > kMaxDescriptions)
            return Fail("sample description count");
        uint64_t pos = 8;
        for (uint32_t i = 0; i < count; ++i) {
            // pos stays within descriptionsSize, since each entry's size was checked to fit before
            // pos advanced by it.
            if (t.descriptionsSize - pos < 8)
                return Fail("sample description outside its atom");
            const uint8_t *entry = t.descriptions + pos;
            const uint64_t size = be32(entry);
            // The fixed part, then (for palette depths) an inline colour table, then
            // extension atoms that must fit the entry.
            const bool video = kind == VIDEO;
            uint64_t fixed = video ? kVideoDescriptionBytes : kind == SOUND ? kSoundDescriptionBytes : kDescriptionBytes;
            if (size < kDescriptionBytes || size < fixed || size > t.descriptionsSize - pos)
                return Fail("sample description size");
            if (video) {
                // Width and height are the 16-bit fields at offsets 32 and 34 of a video entry.
                const uint32_t width = uint32_t(entry[32]) << 8 | entry[33], height = uint32_t(entry[34]) << 8 | entry[35];
                if (width > kMaxFrameSide || height > kMaxFrameSide || uint64_t(width) * height > kMaxFramePixels)
                    return Fail("frame size");
                const uint16_t depth = static_cast<uint16_t>(entry[82] << 8 | entry[83]);
                // Depth comes from offset 82 and the colour table id from offset 84; an id of 0 at
                // a palette depth means a table follows inline.
                const bool palette = depth <= 8 || (depth >= 33 && depth <= 40);
                if (palette && entry[84] == 0 && entry[85] == 0) {
                    if (size - fixed < 8)
                        return Fail("colour table");
                    // The inline table has an 8-byte head whose last two bytes hold the entry
                    // count minus one, followed by 8-byte entries: a stored 255 adds 8 + 256 × 8 =
                    // 2056 bytes.
                    fixed += 8 + (uint64_t(entry[fixed + 6] << 8 | entry[fixed + 7]) + 1) * 8;
                }
            } else if (kind == SOUND) {
                const uint16_t version = static_cast<uint16_t>(entry[16] << 8 | entry[17]);
                const uint32_t channels = uint32_t(entry[24]) << 8 | entry[25], bits = uint32_t(entry[26]) << 8 | entry[27];
                if (channels > kMaxChannels || bits > kMaxSampleBits)
                    return Fail("channels or sample size");
                // Version 1 adds 16 bytes and version 2 adds 36; any other version adds the whole
                // entry size, so the check below then fails.
                fixed += version == 0 ? 0 : version == 1 ? 16 : version == 2 ? 36 : size;
            }
            if (fixed > size)
                return Fail("sample description size");
            // For video and sound entries, whatever follows the fixed part must be well-framed
            // atoms, and each chan atom must pass ChannelLayout; entries of other kinds are not
            // walked.
            if (kind != OTHER && !Children(entry + fixed, size - fixed, [&](const Atom &x) {
                    return !is(x.type, "chan") || ChannelLayout(x);
                }, 5))
                return false;
            pos += size;
        }
        return true;
    }

    bool ChannelLayout(const Atom &a)
    {
        if (a.size < kChannelLayoutBytes)
            return Fail("channel layout");
        // A layout tag other than "by descriptions" (0) or "by bitmap" (1) carries its
        // channel count in its low half; libquicktime sets up that many channels.
        const uint32_t tag = be32(a.body + 4), count = be32(a.body + 12);
        // With tag 0x00640002, the high half (100) is above 1 and the low half (2) is within the
        // channel limit, so it passes; a low half of 256 would fail.
        if ((tag >> 16 > 1 && (tag & 0xFFFF) > kMaxChannels) || count > kMaxChannels)
            return Fail("channel layout");
        return uint64_t(count) * kChannelDescriptionBytes <= a.size - kChannelLayoutBytes ? true : Fail("channel layout");
    }

    bool Samples(const Track &t, Kind kind)
    {
        const bool video = kind == VIDEO;
        if (!Descriptions(t, kind))
            return false;
        // Either 32-bit or 64-bit chunk offsets are used, and having both tables is refused on the
        // next line.
        const Table &chunks = t.stco.present ? t.stco : t.co64;
        if (!t.stts.present || !t.stsc.present || !t.stsz || !chunks.present || (t.stco.present && t.co64.present))
            return Fail("sample table missing");
        uint64_t samples = 0;
        for (uint32_t i = 0; i < t.stts.count; ++i) {
            // Each stts entry is a sample count followed by a duration; the running sum is checked
            // at every step.
            samples += be32(t.stts.entries + 8 * i);
            if (samples > kMaxSamples)
                return Fail("too many samples");
        }
        // Only the first entry's duration is tested.
        if (video && t.stts.count > 0 && be32(t.stts.entries + 4) == 0)
            return Fail("frame duration 0");
        // A file of 1000 bytes may describe at most 64 × 1000 + 64 = 64064 samples.
        if (samples > 64 * fileSize + 64)
            return Fail("more samples than the file can hold");
        if (t.sampleSize == 0 && t.sizeCount < samples)
            return Fail("fewer sample sizes than samples");
        // Every sample lies in the file.
        if (t.sampleSize > fileSize)
            return Fail("sample larger than the file");
        // Runs only when samples have no common size, over every listed size rather than just the
        // first `samples`.
        for (uint32_t i = 0; t.sampleSize == 0 && i < t.sizeCount; ++i)
            if (be32(t.sizes + 4 * i) > fileSize)
                return Fail("sample larger than the file");
        const uint32_t descriptionCount = be32(t.descriptions + 4);
        const bool wide = !t.stco.present;
        for (uint32_t i = 0; i < chunks.count; ++i) {
            const uint64_t offset = wide ? be64(chunks.entries + 8 * i) : be32(chunks.entries + 4 * i);
            if (offset > fileSize)
                return Fail("chunk outside the file");
        }
        // Chunks run from 1 in rising order; together they must hold every sample.
        uint64_t covered = 0;
        for (uint32_t i = 0; i < t.stsc.count; ++i) {
            const uint8_t *e = t.stsc.entries + 12 * i;
            const uint32_t first = be32(e), perChunk = be32(e + 4), description = be32(e + 8);
            // The next entry's first chunk, or one past the last chunk for the final entry.
            const uint64_t next = i + 1 < t.stsc.count ? be32(e + 12) : uint64_t(chunks.count) + 1;
            if ((i == 0 && first != 1) || first < 1 || first > chunks.count || next <= first ||
                next > uint64_t(chunks.count) + 1 || perChunk < 1 || description < 1 ||
                description > descriptionCount)
                return Fail("sample-to-chunk table");
            // With 10 chunks and entries (1, 4 per chunk) and (6, 2 per chunk), the first covers
            // chunks 1 to 5 (20 samples) and the second chunks 6 to 10 (10), so covered = 30.
            covered += (next - first) * perChunk;
            // Checked after each entry, so the running sum stays far from 64-bit overflow.
            if (covered > 64 * kMaxSamples)
                return Fail("sample-to-chunk table");
        }
        // A track with no samples may still list chunks.
        if (samples > 0 && covered < samples)
            return Fail("chunks hold fewer samples than the track");
        for (uint32_t i = 0; i < t.stss.count; ++i) {
            const uint32_t key = be32(t.stss.entries + 4 * i);
            // Key frame numbers start at 1, so 0 or any number past the last sample is refused.
            if (key < 1 || key > samples)
                return Fail("key frame outside the track");
        }
        // Offset 12 of the stsd body is the format code of the first entry (after version and
        // flags, count and entry size); only that entry decides.
        const uint8_t *code = t.descriptions + 12;
        if (video && samples > 0 && chunks.count > 0 &&
            (caseIs(code, "jpeg") || caseIs(code, "mjpa") || caseIs(code, "mjpg"))) {
            const uint64_t offset = wide ? be64(chunks.entries) : be32(chunks.entries);
            // When samples have no common size, the first listed size is used; it exists because
            // sizeCount is at least samples, which is at least 1.
            jpegFrames.push_back({offset, t.sampleSize != 0 ? t.sampleSize : be32(t.sizes)});
        }
        return true;
    }

    // Fills *why only while it is empty, so the deepest, first reason survives the false results
    // returned up the chain.
    bool Fail(const char *reason)
    {
        if (why != nullptr && why->empty())
            *why = reason;
        return false;
    }

    uint64_t fileSize;
    std::string *why;
};

// Repeats pread until all bytes arrive; end of file or any error reports failure.
bool readAt(int fd, uint64_t offset, void *into, size_t bytes)
{
    uint8_t *p = static_cast<uint8_t *>(into);
    while (bytes > 0) {
        const ssize_t n = pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n, offset += static_cast<uint64_t>(n), bytes -= static_cast<size_t>(n);
    }
    return true;
}

// True when the JPEG header segments of a frame, up to the start of the scan, lie in
// its bytes: libquicktime's decoder follows their lengths past its buffer. Data that
// is no JPEG at all is left to the decoder, which refuses it.
bool jpegHeadersFit(const uint8_t *p, uint64_t size)
{
    // Bytes without the FF D8 start-of-image marker are not judged here.
    if (size < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return true;
    uint64_t pos = 2;
    for (;;) {
        // Each segment must begin with FF; after it, any run of extra FF fill bytes is skipped.
        if (pos >= size || p[pos] != 0xFF)
            return false;
        while (pos < size && p[pos] == 0xFF) // fill bytes
            ++pos;
        if (pos >= size)
            return false;
        const uint8_t marker = p[pos++];
        // The 01 marker and restart markers D0 to D7 carry no length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return true; // the decoder stops with an error here
        if (size - pos < 2)
            return false;
        // The length counts its own two bytes, hence the minimum of 2: FF DB 00 43 advances pos by
        // 0x43 = 67.
        const uint64_t length = uint64_t(p[pos]) << 8 | p[pos + 1];
        if (length < 2 || length > size - pos)
            return false;
        pos += length;
        // Reaching the start-of-scan segment with its whole header inside the bytes ends the check
        // successfully.
        if (marker == 0xDA)
            return true;
    }
}

// Each frame is read only up to the end of the file and at most kMaxJpegHeaderBytes, so headers
// lying beyond that first megabyte count as running past it.
bool firstFramesFit(int fd, uint64_t fileSize, const std::vector<FirstFrame> &frames)
{
    std::vector<uint8_t> bytes;
    for (const FirstFrame &f : frames) {
        // fileSize - f.offset cannot wrap, because Samples refused chunk offsets beyond the file.
        uint64_t size = f.size < fileSize - f.offset ? f.size : fileSize - f.offset;
        if (size > kMaxJpegHeaderBytes)
            size = kMaxJpegHeaderBytes;
        bytes.resize(static_cast<size_t>(size));
        if (!readAt(fd, f.offset, bytes.data(), bytes.size()) || !jpegHeadersFit(bytes.data(), size))
            return false;
    }
    return true;
}

bool check(int fd, std::string *why)
{
    struct stat st;
    // A directory, device or pipe is refused without a reason.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint64_t pos = 0, movieAt = 0, movieSize = 0;
    int movies = 0;
    // Stops when fewer than 8 bytes remain, when the last atom reaches the end of the file, or
    // when a limit or read fails.
    for (int n = 0; fileSize - pos >= 8; ++n) {
        if (n >= kMaxTopAtoms)
            return false;
        uint8_t head[16];
        if (!readAt(fd, pos, head, 8))
            return false;
        uint64_t size = be32(head), headBytes = 8;
        if (size == 1) {
            if (fileSize - pos < 16 || !readAt(fd, pos + 8, head + 8, 8))
                return false;
            size = be64(head + 8), headBytes = 16;
        } else if (size == 0) {
            // A size of 0 means the atom runs to the end of the file.
            size = fileSize - pos;
        }
        if (size < headBytes)
            return false;
        const bool movie = is(head + 4, "moov");
        if (movie) {
            // A second moov is refused, and so is a moov that does not fit in the file.
            if (++movies > 1 || size > fileSize - pos)
                return false;
            movieAt = pos + headBytes, movieSize = size - headBytes;
        }
        // An atom reaching or passing the end of the file ends the scan.
        if (size >= fileSize - pos) {
            // Only media data may be cut short at the end of the file.
            if (size > fileSize - pos && !is(head + 4, "mdat"))
                return false;
            break;
        }
        pos += size;
    }
    // Zero movies is also possible here, when no moov was found.
    if (movies != 1 || movieSize > kMaxMovieBytes) {
        if (why != nullptr)
            *why = movies != 1 ? "not one movie atom" : "movie atom too large";
        return false;
    }
    std::vector<uint8_t> movie(static_cast<size_t>(movieSize));
    if (!readAt(fd, movieAt, movie.data(), movie.size()))
        return false;
    Walker walker(fileSize, why);
    if (!walker.Movie(movie.data(), movie.size()))
        return false;
    // Runs only after the walk succeeded, since jpegFrames is complete only then.
    if (firstFramesFit(fd, fileSize, walker.jpegFrames))
        return true;
    if (why != nullptr)
        *why = "JPEG headers of a first frame run past it";
    return false;
}

} // namespace

bool CVT_movAtomsSane(const char *path, std::string *why)
{
    // O_CLOEXEC keeps the descriptor out of any program spawned while check runs.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sane = check(fd, why);
    close(fd);
    return sane;
}
