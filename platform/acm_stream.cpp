// Conversion streams of the audio codec manager: opening, converting, flushing and
// closing a decode of one source format to PCM over libavcodec.
#include "platform/acm_drivers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libswresample/swresample.h>
}

using namespace kv_acm;

namespace {

// Sanity limits for a source format block; anything beyond is not a real stream.
enum { MAX_CHANNELS = 16, MAX_RATE = 768000 };
// Sample codecs get several blocks per packet, up to about this many bytes.
enum { GROUP_BYTES = 65536 };
// Largest block of FLAC, in samples per channel.
enum { FLAC_MAX_BLOCK = 65535 };
// Bytes of the largest FLAC frame (8 channels of 65535 samples of 33 bits, stored
// verbatim, and their headers), and the frame headers passed before a frame whose
// checksum never holds is taken as damaged.
enum { FLAC_MAX_FRAME = 1 << 22, FLAC_HEADERS_PAST = 8 };

} // namespace

struct kv_acm_stream {
    kv_acm_driver_id *driver = nullptr;
    AVCodecContext *ctx = nullptr;
    AVCodecParserContext *parser = nullptr;
    SwrContext *swr = nullptr;
    int swrFormat = -1;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    int channels = 0;
    int rate = 0;
    int dstBytes = 2;          // bytes per destination sample
    int blockAlign = 1;        // source bytes per block
    bool groupBlocks = false;  // sample codecs: several blocks per packet
    bool mpegLike = false;     // frame codecs cut by a parser
    bool packets = false;      // each conversion's source is one packet as stored
    bool flac = false;         // packets are FLAC frames, found by their headers
    uint64_t packetSamples = 0; // packet codecs: most PCM one packet may give, per channel
    uint64_t packetLeft = 0;    // of it, what the packet being decoded may still give
    bool pulling = false;      // the decoder may still give frames of the last packet
    bool drained = false;      // the decoder gave up what it held back
    AVBufferRef *run = nullptr; // packet codecs without a frame finder: a run of frames gathered
    size_t runBytes = 0;
    int codedBits = 0;         // header bits per sample, for size bounds
    DWORD avgBytes = 0;
    std::vector<BYTE> pending; // PCM that did not fit the last destination
    std::set<ACMSTREAMHEADER *> prepared;

    ~kv_acm_stream()
    {
        if (parser)
            av_parser_close(parser);
        avcodec_free_context(&ctx);
        av_buffer_unref(&run);
        swr_free(&swr);
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }
};

namespace {

kv_acm::LiveSet<kv_acm_stream> g_streams;

bool isPcmFamily(AVCodecID id)
{
    return (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) || id == AV_CODEC_ID_ADPCM_G726 ||
           id == AV_CODEC_ID_ADPCM_G726LE;
}

bool isMpegLike(AVCodecID id)
{
    return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AC3 ||
           id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_DTS;
}

bool isAdpcm(AVCodecID id) { return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB; }

// Codecs whose frames have no fixed block size and are not found in raw data by a
// parser here (AAC's raw frames, Vorbis packets, FLAC frames of any length): their
// packets are the stored chunks, so the block align of the format block (AAC's 768
// per channel, FLAC's 2, Vorbis's 4) says nothing. Fed in blocks, FLAC decoded to
// nothing and Vorbis to seconds of silence from its 4-byte scraps.
bool isPacketCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AAC_LATM || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_FLAC ||
           id == AV_CODEC_ID_SPEEX;
}

bool liveStream(HACMSTREAM has) { return isLive(g_streams, has); }

// Tags 1 and 3 carry their sample layout in the bit count; the tag table only
// knows the commonest one.
AVCodecID pcmCodecFor(WORD tag, WORD bits, AVCodecID fallback)
{
    if (tag == WAVE_FORMAT_PCM) {
        switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
        }
    }
    if (tag == 3)
        return bits == 64 ? AV_CODEC_ID_PCM_F64LE : bits == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_NONE;
    return fallback;
}

