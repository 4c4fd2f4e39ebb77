// The settings file "klvre.cfg": its reading rules, the defaults and the safe save.
#include "app/config.h"
#include "common/file_names.h"

#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test runs in its own empty working folder, which is the program folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assert in SetUp ends the test before its body runs, so no test changes into a folder
        // that was not made.
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        // The starting folder is kept so TearDown can return to it. The scratch member is
        // destroyed only after TearDown, so by then the process is no longer inside the folder
        // being removed.
        old = fs::current_path();
        fs::current_path(dir);
        // No desktop associations: the defaults look up nothing outside the test.
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            setenv(v, (dir / "none").c_str(), 1);
        // The folders "t" and "o" and the file "s.res" are what GoodLines names. The reading tests
        // expect a missing temporary or output folder to reject the whole file, and a missing
        // sound file to switch the sound off.
        fs::create_directory(dir / "t");
        fs::create_directory(dir / "o");
        kvtest::writeText(dir / "s.res", "zip");
    }
    void TearDown() override
    {
        // This also undoes the working folder change made by the non-ASCII path test, which moves
        // into a subfolder.
        fs::current_path(old);
    }

    // A valid file of this version over the folders made in SetUp, lines joined by eol.
    std::vector<std::string> GoodLines() const
    {
        // Ten lines, indexed 0 to 9 by the tests: version, welcome word, sound word, temporary
        // folder, output folder with a trailing "/", sound file, browser command, reader command,
        // x and y.
        return {"2.010000", "nowelcome", "soundoff", (dir / "t").string(), (dir / "o").string() + "/",
                (dir / "s.res").string(), "\"/usr/bin/browser\"", "\"/usr/bin/reader\"", "40", "50"};
    }
    static std::string Join(const std::vector<std::string> &lines, const std::string &eol)
    {
        // Every line gets eol, the last one too, so a joined file always ends with a line end.
        std::string s;
        for (const std::string &l : lines)
            s += l + eol;
        return s;
    }

    kvtest::ScratchDir scratch{"kv_config"};
    fs::path dir, old;
};

// Output folder defaults keep a trailing "/" and the temporary folder has none. The two
// is_directory checks show that applying the defaults also creates both folders.
void ExpectDefaults(const apConfig &c, const fs::path &dir)
{
    EXPECT_EQ(c.separator, "/");
    EXPECT_EQ(c.programDir, dir.string());
    EXPECT_EQ(c.tempDir, (dir / "temp").string());
    EXPECT_EQ(c.outputDir, (dir / "convert").string() + "/");
    EXPECT_EQ(c.soundFile, (dir / "klvre.res").string());
    EXPECT_EQ(c.browserCmd, "NotFound");
    EXPECT_EQ(c.readerCmd, "NotFound");
    EXPECT_EQ(c.xCoord, 300);
    EXPECT_EQ(c.yCoord, 300);
    EXPECT_TRUE(c.soundOn);
    EXPECT_TRUE(c.showWelcome);
    EXPECT_TRUE(c.saveOnExit);
    EXPECT_TRUE(fs::is_directory(dir / "temp"));
    EXPECT_TRUE(fs::is_directory(dir / "convert"));
}

TEST_F(ConfigTest, NoFileAppliesDefaultsAndCreatesFolders)
{
    apConfig c;
    ExpectDefaults(c, dir);
    EXPECT_FALSE(fs::exists(dir / "klvre.cfg")); // written only at close
}

