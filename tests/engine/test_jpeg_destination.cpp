// The destination hooks driven directly, as libjpeg drives them, on a buffer that
// starts at its initial size.
#include "jpeg_fixture.h"

TEST(JpegDestination, BufferHoldsExactlyItsSizeAndGrowsKeepingEveryByteBeyondIt)
{
    CVT_JpegBuffer buffer;
    CVT_JpegDestination dest;
    CVT_jpegDestination(&dest, &buffer);
    jpeg_compress_struct cinfo{};
    cinfo.dest = &dest.pub;
    const size_t n = CVT_JPEG_BUFFER_SIZE;

    // Writes the pattern bytes from..to-1 as libjpeg would.
    auto fill = [&](size_t from, size_t to, unsigned seed) {
        for (size_t i = from; i < to; ++i) {
            ASSERT_GT(dest.pub.free_in_buffer, 0u);
            *dest.pub.next_output_byte++ = static_cast<JOCTET>(i * seed >> 3);
            --dest.pub.free_in_buffer;
        }
    };
    auto check = [&](size_t count, unsigned seed) {
        ASSERT_EQ(buffer.length, count);
        for (size_t i = 0; i < count; ++i)
            if (buffer.data[i] != static_cast<unsigned char>(i * seed >> 3))
                FAIL() << "byte " << i;
    };

    // Exactly the buffer's size: fits without the library asking for room.
    dest.pub.init_destination(&cinfo);
    ASSERT_EQ(dest.pub.free_in_buffer, n);
    fill(0, n, 7);
    dest.pub.term_destination(&cinfo);
    check(n, 7);
    EXPECT_EQ(buffer.size, n);

    // One byte more: the library asks for room with the whole buffer full.
    dest.pub.init_destination(&cinfo);
    ASSERT_EQ(dest.pub.free_in_buffer, n) << "every frame starts at the buffer's start";
    EXPECT_EQ(buffer.length, 0u);
    fill(0, n, 13);
    ASSERT_EQ(dest.pub.empty_output_buffer(&cinfo), TRUE);
    ASSERT_GT(dest.pub.free_in_buffer, 0u);
    fill(n, n + 1, 13);
    dest.pub.term_destination(&cinfo);
    check(n + 1, 13);
    EXPECT_EQ(buffer.size, 2 * n) << "the buffer doubles";

    // The grown buffer is kept for the next frame.
    dest.pub.init_destination(&cinfo);
    EXPECT_EQ(dest.pub.free_in_buffer, 2 * n);
    CVT_jpegBufferRelease(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
}
