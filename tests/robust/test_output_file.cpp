// A conversion never loses the file at its output's name: it writes a new file beside
// it, which replaces the old one only when complete. Every way a conversion can end
// (success, a bad input, a full disk, Cancel, a signal at any point of its run) leaves
// either the new complete output or the old bytes, and none of its new files, except
// the one an outright kill cannot clean up.
#include "robust_fixtures.h"

#include "engine/output_file.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/wait.h>

using namespace kvrobust;

namespace {

const char kOld[] = "the user's own file, which only a complete conversion may replace\n";
const mode_t kOldMode = 0640;

// Names in folder that are new files of a conversion.
std::vector<std::string> partialsIn(const std::string &folder)
{
    std::vector<std::string> names;
    const std::string suffix = CVT_PARTIAL_SUFFIX;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > suffix.size() && name[0] == '.' &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

mode_t modeOf(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t currentUmask()
{
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

void putOldOutput(const std::string &out)
{
    writeText(out, kOld);
    ASSERT_EQ(chmod(out.c_str(), kOldMode), 0);
}

class OutputFile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new ScratchDir("kv", true);
        inputs.make(folder->path(), 1.0);
        // Inputs that every converter refuses before it opens its output.
        for (int kind : kKinds)
            writeText(folder->file(std::string("bad.") + (kind == CVT_INPUT_AVI   ? "avi"
                                                        : kind == CVT_INPUT_MOV ? "mov"
                                                        : kind == CVT_INPUT_WAV ? "wav"
                                                                                : "aiff")),
                      "no media in here, only text that looks like nothing\n");
        CVT_Process().InitAudio();
    }
    static void TearDownTestSuite()
    {
        CVT_Process().CloseAudio();
        delete folder;
        folder = nullptr;
    }
    static std::string badInput(int kind)
    {
        const std::string &good = inputs.of(kind);
        return folder->file("bad" + good.substr(good.find_last_of('.')));
    }

    static ScratchDir *folder;
    static Inputs inputs;
};

ScratchDir *OutputFile::folder = nullptr;
Inputs OutputFile::inputs;

enum Ending { SUCCESS, BAD_INPUT, FULL_DISK, CANCEL };
const char *const kEndingNames[] = {"success", "failure before the output is opened", "full file system",
                                    "Cancel at the first progress report"};

TEST_F(OutputFile, EveryEndingLeavesTheNewOutputOrTheOldBytesAndNoNewFile)
{
    const mode_t mask = currentUmask();
    for (int kind : kKinds)
        for (Ending ending : {SUCCESS, BAD_INPUT, FULL_DISK, CANCEL})
            for (bool present : {false, true}) {
                SCOPED_TRACE(std::string(kindName(kind)) + ", " + kEndingNames[ending] +
                             (present ? ", output present" : ", output absent"));
                ScratchDir dir("kv", true);
                std::string where = dir.path();
                bool mounted = false;
                if (ending == FULL_DISK) {
                    // Every output is larger than 256 KB (a second of 44100 Hz stereo sound).
                    where = dir.file("small disk");
                    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
                    mounted = geteuid() == 0 && mount("tmpfs", where.c_str(), "tmpfs", 0, "size=160k") == 0;
                }
                const std::string out = outputName(where + "/out", kind);
                if (present)
                    putOldOutput(out);
                Outcome o;
                if (ending == FULL_DISK && !mounted) {
                    const ChildRun r = convertInChild(inputs.of(kind), out, kind, 160 * 1024, false);
                    ASSERT_TRUE(r.ran);
                    o = r.outcome;
                } else {
                    o = convertLikeTheWorker(ending == BAD_INPUT ? badInput(kind) : inputs.of(kind), out, kind,
                                             ending == CANCEL ? cancelAtReport(0) : ReportHook::Hook());
                }
                if (ending == SUCCESS) {
                    ASSERT_TRUE(o.converted) << o.errorText;
                    EXPECT_EQ(cheapCheck(out, kind, inputs.frames), "");
                    probeCheck(out, kind, inputs.frames, inputs.seconds);
                    // A replaced file keeps its mode; a new one gets its writer's.
                    EXPECT_EQ(modeOf(out), present ? kOldMode : (isVideo(kind) ? 0600 : 0666) & ~mask);
                } else {
                    EXPECT_FALSE(o.converted);
                    EXPECT_EQ(o.errorFlag != 0 || !o.errorText.empty(), ending != CANCEL) << o.errorText;
                    if (present) {
                        EXPECT_EQ(readText(out), kOld);
                        EXPECT_EQ(modeOf(out), kOldMode);
                    } else {
                        EXPECT_FALSE(exists(out));
                    }
                }
                EXPECT_EQ(partialsIn(where), std::vector<std::string>());
                EXPECT_EQ(entriesOf(where.c_str()), present || ending == SUCCESS ? 1 : 0);
                if (mounted)
                    umount(where.c_str());
            }
}

// A conversion in a child process, ended by a signal at one point of its run: at its
// start, at a progress report (the child waits there for the signal) or right after
// its report of 100 percent, while it writes its end and puts the file in place.
struct Stop {
    const char *name;
    int report; // index of the report to stop at; -1 at the start, -2 after 100 percent
};

// Returns how the child ended (its wait status), or -1 when it could not be run.
int convertAndSignal(const std::string &input, const std::string &output, int kind, const Stop &stop, int sig)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        // The program's own state, whatever the test runner left: default actions.
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            std::signal(s, SIG_DFL);
        auto say = [&](char c) {
            if (write(fds[1], &c, 1) != 1)
                _exit(3);
        };
        say('s');
        convertLikeTheWorker(input, output, kind, [&](CVT_Request *, int index, int percent) {
            if (percent >= 100) {
                say('e');
            } else if (index == stop.report) {
                say('r');
                for (;;)
                    pause();
            }
        });
        _exit(0);
    }
    close(fds[1]);
    const char wanted = stop.report == -1 ? 's' : stop.report == -2 ? 'e' : 'r';
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != wanted) {
    }
    kill(pid, sig);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(OutputFile, KilledConversionLeavesTheOldOutputWholeAndAtMostOneNewFile)
{
    ScratchDir lengthy("kv", true);
    Inputs twenty;
    twenty.make(lengthy.path(), 20.0);
    const Stop stops[] = {{"at its start", -1},
                          {"at its first progress report", 0},
                          {"at its third progress report", 2},
                          {"right after 100 percent", -2}};
    const struct {
        int sig;
        bool cleansUp; // the program's default action for it is to end
    } signals[] = {{SIGKILL, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}};
    for (int kind : kKinds)
        for (const Stop &stop : stops)
            for (const auto &s : signals) {
                SCOPED_TRACE(std::string(kindName(kind)) + " " + stop.name + ", " + strsignal(s.sig));
                ScratchDir dir("kv", true);
                const std::string out = outputName(dir.file("out"), kind);
                putOldOutput(out);
                const int status = convertAndSignal(twenty.of(kind), out, kind, stop, s.sig);
                ASSERT_NE(status, -1);
                const std::vector<std::string> left = partialsIn(dir.path());
                if (WIFEXITED(status)) {
                    // Only after 100 percent can the child finish before the signal.
                    EXPECT_EQ(stop.report, -2);
                    EXPECT_EQ(WEXITSTATUS(status), 0);
                } else {
                    ASSERT_TRUE(WIFSIGNALED(status));
                    EXPECT_EQ(WTERMSIG(status), s.sig) << "the signal did not end the program as before";
                }
                if (readText(out) != kOld) {
                    // Put in place before the signal came: then it is whole.
                    EXPECT_EQ(stop.report, -2) << "the old output was lost";
                    EXPECT_EQ(cheapCheck(out, kind, twenty.frames), "");
                }
                EXPECT_LE(left.size(), s.cleansUp ? 0u : 1u);
                EXPECT_EQ(entriesOf(dir.path().c_str()), 1 + static_cast<int>(left.size()));
            }
}