// Files that are not accepted: every value is dropped and the defaults apply.
TEST_F(ConfigTest, RejectedFilesGiveTheDefaults)
{
    struct Case {
        const char *name;
        int line;            // 0-based line to replace, or -1 to take the text as the file
        std::string text;
    };
    // Each case replaces one line of the good file or, with line -1, is the whole file. Any
    // rejection must leave every field at its default and not only the field that was bad.
    const std::vector<Case> cases = {
        {"older version", 0, "2.000000"},
        {"text in the version line", 0, "version 2.01"},
        {"empty file", -1, ""},
        {"missing output folder", 4, "/no/such/folder/"},
        {"missing temporary folder", 3, "/no/such/temp"},
        {"file ends before the output folder", -1, "2.01\r\nshowelcome\r\nsoundon\r\n/tmp\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> lines = GoodLines();
        if (k.line >= 0)
            lines[k.line] = k.text;
        // CRLF is used here so that only the replaced line differs from a file the next test
        // accepts.
        kvtest::writeText(dir / "klvre.cfg", k.line >= 0 ? Join(lines, "\r\n") : k.text);
        apConfig c;
        ExpectDefaults(c, dir);
    }
}

TEST_F(ConfigTest, AcceptedFileIsReadWhateverTheLineEnds)
{
    // The same ten lines are written with Windows, Unix and old Mac line ends, and each must give
    // identical fields.
    for (const char *eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        kvtest::writeText(dir / "klvre.cfg", Join(GoodLines(), eol));
        apConfig c;
        EXPECT_FALSE(c.showWelcome);
        EXPECT_FALSE(c.soundOn);
        EXPECT_EQ(c.tempDir, (dir / "t").string());
        EXPECT_EQ(c.outputDir, (dir / "o").string() + "/");
        EXPECT_EQ(c.soundFile, (dir / "s.res").string());
        EXPECT_EQ(c.browserCmd, "\"/usr/bin/browser\"");
        EXPECT_EQ(c.readerCmd, "\"/usr/bin/reader\"");
        EXPECT_EQ(c.xCoord, 40);
        EXPECT_EQ(c.yCoord, 50);
        EXPECT_FALSE(fs::exists(dir / "temp")); // no defaults, no folders
    }
}

// One line of an otherwise good file changed, and what it does to the record.
TEST_F(ConfigTest, SingleItemsFollowTheirReadingRules)
{
    struct Case {
        int line;
        std::string text;
        bool welcome, sound;
        int x;
    };
    // The x column traces the number rules. "abc" gives 0, and "  12px" gives 12 because leading
    // blanks are skipped and trailing text is ignored. Values beyond int clamp to 2147483647 or
    // -2147483648. The lowest value is written as -2147483647 - 1 because the literal 2147483648
    // does not fit in an int.
    const std::vector<Case> cases = {
        {0, "2.01", false, false, 40},        // short form of the version
        {0, "  2.010000", false, false, 40},  // leading blanks
        {1, "showelcome", true, false, 40},
        {1, "SHOWELCOME", true, false, 40},   // unknown word: stays on
        {2, "soundon", false, true, 40},
        {2, "SoundOn", false, true, 40},
        {8, "abc", false, false, 0},
        {8, "-20", false, false, -20},
        {8, "  12px", false, false, 12},
        {8, "99999999999", false, false, 2147483647},
        {8, "-99999999999", false, false, -2147483647 - 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        std::vector<std::string> lines = GoodLines();
        lines[k.line] = k.text;
        kvtest::writeText(dir / "klvre.cfg", Join(lines, "\r\n"));
        apConfig c;
        EXPECT_EQ(c.showWelcome, k.welcome);
        EXPECT_EQ(c.soundOn, k.sound);
        EXPECT_EQ(c.xCoord, k.x);
        EXPECT_EQ(c.outputDir, (dir / "o").string() + "/"); // the file was used
    }
}

TEST_F(ConfigTest, MissingSoundFileSwitchesSoundOffAndKeepsTheRest)
{
    std::vector<std::string> lines = GoodLines();
    // The sound word is set on so the test can see the missing sound file override it without
    // affecting the other fields.
    lines[2] = "soundon";
    lines[5] = (dir / "gone.res").string();
    kvtest::writeText(dir / "klvre.cfg", Join(lines, "\r\n"));
    apConfig c;
    EXPECT_FALSE(c.soundOn);
    EXPECT_EQ(c.xCoord, 40);
    EXPECT_EQ(c.browserCmd, "\"/usr/bin/browser\"");
}

TEST_F(ConfigTest, PathsKeepTheirBlanks)
{
    fs::create_directory(dir / " out ");
    std::vector<std::string> lines = GoodLines();
    // The folder name has a blank at each end, and the browser line keeps its outer blanks and
    // quotes. Path and command lines are taken byte for byte and not trimmed.
    lines[4] = (dir / " out ").string() + "/";
    lines[6] = " \"/opt/web browser\" ";
    kvtest::writeText(dir / "klvre.cfg", Join(lines, "\r\n"));
    apConfig c;
    EXPECT_EQ(c.outputDir, (dir / " out ").string() + "/");
    EXPECT_EQ(c.browserCmd, " \"/opt/web browser\" ");
}

TEST_F(ConfigTest, FileEndingAfterTheFifthLineIsUsed)
{
    std::vector<std::string> lines = GoodLines();
    lines.resize(5);
    lines[2] = "soundon";
    kvtest::writeText(dir / "klvre.cfg", Join(lines, "\r\n"));
    apConfig c;
    EXPECT_EQ(c.outputDir, (dir / "o").string() + "/");
    EXPECT_FALSE(c.soundOn); // the empty sound file does not exist
    EXPECT_EQ(c.browserCmd, "");
    EXPECT_EQ(c.readerCmd, "");
    EXPECT_EQ(c.xCoord, 0);
    EXPECT_EQ(c.yCoord, 0);
}

TEST_F(ConfigTest, OversizedFileIsNotRead)
{
    // 2 << 20 is 2,097,152 bytes of "x" after a valid file. The test expects the whole file to be
    // ignored and the defaults applied.
    kvtest::writeText(dir / "klvre.cfg", Join(GoodLines(), "\r\n") + std::string(2 << 20, 'x'));
    apConfig c;
    ExpectDefaults(c, dir);
}

TEST_F(ConfigTest, SaveWritesTenCrLfLinesThatReadBack)
{
    apConfig c;
    c.showWelcome = false;
    c.xCoord = -7;
    c.yCoord = 1234;
    c.browserCmd = "\"/usr/bin/web\"";
    // The defaults apply here because no klvre.cfg exists, so Save writes the default paths and
    // only the changed fields differ.
    c.Save();
    const std::string expected = "2.010000\r\nnowelcome\r\nsoundon\r\n" + (dir / "temp").string() + "\r\n" +
                                 (dir / "convert").string() + "/\r\n" + (dir / "klvre.res").string() +
                                 "\r\n\"/usr/bin/web\"\r\nNotFound\r\n-7\r\n1234\r\n";
    EXPECT_EQ(kvtest::readText(dir / "klvre.cfg"), expected);
    // No klvre.cfg.new may remain after a successful save.
    EXPECT_FALSE(fs::exists(dir / "klvre.cfg.new"));

    // The default sound file klvre.res does not exist in the scratch folder, and reading back
    // would otherwise switch the sound off.
    kvtest::writeText(dir / "klvre.res", "zip"); // so the sound switch survives the reading
    apConfig back;
    EXPECT_FALSE(back.showWelcome);
    EXPECT_TRUE(back.soundOn);
    EXPECT_EQ(back.xCoord, -7);
    EXPECT_EQ(back.yCoord, 1234);
    EXPECT_EQ(back.browserCmd, "\"/usr/bin/web\"");
}

TEST_F(ConfigTest, SaveWithSaveOnExitOffWritesNothing)
{
    apConfig c;
    c.saveOnExit = false;
    c.Save();
    EXPECT_FALSE(fs::exists(dir / "klvre.cfg"));
    // A file already on disk must also stay untouched while saveOnExit is off.
    kvtest::writeText(dir / "klvre.cfg", "old");
    c.Save();
    EXPECT_EQ(kvtest::readText(dir / "klvre.cfg"), "old");
}

// The old file must survive a write that fails half-way (here: a file size limit).
TEST_F(ConfigTest, FailedSaveKeepsTheOldFile)
{
    kvtest::writeText(dir / "klvre.cfg", Join(GoodLines(), "\r\n"));
    apConfig c;
    const std::string before = kvtest::readText(dir / "klvre.cfg");
    // The old limit is kept so it can be restored before the checks.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // A 16-byte file size limit is smaller than the ten lines of the file, so the write fails part
    // of the way through.
    small.rlim_cur = 16;
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it
    // makes the write fail with an error that Save has to handle instead.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    c.xCoord = 1;
    c.Save();
    // The limit is raised again before reading the file back, so the check itself cannot hit it.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(kvtest::readText(dir / "klvre.cfg"), before);
    EXPECT_FALSE(fs::exists(dir / "klvre.cfg.new"));
}

// A desktop locale with a decimal comma must not change the file's numbers.
TEST_F(ConfigTest, NumbersUseTheCNotationInAnyLocale)
{
    const fs::path locales = dir / "locales";
    fs::create_directory(locales);
    // localedef builds the German locale into the scratch folder, so the test needs no locale
    // installed on the system. If the build fails, the test is skipped rather than failed.
    const std::string make = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (!kvtest::sh(make))
        GTEST_SKIP() << "no de_DE locale source to build from";
    // LOCPATH makes setlocale look for the locale in the scratch folder.
    setenv("LOCPATH", locales.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 2.01);
    EXPECT_STREQ(probe, "2,01"); // the locale is really in effect

    kvtest::writeText(dir / "klvre.cfg", Join(GoodLines(), "\r\n"));
    apConfig c;
    EXPECT_EQ(c.xCoord, 40); // version 2.010000 accepted
    c.Save();
    const std::string text = kvtest::readText(dir / "klvre.cfg");
    // The C locale and the environment are restored before the last check, so the tests that
    // follow run in the C locale.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    // "2.010000" plus CRLF is exactly 10 characters, so the check covers the whole version line
    // and its line end.
    EXPECT_EQ(text.substr(0, 10), "2.010000\r\n");
}

// Builds a locale into dir and sets it for the whole process; false when it cannot.
bool SetBuiltLocale(const fs::path &dir, const char *name, const char *source, const char *charset)
{
    // The C locale needs no build and no LOCPATH.
    if (std::string(name) == "C")
        return std::setlocale(LC_ALL, "C") != nullptr;
    fs::create_directories(dir);
    const std::string make = std::string("localedef -i ") + source + " -f " + charset + " " + (dir / name).string() +
                             " >/dev/null 2>&1";
    if (!kvtest::sh(make))
        return false;
    // The locale is set for the whole process, so the caller must set LC_ALL back to "C" and unset
    // LOCPATH when done.
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, name) != nullptr;
}

// Folders named as on localised desktops, in a program folder with a blank and an "ü":
// klvre.cfg holds them as UTF-8, reads them back unchanged and writes the same bytes
// again, whatever locale the process runs in.
TEST_F(ConfigTest, NonAsciiPathsAreUtf8InAnyLocale)
{
    struct Case {
        const char *locale, *source, *charset;
    };
    // One UTF-8 locale, one single-byte locale and the C locale. The file bytes must be the same
    // in all three.
    const Case cases[] = {{"C", "", ""}, {"de_DE.UTF-8", "de_DE", "UTF-8"}, {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1"}};
    // The program folder and the three paths below it hold non-ASCII UTF-8 bytes and blanks.
    const fs::path program = dir / "d\xc3\xbcr prog";
    const std::string temp = (program / "t\xc3\xa9mp \xd0\xb4").string();
    const std::string output = (program / "Vid\xc3\xa9os").string() + "/";
    const std::string sound = (program / "\xc3\xbc.res").string();
    fs::create_directories(temp);
    fs::create_directories(output);
    kvtest::writeText(sound, "zip");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.locale);
        // A locale that cannot be built skips only its own case, and the loop goes on with the
        // next.
        if (!SetBuiltLocale(dir / "locales", k.locale, k.source, k.charset)) {
            std::printf("[  SKIPPED ] locale %s cannot be built here\n", k.locale);
            continue;
        }
        // apConfig takes the working folder as the program folder, so each case moves into it.
        fs::current_path(program);
        // The file from the previous case is removed so this apConfig starts from the defaults.
        fs::remove(program / "klvre.cfg");
        {
            apConfig defaults;
            EXPECT_EQ(PathBytes(defaults.programDir), program.string());
            EXPECT_EQ(PathBytes(defaults.outputDir), (program / "convert").string() + "/");
            defaults.tempDir = PathText(temp);
            defaults.outputDir = PathText(output);
            defaults.soundFile = PathText(sound);
            // Save runs inside the block so the file is complete before the next apConfig reads
            // it.
            defaults.Save();
        }
        const std::string written = kvtest::readText(program / "klvre.cfg");
        // The expected text is built from the raw source bytes, so the file must hold UTF-8
        // whatever the process locale is.
        const std::string expected = "2.010000\r\nshowelcome\r\nsoundon\r\n" + temp + "\r\n" + output + "\r\n" + sound +
                                     "\r\nNotFound\r\nNotFound\r\n300\r\n300\r\n";
        EXPECT_EQ(written, expected);

        apConfig back;
        EXPECT_EQ(PathBytes(back.tempDir), temp);
        EXPECT_EQ(PathBytes(back.outputDir), output);
        EXPECT_EQ(PathBytes(back.soundFile), sound);
        EXPECT_TRUE(back.soundOn); // the sound file was found by its UTF-8 name
        back.Save();
        // Saving what was read must reproduce the same bytes, so reading and writing are exact
        // inverses.
        EXPECT_EQ(kvtest::readText(program / "klvre.cfg"), written);
        // Back to the scratch folder before the next locale removes and rewrites the file.
        fs::current_path(dir);
    }
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

// A file written by hand (or by an earlier run) naming folders with accents is accepted;
// a folder name that is no UTF-8 (an old Latin-1 "é") keeps its bytes both ways.
TEST_F(ConfigTest, HandWrittenNonAsciiFoldersAreAccepted)
{
    // The last folder name is not valid UTF-8. Its bytes must still be accepted and written back
    // unchanged.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"UTF-8", "t\xc3\xa9mp"}, {"Cyrillic and a blank", "\xd0\x94\xd0\xbe\xd0\xba \xd1\x83"}, {"Latin-1 bytes", "t\xe9mp"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.first);
        const fs::path folder = dir / k.second;
        fs::create_directory(folder);
        std::vector<std::string> lines = GoodLines();
        lines[3] = folder.string();
        lines[4] = folder.string() + "/";
        kvtest::writeText(dir / "klvre.cfg", Join(lines, "\r\n"));
        apConfig c;
        EXPECT_EQ(PathBytes(c.tempDir), folder.string());
        EXPECT_EQ(PathBytes(c.outputDir), folder.string() + "/");
        EXPECT_EQ(c.xCoord, 40); // not the defaults
        c.Save();
        // The saved file must equal the hand-written one byte for byte, including the name that is
        // not valid UTF-8.
        EXPECT_EQ(kvtest::readText(dir / "klvre.cfg"), Join(lines, "\r\n"));
    }
}

TEST_F(ConfigTest, UnspecifiedSeparatorKeepsStartingValuesAndSavesNothing)
{
    // A program folder without any separator cannot come from getcwd; build the state.
    apConfig c;
    // No real getcwd result lacks a separator, so the fields are set directly. Save must then
    // write nothing.
    c.separator = "unspec";
    c.programDir = "nowhere";
    c.Save();
    EXPECT_FALSE(fs::exists(dir / "klvre.cfg"));
    // Nothing is written either in the scratch folder or at the name made by joining programDir,
    // separator and the file name.
    EXPECT_FALSE(fs::exists("nowhereunspecklvre.cfg"));
}

TEST(ConfigPaths, FindSeparator)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"C:\\prog", "\\"}, {"/home/u", "/"}, {"C:/prog", "/"}, {"C:\\a/b", "/"}, {"prog", "unspec"}, {"", "unspec"}};
    for (const auto &k : cases) {
        wxString sep;
        apConfig::FindSeparator(k.first, sep);
        EXPECT_EQ(sep, k.second) << k.first;
    }
}