// Samples per channel that cbInput source bytes can decode to, at most.
uint64_t maxSamples(const kv_acm_stream *s, uint64_t cbInput)
{
    uint64_t blocks = (cbInput + s->blockAlign - 1) / s->blockAlign;
    uint64_t ch = s->channels;
    AVCodecID id = s->ctx->codec_id;
    if (isPcmFamily(id)) {
        int bits = av_get_bits_per_sample(id);
        if (bits <= 0)
            bits = std::max(2, std::min<int>(s->codedBits, 8));
        return cbInput * 8 / (uint64_t(bits) * ch) + 1;
    }
    if (s->mpegLike) {
        // Lowest bit rates of MPEG audio: 32 kbit/s from 32 kHz up, 8 kbit/s below;
        // one frame may be held over from an earlier call.
        uint64_t minRate = s->rate >= 32000 ? 32000 : 8000;
        return cbInput * 8 * uint64_t(s->rate) / minRate + 2 * 1152 + 1;
    }
    if (s->packets)
        return s->packetSamples + 1;
    if (isAdpcm(id)) {
        // ADPCM and similar: a few header samples per block on top of the coded bits.
        int bits = std::max(2, std::min<int>(s->codedBits > 0 ? s->codedBits : 4, 8));
        return cbInput * 8 / (uint64_t(bits) * ch) + 2 * blocks + 1;
    }
    uint64_t bound = blocks * uint64_t(std::max(s->ctx->frame_size, 4096));
    if (s->avgBytes > 0)
        bound = std::max(bound, 4 * cbInput * uint64_t(s->rate) / s->avgBytes + 8192);
    return bound;
}

uint64_t maxOutputBytes(const kv_acm_stream *s, uint64_t cbInput)
{
    return maxSamples(s, cbInput) * s->channels * s->dstBytes + s->pending.size();
}

// The most PCM one packet of a packet codec gives, per channel: a FLAC frame holds at
// most the largest block its stream information states (one stored chunk is one
// frame), any other packet a few frames.
uint64_t packetWorth(const AVCodecContext *ctx)
{
    if (ctx->codec_id == AV_CODEC_ID_FLAC) {
        // The stream information, with or without the "fLaC" mark before its header.
        const uint8_t *info = ctx->extradata;
        int size = ctx->extradata_size;
        if (size >= 8 && std::memcmp(info, "fLaC", 4) == 0) {
            info += 8;
            size -= 8;
        }
        const unsigned largest = size >= 4 ? unsigned(info[2] << 8 | info[3]) : 0;
        return largest >= 16 ? largest : FLAC_MAX_BLOCK;
    }
    return 4 * uint64_t(std::max(ctx->frame_size, 2048));
}

// The most PCM a stored packet of bytes of a codec other than FLAC gives, per channel:
// all its frames, as ffmpeg's decoder gives them, of two bytes at least each (the
// smallest frames of silence AAC has).
uint64_t packetBound(const AVCodecContext *ctx, uint64_t bytes)
{
    return (bytes / 2 + 4) * uint64_t(std::max(ctx->frame_size, 2048));
}

// Length of the FLAC frame header at p (its CRC-8 included): 0 when none starts there,
// -1 when the n bytes end before it can be told.
int flacHeader(const uint8_t *p, size_t n)
{
    if (n < 2)
        return n == 1 && p[0] != 0xFF ? 0 : -1;
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return 0;
    if (n < 5)
        return -1;
    const unsigned sizeCode = p[2] >> 4, rateCode = p[2] & 15, channels = p[3] >> 4, depth = (p[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channels > 10 || depth == 3 || (p[3] & 1))
        return 0;
    // The frame or sample number, coded as UTF-8 of up to seven bytes.
    const unsigned lead = p[4];
    int more = lead < 0x80 ? 0 : lead < 0xC0 ? -1 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3
             : lead < 0xFC ? 4 : lead < 0xFE ? 5 : lead == 0xFE ? 6 : -1;
    if (more < 0)
        return 0;
    size_t at = 5;
    for (int i = 0; i < more; ++i, ++at) {
        if (at >= n)
            return -1;
        if ((p[at] & 0xC0) != 0x80)
            return 0;
    }
    at += sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    at += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (at + 1 > n)
        return -1;
    return av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, p, at + 1) == 0 ? int(at + 1) : 0;
}

