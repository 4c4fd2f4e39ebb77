// floor_pipeline INPUT.avi OUTPUT [QUALITY] [CODEC_THREADS]: the floor our AVI converter
// is measured against. The simplest direct program doing the converter's stages with
// the same libraries and the same threading: a decode thread (FFmpeg decode, libswscale
// to a bottom-up BGR24 bitmap) keeps a small ring of bitmaps ahead of the main thread,
// which converts each with CVT_dibToYuv, compresses it with libjpeg from YCbCr rows
// (defaults, forced-baseline quality, one row per call) into a fixed buffer and
// write()s it. No container, no audio, no index: the output is the bare JPEG stream.
// CODEC_THREADS defaults to what the AVI input layer gives the decoder.
#include "engine/colour_convert.h"

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr size_t kRingSlots = 4;
constexpr size_t kJpegBufferSize = 4000000;

struct Ring {
    std::vector<std::vector<unsigned char>> slots;
    std::mutex lock;
    std::condition_variable changed;
    size_t produced = 0, consumed = 0; // frames put in and taken out, in order
    bool done = false;
};

struct Decoder {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    SwsContext *sws = nullptr;
    int swsFormat = AV_PIX_FMT_NONE;
    int stream = -1;
    int width = 0, height = 0;
    size_t stride = 0;
};

bool openDecoder(const char *path, int threads, Decoder &d)
{
    if (avformat_open_input(&d.fmt, path, nullptr, nullptr) < 0 ||
        avformat_find_stream_info(d.fmt, nullptr) < 0)
        return false;
    d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.stream < 0)
        return false;
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
        if (static_cast<int>(i) != d.stream)
            d.fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters *par = d.fmt->streams[d.stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    d.dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!d.dec || avcodec_parameters_to_context(d.dec, par) < 0)
        return false;
    d.dec->thread_count = threads;
    d.dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(d.dec, codec, nullptr) < 0)
        return false;
    d.width = par->width;
    d.height = par->height;
    d.stride = (static_cast<size_t>(d.width) * 3 + 3) & ~static_cast<size_t>(3);
    return d.width > 0 && d.height > 0 && d.width < 65536 && d.height < 65536;
}

// Decode thread: every frame into the next free slot of the ring, bottom row first.
void decodeAll(Decoder &d, Ring &ring)
{
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto put = [&](const AVFrame *f) {
        std::unique_lock<std::mutex> lk(ring.lock);
        ring.changed.wait(lk, [&] { return ring.produced - ring.consumed < ring.slots.size(); });
        std::vector<unsigned char> &slot = ring.slots[ring.produced % ring.slots.size()];
        lk.unlock();
        if (!d.sws || f->format != d.swsFormat) {
            sws_freeContext(d.sws);
            d.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), d.width,
                                   d.height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            d.swsFormat = f->format;
        }
        uint8_t *planes[4] = {slot.data() + d.stride * (d.height - 1), nullptr, nullptr, nullptr};
        int strides[4] = {-static_cast<int>(d.stride), 0, 0, 0};
        sws_scale(d.sws, f->data, f->linesize, 0, f->height, planes, strides);
        lk.lock();
        ++ring.produced;
        ring.changed.notify_all();
    };
    bool eof = false;
    while (!eof) {
        if (av_read_frame(d.fmt, pkt) < 0) {
            avcodec_send_packet(d.dec, nullptr);
            eof = true;
        } else {
            bool mine = pkt->stream_index == d.stream && pkt->size > 0;
            if (mine)
                avcodec_send_packet(d.dec, pkt);
            av_packet_unref(pkt);
            if (!mine)
                continue;
        }
        while (avcodec_receive_frame(d.dec, frame) == 0) {
            put(frame);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    std::lock_guard<std::mutex> lk(ring.lock);
    ring.done = true;
    ring.changed.notify_all();
}

// The JPEG destination: one fixed buffer, the whole image written at its end.
struct Destination {
    jpeg_destination_mgr pub;
    unsigned char *buffer;
    int fd;
    bool failed;
};

void initDest(j_compress_ptr c)
{
    auto *d = reinterpret_cast<Destination *>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kJpegBufferSize;
}

boolean emptyDest(j_compress_ptr c)
{
    std::fprintf(stderr, "frame larger than the buffer\n");
    std::exit(1);
}

void termDest(j_compress_ptr c)
{
    auto *d = reinterpret_cast<Destination *>(c->dest);
    const size_t length = kJpegBufferSize - d->pub.free_in_buffer;
    if (write(d->fd, d->buffer, length) != static_cast<ssize_t>(length))
        d->failed = true;
}

void compress(Destination &dest, int width, int height, int quality, const unsigned char *yuv)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.dest = &dest.pub;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(yuv + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

// As the AVI input layer: two cores left to its ring thread and the encoder, at
// most four codec threads.
unsigned defaultCodecThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 2 ? 1 : std::min(cores - 2, 4u);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: floor_pipeline INPUT OUTPUT [QUALITY] [CODEC_THREADS]\n");
        return 2;
    }
    const int quality = argc > 3 ? std::atoi(argv[3]) : 85;
    const int threads = argc > 4 ? std::atoi(argv[4]) : static_cast<int>(defaultCodecThreads());
    av_log_set_level(AV_LOG_QUIET);
    const auto start = std::chrono::steady_clock::now();

    Decoder d;
    if (!openDecoder(argv[1], threads, d)) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    Ring ring;
    ring.slots.assign(kRingSlots, std::vector<unsigned char>(d.stride * d.height));
    std::vector<unsigned char> yuv(static_cast<size_t>(d.width) * d.height * 3);
    std::vector<unsigned char> jpeg(kJpegBufferSize);
    Destination dest{{nullptr, 0, initDest, emptyDest, termDest}, jpeg.data(), -1, false};
    dest.fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (dest.fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::thread decoder(decodeAll, std::ref(d), std::ref(ring));

    long frames = 0;
    for (;;) {
        std::unique_lock<std::mutex> lk(ring.lock);
        ring.changed.wait(lk, [&] { return ring.produced > ring.consumed || ring.done; });
        if (ring.produced == ring.consumed)
            break;
        const unsigned char *bitmap = ring.slots[ring.consumed % ring.slots.size()].data();
        lk.unlock();
        CVT_dibToYuv(bitmap, yuv.data(), static_cast<uint16_t>(d.width), static_cast<uint16_t>(d.height), 24);
        lk.lock();
        ++ring.consumed;
        ring.changed.notify_all();
        lk.unlock();
        compress(dest, d.width, d.height, quality, yuv.data());
        ++frames;
    }
    decoder.join();
    const bool failed = dest.failed || close(dest.fd) != 0;
    sws_freeContext(d.sws);
    avcodec_free_context(&d.dec);
    avformat_close_input(&d.fmt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %ld seconds %.3f\n", frames, seconds);
    return failed ? 1 : 0;
}
