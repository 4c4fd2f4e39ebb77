// JPEG compression into a caller's buffer.
#include "engine/jpeg_compress.h"

#include "common/logger.h"
#include "engine/ycc_shuffle.h"

#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>

namespace {

#if defined(__x86_64__) || defined(__i386__)
using namespace kv_ycc;

// libjpeg splits YCbCr rows it keeps as they are into component rows with a plain
// byte loop, about a third of the compression time. This does the same split with
// byte shuffles. Its arguments are those of libjpeg's colour-converter method.
__attribute__((target("avx2"))) void splitYcc(j_compress_ptr cinfo, JSAMPARRAY input, JSAMPIMAGE output,
                                              JDIMENSION outputRow, int rows)
{
    const size_t width = cinfo->image_width;
    const size_t blocks = width / 16 * 16;
    for (int row = 0; row < rows; ++row, ++outputRow) {
        const JSAMPLE *in = input[row];
        JSAMPROW out[3] = {output[0][outputRow], output[1][outputRow], output[2][outputRow]};
        for (size_t x = 0; x < blocks; x += 16) {
            __m128i v[3];
            load48(in + 3 * x, v);
            for (int c = 0; c < 3; ++c)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out[c] + x), gatherBytes(v, c));
        }
        for (size_t x = blocks; x < width; ++x) {
            out[0][x] = in[3 * x];
            out[1][x] = in[3 * x + 1];
            out[2][x] = in[3 * x + 2];
        }
    }
}
#endif

// libjpeg-turbo's colour-converter object: its start-pass and convert methods, in
// this order, unchanged from libjpeg 6b to libjpeg-turbo 3.
struct ColourConverter {
    void (*startPass)(j_compress_ptr cinfo);
    void (*convert)(j_compress_ptr cinfo, JSAMPARRAY input, JSAMPIMAGE output, JDIMENSION outputRow, int rows);
};

// After jpeg_start_compress: hands 8-bit YCbCr rows that are stored unconverted to
// splitYcc. Anything else keeps the library's own converter.
void useFastSplit(j_compress_ptr cinfo)
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(LIBJPEG_TURBO_VERSION_NUMBER) && \
    LIBJPEG_TURBO_VERSION_NUMBER < 4000000 && (!defined(BITS_IN_JSAMPLE) || BITS_IN_JSAMPLE == 8)
    if (!CVT_haveAvx2() || cinfo->cconvert == nullptr || cinfo->data_precision != 8 ||
        cinfo->in_color_space != JCS_YCbCr || cinfo->jpeg_color_space != JCS_YCbCr ||
        cinfo->input_components != 3 || cinfo->num_components != 3)
        return;
    auto *converter = reinterpret_cast<ColourConverter *>(cinfo->cconvert);
    if (converter->convert != nullptr)
        converter->convert = splitYcc;
#else
    (void)cinfo;
#endif
}

// Largest buffer a destination grows to: a frame length must fit an int.
constexpr size_t kMaxBufferSize = static_cast<size_t>(INT_MAX);

thread_local CVT_JpegError t_lastError = CVT_JPEG_ERR_NONE;

// The error manager carries the way back out of the library.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf escape;
};

// One compression's objects, on the caller's stack: each thread has its own, and
// they live in memory (never in registers) across the long jump.
struct Compression {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    CVT_JpegDestination destination;
};

CVT_JpegBuffer *bufferOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<CVT_JpegDestination *>(cinfo->dest)->buffer;
}

[[noreturn]] void failMemory(j_compress_ptr cinfo, int which)
{
    t_lastError = CVT_JPEG_ERR_MEMORY;
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, which);
    std::abort(); // error_exit never returns
}

} // namespace

void CVT_jpegBufferRelease(CVT_JpegBuffer *buffer)
{
    std::free(buffer->data);
    *buffer = CVT_JpegBuffer();
}

void CVT_jpegDestination(CVT_JpegDestination *dest, CVT_JpegBuffer *buffer)
{
    dest->pub.next_output_byte = nullptr;
    dest->pub.free_in_buffer = 0;
    dest->pub.init_destination = CVT_mjpegInitDest;
    dest->pub.empty_output_buffer = CVT_mjpegEmptyOutBuff;
    dest->pub.term_destination = CVT_mjpegTermDest;
    dest->buffer = buffer;
}

CVT_JpegError CVT_jpegLastError() { return t_lastError; }