// End of the FLAC frame that starts at data[0]: the first header after it where the
// frame's CRC-16 holds (or, when no more data follows, the data's end). A damaged
// frame, whose checksum never holds, ends at the first header after it once a few
// more have passed or the largest frame's length is reached; the decoder refuses it.
// 0 when the data end before its end can be told. The scan hops from one 0xFF byte to
// the next and checks a header where one may start, so that a frame costs its length.
size_t flacFrameEnd(const uint8_t *data, size_t len, bool last)
{
    const AVCRC *table = av_crc_get_table(AV_CRC_16_ANSI);
    const size_t scan = std::min<size_t>(len, FLAC_MAX_FRAME);
    unsigned crc = 0;
    size_t summed = 0, firstHeader = 0;
    int passed = 0;
    for (size_t p = 1; p < scan; ++p) {
        const void *mark = std::memchr(data + p, 0xFF, scan - p);
        if (!mark)
            break;
        p = size_t(static_cast<const uint8_t *>(mark) - data);
        const int header = flacHeader(data + p, len - p);
        if (header < 0 && !last)
            return 0;
        if (header <= 0)
            continue;
        crc = av_crc(table, crc, data + summed, p - summed);
        summed = p;
        if (crc == 0)
            return p;
        if (firstHeader == 0)
            firstHeader = p;
        if (++passed > FLAC_HEADERS_PAST)
            return firstHeader;
    }
    if (scan < len)
        return firstHeader ? firstHeader : scan; // no frame is that long
    if (!last)
        return 0;
    if (firstHeader && av_crc(table, crc, data + summed, len - summed) != 0)
        return firstHeader;
    return len;
}

// Turns one decoded frame into interleaved PCM appended to s->pending. Packet codecs:
// only what the packet may still give; the rest of a packet that holds more (frames
// packed together) is dropped, so that decoding one stays within a fixed bound.
MMRESULT appendFrame(kv_acm_stream *s, const AVFrame *f)
{
    if (f->nb_samples <= 0)
        return MMSYSERR_NOERROR;
    int samples = f->nb_samples;
    if (s->packets) {
        samples = int(std::min<uint64_t>(uint64_t(samples), s->packetLeft));
        s->packetLeft -= uint64_t(samples);
        if (samples == 0)
            return MMSYSERR_NOERROR;
    }
    // The output format is the one the caller was promised; a stream that changes
    // its channel count or rate mid-way cannot be delivered as such.
    if (f->ch_layout.nb_channels != s->channels || (f->sample_rate != 0 && f->sample_rate != s->rate))
        return ACMERR_NOTPOSSIBLE;
    if (!s->swr || s->swrFormat != f->format) {
        swr_free(&s->swr);
        AVChannelLayout layout;
        av_channel_layout_default(&layout, s->channels);
        AVSampleFormat out = s->dstBytes == 1 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        if (swr_alloc_set_opts2(&s->swr, &layout, out, s->rate, &layout, AVSampleFormat(f->format), s->rate, 0,
                                nullptr) < 0 ||
            swr_init(s->swr) < 0) {
            swr_free(&s->swr);
            return MMSYSERR_ERROR;
        }
        s->swrFormat = f->format;
    }
    size_t frameBytes = size_t(samples) * s->channels * s->dstBytes;
    size_t at = s->pending.size();
    s->pending.resize(at + frameBytes);
    uint8_t *outp = s->pending.data() + at;
    int got = swr_convert(s->swr, &outp, samples, (const uint8_t **)f->extended_data, samples);
    if (got < 0) {
        s->pending.resize(at);
        return MMSYSERR_ERROR;
    }
    s->pending.resize(at + size_t(got) * s->channels * s->dstBytes);
    return MMSYSERR_NOERROR;
}

