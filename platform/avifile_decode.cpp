// Frame decoder of the AVI input layer: FFmpeg demuxes and decodes the video stream,
// libswscale writes each wanted frame straight into a bottom-up bitmap buffer.
//
// Callers read frames in order and work on each one for a while (the converter encodes
// it), so once two frames were asked in a row a thread of the decoder decodes the next
// ones into a small ring of bitmaps. Any other request stops that thread, drops what it
// decoded and is served on the caller's thread as before. A caller that works on several
// frames at once keeps them (avi_keep_frames).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/avifile_decode.h"

#include "common/page_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 4;
constexpr size_t kPixelAlign = 64;  // pixels start on this boundary for the SIMD paths
// swscale's vector paths convert whole groups of up to this many pixels per row.
constexpr int kConvertGroup = 32;
// What libavcodec's own frame buffers hold past each plane.
constexpr size_t kPlaneTail = 16 + kPixelAlign;
// Requests this far ahead of the decoder's position are decoded forward, not sought.
constexpr long kForwardWindow = 48;
constexpr long kLearnFrames = 16;
// Packets read to find the size of a stream's pictures before its header's is taken.
constexpr long kSizePackets = 100;
// Bitmaps of the ring: the caller's, the one being decoded and two ready ones. Big
// frames get fewer; with a single one nothing is decoded ahead.
constexpr size_t kRingSlots = 4;
constexpr size_t kRingMinSlots = 1;
constexpr size_t kRingBytes = size_t(192) << 20;
// Codec threads: the ring's thread and the caller keep cores of their own.
constexpr unsigned kReservedCores = 2;
constexpr unsigned kMaxCodecThreads = 4;
// libavcodec's own limit on the threads it starts by itself.
constexpr unsigned kMaxBoundThreads = 16;
// Decoding is the bound from these on: a codec's work grows with the bits it reads,
// the compression's only with the pixels (a 75 Mbit/s 1080p25 stream carries 1.45 bits
// per pixel, everyday ones 0.05 to 0.4), and frames beyond 1080p.
constexpr double kBoundBitsPerPixel = 0.5;
constexpr double kBoundPixels = 1920.0 * 1088.0;

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ParserClose {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Bit count of the default bitmap for a decoded pixel format.
int defaultBits(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_RGB555LE:
        case AV_PIX_FMT_RGB555BE:
        case AV_PIX_FMT_BGR555LE:
        case AV_PIX_FMT_BGR555BE:
            return 16;
        case AV_PIX_FMT_PAL8:
            return 8;
        default:
            break;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (d && (d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
        av_get_bits_per_pixel(d) == 32)
        return 32;
    return 24;
}

AVPixelFormat bitmapFormat(int bits) {
    switch (bits) {
        case 8: return AV_PIX_FMT_PAL8;
        case 16: return AV_PIX_FMT_RGB555LE;
        case 32: return AV_PIX_FMT_BGRA;
        default: return AV_PIX_FMT_BGR24;
    }
}

// A converter of srcW x srcH frames in `in` into dstW x dstH ones in `out`, point
// sampled; null when swscale refuses.
SwsContext* newConverter(int srcW, int srcH, AVPixelFormat in, int dstW, int dstH, AVPixelFormat out, int threads) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    if (av_opt_set_int(c, "srcw", srcW, 0) < 0 || av_opt_set_int(c, "srch", srcH, 0) < 0 ||
        av_opt_set_int(c, "src_format", in, 0) < 0 || av_opt_set_int(c, "dstw", dstW, 0) < 0 ||
        av_opt_set_int(c, "dsth", dstH, 0) < 0 || av_opt_set_int(c, "dst_format", out, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", SWS_POINT, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
        sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

// How many times fewer rows than the picture plane i of a frame has, as a shift.
int planeRowShift(const AVPixFmtDescriptor* d, int plane) {
    if (d->flags & AV_PIX_FMT_FLAG_RGB) return 0;
    for (int c = 1; c < 3 && c < d->nb_components; c++)
        if (d->comp[c].plane == plane) return d->log2_chroma_h;
    return 0;
}

// The rows of a frame of `height` down to its last whole chroma row. swscale spreads
// the chroma rows over the rows in proportion: at a height that is no multiple of the
// chroma's (271 rows of 4:2:0 have 136 chroma rows), the rows drift off their chroma
// row, a whole row by the bottom, and each colour edge moves off its luma edge. Over
// whole chroma rows the proportion is exact; the rows below take a converter of their
// own, over the last chroma row alone.
int wholeChromaRows(AVPixelFormat in, int height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(in);
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return height;
    const int whole = height >> d->log2_chroma_h << d->log2_chroma_h;
    return whole > 0 ? whole : height;
}


// One delivered bitmap: header, colour table, pixels.
struct Bitmap {
    std::unique_ptr<uint8_t, PageFreer> store;
    BITMAPINFOHEADER* header = nullptr;
    uint8_t* pixels = nullptr;
};

// Buffers of the decoded frames: one pool for all of the decoder's threads, in memory
// whose pages are in place (libavcodec's own pools zero every new buffer page by page,
// on the decoding threads; at 2160p with a thread per core that was most of the time
// to the first frame). Fresh buffers are zeroed as libavcodec's are.
struct DecodedFramePool {
    std::mutex lock;
    AVBufferPool* pool = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    int linesize[4] = {};
    size_t offset[4] = {};

    ~DecodedFramePool() { av_buffer_pool_uninit(&pool); }
    bool fit(AVCodecContext* c, const AVFrame* f);
    static int get(AVCodecContext* c, AVFrame* f, int flags);
};

// The file as ffmpeg's demuxer reads it, where an index that would mislead it is
// hidden under the id "JUNK": it then finds the chunks in file order, as in a file
// without one.
class MaskedFile {
public:
    ~MaskedFile() {
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
        if (fd_ >= 0) close(fd_);
    }
    // The context ffmpeg reads through; null when the file cannot be opened.
    AVIOContext* open(const std::string& path, uint64_t hideAt) {
        hideAt_ = hideAt;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) return nullptr;
        size_ = (int64_t)st.st_size;
        constexpr int kBuffer = 64 * 1024;
        uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        if (!buffer) return nullptr;
        io_ = avio_alloc_context(buffer, kBuffer, 0, this, read, nullptr, seek);
        if (!io_) av_free(buffer);
        return io_;
    }

private:
    static int read(void* opaque, uint8_t* buf, int n) {
        MaskedFile* f = static_cast<MaskedFile*>(opaque);
        ssize_t r;
        do r = pread(f->fd_, buf, (size_t)n, (off_t)f->pos_);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return r == 0 ? AVERROR_EOF : AVERROR(EIO);
        static const char kJunk[4] = {'J', 'U', 'N', 'K'};
        for (int i = 0; i < 4; i++) {
            const int64_t at = (int64_t)f->hideAt_ + i - f->pos_;
            if (at >= 0 && at < r) buf[at] = (uint8_t)kJunk[i];
        }
        f->pos_ += r;
        return (int)r;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        MaskedFile* f = static_cast<MaskedFile*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return f->size_;
            case SEEK_SET: break;
            case SEEK_CUR: offset += f->pos_; break;
            case SEEK_END: offset += f->size_; break;
            default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        return f->pos_ = offset;
    }
    int fd_ = -1;
    int64_t size_ = 0, pos_ = 0;
    uint64_t hideAt_ = 0;
    AVIOContext* io_ = nullptr;
};

// Demuxer, codec and conversion state. Used by one thread at a time: the ring's thread
// while it runs, otherwise the caller.
struct FrameSource {
    AviVideoSource src;
    DecodedFramePool decoded;  // outlives the codec, which calls into it
    std::unique_ptr<MaskedFile> masked;  // outlives the demuxer reading through it
    std::unique_ptr<AVFormatContext, FormatCloser> fmt;
    std::unique_ptr<AVCodecContext, CodecCloser> dec;
    std::unique_ptr<AVPacket, PacketFree> pkt;
    std::unique_ptr<AVFrame, FrameFree> held;     // latest decoded frame not past the request
    std::unique_ptr<AVFrame, FrameFree> pending;  // decoded frame past the request
    std::unique_ptr<AVFrame, FrameFree> scratch;
    std::unique_ptr<SwsContext, SwsFree> sws;
    // Rows laid out as FFmpeg lays out its own frames, for bitmaps whose rows are not
    // (convert); null while the conversion writes into the bitmaps themselves.
    std::unique_ptr<AVFrame, FrameFree> padded;
    // The rows below the last whole chroma row of a frame whose height is no multiple
    // of its chroma's (convertInto); null for the others.
    std::unique_ptr<SwsContext, SwsFree> tailSws;
    AVPixelFormat swsIn = AV_PIX_FMT_NONE;
    int swsWidth = 0, swsHeight = 0;
    int swsRows = 0;  // rows sws converts when tailSws converts the rest
    AVStream* st = nullptr;
    // Timestamp of the first chunk: a stream header's start puts it past 0, and the
    // chunks still count frames from 0.
    int64_t origin = 0;
    unsigned codecThreads = 1;  // fixed when opened
    int wantedBits = 0;  // 0 = follow the first decoded frame
    int bits = 0;        // of every bitmap, fixed by the first conversion
    size_t stride = 0;

    // Bitmap last converted, and its frame. Repeats copy it rather than keep the decoded
    // frame, whose buffers (a whole packet for raw video) would otherwise stay alive
    // beside the ring. Only this source writes bitmaps, so it holds that frame until the
    // next conversion.
    const Bitmap* shown = nullptr;
    long shownIndex = -1;
    long lastIndex = -1;     // frame last taken out of the decoder
    long heldIndex = -1, pendingIndex = -1;
    // Frame slots of the packets in the decoder, smallest first.
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> slots;
    int64_t lastSlot = -1;
    // Streams that reorder frames (B-frames) may start a group with frames that need the
    // previous group, which a decoder started at that group drops: frame numbers are then
    // only sure when counted from the start. Whether the stream reorders is learnt from
    // its first frames.
    bool reorders = false, learned = false, fromStart = true;
    bool sentEof = false, drained = false;
    long packetsLeft = -1;  // packets receive may still read; -1 = no limit
    // The decoder's reorder delay in frames when the stream's first picture came out,
    // -1 until then. Read by the caller while the ring's thread decodes.
    std::atomic<int> firstDelay{-1};

    // Codec threads 0: as many as the stream's decoding needs.
    bool open(unsigned threads = 0);
    bool decodeBound(const AVCodec* codec) const;
    // Frame n into dst; false when it cannot be decoded.
    bool frame(long n, Bitmap& dst, bool restarted = false);
    // Size of the first frame that decodes from the first `packets` packets.
    bool firstFrameSize(long packets, int& width, int& height);
    // Size the codec's parser reads in the first `packets` packets, without decoding.
    bool parsedSize(long packets, int& width, int& height);

private:
    int64_t packetIndex(const AVPacket* p) const;
    long nextIndex(const AVFrame* f);
    int receive(AVFrame* f);
    bool seek(long n);
    bool decodeUpTo(long n);
    size_t leadBytes() const;
    size_t pixelBytes() const;
    bool allocate(Bitmap& b);
    bool convert(const AVFrame* f, Bitmap& dst);
    bool convertRows(const AVFrame* f, Bitmap& dst);
    bool convertInto(const AVFrame* f, uint8_t* top, ptrdiff_t pitch);
    bool repeatShown(Bitmap& dst);
    bool convertShown(AVFrame* f, long idx, Bitmap& dst);
};

struct RingSlot {
    Bitmap bitmap;
    long index = -1;
    bool ok = false;
};

}  // namespace

struct AVIFrameDecoder {
    FrameSource source;
    std::deque<RingSlot> ring;  // a deque: slots added later leave the bitmaps in place

    std::mutex lock;  // guards everything below; the ring's bitmaps belong to whoever took them
    std::condition_variable wakeProducer, frameReady;
    std::thread producer;
    std::vector<size_t> spare;  // free slots
    std::vector<size_t> ready;  // decoded slots, frames next - ready.size() .. next - 1
    size_t given = SIZE_MAX;    // slot last handed to the caller, out of the producer's reach
    std::deque<size_t> kept;    // slots handed out before it that the caller still reads
    size_t keep = 0;            // how many of those it may read
    long next = 0;              // frame the producer decodes next
    long lastAsked = -1;        // so that a first request of frame 0 counts as reading in order
    bool running = false;       // the producer may decode
    bool busy = false;          // the producer is inside source
    bool stopping = false;

    ~AVIFrameDecoder();
    bool open(size_t slots);
    void* frame(long n);
    bool keepFrames(unsigned frames);

private:
    void produce();
    void startProducer(long from);
    void stopProducer(std::unique_lock<std::mutex>& lk);
    void* give(size_t slot);
    void takeBack();
};

bool FrameSource::open(unsigned threads) {
    const AVInputFormat* avi = av_find_input_format("avi");
    AVFormatContext* raw = nullptr;
    if (!avi) return false;
    if (src.hiddenIndex) {
        masked.reset(new (std::nothrow) MaskedFile);
        AVIOContext* io = masked ? masked->open(src.path, src.hiddenIndex) : nullptr;
        if (!io || !(raw = avformat_alloc_context())) return false;
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (avformat_open_input(&raw, src.path.c_str(), avi, nullptr) < 0) return false;
    fmt.reset(raw);
    int seen = 0;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        AVStream* s = fmt->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || seen++ != src.ordinal)
            s->discard = AVDISCARD_ALL;
        else
            st = s;
    }
    if (!st) return false;
    origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (avformat_index_get_entries_count(st) > 0) origin = avformat_index_get_entry(st, 0)->timestamp;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    dec.reset(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return false;
    dec->thread_count = (int)(threads ? threads : avi_codec_threads(avi_usable_cores(), decodeBound(codec)));
    // The pictures' own size decides the bitmaps' (see avi_picture_size), so it is
    // bounded where the codec learns it, before it takes memory for a frame.
    dec->max_pixels = kAviMaxPixels;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    dec->pkt_timebase = st->time_base;
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        dec->opaque = &decoded;
        dec->get_buffer2 = DecodedFramePool::get;
#if FF_API_THREAD_SAFE_CALLBACKS
        // Before libavcodec 60 an unflagged callback is run on the caller's thread, one
        // frame thread at a time (the pool takes its own lock).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        dec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
    codecThreads = dec->thread_count > 0 ? (unsigned)dec->thread_count : 1;
    pkt.reset(av_packet_alloc());
    held.reset(av_frame_alloc());
    pending.reset(av_frame_alloc());
    scratch.reset(av_frame_alloc());
    return pkt && held && pending && scratch;
}

static AVBufferRef* pageBuffer(void*, size_t bytes) {
    void* p = PageAlloc(bytes);
    if (!p) return nullptr;
    AVBufferRef* b = av_buffer_create(static_cast<uint8_t*>(p), bytes, [](void*, uint8_t* d) { PageFree(d); },
                                      nullptr, 0);
    if (!b) PageFree(p);
    return b;
}

// Lays the planes out as libavcodec's own buffers are: the codec's aligned width and
// height, each row a multiple of the codec's alignment, room past each plane for its
// widest vector writes.
bool DecodedFramePool::fit(AVCodecContext* c, const AVFrame* f) {
    const AVPixelFormat fmt = (AVPixelFormat)f->format;
    if (pool && fmt == format && f->width == width && f->height == height) return true;
    int w = f->width, h = f->height, align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(c, &w, &h, align);
    int lines[4] = {};
    for (;;) {
        if (w <= 0 || w > INT_MAX / 8 || av_image_fill_linesizes(lines, fmt, w) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; i++)
            aligned = aligned && lines[i] % std::max(align[i], (int)kPixelAlign) == 0;
        if (aligned) break;
        w += w & ~(w - 1);
    }
    ptrdiff_t strides[4] = {lines[0], lines[1], lines[2], lines[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, fmt, h, strides) < 0) return false;
    size_t total = 0, at[4] = {};
    for (int i = 0; i < 4; i++) {
        at[i] = total;
        if (sizes[i] > SIZE_MAX / 4 - total) return false;
        if (sizes[i]) total += (sizes[i] + kPlaneTail + kPixelAlign - 1) / kPixelAlign * kPixelAlign;
    }
    av_buffer_pool_uninit(&pool);  // frames still out keep the old one alive
    pool = av_buffer_pool_init2(total, nullptr, pageBuffer, nullptr);
    if (!pool) return false;
    format = fmt;
    width = f->width;
    height = f->height;
    for (int i = 0; i < 4; i++) {
        linesize[i] = lines[i];
        offset[i] = at[i];
    }
    return true;
}

int DecodedFramePool::get(AVCodecContext* c, AVFrame* f, int flags) {
    auto* self = static_cast<DecodedFramePool*>(c->opaque);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    // Palettes and hardware frames take libavcodec's own buffers.
    if (!self || c->codec_type != AVMEDIA_TYPE_VIDEO || !d || f->width <= 0 || f->height <= 0 ||
        (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
        return avcodec_default_get_buffer2(c, f, flags);
    std::lock_guard<std::mutex> g(self->lock);
    if (!self->fit(c, f)) return avcodec_default_get_buffer2(c, f, flags);
    f->buf[0] = av_buffer_pool_get(self->pool);
    if (!f->buf[0]) return AVERROR(ENOMEM);
    for (int i = 0; i < 4; i++) {
        f->data[i] = self->linesize[i] ? f->buf[0]->data + self->offset[i] : nullptr;
        f->linesize[i] = self->linesize[i];
    }
    f->extended_data = f->data;
    return 0;
}

// Only codecs that decode frames on threads of their own gain from more of them. The
// bits come from the demuxer's index: what the file stores per frame.
bool FrameSource::decodeBound(const AVCodec* codec) const {
    if (!(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)) return false;
    const double pixels = (double)src.width * src.height;
    if (pixels > kBoundPixels) return true;
    const int entries = avformat_index_get_entries_count(st);
    double bytes = 0;
    for (int i = 0; i < entries; i++) bytes += (double)avformat_index_get_entry(st, i)->size;
    return entries > 0 && bytes * 8 >= kBoundBitsPerPixel * pixels * entries;
}

// Frame number of a packet from its timestamp, -1 when it has none.
int64_t FrameSource::packetIndex(const AVPacket* p) const {
    if (p->dts == AV_NOPTS_VALUE || !src.scale || !src.rate || src.rate > INT_MAX || src.scale > INT_MAX) return -1;
    AVRational unit = {(int)src.scale, (int)src.rate};
    return av_rescale_q_rnd(p->dts - origin, st->time_base, unit, AV_ROUND_NEAR_INF);
}

// AVI keeps no presentation times: every chunk is one frame slot, and the decoder returns
// the frames of the packets it was given in display order, so each decoded frame takes
// the smallest slot among the packets sent and not yet returned. Slots of empty chunks
// (dropped frames) are never sent and show as gaps.
long FrameSource::nextIndex(const AVFrame* f) {
    long idx = lastIndex + 1;
    if (!slots.empty()) {
        if (slots.top() > lastIndex && slots.top() <= LONG_MAX / 2) idx = (long)slots.top();
        slots.pop();
    }
    // A frame shown in another slot than its own packet's: the stream reorders frames.
    if (dec->has_b_frames > 0 || (f->pts != AV_NOPTS_VALUE && f->pts - origin != idx)) reorders = true;
    if (fromStart && lastIndex < 0 && firstDelay < 0) firstDelay = std::max(dec->has_b_frames, 0);
    if (fromStart && idx >= kLearnFrames) learned = true;
    lastIndex = idx;
    return idx;
}

// Next decoded frame into f: 0, or AVERROR_EOF when the stream is done.
int FrameSource::receive(AVFrame* f) {
    for (;;) {
        int r = avcodec_receive_frame(dec.get(), f);
        if (r == 0) return 0;
        if (drained) return AVERROR_EOF;
        if (sentEof && (r == AVERROR_EOF || r == AVERROR(EAGAIN))) {
            drained = true;  // the decoder gave its last frame
            if (fromStart) learned = true;
            return AVERROR_EOF;
        }
        if (r != AVERROR(EAGAIN)) return AVERROR_EOF;
        if (packetsLeft == 0) return AVERROR_EOF;
        if (packetsLeft > 0) packetsLeft--;
        r = av_read_frame(fmt.get(), pkt.get());
        if (r < 0) {
            avcodec_send_packet(dec.get(), nullptr);
            sentEof = true;
            continue;
        }
        // An empty chunk is a dropped frame; sending it would end the stream.
        if (pkt->stream_index == st->index && pkt->size > 0) {
            int64_t slot = packetIndex(pkt.get());
            if (slot < 0) slot = lastSlot + 1;
            pkt->pts = slot;  // comes back on the frame decoded from this packet
            if (avcodec_send_packet(dec.get(), pkt.get()) == 0) {
                slots.push(slot);
                lastSlot = slot;
            }
        }
        av_packet_unref(pkt.get());
    }
}

bool FrameSource::seek(long n) {
    fromStart = n == 0;
    int64_t ts = 0;
    if (src.scale && src.rate && src.rate <= INT_MAX && src.scale <= INT_MAX)
        ts = av_rescale_q(n, AVRational{(int)src.scale, (int)src.rate}, st->time_base);
    ts += origin;
    if (n == 0 || av_seek_frame(fmt.get(), st->index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        if (av_seek_frame(fmt.get(), st->index, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 &&
            avformat_seek_file(fmt.get(), -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
    }
    avcodec_flush_buffers(dec.get());
    av_frame_unref(held.get());
    av_frame_unref(pending.get());
    shown = nullptr;
    heldIndex = pendingIndex = -1;
    lastIndex = shownIndex = -1;
    slots = decltype(slots)();
    lastSlot = -1;
    sentEof = drained = false;
    return true;
}

// Header and colour table, which end right before the pixels.
size_t FrameSource::leadBytes() const { return sizeof(BITMAPINFOHEADER) + (bits == 8 ? kPaletteBytes : 0); }

size_t FrameSource::pixelBytes() const { return stride * (size_t)src.height; }

bool FrameSource::allocate(Bitmap& b) {
    size_t lead = leadBytes();
    size_t offset = (lead + kPixelAlign - 1) / kPixelAlign * kPixelAlign;
    b.store.reset(static_cast<uint8_t*>(PageAlloc(offset + pixelBytes() + kPixelAlign)));
    if (!b.store) return false;
    b.pixels = b.store.get() + offset;
    b.header = reinterpret_cast<BITMAPINFOHEADER*>(b.pixels - lead);
    BITMAPINFOHEADER* h = b.header;
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = src.width;
    h->biHeight = src.height;
    h->biPlanes = 1;
    h->biBitCount = (WORD)bits;
    h->biCompression = BI_RGB;
    h->biSizeImage = (DWORD)pixelBytes();
    h->biClrUsed = bits == 8 ? kPaletteEntries : 0;
    return true;
}

// Converts f into dst; the first conversion fixes the bit count of every bitmap.
bool FrameSource::convert(const AVFrame* f, Bitmap& dst) {
    AVPixelFormat in = (AVPixelFormat)f->format;
    if (f->width <= 0 || f->height <= 0 || in == AV_PIX_FMT_NONE) return false;
    if (!bits) {
        bits = wantedBits ? wantedBits : defaultBits(in);
        stride = ((size_t)src.width * (size_t)bits + 31) / 32 * 4;
    }
    if (!dst.store && !allocate(dst)) return false;
    uint8_t* bottomRow = dst.pixels + stride * (size_t)(src.height - 1);
    if (bits == 8) {
        if (in != AV_PIX_FMT_PAL8 || f->width != src.width || f->height != src.height) return false;
        for (int y = 0; y < src.height; y++)
            memcpy(bottomRow - stride * (size_t)y, f->data[0] + (ptrdiff_t)y * f->linesize[0], (size_t)src.width);
        // FFmpeg palette entries are native 0xAARRGGBB: on little-endian B, G, R, A.
        uint8_t* table = reinterpret_cast<uint8_t*>(dst.header + 1);
        memcpy(table, f->data[1], kPaletteBytes);
        for (int i = 0; i < kPaletteEntries; i++) table[i * 4 + 3] = 0;
        return true;
    }
    if (!sws || in != swsIn || f->width != swsWidth || f->height != swsHeight) {
        // Same size is a pure format conversion; point sampling keeps the general path
        // as cheap as the unscaled one, which also takes chroma as it stands. From 720p
        // up this conversion is the serial step in front of the compression workers,
        // so it gets slice threads of its own (the same bytes as one thread).
        swsIn = AV_PIX_FMT_NONE;
        tailSws.reset();
        const int rows = f->width == src.width && f->height == src.height ? wholeChromaRows(in, f->height) : f->height;
        const int threads = (int)avi_bitmap_threads(avi_usable_cores());
        sws.reset(newConverter(f->width, rows, in, src.width, rows == f->height ? src.height : rows,
                               bitmapFormat(bits), threads));
        if (!sws) return false;
        if (rows < f->height) {
            tailSws.reset(newConverter(f->width, f->height - rows, in, src.width, f->height - rows,
                                       bitmapFormat(bits), 1));
            if (!tailSws) return false;
        }
        swsIn = in;
        swsWidth = f->width;
        swsHeight = f->height;
        swsRows = rows;
    }
    return convertRows(f, dst);
}

// swscale's vector converters write each row in whole groups of pixels: they either
// leave out a last group that does not fit the row's stride (the columns past the last
// multiple of 8 stay as they were) or write it beyond the row's end, where in a
// bottom-up bitmap the row above it lies. FFmpeg's own frames have room for that
// (rows padded, written top to bottom); a bitmap row has it only when its width is a
// whole number of groups. Other widths are converted into a frame of FFmpeg's own
// layout, and its rows copied.
bool FrameSource::convertRows(const AVFrame* f, Bitmap& dst) {
    const AVPixelFormat format = bitmapFormat(bits);
    uint8_t* bottomRow = dst.pixels + stride * (size_t)(src.height - 1);
    if (src.width % kConvertGroup == 0) return convertInto(f, bottomRow, -(ptrdiff_t)stride);
    if (!padded) {
        padded.reset(av_frame_alloc());
        if (!padded) return false;
        padded->width = src.width;
        padded->height = src.height;
        padded->format = format;
        if (av_frame_get_buffer(padded.get(), 0) < 0) {
            padded.reset();
            return false;
        }
    }
    if (!convertInto(f, padded->data[0], padded->linesize[0])) return false;
    const size_t rowBytes = (size_t)src.width * (size_t)(bits / 8);
    for (int y = 0; y < src.height; y++)
        memcpy(bottomRow - stride * (size_t)y, padded->data[0] + (ptrdiff_t)y * padded->linesize[0], rowBytes);
    return true;
}

// Converts f into the packed rows from top on, pitch bytes apart (negative: bottom-up):
// the whole chroma rows through sws (threaded), the rows below them through tailSws.
bool FrameSource::convertInto(const AVFrame* f, uint8_t* top, ptrdiff_t pitch) {
    const int rows = tailSws ? swsRows : src.height;
    AVFrame out{};
    out.width = src.width;
    out.height = rows;
    out.format = bitmapFormat(bits);
    out.data[0] = top;
    out.linesize[0] = (int)pitch;
    out.extended_data = out.data;
    // A reference that frees nothing (swscale's threaded entry point takes frames only
    // and only holds it; its size is not read).
    out.buf[0] = av_buffer_create(top, 1, [](void*, uint8_t*) {}, nullptr, 0);
    if (!out.buf[0]) return false;
    int rc;
    if (!tailSws) {
        rc = sws_scale_frame(sws.get(), &out, f);
    } else {
        AVFrame body{};
        rc = av_frame_ref(&body, f);
        if (rc >= 0) {
            body.height = rows;
            rc = sws_scale_frame(sws.get(), &out, &body);
            av_frame_unref(&body);
        }
    }
    av_buffer_unref(&out.buf[0]);
    if (rc < 0 || !tailSws) return rc >= 0;
    const uint8_t* planes[4] = {};
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    for (int i = 0; i < 4 && f->data[i]; i++)
        planes[i] = f->data[i] + (ptrdiff_t)(rows >> planeRowShift(d, i)) * f->linesize[i];
    uint8_t* tail = top + pitch * rows;
    const int tailPitch = (int)pitch;
    return sws_scale(tailSws.get(), planes, f->linesize, 0, f->height - rows, &tail, &tailPitch) == f->height - rows;
}

// The shown frame again, into dst.
bool FrameSource::repeatShown(Bitmap& dst) {
    if (shownIndex < 0 || !shown) return false;
    if (&dst == shown) return true;
    if (!dst.store && !allocate(dst)) return false;
    memcpy(dst.header, shown->header, leadBytes());
    memcpy(dst.pixels, shown->pixels, pixelBytes());
    return true;
}

// Converts frame idx into dst and lets go of the decoded frame.
bool FrameSource::convertShown(AVFrame* f, long idx, Bitmap& dst) {
    shown = nullptr;
    shownIndex = -1;
    bool ok = convert(f, dst);
    av_frame_unref(f);
    if (!ok) return false;
    shown = &dst;
    shownIndex = idx;
    return true;
}

// Decodes forward until frame n; leaves in held the last frame not past n (heldIndex,
// -1 when none) and in pending the first frame past it. False when the stream ended first.
bool FrameSource::decodeUpTo(long n) {
    heldIndex = -1;
    for (;;) {
        long idx;
        if (pendingIndex >= 0) {
            av_frame_move_ref(scratch.get(), pending.get());
            idx = pendingIndex;
            pendingIndex = -1;
        } else {
            if (receive(scratch.get()) != 0) return false;
            idx = nextIndex(scratch.get());
        }
        if (idx > n) {
            av_frame_move_ref(pending.get(), scratch.get());
            pendingIndex = idx;
            return true;
        }
        av_frame_unref(held.get());
        av_frame_move_ref(held.get(), scratch.get());
        heldIndex = idx;
        if (idx == n) return true;
    }
}

bool FrameSource::frame(long n, Bitmap& dst, bool restarted) {
    if (n < 0 || n >= src.frames) return false;
    if (n == shownIndex) return repeatShown(dst);
    // Slots past the decoder's last frame (empty chunks at the end) repeat it: a seek
    // back would decode the whole stream again for each of them.
    if (drained && pendingIndex < 0 && n > lastIndex && shownIndex == lastIndex) return repeatShown(dst);
    bool forward;
    if (pendingIndex >= 0)
        forward = (n >= pendingIndex && n - pendingIndex <= kForwardWindow) ||
                  (shownIndex >= 0 && shownIndex < n && n < pendingIndex);
    else
        forward = n > lastIndex && n - lastIndex <= kForwardWindow;
    // Frames between the shown one and the next decoded one are dropped frames: they
    // repeat the shown one.
    if (restarted) forward = true;
    if (forward && pendingIndex > n) return repeatShown(dst);
    if (!forward) {
        bool exact = learned && !reorders;
        if (!seek(exact ? n : 0)) return false;
        forward = !exact;
    }
    // Frames between the last one taken out and the next one are dropped frames too.
    bool showsLast = shownIndex >= 0 && shownIndex == lastIndex && pendingIndex < 0;
    bool more = decodeUpTo(n);
    long idx = heldIndex;
    if (idx < 0 && more && showsLast) return repeatShown(dst);
    // The last frame not past n: n itself, a dropped frame after it, or a slot past the
    // stream's last frame.
    if (idx >= 0) {
        heldIndex = -1;
        return convertShown(held.get(), idx, dst);
    }
    // Nothing at or before n after a seek: the seek landed too late; start over once.
    if (!forward && more && !restarted && n > 0) {
        if (!seek(0)) return false;
        return frame(n, dst, true);
    }
    return false;
}

bool FrameSource::firstFrameSize(long packets, int& width, int& height) {
    packetsLeft = packets;
    const bool got = receive(scratch.get()) == 0;
    packetsLeft = -1;
    if (!got) return false;
    width = scratch->width;
    height = scratch->height;
    av_frame_unref(scratch.get());
    return true;
}

bool FrameSource::parsedSize(long packets, int& width, int& height) {
    std::unique_ptr<AVCodecParserContext, ParserClose> parser(av_parser_init(st->codecpar->codec_id));
    if (!parser) return false;
    AVCodecParserContext* p = parser.get();
    bool more = true;
    for (long n = 0; n < packets && more; n++) {
        // At the end an empty read flushes what the parser holds.
        more = av_read_frame(fmt.get(), pkt.get()) >= 0;
        const uint8_t* data = more ? pkt->data : nullptr;
        int left = more ? pkt->size : 0;
        do {
            uint8_t* out = nullptr;
            int outBytes = 0;
            const int used =
                av_parser_parse2(p, dec.get(), &out, &outBytes, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (p->width > 0 && p->height > 0) {
                width = p->width;
                height = p->height;
                av_packet_unref(pkt.get());
                return true;
            }
            if (used <= 0) break;
            data += used;
            left -= used;
        } while (left > 0);
        av_packet_unref(pkt.get());
    }
    return false;
}

bool AVIFrameDecoder::open(size_t slots) {
    if (!source.open()) return false;
    try {
        ring.resize(slots);
        spare.reserve(slots);
        ready.reserve(slots);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = slots; i-- > 0;) spare.push_back(i);
    return true;
}

AVIFrameDecoder::~AVIFrameDecoder() {
    {
        std::lock_guard<std::mutex> lk(lock);
        stopping = true;
    }
    wakeProducer.notify_one();
    if (producer.joinable()) producer.join();
}

void AVIFrameDecoder::produce() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
        wakeProducer.wait(lk, [&] { return stopping || (running && next < source.src.frames && !spare.empty()); });
        if (stopping) return;
        size_t slot = spare.back();
        spare.pop_back();
        long n = next;
        RingSlot& into = ring[slot];
        busy = true;
        lk.unlock();
        bool ok = source.frame(n, into.bitmap);
        lk.lock();
        busy = false;
        into.index = n;
        into.ok = ok;
        ready.push_back(slot);
        next = n + 1;
        frameReady.notify_one();
    }
}

// Called with the lock held.
void AVIFrameDecoder::startProducer(long from) {
    if (ring.size() - keep < 2) return;  // the caller's bitmaps would leave the thread no room
    next = from;
    running = true;
    if (!producer.joinable()) {
        try {
            producer = std::thread(&AVIFrameDecoder::produce, this);
            pthread_setname_np(producer.native_handle(), "avi-ahead");  // for tests and debuggers
        } catch (const std::system_error&) {
            running = false;  // no thread: every frame is decoded on request
            return;
        }
    }
    wakeProducer.notify_one();
}

// Waits until the producer is out of source and takes back what it decoded.
void AVIFrameDecoder::stopProducer(std::unique_lock<std::mutex>& lk) {
    running = false;
    frameReady.wait(lk, [&] { return !busy; });
    spare.insert(spare.end(), ready.begin(), ready.end());
    ready.clear();
}

// The bitmap handed out last is kept for the caller; the oldest kept one beyond what it
// reads is free again. Called with the lock held.
void AVIFrameDecoder::takeBack() {
    if (given == SIZE_MAX) return;
    kept.push_back(given);
    given = SIZE_MAX;
    while (kept.size() > keep) {
        spare.push_back(kept.front());
        kept.pop_front();
    }
}

// The ring grows while the producer runs: what it decoded ahead stays (dropping it
// would send the source back to a seek, and a stream that reorders frames back to its
// start). The deque keeps the bitmaps in place; the producer indexes it under the lock.
bool AVIFrameDecoder::keepFrames(unsigned frames) {
    std::lock_guard<std::mutex> lk(lock);
    const size_t more = frames > 1 ? frames - 1 : 0;
    if (more <= keep) return true;
    try {
        spare.reserve(ring.size() + more - keep);
        ready.reserve(ring.size() + more - keep);
        for (size_t i = keep; i < more; i++) {
            ring.emplace_back();
            spare.push_back(ring.size() - 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    keep = more;
    wakeProducer.notify_one();
    return true;
}

void* AVIFrameDecoder::give(size_t slot) {
    given = slot;
    return ring[slot].ok ? ring[slot].bitmap.header : nullptr;
}

void* AVIFrameDecoder::frame(long n) {
    if (n < 0 || n >= source.src.frames) return nullptr;
    std::unique_lock<std::mutex> lk(lock);
    if (given != SIZE_MAX && ring[given].index == n && ring[given].ok) return ring[given].bitmap.header;
    bool sequential = n == lastAsked + 1;
    lastAsked = n;
    takeBack();
    long firstReady = next - (long)ready.size();
    if (running && n >= firstReady && n <= next) {
        // Skipped frames give their slots back.
        size_t drop = (size_t)(n - firstReady);
        drop = std::min(drop, ready.size());
        spare.insert(spare.end(), ready.begin(), ready.begin() + (ptrdiff_t)drop);
        ready.erase(ready.begin(), ready.begin() + (ptrdiff_t)drop);
        wakeProducer.notify_one();
        frameReady.wait(lk, [&] { return !ready.empty(); });
        size_t slot = ready.front();
        ready.erase(ready.begin());
        wakeProducer.notify_one();
        return give(slot);
    }
    stopProducer(lk);
    size_t slot = spare.back();
    spare.pop_back();
    RingSlot& into = ring[slot];
    lk.unlock();
    bool ok = source.frame(n, into.bitmap);
    lk.lock();
    into.index = n;
    into.ok = ok;
    if (sequential) startProducer(n + 1);
    return give(slot);
}

unsigned avi_usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return (unsigned)CPU_COUNT(&set);
    unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
}

unsigned avi_bitmap_threads(unsigned cores) { return cores > 4 ? 2 : 1; }

unsigned avi_codec_threads(unsigned cores, bool decodeBound) {
    if (cores <= kReservedCores) return 1;
    if (decodeBound) return std::min(cores, kMaxBoundThreads);
    return std::min(cores - kReservedCores, kMaxCodecThreads);
}

unsigned avi_decoder_threads(PGETFRAME pg) {
    return pg ? pg->source.codecThreads : 1;
}

bool avi_size_in_bounds(int width, int height) {
    return width > 0 && height > 0 && width <= kAviMaxSide && height <= kAviMaxSide &&
           (long long)width * height <= kAviMaxPixels;
}

// Whether the decoder may show a parsed w x h picture at the header's smaller size:
// libavcodec's H.264 decoder crops to the size its caller gives (the header's) where
// that lies within the picture's last macroblock row and column and the stream crops
// nothing of its own, which only a decode tells.
static bool decoderMayCrop(AVCodecID codec, int headerW, int headerH, int w, int h) {
    auto sameBlocks = [](int a, int b) { return (a + 15) / 16 == (b + 15) / 16; };
    return codec == AV_CODEC_ID_H264 && headerW > 0 && headerH > 0 && headerW <= w && headerH <= h &&
           (headerW < w || headerH < h) && sameBlocks(headerW, w) && sameBlocks(headerH, h);
}

// The parser where the codec has one that reads the size: decoding a first frame on one
// thread took a tenth of a second at 2160p. Otherwise one thread, as frame threads
// would hold the first frame back until each has a packet.
bool avi_picture_size(const AviVideoSource& src, int& width, int& height) {
    FrameSource parsing, decoding;
    try {
        parsing.src = src;
        decoding.src = src;
    } catch (const std::bad_alloc&) {
        return false;
    }
    av_log_set_level(AV_LOG_QUIET);
    if (parsing.open(1) && parsing.parsedSize(kSizePackets, width, height) &&
        !decoderMayCrop(parsing.st->codecpar->codec_id, src.width, src.height, width, height))
        return true;
    return decoding.open(1) && decoding.firstFrameSize(kSizePackets, width, height);
}

PGETFRAME avi_open_decoder(const AviVideoSource& src, const BITMAPINFOHEADER* wanted) {
    if (!avi_size_in_bounds(src.width, src.height)) return nullptr;
    int bits = 0;
    if (wanted) {
        if (wanted->biCompression != BI_RGB) return nullptr;
        bits = wanted->biBitCount;
        if (bits != 16 && bits != 24 && bits != 32) return nullptr;
    }
    std::unique_ptr<AVIFrameDecoder> d(new (std::nothrow) AVIFrameDecoder);
    if (!d) return nullptr;
    try {
        d->source.src = src;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    d->source.wantedBits = bits;
    // Room for the largest bitmap: 32 bits, or 8 bits with its colour table.
    size_t frameBytes = (size_t)src.width * 4 * (size_t)src.height + kPaletteBytes;
    size_t slots = std::clamp(kRingBytes / frameBytes, kRingMinSlots, kRingSlots);
    av_log_set_level(AV_LOG_QUIET);
    if (!d->open(slots)) return nullptr;
    return d.release();
}

void* AVIStreamGetFrame(PGETFRAME pg, LONG lPos) { return pg ? pg->frame(lPos) : nullptr; }

bool avi_keep_frames(PGETFRAME pg, unsigned frames) { return pg && pg->keepFrames(frames); }

long avi_first_picture_delay(PGETFRAME pg) { return pg ? std::max(pg->source.firstDelay.load(), 0) : 0; }

AVIRESULT AVIStreamGetFrameClose(PGETFRAME pg) {
    if (!pg) return AVIERR_BADHANDLE;
    delete pg;
    return AVIERR_OK;
}
