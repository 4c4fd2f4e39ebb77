#include "formats/acv.h"

#include "common/logger.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint16_t kBigEndianBit = 0x1000;
constexpr uint16_t kSignedBit = 0x8000;
constexpr uint16_t kSizeMask = 0x00FF;

// Bytes per sample of the current format, 0 for sizes the filters do not handle.
int sample_bytes(uint16_t format)
{
    switch (format & kSizeMask) {
    case 8:
        return 1;
    case 16:
        return 2;
    default:
        return 0;
    }
}

bool big_endian(uint16_t format) { return (format & kBigEndianBit) != 0; }

// Bytes of one frame (one sample of every channel) at this point of the chain.
int frame_bytes(const ACV_Chain *chain, int bytes)
{
    const int channels = chain->cur_channels > 0 ? chain->cur_channels : 1;
    return channels * bytes;
}

// Writes every unit of `unit` bytes twice in a row, backwards so that nothing is overwritten
// before it is read; a partial unit at the end is doubled as it is. The result is 2 * n.
void double_units(unsigned char *buf, int n, int unit)
{
    const int units = n / unit;
    const int tail = n % unit;
    unsigned char *tail_src = buf + units * unit;
    std::memmove(buf + 2 * units * unit + tail, tail_src, tail);
    std::memmove(buf + 2 * units * unit, tail_src, tail);
    for (int i = units - 1; i >= 0; --i) {
        std::memmove(buf + (2 * i + 1) * unit, buf + i * unit, unit);
        std::memmove(buf + 2 * i * unit, buf + i * unit, unit);
    }
}

// Frame index for a resampling position, kept inside the input even when the running sum
// of the step has drifted.
int64_t frame_at(double position, int64_t frames)
{
    int64_t index = int64_t(position);
    if (index < 0)
        return 0;
    return index < frames ? index : frames - 1;
}

// Writes 8 bits from each byte as the 16-bit value b * 256: the byte goes high (second in
// little-endian order, first in big-endian order). Backwards, so the data can grow in place.
void widen(ACV_Chain *chain, bool msb_first)
{
    unsigned char *buf = chain->buffer;
    const int n = chain->out_length;
    for (int i = n - 1; i >= 0; --i) {
        const unsigned char b = buf[i];
        buf[2 * i + (msb_first ? 0 : 1)] = b;
        buf[2 * i + (msb_first ? 1 : 0)] = 0;
    }
    chain->out_length = n * 2;
}

int clip(int value, int lo, int hi) { return value < lo ? lo : (value > hi ? hi : value); }

unsigned read16(const unsigned char *p, bool msb_first)
{
    return msb_first ? unsigned((p[0] << 8) | p[1]) : unsigned((p[1] << 8) | p[0]);
}

void write16(unsigned char *p, unsigned value, bool msb_first)
{
    p[msb_first ? 0 : 1] = uint8_t(value >> 8);
    p[msb_first ? 1 : 0] = uint8_t(value);
}

} // namespace

void ACV_convert_endian(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_FLW, "Converting audio endianness");
    unsigned char *buf = chain->buffer;
    for (int i = 0; i < chain->out_length / 2; ++i) {
        const unsigned char first = buf[2 * i];
        buf[2 * i] = buf[2 * i + 1];
        buf[2 * i + 1] = first;
    }
    *format ^= kBigEndianBit;
}

void ACV_convert_sign(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting audio signedness");
    unsigned char *buf = chain->buffer;
    const int n = chain->out_length;
    if (sample_bytes(*format) == 2) {
        const int high = big_endian(*format) ? 0 : 1;
        for (int i = 0; i < n / 2; ++i)
            buf[2 * i + high] ^= 0x80;
    } else {
        for (int i = 0; i < n; ++i)
            buf[i] ^= 0x80;
    }
    *format ^= kSignedBit;
}

void ACV_convert8(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting to 8-bit");
    unsigned char *buf = chain->buffer;
    const int n = chain->out_length;
    const int high = big_endian(*format) ? 0 : 1;
    for (int i = 0; i < n / 2; ++i)
        buf[i] = buf[2 * i + high];
    chain->out_length = n / 2;
    *format = uint16_t((*format & ~(kSizeMask | kBigEndianBit)) | 0x08);
}

void ACV_convert16LSB(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting to 16-bit LSB");
    widen(chain, false);
    *format = uint16_t((*format & ~0x0008) | 0x0010);
}

void ACV_convert16MSB(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting to 16-bit MSB");
    widen(chain, true);
    *format = uint16_t((*format & ~0x0008) | 0x0010 | kBigEndianBit);
}

void ACV_convert_stereo(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting to stereo");
    double_units(chain->buffer, chain->out_length, sample_bytes(*format) == 2 ? 2 : 1);
    chain->out_length *= 2;
    chain->cur_channels *= 2;
}

