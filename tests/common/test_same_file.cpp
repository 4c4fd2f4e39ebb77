// One file reached by several spellings must count as one file, in the file functions
// and in the engine, which refuses to write onto its own input whatever its caller did.
#include "case_blind_stick.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include "common/file_names.h"
#include "engine/process.h"
#include "engine/request.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kvpaths;

namespace {

// Each test gets its own scratch directory whose names hold spaces and non-ASCII bytes, with one
// input file that stands for the user's only copy.
class SameFile : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp ends the test before any path is built on a missing
        // directory.
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        folder = dir / "Vid\xc3\xa9os \xd0\xb4";
        fs::create_directories(folder);
        input = folder / "v.avi";
        kvtest::writeText(input, "the user's only copy");
    }
    kvtest::ScratchDir scratch{"kv same \xc3\xbc"};
    fs::path dir, folder, input;
};

TEST_F(SameFile, SpellingsOfOneFileAndFilesThatOnlyLookAlike)
{
    fs::create_directory_symlink(folder, dir / "linked");
    fs::create_hard_link(input, dir / "hard.avi");
    fs::create_symlink(input, dir / "soft.avi");
    // A copy with the same size and time is still another file.
    fs::copy_file(input, folder / "copy.avi");
    // The copies take the input's modification time, so size and time alike cannot tell them apart
    // from the input.
    fs::last_write_time(folder / "copy.avi", fs::last_write_time(input));
    kvtest::writeText(folder / "V.avi", "the user's only copy"); // this file system counts case
    fs::last_write_time(folder / "V.avi", fs::last_write_time(input));
    const std::string in = input.string();
    struct Case {
        const char *what;
        std::string other;
        bool same;
    };
    const Case cases[] = {
        {"equal texts", in, true},
        {"dot and doubled separators", (folder / "." / "." / "" / "v.avi").string(), true},
        {"..././/", folder.string() + "/..././/" + "v.avi", false}, // "..." is a missing folder
        {"parent and back", (folder / ".." / folder.filename() / "v.avi").string(), true},
        {"symlinked folder", (dir / "linked" / "v.avi").string(), true},
        {"hard link", (dir / "hard.avi").string(), true},
        {"link to the file", (dir / "soft.avi").string(), true},
        {"copy with the same size and time", (folder / "copy.avi").string(), false},
        {"other letter case, both exist", (folder / "V.avi").string(), false},
        {"missing output", (folder / "w.avi").string(), false},
    };
    // Both argument orders are checked, since the answer must not depend on which path comes
    // first.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(IsSameFile(in, k.other), k.same);
        EXPECT_EQ(IsSameFile(k.other, in), k.same);
    }
    // With the folder created the path now resolves, and it must still not count as the input.
    fs::create_directory(folder / "...");
    EXPECT_FALSE(IsSameFile(in, folder.string() + "/..././/v.avi")); // now another folder's missing file
}

// On a file system that ignores letter case, "clip.avi" opens "CLIP.AVI".
TEST_F(SameFile, LetterCaseOnACaseBlindStick)
{
    // Mount returns false without root or without any FAT or exFAT tool, and the test is skipped
    // with Why's reason; after a mount Why names the kind of file system used.
    CaseBlindStick stick;
    if (!stick.Mount(dir / "fat"))
        GTEST_SKIP() << stick.Why();
    const fs::path clip = stick.Root() / "CLIP.AVI";
    kvtest::writeText(clip, "camera frames");
    // Same contents as CLIP.AVI and so the same size, yet another file.
    kvtest::writeText(stick.Root() / "TAKE1.AVI", "camera frames"); // same size, maybe same time
    struct Case {
        const char *name;
        bool same;
    };
    // Every spelling of CLIP.AVI must reach the one file; take1.avi exists but is another file,
    // and clip2.avi does not exist.
    const Case cases[] = {{"clip.avi", true}, {"Clip.Avi", true}, {"CLIP.AVI", true}, {"take1.avi", false}, {"clip2.avi", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(stick.Why()) + ": " + k.name);
        EXPECT_EQ(IsSameFile(clip.string(), (stick.Root() / k.name).string()), k.same);
    }
}

// A real WAV (Python's wave module) and what the engine does when told to write onto it.
TEST_F(SameFile, EngineRefusesToWriteOntoItsInput)
{
    const fs::path wav = folder / "t\xc3\xa9 1.wav";
    const std::string make = "/usr/bin/python3 -c \"import sys, wave; w = wave.open(sys.argv[1], 'wb'); "
                             "w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050); "
                             "w.writeframes(bytes(range(256)) * 200); w.close()\" '" +
                             wav.string() + "'";
    ASSERT_TRUE(kvtest::sh(make));
    fs::create_hard_link(wav, dir / "hard.wav");
    fs::create_hard_link(input, dir / "hard.avi");
    // The bytes are read before any conversion so each case can prove neither input changed.
    const std::string wavBytes = kvtest::readText(wav), aviBytes = kvtest::readText(input);
    struct Case {
        const char *what;
        fs::path in;
        std::string out;
        bool video;
    };
    const Case cases[] = {
        {"audio, hard link", wav, (dir / "hard.wav").string(), false},
        {"audio, dots and separators", wav, folder.string() + "/././/" + wav.filename().string(), false},
        {"video, hard link", input, (dir / "hard.avi").string(), true},
        {"video, dots and separators", input, folder.string() + "/.//./v.avi", true},
    };
    // One CVT_Process runs every case, each refusal followed by the matching cancel call before
    // the next case.
    CVT_Process process;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CVT_Request request;
        request.inputKind = k.video ? CVT_INPUT_AVI : CVT_INPUT_WAV;
        // PathText turns the byte paths into the wxString the converters take.
        const wxString in = PathText(k.in.string()), out = PathText(k.out);
        const bool converted = k.video ? process.ConvertVideo(in, out, &request) : process.ConvertAudio(in, out, &request);
        // Audio and video must refuse alike: false returned, errorFlag 1 and the same text.
        EXPECT_FALSE(converted);
        EXPECT_EQ(request.errorFlag, 1);
        EXPECT_STREQ(request.errorText, "Input file is same as Output/Combine!");
        if (k.video)
            process.CancelVideo(&request);
        else
            process.CancelAudio(&request);
        // Both inputs are compared after every case, so a write onto either through any spelling
        // fails the test.
        EXPECT_EQ(kvtest::readText(wav), wavBytes);
        EXPECT_EQ(kvtest::readText(input), aviBytes);
    }
}

// Names that are valid UTF-8, names that are not, and the empty name must all come back byte for
// byte.
TEST(PathBytes, RoundTripsEveryName)
{
    const std::vector<std::string> names = {"/tmp/Vid\xc3\xa9os/", "/home/\xd0\x94\xd0\xbe\xd0\xba\xd1\x83 \xd0\xbc/",
                                            "/tmp/t\xe9mp", "/tmp/a b\xff\xfe", ""};
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(PathBytes(PathText(n)), n);
    }
    // The two UTF-8 bytes of é become one wide character, as the expected text shows.
    EXPECT_EQ(PathText("/tmp/Vid\xc3\xa9os"), wxString(L"/tmp/Vid\u00e9os"));
}

} // namespace
