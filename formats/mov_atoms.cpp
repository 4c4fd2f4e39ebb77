#include "formats/mov_atoms.h"

#include "formats/riff_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint64_t kMaxMovieBytes = 64u << 20; // the movie atom is read whole
constexpr uint64_t kMaxFragmentBytes = 16u << 20; // a fragment's header atom, likewise
constexpr int kMaxDepth = 12;
constexpr int kMaxTopAtoms = 1 << 20;
constexpr int kMaxTracks = 64;
// The reader keeps an entry of a few dozen bytes per sample. A picture or any other
// sample takes at least a byte of the file; sound samples (compressed ones in
// particular) may take less, never 1/64 of one.
constexpr uint64_t kSoundSamplesPerByte = 64, kSlackSamples = 4096;
// Minimum payloads (after the 8-byte header) of the fixed-layout atoms.
constexpr uint64_t kMediaHeaderBytes = 24, kHandlerBytes = 12;
// Sample descriptions: size, code, reserved, reference; sound adds version, revision,
// vendor, channels, bits, compression, packet size, rate (16.16); version 2 keeps a
// double rate at 40, channels at 48 and bits at 56.
constexpr uint64_t kDescriptionBytes = 16, kSoundDescriptionBytes = 36, kSoundV2DescriptionBytes = 60;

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

struct Walk {
    uint64_t fileSize = 0;
    std::string *why = nullptr;
    MOV_Movie *movie = nullptr;
    uint64_t fragmentSamples = 0;
};

// The first reason wins: it names the atom that was wrong, not the parents it fails.
bool fail(Walk &w, const char *reason)
{
    if (w.why != nullptr && w.why->empty())
        *w.why = reason;
    return false;
}

// Walks the atoms of a parent; each must lie within it.
template <typename Visit>
bool walkChildren(Walk &w, const uint8_t *data, uint64_t size, int depth, Visit visit)
{
    if (depth > kMaxDepth)
        return fail(w, "atoms nested too deep");
    uint64_t pos = 0;
    // Fewer than 8 bytes left over (a terminator of some writers) end the list.
    while (size - pos >= kAtomHeadBytes) {
        uint64_t atomSize = riff_get32BE(data + pos), head = kAtomHeadBytes;
        if (atomSize == kLongAtomSize) {
            if (size - pos < kLongAtomHeadBytes)
                return fail(w, "short extended size");
            atomSize = riff_get64BE(data + pos + 8), head = kLongAtomHeadBytes;
        } else if (atomSize == kAtomToTheEnd) {
            atomSize = size - pos; // to the end of its parent
        }
        if (atomSize < head || atomSize > size - pos)
            return fail(w, "atom size outside its parent");
        if (!visit(Atom{data + pos + 4, data + pos + head, atomSize - head}))
            return false;
        pos += atomSize;
    }
    return true;
}

// stts: version and flags, a count, then (count, duration) runs that must fit the atom.
bool timeToSample(Walk &w, const Atom &a, MOV_Track &t)
{
    if (a.size < 8)
        return fail(w, "time-to-sample table");
    const uint32_t runs = riff_get32BE(a.body + 4);
    if (uint64_t(runs) * 8 > a.size - 8)
        return fail(w, "table longer than its atom");
    t.samples = 0;
    for (uint32_t i = 0; i < runs; ++i)
        t.samples += riff_get32BE(a.body + 8 + 8 * i);
    t.firstDuration = runs > 0 ? riff_get32BE(a.body + 12) : 0;
    t.constantDuration = runs == 1;
    return true;
}

// The sound part of a description entry.
void soundDescription(const uint8_t *entry, uint64_t size, MOV_Track &t)
{
    if (size < kSoundDescriptionBytes)
        return;
    const uint16_t version = riff_get16BE(entry + 16);
    if (version == 2 && size >= kSoundV2DescriptionBytes) {
        const uint64_t bits = riff_get64BE(entry + 40);
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        t.rate = rate >= 0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
        t.channels = riff_get32BE(entry + 48);
        t.bits = riff_get32BE(entry + 56);
        return;
    }
    t.channels = riff_get16BE(entry + 24);
    t.bits = riff_get16BE(entry + 26);
    t.rate = riff_get32BE(entry + 32) >> 16;
}