void ACV_convert_mono(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting to mono");
    unsigned char *buf = chain->buffer;
    const int n = chain->out_length;
    switch (*format) {
    case ACV_FMT_U8:
        for (int i = 0; i < n / 2; ++i)
            buf[i] = uint8_t(clip(buf[2 * i] + buf[2 * i + 1], 0, 255));
        break;
    case ACV_FMT_S8:
        for (int i = 0; i < n / 2; ++i)
            buf[i] = uint8_t(clip(int8_t(buf[2 * i]) + int8_t(buf[2 * i + 1]), -128, 127));
        break;
    case ACV_FMT_U16LSB:
    case ACV_FMT_U16MSB: {
        const bool msb = big_endian(*format);
        for (int i = 0; i < n / 4; ++i) {
            const int sum = int(read16(buf + 4 * i, msb) + read16(buf + 4 * i + 2, msb));
            write16(buf + 2 * i, unsigned(clip(sum, 0, 65535)), msb);
        }
        break;
    }
    case ACV_FMT_S16LSB:
    case ACV_FMT_S16MSB: {
        const bool msb = big_endian(*format);
        for (int i = 0; i < n / 4; ++i) {
            const int sum = int16_t(read16(buf + 4 * i, msb)) + int16_t(read16(buf + 4 * i + 2, msb));
            write16(buf + 2 * i, unsigned(uint16_t(clip(sum, -32768, 32767))), msb);
        }
        break;
    }
    default:
        break;
    }
    chain->out_length = n / 2;
    if (chain->cur_channels > 1)
        chain->cur_channels /= 2;
}

void ACV_rate_mul2(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting audio rate * 2");
    const int bytes = sample_bytes(*format);
    if (bytes != 0)
        double_units(chain->buffer, chain->out_length, frame_bytes(chain, bytes));
    chain->out_length *= 2;
}

// Frames a rate filter's run gives for in_frames new frames, with the carry of the runs
// before it: the conversion's count due after all frames so far (due_after(seen)) less
// what they made, at most cap. Without a slot for the running filter, fresh gives it.
template <typename Due>
int64_t carried_frames(ACV_Chain *chain, int64_t in_frames, int64_t fresh, int64_t cap, Due due_after)
{
    const int at = chain->filter_pos;
    if (at < 0 || at >= ACV_MAX_FILTERS)
        return fresh;
    int64_t &seen = chain->rate_seen[at];
    int64_t &made = chain->rate_made[at];
    if (in_frames <= 0)
        return 0; // no frame to take a fraction's frame from; it stays owed
    seen += in_frames;
    int64_t out = due_after(seen) - made;
    out = out < 0 ? 0 : out > cap ? cap : out;
    made += out;
    return out;
}

void ACV_rate_div2(ACV_Chain *chain, uint16_t *format)
{
    LOG_print(LVL_BLK, "Converting audio rate / 2");
    const int bytes = sample_bytes(*format);
    const int n = chain->out_length;
    if (bytes == 0) {
        chain->out_length = n / 2;
        return;
    }
    const int frame = frame_bytes(chain, bytes);
    const int64_t in_frames = n / frame;
    // The first of every two from the chunk's start; a frame owed from an odd chunk
    // before is the chunk's last.
    const int64_t kept = carried_frames(chain, in_frames, in_frames / 2, (in_frames + 1) / 2,
                                        [](int64_t seen) { return seen / 2; });
    unsigned char *buf = chain->buffer;
    for (int64_t i = 1; i < kept; ++i)
        std::memmove(buf + i * frame, buf + frame_at(double(2 * i), in_frames) * frame, frame);
    chain->out_length = int(kept * frame);
}

void ACV_rate_slow(ACV_Chain *chain, uint16_t *format)
{
    const double s = chain->rate_step;
    LOG_print(LVL_BLK, "Converting audio rate * %4.4f", s != 0.0 ? 1.0 / s : 0.0);
    const int bytes = sample_bytes(*format);
    const int n = chain->out_length;
    if (bytes == 0 || !(s > 0.0)) {
        // Data untouched; the length still follows the step.
        chain->out_length = s > 0.0 && n / s < 2.0 * n ? int(n / s) : n;
        return;
    }
    const int frame = frame_bytes(chain, bytes);
    const int64_t in_frames = n / frame;
    // Growth never beyond the doubling the buffer factor allows for.
    const double wanted = double(n) / s;
    int64_t m = wanted < 2.0 * n ? int64_t(wanted) : 2 * int64_t(n);
    m -= m % frame;
    int64_t out_frames = in_frames > 0 ? m / frame : 0;
    if (chain->slow_from > 0 && chain->slow_to > 0) {
        const uint64_t from = chain->slow_from, to = chain->slow_to;
        out_frames = carried_frames(chain, in_frames, out_frames, 2 * int64_t(n) / frame,
                                    [from, to](int64_t seen) {
                                        return int64_t((unsigned __int128)uint64_t(seen) * to / from);
                                    });
    }
    unsigned char *buf = chain->buffer;
    if (s > 1.0) {
        double position = 0.0;
        for (int64_t i = 0; i < out_frames; ++i) {
            std::memmove(buf + i * frame, buf + frame_at(position, in_frames) * frame, frame);
            position += s;
        }
    } else {
        double position = double(in_frames);
        for (int64_t i = out_frames - 1; i >= 0; --i) {
            position -= s;
            std::memmove(buf + i * frame, buf + frame_at(position, in_frames) * frame, frame);
        }
    }
    chain->out_length = int(out_frames * frame);
}
