#include "engine/colour_convert.h"

#include "common/logger.h"
#include "engine/ycc_shuffle.h"

// Bitmap to YCbCr with the engine's own integer arithmetic.
//
// Y  = (256 G + 130 R + 50 B) / 438
// Cb = (B - Y) * 127 / 226 + 127
// Cr = (R - Y) * 127 / 179 + 127      (integer division truncating toward zero)
//
// Every intermediate fits 16 bits, so the divisions become 16-bit multiply-high
// and shift, which the compiler turns into 8-lane vector code. The test that
// converts every 24-bit colour proves these replacements exact.

// Every helper of the frame loop is inlined into it, so each loop below is
// compiled whole for its instruction set.
#define KV_INLINE inline __attribute__((always_inline))

namespace {

// Y: 256G+130R+50B is even and 438 = 2*219, so Y = m / 219 with m = 128G+65R+25B
// (m <= 55590). 2^24/219 needs 17 bits: multiply by its low 16 bits and add m
// back through the halving step, which never overflows 16 bits.
constexpr uint32_t kYMagicLow = (((1u << 24) + 219 - 1) / 219) - 65536; // 11073
// |(B - Y) * 127| <= 32385: q = |t| * ceil(2^22 / 226) >> 22.
constexpr uint32_t kCbMagic = ((1u << 22) + 226 - 1) / 226; // 18559
// |(R - Y) * 127| <= 32385: q = |t| * ceil(2^19 / 179) >> 19.
constexpr uint32_t kCrMagic = ((1u << 19) + 179 - 1) / 179; // 2929

KV_INLINE uint16_t mulHigh(uint16_t a, uint32_t magic)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(a) * magic) >> 16);
}

// t / divisor truncated toward zero, for |t| <= 32385, through magic and shift.
KV_INLINE int16_t divToZero(int16_t t, uint32_t magic, unsigned shift)
{
    uint16_t a = static_cast<uint16_t>(t < 0 ? -t : t);
    int16_t q = static_cast<int16_t>(mulHigh(a, magic) >> shift);
    return t < 0 ? static_cast<int16_t>(-q) : q;
}

// Pixels converted per pass: the component planes stay on the stack and in L1.
constexpr int kChunk = 256;

struct Planes {
    uint8_t r[kChunk], g[kChunk], b[kChunk];
};

KV_INLINE void yuvFromPlanes(const Planes &p, int n, unsigned char *out)
{
    uint8_t y[kChunk], cb[kChunk], cr[kChunk];
    for (int i = 0; i < n; ++i) {
        uint16_t m = static_cast<uint16_t>(128 * p.g[i] + 65 * p.r[i] + 25 * p.b[i]);
        uint16_t t = mulHigh(m, kYMagicLow);
        uint16_t yy = static_cast<uint16_t>(((static_cast<uint16_t>(m - t) >> 1) + t) >> 7);
        int16_t tb = static_cast<int16_t>(static_cast<int16_t>(p.b[i] - yy) * 127);
        int16_t tr = static_cast<int16_t>(static_cast<int16_t>(p.r[i] - yy) * 127);
        y[i] = static_cast<uint8_t>(yy);
        cb[i] = static_cast<uint8_t>(divToZero(tb, kCbMagic, 6) + 127);
        cr[i] = static_cast<uint8_t>(divToZero(tr, kCrMagic, 3) + 127);
    }
    for (int i = 0; i < n; ++i) {
        out[3 * i] = y[i];
        out[3 * i + 1] = cb[i];
        out[3 * i + 2] = cr[i];
    }
}

// Splitters: n pixels of one source format into the R, G, B planes.
struct Rgb555 {
    static constexpr int kBytes = 2;
    KV_INLINE static void split(const uint8_t *s, int n, Planes &p)
    {
        for (int i = 0; i < n; ++i) {
            unsigned w = s[2 * i] | (s[2 * i + 1] << 8);
            p.r[i] = static_cast<uint8_t>(((w >> 10) & 31) * 8 + 7);
            p.g[i] = static_cast<uint8_t>(((w >> 5) & 31) * 8 + 7);
            p.b[i] = static_cast<uint8_t>((w & 31) * 8 + 7);
        }
    }
};

// Blue, green, red bytes, and for 32 bits a fourth byte that is ignored.
template <int Bytes> struct Bgr {
    static constexpr int kBytes = Bytes;
    KV_INLINE static void split(const uint8_t *s, int n, Planes &p)
    {
        for (int i = 0; i < n; ++i) {
            p.b[i] = s[Bytes * i];
            p.g[i] = s[Bytes * i + 1];
            p.r[i] = s[Bytes * i + 2];
        }
    }
};

