// The destination hooks driven directly, in a process of their own so the frame
// buffer starts at its initial size.
#include "jpeg_fixture.h"

TEST_F(JpegOutput, BufferHoldsExactlyItsSizeAndGrowsKeepingEveryByteBeyondIt)
{
    jpeg_destination_mgr dest{};
    jpeg_compress_struct cinfo{};
    cinfo.dest = &dest;
    const size_t n = CVT_JPEG_BUFFER_SIZE;

    // Writes the pattern bytes from..to-1 as libjpeg would.
    auto fill = [&](size_t from, size_t to, unsigned seed) {
        for (size_t i = from; i < to; ++i) {
            ASSERT_GT(dest.free_in_buffer, 0u);
            *dest.next_output_byte++ = static_cast<JOCTET>(i * seed >> 3);
            --dest.free_in_buffer;
        }
    };
    auto check = [&](const Bytes &frame, size_t count, unsigned seed) {
        ASSERT_EQ(frame.size(), count);
        for (size_t i = 0; i < count; ++i)
            if (frame[i] != static_cast<unsigned char>(i * seed >> 3))
                FAIL() << "byte " << i;
    };

    // Exactly the buffer's size: fits without the library asking for room.
    CVT_mjpegInitDest(&cinfo);
    ASSERT_EQ(dest.free_in_buffer, n);
    fill(0, n, 7);
    CVT_mjpegTermDest(&cinfo);

    // One byte more: the library asks for room with the whole buffer full.
    CVT_mjpegInitDest(&cinfo);
    ASSERT_EQ(dest.free_in_buffer, n) << "every frame starts at the buffer's start";
    fill(0, n, 13);
    ASSERT_EQ(CVT_mjpegEmptyOutBuff(&cinfo), TRUE);
    ASSERT_GT(dest.free_in_buffer, 0u);
    fill(n, n + 1, 13);
    CVT_mjpegTermDest(&cinfo);

    std::vector<Bytes> written = frames();
    ASSERT_EQ(written.size(), 2u);
    check(written[0], n, 7);
    check(written[1], n + 1, 13);
}