MMRESULT receiveFrames(kv_acm_stream *s)
{
    for (;;) {
        int rc = avcodec_receive_frame(s->ctx, s->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return MMSYSERR_NOERROR;
        if (rc == AVERROR(ENOMEM))
            return MMSYSERR_NOMEM;
        if (rc < 0)
            return MMSYSERR_NOERROR; // a damaged frame is skipped
        MMRESULT r = appendFrame(s, s->frame);
        av_frame_unref(s->frame);
        if (r != MMSYSERR_NOERROR)
            return r;
    }
}

// Decodes one packet (NULL = drain the decoder) into s->pending.
MMRESULT decodePacket(kv_acm_stream *s, const uint8_t *data, int size)
{
    if (data) {
        if (av_new_packet(s->pkt, size) < 0)
            return MMSYSERR_NOMEM;
        memcpy(s->pkt->data, data, size_t(size));
    }
    int rc = avcodec_send_packet(s->ctx, data ? s->pkt : nullptr);
    if (data)
        av_packet_unref(s->pkt);
    if (rc == AVERROR(ENOMEM))
        return MMSYSERR_NOMEM;
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN))
        return MMSYSERR_NOERROR; // undecodable packet: skipped
    MMRESULT r = receiveFrames(s);
    if (!data)
        avcodec_flush_buffers(s->ctx); // ready for more input after the drain
    return r;
}

// Packet codecs: receives the frames of the packet sent last while the PCM pending is
// short of room, so that a packet of many frames gives them over several conversions.
// A packet that gave all it may has the rest dropped undecoded.
MMRESULT pull(kv_acm_stream *s, size_t room)
{
    while (s->pulling && s->pending.size() < room) {
        const int rc = avcodec_receive_frame(s->ctx, s->frame);
        if (rc == AVERROR(ENOMEM))
            return MMSYSERR_NOMEM;
        if (rc < 0) {
            // Wanting more, drained, or a damaged frame (which ends its packet).
            s->pulling = false;
            if (rc == AVERROR_EOF) {
                s->drained = true;
                avcodec_flush_buffers(s->ctx); // ready for more input after the drain
            }
            break;
        }
        MMRESULT r = appendFrame(s, s->frame);
        av_frame_unref(s->frame);
        if (r != MMSYSERR_NOERROR)
            return r;
        if (s->packetLeft == 0) {
            avcodec_flush_buffers(s->ctx);
            s->pulling = false;
        }
    }
    return MMSYSERR_NOERROR;
}

// Sends size bytes at data as one packet (buffer: data lies in it, no copy is made),
// whose frames pull() receives. An undecodable packet is skipped.
MMRESULT sendPacket(kv_acm_stream *s, const uint8_t *data, size_t size, AVBufferRef *buffer = nullptr)
{
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return MMSYSERR_NOMEM;
    if (buffer) {
        s->pkt->buf = av_buffer_ref(buffer);
        if (!s->pkt->buf)
            return MMSYSERR_NOMEM;
        s->pkt->data = const_cast<uint8_t *>(data);
        s->pkt->size = int(size);
    } else {
        if (av_new_packet(s->pkt, int(size)) < 0)
            return MMSYSERR_NOMEM;
        memcpy(s->pkt->data, data, size);
    }
    const int rc = avcodec_send_packet(s->ctx, s->pkt);
    av_packet_unref(s->pkt);
    if (rc == AVERROR(ENOMEM))
        return MMSYSERR_NOMEM;
    s->pulling = rc >= 0;
    s->drained = false;
    return MMSYSERR_NOERROR;
}

// Appends a run's source to the frames gathered, with the decoder's padding behind.
MMRESULT gather(kv_acm_stream *s, const BYTE *src, DWORD len)
{
    const size_t size = s->runBytes + len;
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_buffer_realloc(&s->run, size + AV_INPUT_BUFFER_PADDING_SIZE) < 0)
        return MMSYSERR_NOMEM;
    memcpy(s->run->data + s->runBytes, src, len);
    memset(s->run->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    s->runBytes = size;
    return MMSYSERR_NOERROR;
}