// stsd: the first entry names the track's code (and, for sound, its format).
bool descriptions(Walk &w, const Atom &a, MOV_Track &t)
{
    if (a.size < 8 || riff_get32BE(a.body + 4) < 1)
        return fail(w, "no sample descriptions");
    if (a.size - 8 < kDescriptionBytes)
        return fail(w, "sample description outside its atom");
    const uint8_t *entry = a.body + 8;
    const uint64_t size = riff_get32BE(entry);
    if (size < kDescriptionBytes || size > a.size - 8)
        return fail(w, "sample description size");
    std::memcpy(t.code, entry + 4, 4);
    if (is(reinterpret_cast<const uint8_t *>(t.handler), "soun"))
        soundDescription(entry, size, t);
    return true;
}

// A table: version and flags, a count, then that many entries of `entry` bytes, all
// within its atom (the reader allocates for the count).
bool tableFits(Walk &w, const Atom &a, uint64_t entry, uint64_t skip = 0)
{
    if (a.size < 8 + skip)
        return fail(w, "table header");
    return riff_get32BE(a.body + 4 + skip) * entry <= a.size - 8 - skip ? true : fail(w, "table longer than its atom");
}

// stsz: one size for every sample, or a size per sample in the table.
bool sampleSizes(Walk &w, const Atom &a, MOV_Track &t)
{
    if (a.size < 12)
        return fail(w, "sample sizes");
    t.sizes = riff_get32BE(a.body + 8);
    return riff_get32BE(a.body + 4) != 0 || tableFits(w, a, 4, 4);
}

// Sizes of the table entries the reader allocates for.
struct TableKind {
    const char *type;
    uint64_t entry;
};
const TableKind kTables[] = {{"stco", 4}, {"co64", 8}, {"stsc", 12}, {"stss", 4}, {"stps", 4}, {"ctts", 8}, {"dref", 8}};

// Everything inside a track that matters here lies on one path of containers.
bool trackAtom(Walk &w, const Atom &a, MOV_Track &t, int depth)
{
    if (is(a.type, "mdia") || is(a.type, "minf") || is(a.type, "stbl") || is(a.type, "edts") || is(a.type, "dinf"))
        return walkChildren(w, a.body, a.size, depth + 1, [&](const Atom &c) { return trackAtom(w, c, t, depth + 1); });
    for (const TableKind &k : kTables)
        if (is(a.type, k.type))
            return tableFits(w, a, k.entry);
    if (is(a.type, "stsz"))
        return sampleSizes(w, a, t);
    // Edit list entries are wider in version 1.
    if (is(a.type, "elst"))
        return tableFits(w, a, a.size > 0 && a.body[0] == 1 ? 20 : 12);
    if (is(a.type, "mdhd")) {
        // The time scale stands further on in a version 1 header, after 64-bit times.
        const bool wide = a.size > 0 && a.body[0] == 1;
        if (a.size < kMediaHeaderBytes + (wide ? 12 : 0))
            return fail(w, "media header");
        t.timescale = riff_get32BE(a.body + (wide ? 20 : 12));
        return true;
    }
    // The media handler names the track's kind; a data handler (inside minf) does not.
    if (is(a.type, "hdlr")) {
        if (a.size < kHandlerBytes)
            return fail(w, "handler");
        if (t.handler[0] == 0)
            std::memcpy(t.handler, a.body + 8, 4);
        return true;
    }
    if (is(a.type, "stts"))
        return timeToSample(w, a, t);
    if (is(a.type, "stsd"))
        return descriptions(w, a, t);
    return true;
}

bool samplesBounded(Walk &w, const MOV_Track &t)
{
    const uint64_t perByte = is(reinterpret_cast<const uint8_t *>(t.handler), "soun") ? kSoundSamplesPerByte : 1;
    const uint64_t most = perByte * w.fileSize + kSlackSamples;
    return t.samples <= most && t.sizes <= most ? true : fail(w, "more samples than the file can hold");
}

bool movieChild(Walk &w, const Atom &a)
{
    if (is(a.type, "cmov"))
        return fail(w, "compressed movie header");
    if (is(a.type, "mvex")) {
        w.movie->fragmented = true;
        return true;
    }
    if (!is(a.type, "trak"))
        return true;
    if (w.movie->tracks.size() >= static_cast<size_t>(kMaxTracks))
        return fail(w, "too many tracks");
    MOV_Track t;
    // The handler decides how the descriptions read: look for it first.
    if (!walkChildren(w, a.body, a.size, 1, [&](const Atom &c) {
            return !is(c.type, "mdia") || walkChildren(w, c.body, c.size, 2, [&](const Atom &m) {
                return !is(m.type, "hdlr") || trackAtom(w, m, t, 2);
            });
        }))
        return false;
    if (!walkChildren(w, a.body, a.size, 1, [&](const Atom &c) { return trackAtom(w, c, t, 1); }))
        return false;
    if (!samplesBounded(w, t))
        return false;
    w.movie->tracks.push_back(t);
    return true;
}