// One loop per source format, chosen once per frame. Source row 0 is the
// bottom of the picture and becomes the last destination row.
template <typename Format>
KV_INLINE void convertFrame(const uint8_t *src, unsigned char *dst, size_t width, size_t height,
                  size_t stride)
{
    Planes planes;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t *s = src + row * stride;
        unsigned char *d = dst + (height - 1 - row) * width * 3;
        for (size_t x = 0; x < width; x += kChunk) {
            int n = static_cast<int>(width - x < kChunk ? width - x : kChunk);
            Format::split(s + x * Format::kBytes, n, planes);
            yuvFromPlanes(planes, n, d + x * 3);
        }
    }
}

typedef void (*FrameLoop)(const uint8_t *src, unsigned char *dst, size_t width, size_t height,
                          size_t stride);

struct FrameLoops {
    FrameLoop rgb555, bgr24, bgrx32;
};

template <typename Format>
void portableLoop(const uint8_t *src, unsigned char *dst, size_t width, size_t height, size_t stride)
{
    convertFrame<Format>(src, dst, width, height, stride);
}

constexpr FrameLoops kPortableLoops = {portableLoop<Rgb555>, portableLoop<Bgr<3>>,
                                       portableLoop<Bgr<4>>};

#if defined(__x86_64__) || defined(__i386__)
using namespace kv_ycc;

// AVX2: 16 pixels per step in 16-bit lanes, the same multiply-high divisions as
// above; the byte (de)interleaving is done with byte shuffles, which the compiler
// does not find for 3-byte pixels. Row tails take the loops above.
// Component c of 16 packed 3-byte pixels, widened to 16 bits.
KV_AVX2 __m256i gather3(const __m128i v[3], int c) { return _mm256_cvtepu8_epi16(gatherBytes(v, c)); }

// t / divisor truncated toward zero for |t| <= 32385, as divToZero above.
KV_AVX2 __m256i divToZero16(__m256i t, uint16_t magic, int shift)
{
    __m256i q = _mm256_mulhi_epu16(_mm256_abs_epi16(t), _mm256_set1_epi16(static_cast<short>(magic)));
    return _mm256_sign_epi16(_mm256_srl_epi16(q, _mm_cvtsi32_si128(shift)), t);
}

// 16 pixels given as 16-bit R, G, B into 48 bytes of Y, Cb, Cr.
KV_AVX2 void yuv16(__m256i r, __m256i g, __m256i b, unsigned char *out)
{
    __m256i m = _mm256_add_epi16(_mm256_slli_epi16(g, 7),
                                 _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(65)),
                                                  _mm256_mullo_epi16(b, _mm256_set1_epi16(25))));
    __m256i t = _mm256_mulhi_epu16(m, _mm256_set1_epi16(static_cast<short>(kYMagicLow)));
    __m256i y = _mm256_srli_epi16(_mm256_add_epi16(_mm256_srli_epi16(_mm256_sub_epi16(m, t), 1), t), 7);
    const __m256i k127 = _mm256_set1_epi16(127);
    __m256i cb = _mm256_add_epi16(divToZero16(_mm256_mullo_epi16(_mm256_sub_epi16(b, y), k127), kCbMagic, 6), k127);
    __m256i cr = _mm256_add_epi16(divToZero16(_mm256_mullo_epi16(_mm256_sub_epi16(r, y), k127), kCrMagic, 3), k127);
    // Lanes to bytes: Y in the low and Cb in the high half, Cr in the low half.
    __m256i ycb = _mm256_permute4x64_epi64(_mm256_packus_epi16(y, cb), 0xD8);
    __m256i crcr = _mm256_permute4x64_epi64(_mm256_packus_epi16(cr, cr), 0xD8);
    const __m128i planes[3] = {_mm256_castsi256_si128(ycb), _mm256_extracti128_si256(ycb, 1),
                               _mm256_castsi256_si128(crcr)};
    for (int k = 0; k < 3; ++k) {
        __m128i block = _mm_or_si128(_mm_or_si128(shuffle(planes[0], kScatter.m[0][k]),
                                                  shuffle(planes[1], kScatter.m[1][k])),
                                     shuffle(planes[2], kScatter.m[2][k]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * k), block);
    }
}

// 16 source pixels of each format into 16-bit R, G, B.
struct Avx2Rgb555 {
    using Tail = Rgb555;
    KV_AVX2 static void load(const uint8_t *s, __m256i &r, __m256i &g, __m256i &b)
    {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        const __m256i top5 = _mm256_set1_epi16(0xF8), low3 = _mm256_set1_epi16(7);
        r = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(w, 7), top5), low3);
        g = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(w, 2), top5), low3);
        b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w, 3), top5), low3);
    }
};

