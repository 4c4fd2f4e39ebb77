// The sample-format chain with arbitrary formats, channel counts, rates and data. The buffer
// is exactly length * buffer_factor bytes, so ASan catches any write past it.
#include "formats/acv.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint16_t kFormats[] = {ACV_FMT_U8,     ACV_FMT_S8,     ACV_FMT_U16LSB,
                             ACV_FMT_S16LSB, ACV_FMT_U16MSB, ACV_FMT_S16MSB};

uint32_t take(const uint8_t *&data, size_t &size, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes && size > 0; ++i, ++data, --size)
        v = (v << 8) | *data;
    return v;
}

// Mostly known codes, sometimes any code at all.
uint16_t format(uint32_t raw) { return (raw & 0x10000) ? uint16_t(raw) : kFormats[raw % 6]; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint16_t src_format = format(take(data, size, 3));
    const uint8_t src_channels = uint8_t(take(data, size, 1));
    uint32_t src_rate = take(data, size, 4);
    const uint16_t dst_format = format(take(data, size, 3));
    const uint8_t dst_channels = uint8_t(take(data, size, 1));
    uint32_t dst_rate = take(data, size, 4);
    // Keep most rates in the audible range so the rate filters get exercised.
    if (src_rate & 0x80000000u)
        src_rate = src_rate % 200000;
    if (dst_rate & 0x80000000u)
        dst_rate = dst_rate % 200000;

    const int can = ACV_can_build(src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate);
    ACV_Chain chain;
    std::memset(&chain, 0, sizeof chain);
    const int built = ACV_build_filters(&chain, src_format, src_channels, src_rate, dst_format, dst_channels,
                                        dst_rate);
    if (built < -1 || built > 1 || (can && built < 0) || chain.buffer_factor < 1)
        std::abort();
    if (built != 1)
        return 0;

    const size_t length = size > 65536 ? 65536 : size;
    const size_t capacity = length * size_t(chain.buffer_factor);
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(capacity ? capacity : 1));
    if (length > 0)
        std::memcpy(buffer, data, length);
    chain.buffer = buffer;
    chain.length = int(length);
    if (ACV_apply_filters(&chain) != 0 || chain.out_length < 0 || size_t(chain.out_length) > capacity)
        std::abort();
    std::free(buffer);
    return 0;
}
