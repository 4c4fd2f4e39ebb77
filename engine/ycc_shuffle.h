// Byte shuffles for packed 3-byte pixels (B,G,R or Y,Cb,Cr), shared by the colour
// conversion and the JPEG compression's component split. x86 only; every function
// needs AVX2 and runs only after CVT_haveAvx2() said yes.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#define KV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace kv_ycc {

// pshufb masks: byte i of a 16-byte result takes byte mask[i] of the source, none
// when the mask byte has its top bit set.
struct ShuffleMasks {
    alignas(16) uint8_t m[3][3][16];
};

// Packed 3-byte pixels of 48 bytes: gather[c][k] picks component c of the 16 pixels
// out of source block k; scatter[c][k] places component c into output block k.
constexpr ShuffleMasks gatherMasks()
{
    ShuffleMasks g{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 16; ++i) {
                int at = 3 * i + c;
                g.m[c][k][i] = static_cast<uint8_t>(at / 16 == k ? at % 16 : 0x80);
            }
    return g;
}

constexpr ShuffleMasks scatterMasks()
{
    ShuffleMasks s{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 16; ++i) {
                int at = 16 * k + i;
                s.m[c][k][i] = static_cast<uint8_t>(at % 3 == c ? at / 3 : 0x80);
            }
    return s;
}

inline constexpr ShuffleMasks kGather = gatherMasks();
inline constexpr ShuffleMasks kScatter = scatterMasks();

KV_AVX2 __m128i shuffle(__m128i v, const uint8_t *mask)
{
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(mask)));
}

// Component c of 16 packed 3-byte pixels held in the blocks v[0..2], as bytes.
KV_AVX2 __m128i gatherBytes(const __m128i v[3], int c)
{
    return _mm_or_si128(_mm_or_si128(shuffle(v[0], kGather.m[c][0]), shuffle(v[1], kGather.m[c][1])),
                        shuffle(v[2], kGather.m[c][2]));
}

KV_AVX2 void load48(const unsigned char *s, __m128i v[3])
{
    for (int k = 0; k < 3; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k));
}

} // namespace kv_ycc

// true when this CPU runs AVX2 code.
inline bool CVT_haveAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif
