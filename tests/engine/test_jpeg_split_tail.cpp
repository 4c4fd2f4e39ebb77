// The encoder hands YCbCr rows to libjpeg through its own component split, 16 pixels at
// a time with a byte loop for the rest of the row. Its JPEG bytes must be plain libjpeg's
// at the same settings, above all for widths the 16-pixel steps do not cover.
#include "jpeg_fixture.h"

#include <random>

namespace {

// The settings of the frame encoder, through a stock compression object.
Bytes plainLibjpeg(int width, int height, int quality, const Bytes &rows)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

} // namespace

TEST_F(JpegOutput, RowTailsGiveTheBytesOfPlainLibjpeg)
{
    // Widths below one step, one short of it, one past it, and long rows with a tail.
    const int widths[] = {1, 2, 15, 16, 17, 31, 33, 47, 161};
    const int heights[] = {1, 9, 16};
    const int quality = 85;
    // Noise: a component taken from the wrong byte changes the picture wherever it lands.
    std::mt19937 random(7);
    std::vector<Bytes> expected;
    std::vector<std::string> names;
    for (int w : widths)
        for (int h : heights) {
            Bytes rows(static_cast<size_t>(w) * h * 3);
            for (unsigned char &b : rows)
                b = static_cast<unsigned char>(random());
            ASSERT_EQ(save(w, h, quality, rows.data()), 1) << w << "x" << h;
            expected.push_back(plainLibjpeg(w, h, quality, rows));
            names.push_back(std::to_string(w) + "x" + std::to_string(h));
        }
    const std::vector<Bytes> written = frames();
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(written[i] == expected[i]) << names[i] << ": " << written[i].size() << " bytes against "
                                               << expected[i].size();
}