// The new file's name is the output's with 24 more bytes; where the folder cannot hold
// such a name the output is refused as too long and the user's file stays.
TEST_F(OutputFile, OutputWhoseNewFileCannotBeNamedIsRefusedAsTooLong)
{
    ScratchDir dir("kv", true);
    for (int kind : {CVT_INPUT_AVI, CVT_INPUT_WAV}) {
        const std::string extension = isVideo(kind) ? ".avi" : ".wav";
        const struct {
            size_t nameBytes; // with the extension
            bool fits;
        } cases[] = {{231, true}, {232, false}, {255, false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + " name of " + std::to_string(c.nameBytes) + " bytes");
            // Two-byte letters, so that the limit is counted in bytes.
            std::string name;
            while (name.size() + 2 <= c.nameBytes - extension.size())
                name += "\xc3\xa9";
            name += std::string(c.nameBytes - extension.size() - name.size(), 'x') + extension;
            const std::string out = dir.file(name);
            putOldOutput(out);
            EXPECT_EQ(CVT_outputFits(out), c.fits);
            const Outcome o = convertLikeTheWorker(inputs.of(kind), out, kind);
            if (c.fits) {
                EXPECT_TRUE(o.converted) << o.errorText;
                EXPECT_EQ(cheapCheck(out, kind, inputs.frames), "");
            } else {
                EXPECT_FALSE(o.converted);
                EXPECT_EQ(o.errorText, "Output path is too long.");
                EXPECT_EQ(readText(out), kOld);
            }
            EXPECT_EQ(partialsIn(dir.path()), std::vector<std::string>());
            std::remove(out.c_str());
        }
    }
}