TEST(ConfigPaths, TrimSeparators)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"C:\\work\\", "C:\\work"}, {"C:\\work\\\\", "C:\\work"}, {"/data/out/", "/data/out"},
        {"/home/user/dir//", "/home/user/dir"}, {"C:/work\\", "C:/work\\"}, {"\\\\", ""}, {"//", ""},
        {"", ""}, {"/data", "/data"}};
    for (const auto &k : cases) {
        wxString path = k.first;
        apConfig::TrimSeparators(path);
        EXPECT_EQ(path, k.second) << k.first;
    }
}

TEST_F(ConfigTest, DirectoryRoutinesTouchFilesOnly)
{
    fs::create_directories(dir / "d" / "sub");
    // The subfolder "sub" exists here, yet the folder counts as empty, so only files are counted.
    EXPECT_TRUE(apConfig::IsDirEmpty((dir / "d").string(), "/"));
    kvtest::writeText(dir / "d" / "a", "1");
    kvtest::writeText(dir / "d" / "b", "2");
    EXPECT_FALSE(apConfig::IsDirEmpty((dir / "d").string(), "/"));
    // ClearDir removes the two files and leaves the subfolder in place, as the last check shows.
    apConfig::ClearDir((dir / "d").string(), "/");
    EXPECT_TRUE(apConfig::IsDirEmpty((dir / "d").string(), "/"));
    EXPECT_TRUE(fs::is_directory(dir / "d" / "sub"));
}

} // namespace
