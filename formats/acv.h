// Audio sample-format filter chain: set up once for a source and target format, channel
// count and rate, then run in place over one buffer at a time.
#pragma once

#include <cstdint>

// Low byte: bits per sample; 0x1000: big-endian; 0x8000: signed.
enum : uint16_t {
    ACV_FMT_U8 = 0x0008,
    ACV_FMT_S8 = 0x8008,
    ACV_FMT_U16LSB = 0x0010,
    ACV_FMT_S16LSB = 0x8010,
    ACV_FMT_U16MSB = 0x1010,
    ACV_FMT_S16MSB = 0x9010
};

struct ACV_Chain;

// Converts chain->buffer in place over chain->out_length bytes, updates out_length and
// the current format code.
typedef void (*ACV_Filter)(ACV_Chain *chain, uint16_t *format);

enum { ACV_MAX_FILTERS = 9 };

struct ACV_Chain {
    int active;          // 1 when at least one filter is needed
    uint16_t src_format; // set only when active
    uint16_t dst_format; // set only when active
    double rate_step;    // source frames per output frame of ACV_rate_slow; 0.0 when unused
    unsigned char *buffer; // the caller's buffer; never allocated or released here
    int length;          // input bytes, set by the caller
    int out_length;      // bytes of data in the buffer while running; the result after
    int buffer_factor;   // the buffer must hold length * buffer_factor bytes
    double out_ratio;    // converted length / input length
    int filter_pos;      // filter count while building, running filter while converting
    ACV_Filter filters[ACV_MAX_FILTERS + 1]; // ended by a null entry
    int src_channels;    // channel count of the source
    int cur_channels;    // channel count of the data at the running filter
    // The rate filters carry their position from one run to the next, so that the
    // output after N input frames is floor(N * ratio) frames whatever the chunks: the
    // fraction of a frame a chunk ends with is not dropped. Zeroed by the builder.
    uint32_t slow_from;  // ACV_rate_slow makes slow_to frames of every slow_from; 0 = unset
    uint32_t slow_to;
    int64_t rate_seen[ACV_MAX_FILTERS]; // frames into the filter at each index so far
    int64_t rate_made[ACV_MAX_FILTERS]; // frames out of it so far
};

// 1: the chain is set up and must be run; 0: no filter is needed (inactive chain, do not
// run it); -1: refused, because a channel count or rate is 0 or more than ACV_MAX_FILTERS
// filters would be needed. A channel difference that no filter covers (3 to 2) is built
// and left unconverted; check ACV_can_build first to refuse such input.
int ACV_build_filters(ACV_Chain *chain, uint16_t src_format, uint8_t src_channels,
                      uint32_t src_rate, uint16_t dst_format, uint8_t dst_channels,
                      uint32_t dst_rate);

// 1 when both formats are ACV_FMT_* codes and ACV_build_filters would return 0 or 1 with
// data that then really has the target format and channel count; else 0. Logs nothing.
int ACV_can_build(uint16_t src_format, uint8_t src_channels, uint32_t src_rate,
                  uint16_t dst_format, uint8_t dst_channels, uint32_t dst_rate);

// Runs the filters over chain->buffer (length bytes at its start; the buffer must hold
// length * buffer_factor bytes). 0 after the run, -1 without a buffer or with a length that
// is negative or whose growth does not fit an int. The result is out_length bytes.
int ACV_apply_filters(ACV_Chain *chain);

// The filters; only the chain calls them. The rate filters step over whole frames of
// chain->cur_channels channels.
void ACV_convert_endian(ACV_Chain *chain, uint16_t *format);
void ACV_convert_sign(ACV_Chain *chain, uint16_t *format);
void ACV_convert8(ACV_Chain *chain, uint16_t *format);
void ACV_convert16LSB(ACV_Chain *chain, uint16_t *format);
void ACV_convert16MSB(ACV_Chain *chain, uint16_t *format);
void ACV_convert_stereo(ACV_Chain *chain, uint16_t *format);
void ACV_convert_mono(ACV_Chain *chain, uint16_t *format);
void ACV_rate_mul2(ACV_Chain *chain, uint16_t *format);
void ACV_rate_div2(ACV_Chain *chain, uint16_t *format);
void ACV_rate_slow(ACV_Chain *chain, uint16_t *format);