// trun: version and flags, a sample count, then fields the flags name.
bool fragmentAtom(Walk &w, const Atom &a, int depth)
{
    if (is(a.type, "traf"))
        return walkChildren(w, a.body, a.size, depth + 1, [&](const Atom &c) { return fragmentAtom(w, c, depth + 1); });
    if (!is(a.type, "trun"))
        return true;
    if (a.size < 8)
        return fail(w, "track run");
    w.fragmentSamples += riff_get32BE(a.body + 4);
    return w.fragmentSamples <= w.fileSize + kSlackSamples ? true : fail(w, "more samples than the file can hold");
}

struct Span {
    uint64_t at = 0, size = 0;
};

// The top-level atoms must follow one another to the end of the file (only media
// data may be cut short); one movie atom, fragments' headers noted.
bool topLevel(Walk &w, const RiffSource &file, Span *movie, std::vector<Span> *fragments)
{
    int movies = 0;
    uint64_t pos = 0;
    for (int n = 0; file.size - pos >= kAtomHeadBytes; ++n) {
        if (n >= kMaxTopAtoms)
            return fail(w, "too many atoms");
        uint8_t head[kLongAtomHeadBytes];
        if (!riff_readAt(file, pos, head, kAtomHeadBytes))
            return fail(w, "unreadable");
        uint64_t size = riff_get32BE(head), headBytes = kAtomHeadBytes;
        if (size == kLongAtomSize) {
            if (file.size - pos < kLongAtomHeadBytes || !riff_readAt(file, pos + 8, head + 8, 8))
                return fail(w, "short extended size");
            size = riff_get64BE(head + 8), headBytes = kLongAtomHeadBytes;
        } else if (size == kAtomToTheEnd) {
            size = file.size - pos;
        }
        if (size < headBytes)
            return fail(w, "atom smaller than its header");
        const bool whole = size <= file.size - pos;
        if (is(head + 4, "moov")) {
            if (++movies > 1 || !whole)
                return fail(w, "not one movie atom");
            *movie = {pos + headBytes, size - headBytes};
        } else if (is(head + 4, "moof") && whole) {
            fragments->push_back({pos + headBytes, size - headBytes});
        }
        if (!whole)
            return is(head + 4, "mdat") ? movies == 1 || fail(w, "no movie atom") : fail(w, "atom past the end of the file");
        pos += size;
    }
    return movies == 1 ? true : fail(w, "no movie atom");
}

bool readMovie(int fd, MOV_Movie *movie, std::string *why)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const RiffSource file = riff_fdSource(fd, static_cast<uint64_t>(st.st_size));
    Walk w;
    w.fileSize = file.size;
    w.why = why;
    w.movie = movie;
    Span span;
    std::vector<Span> fragments;
    if (!topLevel(w, file, &span, &fragments))
        return false;
    if (span.size > kMaxMovieBytes)
        return fail(w, "movie atom too large");
    std::vector<uint8_t> bytes(static_cast<size_t>(span.size));
    if (!riff_readAt(file, span.at, bytes.data(), bytes.size()))
        return fail(w, "unreadable");
    if (!walkChildren(w, bytes.data(), bytes.size(), 0, [&](const Atom &a) { return movieChild(w, a); }))
        return false;
    if (movie->tracks.empty())
        return fail(w, "no track");
    for (const Span &f : fragments) {
        if (f.size > kMaxFragmentBytes)
            return fail(w, "fragment header too large");
        bytes.resize(static_cast<size_t>(f.size));
        if (!riff_readAt(file, f.at, bytes.data(), bytes.size()))
            return fail(w, "unreadable");
        if (!walkChildren(w, bytes.data(), bytes.size(), 1, [&](const Atom &a) { return fragmentAtom(w, a, 1); }))
            return false;
    }
    return true;
}

} // namespace

bool MOV_readMovie(const char *path, MOV_Movie *movie, std::string *why)
{
    *movie = MOV_Movie();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why != nullptr)
            *why = "cannot open";
        return false;
    }
    const bool read = readMovie(fd, movie, why);
    close(fd);
    return read;
}