void CVT_mjpegInitDest(j_compress_ptr cinfo)
{
    LOG_print(LVL_BLK, "CVT_mjpegInitDest");
    CVT_JpegBuffer *buffer = bufferOf(cinfo);
    if (buffer->data == nullptr) {
        buffer->data = static_cast<unsigned char *>(std::malloc(CVT_JPEG_BUFFER_SIZE));
        if (buffer->data == nullptr)
            failMemory(cinfo, 1);
        buffer->size = CVT_JPEG_BUFFER_SIZE;
    }
    buffer->length = 0;
    cinfo->dest->next_output_byte = buffer->data;
    cinfo->dest->free_in_buffer = buffer->size;
}

boolean CVT_mjpegEmptyOutBuff(j_compress_ptr cinfo)
{
    LOG_print(LVL_BLK, "CVT_mjpegEmptyOutBuff");
    // Growing the buffer is the normal way for a large frame, not an error.
    LOG_print(LVL_FLW, "**empty_output_buffer was called!");
    // libjpeg calls this with the whole buffer full. Keep the frame: double the
    // buffer and hand the library the new half; never suspend, never overrun.
    CVT_JpegBuffer *buffer = bufferOf(cinfo);
    size_t used = buffer->size;
    size_t grown = used > kMaxBufferSize / 2 ? kMaxBufferSize : used * 2;
    if (grown <= used)
        failMemory(cinfo, 2);
    unsigned char *bigger = static_cast<unsigned char *>(std::realloc(buffer->data, grown));
    if (bigger == nullptr)
        failMemory(cinfo, 3);
    buffer->data = bigger;
    buffer->size = grown;
    cinfo->dest->next_output_byte = bigger + used;
    cinfo->dest->free_in_buffer = grown - used;
    return TRUE;
}

void CVT_mjpegTermDest(j_compress_ptr cinfo)
{
    LOG_print(LVL_BLK, "CVT_mjpegTermDest");
    CVT_JpegBuffer *buffer = bufferOf(cinfo);
    buffer->length = buffer->size - cinfo->dest->free_in_buffer;
}

void CVT_mjpegErrorExit(j_common_ptr cinfo)
{
    LOG_print(LVL_WRN, "**corrupt JPEG buffer");
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LOG_print(LVL_WRN, "%s", text);
    // libjpeg must not be returned into: go back to CVT_saveJpeg.
    ErrorManager *manager = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::longjmp(manager->escape, 1);
}

namespace {

struct WholeFrame {
    const unsigned char *rows;
    size_t stride;
};

const unsigned char *rowsOfWholeFrame(void *context, unsigned first, unsigned)
{
    const auto *frame = static_cast<const WholeFrame *>(context);
    return frame->rows + first * frame->stride;
}

} // namespace

int CVT_saveJpeg(int width, int height, int quality, J_COLOR_SPACE colorSpace,
                 const unsigned char *rows, CVT_JpegBuffer *out)
{
    WholeFrame frame{rows, static_cast<size_t>(width < 0 ? 0 : width) * 3};
    const CVT_JpegRowSource source{rowsOfWholeFrame, &frame};
    return CVT_saveJpegFrom(width, height, quality, colorSpace, &source, out);
}

int CVT_saveJpegFrom(int width, int height, int quality, J_COLOR_SPACE colorSpace, const CVT_JpegRowSource *source,
                     CVT_JpegBuffer *out)
{
    LOG_print(LVL_BLK, "CVT_saveJpeg");
    t_lastError = CVT_JPEG_ERR_NONE;
    out->length = 0;

    Compression compression;
    jpeg_compress_struct &cinfo = compression.cinfo;
    cinfo.err = jpeg_std_error(&compression.error.pub);
    compression.error.pub.error_exit = CVT_mjpegErrorExit;
    if (setjmp(compression.error.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        out->length = 0;
        if (t_lastError == CVT_JPEG_ERR_NONE)
            t_lastError = CVT_JPEG_ERR_LIBJPEG;
        return 0;
    }

    jpeg_CreateCompress(&cinfo, 62, sizeof cinfo);
    CVT_jpegDestination(&compression.destination, out);
    cinfo.dest = &compression.destination.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width < 0 ? 0 : width);
    cinfo.image_height = static_cast<JDIMENSION>(height < 0 ? 0 : height);
    cinfo.input_components = 3;
    cinfo.in_color_space = colorSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    useFastSplit(&cinfo);

    const size_t stride = static_cast<size_t>(cinfo.image_width) * 3;
    // A band is one row of MCUs, what libjpeg takes in before it compresses.
    const JDIMENSION band = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * DCTSIZE);
    JSAMPROW bandRows[CVT_JPEG_MAX_BAND];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min(band, cinfo.image_height - first);
        const unsigned char *rows = source->rows(source->context, first, count);
        for (JDIMENSION i = 0; i < count; ++i)
            bandRows[i] = const_cast<JSAMPROW>(rows + i * stride);
        // Without suspension libjpeg takes every row it is given.
        jpeg_write_scanlines(&cinfo, bandRows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}
