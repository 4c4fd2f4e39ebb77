// RIFF chunk writing over a descriptor, shared by the AVI and WAV writers.
#include "formats/riff_writer.h"

#include "avi_test_util.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(RiffWriter, LittleEndianStores)
{
    unsigned char b[10] = {};
    riff_put32(b, 0x11223344);
    riff_put16(b + 4, 0xAABBCCDD); // low 16 bits only
    riff_putTag(b + 6, "idx1");
    const unsigned char expected[10] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 'i', 'd', 'x', '1'};
    EXPECT_EQ(0, std::memcmp(b, expected, sizeof b));
}

TEST(RiffWriter, ChunksArePaddedToEvenLength)
{
    struct Case {
        uint32_t length;
        size_t fileSize;
    } cases[] = {{0, 8}, {1, 10}, {2, 10}, {1001, 1010}};
    ScratchDir dir;
    const Bytes data(1001, 0xEE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string path = dir.file("c" + std::to_string(c.length));
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(riff_writeChunk(fd, "data", data.data(), c.length));
        // After the write the descriptor stands at the end of the chunk and its pad byte.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)c.fileSize);
        close(fd);
        Bytes b = readFile(path);
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(tagAt(b, 0), "data");
        EXPECT_EQ(le32At(b, 4), c.length);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.length, b.begin() + 8));
        if (c.length & 1)
            EXPECT_EQ(b.back(), 0);
        EXPECT_EQ(riff_paddedSize(c.length) + 8, c.fileSize);
    }
}

TEST(RiffWriter, SizePatchedLaterLeavesPositionAlone)
{
    ScratchDir dir;
    std::string path = dir.file("patch.wav");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The size is written as 0 here and filled in by riff_patch32 once the body is known.
    ASSERT_TRUE(riff_writeChunkHeader(fd, "RIFF", 0));
    const unsigned char three[3] = {1, 2, 3};
    ASSERT_TRUE(riff_writeAll(fd, three, 3));
    // Three bytes of body take one zero pad byte, which ends up at offset 11.
    ASSERT_TRUE(riff_padEven(fd, 3));
    ASSERT_TRUE(riff_padEven(fd, 4)); // even: nothing
    // Writes at absolute offset 4 and leaves the descriptor at the end, 12, where further writes
    // can go on.
    ASSERT_TRUE(riff_patch32(fd, 4, 0xCAFE));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 12);
    close(fd);
    Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(le32At(b, 4), 0xCAFEu);
    EXPECT_EQ(b[11], 0);
}

TEST(RiffWriter, FullDeviceReportsFailure)
{
    // Every nonempty write to /dev/full fails for lack of space, so each writer call that has
    // bytes to write must report failure.
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes data(100, 1);
    EXPECT_FALSE(riff_writeChunk(fd, "00db", data.data(), 99));
    EXPECT_FALSE(riff_writeChunkHeader(fd, "idx1", 0));
    EXPECT_FALSE(riff_writeAll(fd, data.data(), data.size()));
    // With nothing to write, no write can fail, so this call succeeds even on a full device.
    EXPECT_TRUE(riff_writeAll(fd, data.data(), 0));
    close(fd);
}

} // namespace