// Packet codecs. A stored packet (oneBlock) is taken whole: FLAC gives its first frame,
// as ffmpeg's decoder gives it (frames packed behind it are not decoded), any other
// codec all its frames. Frames back to back (a WAV file's data, in pieces): FLAC frames
// are found and decoded one by one, one cut by the source's end left for the next
// call; AAC's raw frames, which only decoding finds, are gathered until the sound's end
// and sent as one packet. The PCM goes out as the room asks, over as many calls.
MMRESULT feedPackets(kv_acm_stream *s, const BYTE *src, DWORD len, size_t room, bool end, bool oneBlock,
                     DWORD *used)
{
    *used = 0;
    MMRESULT r = pull(s, room);
    if (r != MMSYSERR_NOERROR || s->pulling)
        return r; // the destination is full: the source waits
    DWORD taken = len;
    if (oneBlock) {
        if (len > 0) {
            s->packetLeft = s->flac ? s->packetSamples : packetBound(s->ctx, len);
            r = sendPacket(s, src, s->flac ? flacFrameEnd(src, len, true) : len);
        }
    } else if (s->flac) {
        s->packetLeft = UINT64_MAX;
        taken = 0;
        while (r == MMSYSERR_NOERROR && taken < len && s->pending.size() < room) {
            const size_t frame = flacFrameEnd(src + taken, len - taken, end);
            if (frame == 0)
                break;
            r = sendPacket(s, src + taken, frame);
            taken += DWORD(frame);
            if (r == MMSYSERR_NOERROR)
                r = pull(s, room);
        }
    } else {
        r = len > 0 ? gather(s, src, len) : MMRESULT(MMSYSERR_NOERROR);
        if (r == MMSYSERR_NOERROR && end && s->runBytes > 0) {
            s->packetLeft = UINT64_MAX;
            r = sendPacket(s, s->run->data, s->runBytes, s->run);
            av_buffer_unref(&s->run);
            s->runBytes = 0;
        }
    }
    if (r == MMSYSERR_NOERROR)
        r = pull(s, room);
    *used = taken;
    if (r != MMSYSERR_NOERROR || !end || s->pulling || taken < len || s->drained)
        return r;
    // The end of the sound: the decoder gives up what it holds back.
    const int rc = avcodec_send_packet(s->ctx, nullptr);
    if (rc == AVERROR(ENOMEM))
        return MMSYSERR_NOMEM;
    s->pulling = true;
    return pull(s, room);
}

void restart(kv_acm_stream *s)
{
    avcodec_flush_buffers(s->ctx);
    if (s->parser) {
        av_parser_close(s->parser);
        s->parser = av_parser_init(s->ctx->codec_id);
    }
    s->pending.clear();
    s->pulling = false;
    s->drained = false;
    av_buffer_unref(&s->run);
    s->runBytes = 0;
}

