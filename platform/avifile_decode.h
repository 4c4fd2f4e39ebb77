// Video frame decoder of the AVI input layer (FFmpeg): what it needs to know of the file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/avifile.h"

struct AviVideoSource {
    std::string path;
    int ordinal;        // among the file's video streams, 0 = first
    int width, height;  // size of the delivered bitmaps
    DWORD scale, rate;  // frame duration = scale / rate seconds
    LONG frames;
    uint64_t hiddenIndex = 0;  // offset of an idx1 header ffmpeg's demuxer is not to see; 0: none
};

// Largest bitmap we agree to deliver.
constexpr int kAviMaxSide = 16384;
constexpr long long kAviMaxPixels = 1LL << 26;

// Codec threads of a decoder on a machine of `cores` cores. Where the compression sets
// the pace two cores stay for the ring's thread and the caller, and at most four,
// beyond which frame threading gains little and holds a frame per thread; the AVI
// converter's compression workers take the cores beyond these, at least two
// (CVT_frameWorkersFor). A stream whose decoding is the bound (many bits per pixel, or
// frames beyond 1080p) gets a thread per core, as ffmpeg gives it, and the workers
// share those cores.
unsigned avi_codec_threads(unsigned cores, bool decodeBound);

// The codec threads a decoder took; 1 for a null handle.
unsigned avi_decoder_threads(PGETFRAME pg);

// Threads of the conversion of each decoded frame into its bitmap: two beyond four
// cores, where that conversion would otherwise hold the compression workers back.
unsigned avi_bitmap_threads(unsigned cores);

// Cores this process may run on (its CPU affinity, as taskset sets it), at least 1.
unsigned avi_usable_cores();

// Keeps each bitmap AVIStreamGetFrame gives valid until `frames` further calls (1, as
// without this call, is until the next call), for a caller that works on several
// frames at once: the decoder gets frames - 1 more bitmaps. false for a null handle or
// when that memory is not there (the handle is then unchanged).
bool avi_keep_frames(PGETFRAME pg, unsigned frames);

// Frames by which the stream's first picture plays after the stream's start, as
// ffmpeg times it: a decoder that reorders frames (B-frames) gives it that many packets
// late, and a player shows it at that packet's time. 0 before the first picture came
// out and for a null handle.
long avi_first_picture_delay(PGETFRAME pg);

// Whether bitmaps of width x height are within the bounds above.
bool avi_size_in_bounds(int width, int height);

// Size of the stream's pictures as they decode, which the codec may take from the
// stream itself (MPEG-4, H.264, MPEG-2) rather than from the header, whose size a
// writer may have rounded up; src's own size is only the codec's starting point. Read
// by the codec's parser where it has one that gives it, else from the first frame.
// false when neither gives it from the first packets.
bool avi_picture_size(const AviVideoSource& src, int& width, int& height);

// Null when the stream cannot be decoded or wanted asks for an unsupported format.
// Once frames are asked in order, the decoder decodes the next few on a thread of its own;
// AVIStreamGetFrameClose ends that thread.
PGETFRAME avi_open_decoder(const AviVideoSource& src, const BITMAPINFOHEADER* wanted);
