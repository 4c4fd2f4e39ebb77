// Walks every chunk of arbitrary bytes (written to a scratch file) with the RIFF file
// I/O layer: plain descends into each chunk and nested RIFF/LIST, reads, ascends,
// and the WAV converter's search sequence with its seeks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_scratch.h"
#include "platform/mmio.h"

namespace {

const int MAX_DEPTH = 32;
const LONG READ_LIMIT = 1 << 16;

void walk(HMMIO h, const MMCKINFO *parent, int depth)
{
    static std::vector<char> buf(READ_LIMIT);
    MMCKINFO ck{};
    // Each descend moves forward, so the loop ends; the guard is belt and braces.
    for (int n = 0; n < 100000 && mmioDescend(h, &ck, parent, 0) == MMSYSERR_NOERROR; ++n) {
        if (parent && (ck.dwDataOffset < parent->dwDataOffset ||
                       uint64_t(ck.dwDataOffset) + ck.cksize > uint64_t(parent->dwDataOffset) + parent->cksize))
            __builtin_trap(); // a chunk outside its parent was followed
        if (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) {
            if (depth < MAX_DEPTH)
                walk(h, &ck, depth + 1);
        } else {
            LONG want = ck.cksize < DWORD(READ_LIMIT) ? LONG(ck.cksize) : READ_LIMIT;
            LONG got = mmioRead(h, buf.data(), want);
            if (got != want)
                __builtin_trap(); // a chunk's size is what the file holds of it
        }
        if (mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR)
            break;
    }
}

void wavSequence(HMMIO h)
{
    MMCKINFO riffCk{}, fmt{}, data{};
    riffCk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return;
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        char head[64];
        mmioRead(h, head, fmt.cksize < sizeof head ? LONG(fmt.cksize) : LONG(sizeof head));
        mmioAscend(h, &fmt, 0);
    }
    if (mmioSeek(h, LONG(riffCk.dwDataOffset + 4), SEEK_SET) == -1)
        return;
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        char tail[16];
        int64_t back = int64_t(data.cksize) - int64_t(sizeof tail);
        if (back >= 0 && back <= INT32_MAX)
            mmioSeek(h, LONG(back), SEEK_CUR);
        mmioRead(h, tail, sizeof tail);
    }
    mmioSeek(h, -1, SEEK_END);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzzInputFile(data, size);
    if (!path)
        return 0;
    HMMIO h = mmioOpenA(path, nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!h)
        return 0;
    walk(h, nullptr, 0);
    mmioSeek(h, 0, SEEK_SET);
    wavSequence(h);
    mmioClose(h, 0);
    return 0;
}
