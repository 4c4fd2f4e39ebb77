#include "engine/wave_format.h"

#include <cstring>

namespace {

constexpr WORD FORMAT_EXTENSIBLE = 0xFFFE;
// After the record: valid bits (2), channel mask (4), sub-format GUID (16).
constexpr size_t EXTENSIBLE_SIZE = 22;
constexpr size_t SUBFORMAT_OFFSET = sizeof(WAVEFORMATEX) + 6;
// The GUID's 14 bytes after its leading tag, the same for every standard format.
const unsigned char SUBFORMAT_BASE[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WORD read16(const unsigned char *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

} // namespace

WORD CVT_waveFormatTag(const unsigned char *block, size_t size)
{
    if (block == nullptr || size < 2)
        return 0;
    const WORD tag = read16(block);
    if (tag != FORMAT_EXTENSIBLE || size < SUBFORMAT_OFFSET + 16)
        return tag;
    const WORD extra = read16(block + offsetof(WAVEFORMATEX, cbSize));
    const unsigned char *sub = block + SUBFORMAT_OFFSET;
    if (extra < EXTENSIBLE_SIZE || std::memcmp(sub + 2, SUBFORMAT_BASE, sizeof SUBFORMAT_BASE) != 0)
        return tag;
    return read16(sub);
}
