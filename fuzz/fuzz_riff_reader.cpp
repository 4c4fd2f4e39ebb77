// The shared RIFF chunk reader over arbitrary bytes: walked directly (every chunk it
// gives lies inside its parent and the bytes, and holds no more than it declares), and
// through its callers on the same bytes: the AVI file reader, the multimedia file I/O
// layer with the WAV converter's search, and the sound archive's member parser.
#include "formats/avi.h"
#include "formats/riff_reader.h"
#include "fuzz_scratch.h"
#include "platform/mmio.h"
#include "platform/sound_out.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const int MAX_DEPTH = 16;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Returns the chunks seen, so that the walk's work stays bounded.
size_t walk(const RiffSource &source, uint64_t begin, uint64_t end, int depth)
{
    size_t seen = 0;
    RiffChunk c;
    for (uint64_t pos = begin; seen < 100000 && riff_readChunk(source, pos, end, c); pos = c.next) {
        ++seen;
        check(c.offset == pos && c.data == pos + 8 && c.data <= end && c.data <= source.size);
        check(c.size <= c.declared && c.data + c.size <= end && c.data + c.size <= source.size);
        check(c.cut == (c.size < c.declared));
        check(c.span >= c.size && c.span <= c.size + 1 && c.data + c.span <= source.size);
        check(c.next > pos);
        if (c.hasType) {
            check(c.size >= 4);
            if (depth < MAX_DEPTH)
                seen += walk(source, riff_childrenBegin(c), riff_childrenEnd(c), depth + 1);
        }
    }
    return seen;
}

void throughMmio(const char *path)
{
    HMMIO h = mmioOpenA(path, nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!h)
        return;
    MMCKINFO riffCk{}, fmt{}, data{};
    riffCk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
        fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if (mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
            std::vector<char> block(fmt.cksize < 4096 ? fmt.cksize : 4096);
            check(mmioRead(h, block.data(), LONG(block.size())) == LONG(block.size()));
            mmioAscend(h, &fmt, 0);
        }
        mmioSeek(h, LONG(riffCk.dwDataOffset + 4), SEEK_SET);
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        if (mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
            // Its size is what the file holds: all of it can be read.
            check(int64_t(data.dwDataOffset) + data.cksize <= mmioSeek(h, 0, SEEK_END));
            mmioSeek(h, LONG(data.dwDataOffset), SEEK_SET);
            std::vector<char> sound(data.cksize < (1u << 16) ? data.cksize : (1u << 16));
            check(mmioRead(h, sound.data(), LONG(sound.size())) == LONG(sound.size()));
        }
    }
    mmioClose(h, 0);
}

void throughAviReader(const char *path)
{
    for (int buildIndex = 0; buildIndex < 2; ++buildIndex) {
        AVF_FILE *f = AVF_openInput(path, buildIndex);
        if (!f)
            continue;
        std::vector<unsigned char> video(4096), audio(4096);
        int length = 0;
        for (int i = 0; i < 64 && AVF_readChunk(f, video.data(), int(video.size()), audio.data(),
                                                int(audio.size()), &length) != 0;
             ++i)
            check(length >= 0);
        AVF_close(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RiffSource memory = riff_memorySource(data, size);
    walk(memory, 0, memory.size, 0);
    walk(memory, 12, memory.size, 0);

    const std::vector<uint8_t> bytes(data, data + size);
    SND_Sound sound;
    if (SND_prepare(bytes, sound))
        check(sound.dataBytes <= size);

    const char *path = fuzzInputFile(data, size);
    if (!path)
        return 0;
    throughMmio(path);
    throughAviReader(path);
    return 0;
}