// An output that is a link: the link stays and the file it names is replaced, as
// writing through the link replaced it; the new file is made beside that file.
TEST_F(OutputFile, OutputThatIsALinkReplacesTheFileItNames)
{
    for (int kind : {CVT_INPUT_MOV, CVT_INPUT_AIFF}) {
        SCOPED_TRACE(kindName(kind));
        ScratchDir dir("kv", true);
        ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
        const std::string real = outputName(dir.file("real/clip"), kind), link = outputName(dir.file("link"), kind);
        putOldOutput(real);
        ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
        const Outcome o = convertLikeTheWorker(inputs.of(kind), link, kind);
        ASSERT_TRUE(o.converted) << o.errorText;
        struct stat st{};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(cheapCheck(real, kind, inputs.frames), "");
        EXPECT_EQ(modeOf(real), kOldMode);
        EXPECT_EQ(entriesOf(dir.file("real").c_str()), 1);
        EXPECT_EQ(entriesOf(dir.path().c_str()), 2);
    }
}

// A file the user may not write is not replaced by a new one beside it: the conversion
// fails where opening the output would have failed, and the file stays. Root writes
// anything, so the conversion runs as the unprivileged user.
TEST_F(OutputFile, WriteProtectedOutputStaysAndTheOpenFailureIsShown)
{
    ScratchDir dir("kv", true);
    const std::string top = dir.path().substr(0, dir.path().find_last_of('/'));
    for (const std::string &f : {top, dir.path()})
        ASSERT_EQ(chmod(f.c_str(), 0777), 0);
    for (const std::string &f : {folder->path().substr(0, folder->path().find_last_of('/')), folder->path()})
        ASSERT_EQ(chmod(f.c_str(), 0755), 0);
    const struct {
        int kind;
        const char *text;
    } cases[] = {{CVT_INPUT_AVI, "Could not open output."}, {CVT_INPUT_WAV, "Problem opening output file."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        const std::string out = outputName(dir.file("protected"), c.kind);
        writeText(out, kOld);
        ASSERT_EQ(chmod(out.c_str(), 0444), 0);
        const ChildRun r = convertInChild(inputs.of(c.kind), out, c.kind, 0, geteuid() == 0);
        if (!r.ran)
            GTEST_SKIP() << "cannot become an unprivileged user here";
        EXPECT_FALSE(r.outcome.converted);
        EXPECT_EQ(r.outcome.errorText, c.text);
        EXPECT_EQ(readText(out), kOld);
        EXPECT_EQ(modeOf(out), 0444u);
        EXPECT_EQ(partialsIn(dir.path()), std::vector<std::string>());
    }
}

} // namespace
