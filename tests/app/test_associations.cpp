// Default programs for ".html" and ".pdf" from the freedesktop association files of
// the test's own XDG folders.
#include "app/program_lookup.h"
#include "platform/associations.h"

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh scratch folder whose subfolders stand in for the user's and the system's
// XDG config and data folders, plus a bin folder that becomes the whole PATH. Lookups therefore
// see only the files a test writes.
class AssociationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        root = scratch.path();
        for (const char *d : {"config", "sysconfig", "data/applications", "sysdata/applications",
                              "sysdata/mime", "bin", "my apps"})
            fs::create_directories(root / d);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
        // With this desktop name, "testdesk-mimeapps.list" in a config folder is the desktop's own
        // list, which PrecedenceOfTheAssociationFiles writes.
        setenv("XDG_CURRENT_DESKTOP", "TestDesk", 1);
        // Only PATH is put back in TearDown; the XDG variables are set afresh by every SetUp.
        oldPath = std::getenv("PATH");
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
    }

    // Creates missing parent folders and replaces any earlier file at the path. Tests rely on this
    // when they rewrite mimeapps.list or x.desktop between checks.
    void Write(const fs::path &rel, const std::string &text)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    // A two-byte shell script marked 0755 counts as an executable program. The absolute path
    // returned is what the expected results wrap with Quoted.
    std::string Program(const fs::path &rel)
    {
        Write(rel, "#!/bin/sh\n");
        chmod((root / rel).c_str(), 0755);
        return (root / rel).string();
    }
    // A minimal entry in <dataDir>/applications. Extra lines such as "Hidden=true\n" go before
    // Exec. "sysdata" is the XDG_DATA_DIRS folder and "data" is XDG_DATA_HOME.
    void Desktop(const std::string &id, const std::string &exec, const std::string &dataDir = "sysdata",
                 const std::string &extra = "")
    {
        Write(fs::path(dataDir) / "applications" / id,
              "[Desktop Entry]\nType=Application\nName=X\n" + extra + "Exec=" + exec + "\n");
    }
    // A found program is reported as its path in double quotes, so each expected value is built
    // with this.
    static std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

    kvtest::ScratchDir scratch{"kv_assoc"};
    fs::path root;
    std::string oldPath;
};