struct Avx2Bgr24 {
    using Tail = Bgr<3>;
    KV_AVX2 static void load(const uint8_t *s, __m256i &r, __m256i &g, __m256i &b)
    {
        __m128i v[3];
        load48(s, v);
        b = gather3(v, 0);
        g = gather3(v, 1);
        r = gather3(v, 2);
    }
};

struct Avx2Bgrx32 {
    using Tail = Bgr<4>;
    KV_AVX2 static void load(const uint8_t *s, __m256i &r, __m256i &g, __m256i &b)
    {
        // Each 32-bit pixel to its 16-bit components: B and R from the words' low and
        // high bytes, G from the second byte.
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32));
        const __m256i byte = _mm256_set1_epi32(0xFF);
        __m256i b32 = _mm256_packus_epi32(_mm256_and_si256(lo, byte), _mm256_and_si256(hi, byte));
        __m256i g32 = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), byte),
                                          _mm256_and_si256(_mm256_srli_epi32(hi, 8), byte));
        __m256i r32 = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), byte),
                                          _mm256_and_si256(_mm256_srli_epi32(hi, 16), byte));
        // packus works per 128-bit lane: put the pixels back in order.
        b = _mm256_permute4x64_epi64(b32, 0xD8);
        g = _mm256_permute4x64_epi64(g32, 0xD8);
        r = _mm256_permute4x64_epi64(r32, 0xD8);
    }
};

// The bitmap was written on the decoder's core and is not in this core's caches; the
// loop waits on its loads. Asking for the lines this far ahead took about 5% off the
// CPU of a whole 1080p conversion (mpeg4 and h264).
constexpr size_t kPrefetchAhead = 512;

template <typename Format>
__attribute__((target("avx2"))) void avx2Loop(const uint8_t *src, unsigned char *dst, size_t width,
                                              size_t height, size_t stride)
{
    constexpr size_t kBytes = Format::Tail::kBytes;
    const size_t blocks = width / 16 * 16;
    Planes planes;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t *s = src + row * stride;
        unsigned char *d = dst + (height - 1 - row) * width * 3;
        for (size_t x = 0; x < blocks; x += 16) {
            __m256i r, g, b;
            _mm_prefetch(reinterpret_cast<const char *>(s + x * kBytes) + kPrefetchAhead, _MM_HINT_T0);
            Format::load(s + x * kBytes, r, g, b);
            yuv16(r, g, b, d + x * 3);
        }
        if (blocks < width) {
            int n = static_cast<int>(width - blocks);
            Format::Tail::split(s + blocks * kBytes, n, planes);
            yuvFromPlanes(planes, n, d + blocks * 3);
        }
    }
}

constexpr FrameLoops kAvx2Loops = {avx2Loop<Avx2Rgb555>, avx2Loop<Avx2Bgr24>, avx2Loop<Avx2Bgrx32>};

const FrameLoops &fastestLoops() { return CVT_haveAvx2() ? kAvx2Loops : kPortableLoops; }

#else
const FrameLoops &fastestLoops() { return kPortableLoops; }
#endif

int dibToYuv(const void *pixels, unsigned char *yuv, uint16_t width, uint16_t height,
             int bitsPerPixel, const FrameLoops &loops)
{
    LOG_print(LVL_BLK, "CVT_dibToYuv:");
    LOG_print(LVL_FLW, "width %d, height %d, vBPPixel %d", width, height, bitsPerPixel);

    if (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) {
        LOG_print(LVL_ERR, "**color palette is not supported");
        return 0;
    }
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        // Runs on the worker thread: refuse the frame, never end the program.
        LOG_print(LVL_ERR, "**unknown color depth");
        return 0;
    }
    if (pixels == nullptr || yuv == nullptr)
        return 0;

    FrameLoop loop = bitsPerPixel == 16 ? loops.rgb555 : bitsPerPixel == 24 ? loops.bgr24 : loops.bgrx32;
    loop(static_cast<const uint8_t *>(pixels), yuv, width, height,
         CVT_dibRowLength(width, bitsPerPixel));
    return 1;
}

} // namespace

size_t CVT_dibRowLength(uint16_t width, int bitsPerPixel)
{
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel / 8);
    return (bytes + 3) & ~static_cast<size_t>(3);
}

int CVT_dibToYuv(const void *pixels, unsigned char *yuv, uint16_t width, uint16_t height,
                 int bitsPerPixel)
{
    return dibToYuv(pixels, yuv, width, height, bitsPerPixel, fastestLoops());
}

int CVT_dibToYuvPortable(const void *pixels, unsigned char *yuv, uint16_t width, uint16_t height,
                         int bitsPerPixel)
{
    return dibToYuv(pixels, yuv, width, height, bitsPerPixel, kPortableLoops);
}

