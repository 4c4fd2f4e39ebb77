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

// E-AC-3 (Dolby Digital Plus), as ffmpeg writes it: no tag of its own, its frames
// are AC-3's (0x2000) to the AC-3 parser and decoder.
const unsigned char SUBFORMAT_EAC3[16] = {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42,
                                          0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD};
constexpr WORD FORMAT_AC3 = 0x2000;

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
    if (extra < EXTENSIBLE_SIZE)
        return tag;
    if (std::memcmp(sub, SUBFORMAT_EAC3, sizeof SUBFORMAT_EAC3) == 0)
        return FORMAT_AC3;
    if (std::memcmp(sub + 2, SUBFORMAT_BASE, sizeof SUBFORMAT_BASE) != 0)
        return tag;
    return read16(sub);
}