// Feeds the source: returns the bytes consumed in *used. Stops feeding once the
// pending PCM covers the room left in the destination. oneBlock: the source is one
// block as stored (an AVI chunk).
MMRESULT feed(kv_acm_stream *s, const BYTE *src, DWORD len, size_t room, bool end, bool oneBlock, DWORD *used)
{
    *used = 0;
    if (s->packets)
        return feedPackets(s, src, len, room, end, oneBlock, used);
    if (s->parser) {
        // The parser may look a little past the data it is given.
        std::vector<uint8_t> buf(size_t(len) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        if (len)
            memcpy(buf.data(), src, len);
        DWORD pos = 0;
        bool flushing = false;
        while (s->pending.size() < room) {
            uint8_t *out = nullptr;
            int outSize = 0;
            int take = flushing ? 0 : int(std::min<DWORD>(len - pos, 1 << 20));
            int n = av_parser_parse2(s->parser, s->ctx, &out, &outSize, flushing ? nullptr : buf.data() + pos, take,
                                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (n < 0)
                return MMSYSERR_ERROR;
            pos += DWORD(n);
            if (outSize > 0) {
                MMRESULT r = decodePacket(s, out, outSize);
                if (r != MMSYSERR_NOERROR)
                    return r;
                *used = pos; // bytes of a frame still being gathered are not used yet
            }
            if (flushing) {
                if (outSize == 0) {
                    *used = len;
                    return decodePacket(s, nullptr, 0);
                }
            } else if (pos >= len) {
                if (!end)
                    break;
                flushing = true;
            }
        }
        // The parser holds the bytes behind the last frame; the caller hands them in
        // again as unused, so the parser must forget them.
        if (*used < len) {
            av_parser_close(s->parser);
            s->parser = av_parser_init(s->ctx->codec_id);
            if (!s->parser)
                return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }
    DWORD whole = len / DWORD(s->blockAlign) * DWORD(s->blockAlign);
    DWORD step = DWORD(s->blockAlign);
    if (s->groupBlocks)
        step = std::max<DWORD>(step, GROUP_BYTES / DWORD(s->blockAlign) * DWORD(s->blockAlign));
    DWORD pos = 0;
    while (pos < whole && s->pending.size() < room) {
        DWORD n = std::min(step, whole - pos);
        MMRESULT r = decodePacket(s, src + pos, int(n));
        if (r != MMSYSERR_NOERROR)
            return r;
        pos += n;
    }
    *used = pos;
    if (end && pos == whole)
        return decodePacket(s, nullptr, 0);
    return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT acmStreamOpen(HACMSTREAM *phas, HACMDRIVER had, const WAVEFORMATEX *pwfxSrc, const WAVEFORMATEX *pwfxDst,
                       void *pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen)
{
    const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
    if (phas)
        *phas = nullptr;
    if ((!phas && !query) || !pwfxSrc || !pwfxDst || pwfltr || dwCallback)
        return MMSYSERR_INVALPARAM;
    if (fdwOpen & ~DWORD(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    if (had && !liveDriver(had))
        return MMSYSERR_INVALHANDLE;

    const WAVEFORMATEX &src = *pwfxSrc;
    const WAVEFORMATEX &dst = *pwfxDst;
    if (src.nChannels < 1 || src.nChannels > MAX_CHANNELS || src.nSamplesPerSec < 1 ||
        src.nSamplesPerSec > MAX_RATE)
        return ACMERR_NOTPOSSIBLE;
    if (dst.wFormatTag != WAVE_FORMAT_PCM || (dst.wBitsPerSample != 8 && dst.wBitsPerSample != 16) ||
        dst.nChannels != src.nChannels || dst.nSamplesPerSec != src.nSamplesPerSec ||
        dst.nBlockAlign != dst.nChannels * dst.wBitsPerSample / 8)
        return ACMERR_NOTPOSSIBLE;

    kv_acm_driver_id *d = had ? had->id : nullptr;
    if (!d)
        d = firstEnabledFor(src.wFormatTag);
    if (!d)
        return ACMERR_NOTPOSSIBLE;
    if (d->disabled)
        return MMSYSERR_NOTENABLED;
    if (!listsTag(d, src.wFormatTag))
        return ACMERR_NOTPOSSIBLE;

    AVCodecID id = pcmCodecFor(src.wFormatTag, src.wBitsPerSample, d->codec->id);
    const AVCodec *codec = id == d->codec->id ? d->codec : avcodec_find_decoder(id);
    if (!codec)
        return ACMERR_NOTPOSSIBLE;

    std::unique_ptr<kv_acm_stream> s(new (std::nothrow) kv_acm_stream);
    if (!s)
        return MMSYSERR_NOMEM;
    s->driver = d;
    s->channels = src.nChannels;
    s->rate = int(src.nSamplesPerSec);
    s->dstBytes = dst.wBitsPerSample / 8;
    s->mpegLike = isMpegLike(id);
    s->packets = isPacketCodec(id);
    s->flac = id == AV_CODEC_ID_FLAC;
    s->groupBlocks = isPcmFamily(id);
    s->codedBits = src.wBitsPerSample;
    s->avgBytes = src.nAvgBytesPerSec;
    s->blockAlign = src.nBlockAlign;
    if (s->packets)
        s->blockAlign = 1;
    if (s->blockAlign == 0) {
        if (!s->mpegLike)
            return ACMERR_NOTPOSSIBLE; // block codecs cannot find their blocks
        s->blockAlign = 1;
    }

    s->ctx = avcodec_alloc_context3(codec);
    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->ctx || !s->pkt || !s->frame)
        return MMSYSERR_NOMEM;
    s->ctx->sample_rate = s->rate;
    av_channel_layout_default(&s->ctx->ch_layout, s->channels);
    s->ctx->block_align = src.nBlockAlign;
    s->ctx->bits_per_coded_sample = src.wBitsPerSample;
    s->ctx->bit_rate = int64_t(src.nAvgBytesPerSec) * 8;
    s->ctx->codec_tag = src.wFormatTag;
    if (src.cbSize > 0) {
        s->ctx->extradata = static_cast<uint8_t *>(av_mallocz(size_t(src.cbSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!s->ctx->extradata)
            return MMSYSERR_NOMEM;
        memcpy(s->ctx->extradata, reinterpret_cast<const BYTE *>(pwfxSrc) + FORMAT_BLOCK_SIZE, src.cbSize);
        s->ctx->extradata_size = src.cbSize;
    }
    if (avcodec_open2(s->ctx, codec, nullptr) < 0 || s->ctx->ch_layout.nb_channels != s->channels)
        return ACMERR_NOTPOSSIBLE;
    s->packetSamples = packetWorth(s->ctx);
    if (s->mpegLike) {
        s->parser = av_parser_init(id);
        if (!s->parser)
            return ACMERR_NOTPOSSIBLE;
    }
    if (query)
        return MMSYSERR_NOERROR;
    remember(g_streams, s.get());
    *phas = s.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose)
{
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    return forget(g_streams, has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD *pdwOutputBytes, DWORD fdwSize)
{
    if (!liveStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!pdwOutputBytes)
        return MMSYSERR_INVALPARAM;
    const uint64_t limit = 0x7FFFFFFF; // callers hold sizes in an int
    if (fdwSize == ACM_STREAMSIZEF_SOURCE) {
        uint64_t bytes = maxOutputBytes(has, cbInput);
        if (bytes > limit)
            return ACMERR_NOTPOSSIBLE;
        *pdwOutputBytes = DWORD(bytes);
        return MMSYSERR_NOERROR;
    }
    if (fdwSize != ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    // Largest whole number of blocks whose bound still fits the destination.
    uint64_t lo = 0, hi = cbInput / has->blockAlign + 1;
    while (lo + 1 < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (maxOutputBytes(has, mid * has->blockAlign) <= cbInput)
            lo = mid;
        else
            hi = mid;
    }
    if (lo == 0)
        return ACMERR_NOTPOSSIBLE;
    *pdwOutputBytes = DWORD(lo * has->blockAlign);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwPrepare)
{
    if (!liveStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER) || (!pash->pbSrc && pash->cbSrcLength) ||
        (!pash->pbDst && pash->cbDstLength))
        return MMSYSERR_INVALPARAM;
    if (fdwPrepare != 0)
        return MMSYSERR_INVALFLAG;
    has->prepared.insert(pash);
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwUnprepare)
{
    if (!liveStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!pash)
        return MMSYSERR_INVALPARAM;
    if (fdwUnprepare != 0)
        return MMSYSERR_INVALFLAG;
    if (!has->prepared.erase(pash))
        return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwConvert)
{
    if (!liveStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!pash)
        return MMSYSERR_INVALPARAM;
    const DWORD known = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
    if (fdwConvert & ~known)
        return MMSYSERR_INVALFLAG;
    if (!has->prepared.count(pash))
        return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_DONE);
    pash->cbSrcLengthUsed = 0;
    pash->cbDstLengthUsed = 0;
    if (fdwConvert & ACM_STREAMCONVERTF_START)
        restart(has);

    DWORD used = 0;
    MMRESULT r = feed(has, pash->pbSrc, pash->cbSrcLength, pash->cbDstLength,
                      (fdwConvert & ACM_STREAMCONVERTF_END) != 0, (fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN) != 0,
                      &used);
    if (r != MMSYSERR_NOERROR) {
        has->pending.clear(); // never hand out half of a failed conversion
        return r;
    }
    size_t n = std::min<size_t>(has->pending.size(), pash->cbDstLength);
    if (n) {
        memcpy(pash->pbDst, has->pending.data(), n);
        has->pending.erase(has->pending.begin(), has->pending.begin() + ptrdiff_t(n));
    }
    pash->cbSrcLengthUsed = used;
    pash->cbDstLengthUsed = DWORD(n);
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}