// PATH holds only root/bin, so the bare word "webby" can only resolve to the script made just
// above; ".pdf" has no association in any list, so it gives "NotFound".
TEST_F(AssociationsTest, DefaultApplicationResolvedThroughPath)
{
    const std::string web = Program("bin/webby");
    Desktop("webby.desktop", "webby --new-window %u");
    Write("config/mimeapps.list", "[Default Applications]\ntext/html=webby.desktop;\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), Quoted(web));
    EXPECT_EQ(FindAssociatedProgram(".pdf"), "NotFound");
}

TEST_F(AssociationsTest, QuotedAbsoluteProgramWithBlanksStaysOneWord)
{
    const std::string reader = Program("my apps/pdf \"viewer\"");
    (void)reader;
    const std::string plain = Program("my apps/read pdf");
    // The Exec value quotes the whole path, blank included, so it stays one word; the field code
    // after it is dropped.
    Desktop("reader.desktop", "\"" + plain + "\" %f");
    // No trailing semicolon here, unlike the html test, so both forms of the value must be read.
    Write("config/mimeapps.list", "[Default Applications]\napplication/pdf=reader.desktop\n");
    EXPECT_EQ(FindAssociatedProgram(".pdf"), Quoted(plain));
}

// Which file and which entry wins, by the order of the XDG folders.
TEST_F(AssociationsTest, PrecedenceOfTheAssociationFiles)
{
    const std::string first = Program("bin/first");
    const std::string second = Program("bin/second");
    Desktop("first.desktop", "first %U");
    Desktop("second.desktop", "second %U");

    // With only the system data folder's list present, second wins.
    Write("sysdata/applications/mimeapps.list", "[Default Applications]\ntext/html=second.desktop\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), Quoted(second));

    // A list in XDG_CONFIG_DIRS is read before one in the data folders, so first now wins.
    Write("sysconfig/mimeapps.list", "[Default Applications]\ntext/html=first.desktop\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), Quoted(first));

    // A default that is not installed gives way to the next one.
    Write("config/mimeapps.list", "[Default Applications]\ntext/html=gone.desktop;second.desktop;\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), Quoted(second));

    // The desktop's own list comes before the plain one of the same folder.
    Write("config/testdesk-mimeapps.list", "[Default Applications]\ntext/html=first.desktop\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), Quoted(first));
}

TEST_F(AssociationsTest, AddedAssociationsAndCacheWhenNoDefault)
{
    const std::string cached = Program("bin/cached");
    const std::string added = Program("bin/added");
    Desktop("cached.desktop", "cached %f");
    Desktop("added.desktop", "added %f", "data");
    // The cache in a data folder answers only when no list names a default.
    Write("sysdata/applications/mimeinfo.cache", "[MIME Cache]\napplication/pdf=cached.desktop;\n");
    EXPECT_EQ(FindAssociatedProgram(".pdf"), Quoted(cached));

    // Added Associations in the user's list come before the cache.
    Write("config/mimeapps.list", "[Added Associations]\napplication/pdf=added.desktop;\n");
    EXPECT_EQ(FindAssociatedProgram(".pdf"), Quoted(added));

    // This replaces the Added section, so cached.desktop is removed and no program is left for the
    // type.
    Write("config/mimeapps.list", "[Removed Associations]\napplication/pdf=cached.desktop;\n");
    EXPECT_EQ(FindAssociatedProgram(".pdf"), "NotFound");
}

// Associations that name no usable program.
TEST_F(AssociationsTest, UnusableEntriesGiveNotFound)
{
    Program("bin/noexec");
    // The script exists on PATH but loses its execute bits, for the "not executable" case.
    chmod((root / "bin/noexec").c_str(), 0644);
    const struct {
        const char *what;
        std::string exec;
        std::string extra;
    } cases[] = {
        {"program not on PATH", "nosuchprogram %u", ""},
        {"program file not executable", "noexec %u", ""},
        {"only a field code", "%U", ""},
        {"empty command", "", ""},
        {"relative path", "bin/webby %u", ""},
        {"hidden entry", "webby %u", "Hidden=true\n"},
    };
    // webby exists on PATH, so the relative-path and hidden-entry cases fail for their own reason
    // and not for a missing program.
    Program("bin/webby");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Desktop("x.desktop", k.exec, "sysdata", k.extra);
        Write("config/mimeapps.list", "[Default Applications]\ntext/html=x.desktop\n");
        EXPECT_EQ(FindAssociatedProgram(".html"), "NotFound");
    }
    // Without the user's list nothing associates text/html, because no cache was written.
    fs::remove(root / "config/mimeapps.list");
    EXPECT_EQ(FindAssociatedProgram(".html"), "NotFound"); // no association at all
}

TEST_F(AssociationsTest, ExtensionToTypeFromTheMimeGlobs)
{
    // Both globs match "*.pdf". Weight 50 beats 10, so the type is application/x-test, and the
    // ".PDF" check shows the match ignores case.
    Write("sysdata/mime/globs2", "# comment\n50:application/x-test:*.pdf\n10:text/plain:*.pdf\n");
    EXPECT_EQ(PLT_mimeTypeOfExtension(".pdf"), "application/x-test");
    EXPECT_EQ(PLT_mimeTypeOfExtension(".PDF"), "application/x-test");
    EXPECT_EQ(PLT_mimeTypeOfExtension(".html"), "text/html"); // known without the database
    EXPECT_EQ(PLT_mimeTypeOfExtension(".xyz"), "");
    EXPECT_EQ(PLT_mimeTypeOfExtension(""), "");

    const std::string viewer = Program("bin/viewer");
    Desktop("viewer.desktop", "viewer");
    // The default is looked up under the type the globs gave, so ".pdf" reaches viewer through
    // application/x-test.
    Write("config/mimeapps.list", "[Default Applications]\napplication/x-test=viewer.desktop\n");
    EXPECT_EQ(FindAssociatedProgram(".pdf"), Quoted(viewer));
}

TEST_F(AssociationsTest, ExecWordRules)
{
    // The file name holds a literal percent sign. In an Exec value "%%" stands for one "%", so
    // "web%%prog" names this file.
    const std::string web = Program("bin/web%prog");
    const struct {
        std::string exec, program;
    } cases[] = {
        {"web%%prog %u", web},
        {"  web%%prog", web},
        {"\"" + (root / "bin/web%prog").string() + "\" --x", web},
        {"\"unterminated", ""},
    };
    // Leading blanks are skipped and a quoted absolute path is kept whole. An unterminated quote
    // gives an empty program.
    for (const auto &k : cases)
        EXPECT_EQ(PLT_execProgram(k.exec), k.program) << k.exec;
}

// Exec lines of real desktop entries resolved to a command that really opens the page:
// env prefixes skipped, flatpak's application words kept, shell lines given to xdg-open.
TEST_F(AssociationsTest, ExecFormsGiveACommandThatOpensThePage)
{
    const std::string plain = Program("bin/firefox");
    const std::string snapBin = Program("snap/bin/firefox");
    const std::string snap = Program("snap é/bin/firefox");
    const std::string flatpak = Program("my é apps/flatpak");
    const std::string onPath = Program("bin/flatpak");
    const std::string reader = Program("my é apps/read pdf");
    const std::string quote = Program("bin/we\"b");
    const std::string opener = Program("bin/xdg-open");
    const std::string backslash = Program("bin/back\\slash");
    // A single NAME=value word, which env treats as an assignment, not as the program.
    const std::string hint = "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop";
    const struct {
        const char *what;
        std::string exec, command;
    } cases[] = {
        {"plain program on PATH", "firefox %u", Quoted(plain)},
        {"snap path", snapBin + " %u", Quoted(snapBin)},
        {"an unquoted path with a blank is split", snap + " %u", "NotFound"},
        {"quoted snap path", Quoted(snap) + " %u", Quoted(snap)},
        {"env with an assignment", "env " + hint + " " + Quoted(snap) + " %u", Quoted(snap)},
        {"env with options and assignments",
         "/usr/bin/env -u GTK_MODULES --chdir=/tmp -C / -i A=1 MOZ_ENABLE_WAYLAND=1 firefox %U", Quoted(plain)},
        {"env ending its options", "env -- A=1 firefox %u", Quoted(plain)},
        {"env twice", "env A=1 env B=2 firefox %u", Quoted(plain)},
        {"env splitting a string", "env -S \"firefox --x\" %u", Quoted(opener)},
        {"env alone", "env A=1 %u", "NotFound"},
        {"flatpak run with file forwarding",
         Quoted(flatpak) + " run --branch=stable --arch=x86_64 --command=firefox --file-forwarding "
                           "org.mozilla.firefox @@u %u @@",
         Quoted(flatpak) + " run --branch=stable --arch=x86_64 --command=firefox --file-forwarding "
                           "org.mozilla.firefox"},
        {"flatpak run through PATH, a word with a blank", "flatpak run \"--command=my tool\" org.x.App @@ %f @@",
         Quoted(onPath) + " run \"--command=my tool\" org.x.App"},
        {"flatpak without run is a plain program", "flatpak %u", Quoted(onPath)},
        {"sh -c", "sh -c \"firefox \\\\\"\\\\$1\\\\\"\" sh %u", Quoted(opener)},
        {"bash -c in single quotes", "/bin/bash -c 'exec firefox \"$@\"' bash %U", Quoted(opener)},
        {"a shell running a script", "dash /opt/app/launch.sh %f", Quoted(opener)},
        {"env before a shell", "env A=1 sh -c \"firefox\"", Quoted(opener)},
        {"quoted path with blanks and arguments", Quoted(reader) + " --page 1 %f", Quoted(reader)},
        {"%U", "firefox --new-window %U", Quoted(plain)},
        {"%f", "firefox %f", Quoted(plain)},
        {"%F", "firefox %F", Quoted(plain)},
        {"other field codes first", "firefox %i %c %k %F", Quoted(plain)},
        {"string escapes come before quoting", "\"" + (root / "bin").string() + "/back\\\\\\\\slash\"\\s%u",
         Quoted(backslash)},
        {"a quote in the program path", "\"" + (root / "bin/we\\\\\"b").string() + "\" %u", Quoted(opener)},
    };
    // Every case rewrites the same x.desktop and list, so no earlier case's entry is left to win.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Desktop("x.desktop", k.exec);
        Write("config/mimeapps.list", "[Default Applications]\ntext/html=x.desktop\n");
        EXPECT_EQ(FindAssociatedProgram(".html"), wxString::FromUTF8(k.command.c_str())) << k.exec;
    }
    // Asked directly, PLT_execProgram unescapes the quote and names the file. The lookup above
    // instead gives xdg-open for the same path.
    EXPECT_EQ(PLT_execProgram("\"" + (root / "bin/we\\\\\"b").string() + "\""), quote);

    // Without xdg-open a shell line names no program.
    fs::remove(opener);
    // The list from the last case still names x.desktop. With xdg-open removed, the shell line has
    // nothing to fall back to.
    Desktop("x.desktop", "sh -c \"firefox\" %u");
    EXPECT_EQ(FindAssociatedProgram(".html"), "NotFound");
}

TEST_F(AssociationsTest, OversizedAssociationFileIsIgnored)
{
    Program("bin/webby");
    Desktop("webby.desktop", "webby");
    // 2 << 20 adds 2,097,152 bytes of comment. The whole file is then ignored, including the valid
    // default line before it.
    Write("config/mimeapps.list",
          "[Default Applications]\ntext/html=webby.desktop\n#" + std::string(2 << 20, 'x') + "\n");
    EXPECT_EQ(FindAssociatedProgram(".html"), "NotFound");
}

} // namespace
