// The real program, copied with its program folder into a folder whose name is not
// ASCII, started on the display and closed the way a window manager closes a window
// (WM_DELETE_WINDOW): klvre.cfg must be there afterwards, with its folders as given.
#include "../support/bytes.h"
#include "../support/scratch.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Start copies every entry of this environment into the child's, except four variables that it
// then sets to values of its own.
extern char **environ;
namespace fs = std::filesystem;

namespace {

// The main window's title exactly as _NET_WM_NAME carries it, leading spaces included; WaitFor
// compares it byte for byte.
const char kMainTitle[] = "  Kelvore v2.01";

// Splits text at each CR LF pair. A tail without a closing CR LF becomes one marked line, so a
// file missing its last terminator fails the line count or comparison visibly: "a\r\nb" gives
// {"a", "<no CR LF after: b>"}, and empty text gives no lines.
std::vector<std::string> CrLfLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back("<no CR LF after: " + text.substr(start) + ">");
    return lines;
}

// A top-level window of the program on the display.
struct Shown {
    Window window;
    std::string title;
};

class ProgramRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Other tests' windows on the same display come and go between our queries.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            GTEST_SKIP() << "no X display (run under Xvfb)";
        ASSERT_TRUE(scratch.ok());
        root = scratch.path();
        // Both folder levels have non-ASCII names. The built program's whole folder is copied in,
        // so the child runs from a copy next to its own files.
        program = root / "d\xc3\xbcr Ordner" / "prog \xd0\xb4";
        fs::create_directories(program.parent_path());
        fs::copy(fs::path(KV_PROGRAM).parent_path(), program, fs::copy_options::recursive);
        fs::create_directories(root / "home");
    }

    void TearDown() override
    {
        // A child still alive here, because a test failed before CloseAndWait reaped it, is killed
        // and reaped so it cannot outlive the test; CloseAndWait sets child to -1 once it has
        // reaped it.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // The program from its own folder with a home of the test's, started with an
    // argument vector; its output goes to out.txt.
    void Start()
    {
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // rfind(prefix, 0) can only match at position 0, so each test is a prefix check; the
            // four variables dropped here are appended once below with the test's values.
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0 &&
                entry.rfind("GSETTINGS_BACKEND=", 0) != 0 && entry.rfind("NO_AT_BRIDGE=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=1");
        // envp points into the strings held by env, so env must stay unchanged and alive until
        // posix_spawn has returned.
        std::vector<char *> envp;
        for (std::string &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string name = fs::path(KV_PROGRAM).filename().string();
        const std::string path = (program / name).string(), out = (root / "out.txt").string();
        char *argv[] = {const_cast<char *>(name.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child starts with the program folder as its working directory.
        posix_spawn_file_actions_addchdir_np(&actions, program.c_str());
        // Descriptor 1 is opened on out.txt and then copied to 2, so stdout and stderr both land
        // in the file that failing assertions print.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn stores the new pid in child and returns an error number, not -1, on failure.
        const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
    }

    Atom Intern(const char *name) { return XInternAtom(display, name, False); }

    // The program's mapped top-level windows.
    std::vector<Shown> Windows()
    {
        std::vector<Shown> found;
        Window rootWindow, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            // Reads one item of _NET_WM_PID. Xlib hands format-32 data back as longs, hence the
            // read through long below; windows without the property are skipped.
            if (XGetWindowProperty(display, children[i], Intern("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) != Success || data == nullptr)
                continue;
            const long pid = items == 1 ? *reinterpret_cast<long *>(data) : -1;
            XFree(data);
            XWindowAttributes attributes;
            // Only viewable windows whose PID is this child's are kept, so other programs' windows
            // on the display never match.
            if (pid != child || !XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            std::string title;
            data = nullptr;
            // The title is read as UTF8_STRING, up to 256 four-byte units. For 8-bit data items
            // counts bytes; without the property the title stays empty.
            if (XGetWindowProperty(display, children[i], Intern("_NET_WM_NAME"), 0, 256, False, Intern("UTF8_STRING"),
                                   &type, &format, &items, &after, &data) == Success && data != nullptr) {
                title.assign(reinterpret_cast<char *>(data), items);
                XFree(data);
            }
            found.push_back({children[i], title});
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // Waits until the program shows a window titled so (or, with other, any other one).
    bool WaitFor(const std::string &title, bool other, Shown &into)
    {
        // 600 tries at 50 ms allow about 30 seconds. With other set, the first window whose title
        // differs from the given one is taken, such as the Welcome box.
        for (int i = 0; i < 600; ++i) {
            for (const Shown &w : Windows())
                if ((w.title == title) != other) {
                    into = w;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // What a window manager sends when the user clicks the close button.
    void SendDelete(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in l[0] and a timestamp in l[1],
        // in 32-bit format; with no event mask, XSendEvent delivers it to the client that created
        // the window.
        event.xclient.message_type = Intern("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    // Closes the Welcome box when there is one, then the main window; the exit status.
    int CloseAndWait(bool welcome)
    {
        // The result is -1 when the main window never appears, -2 when no other window appears,
        // and -3 when the child has not exited after about 30 seconds. Otherwise it is the exit
        // status, or 128 plus the signal number.
        Shown main{}, box{};
        if (!WaitFor(kMainTitle, false, main))
            return -1;
        if (welcome) {
            if (!WaitFor(kMainTitle, true, box))
                return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SendDelete(box.window);
            // Waits up to 10 seconds for the box to go, until only one window of the child is
            // left.
            for (int i = 0; i < 200 && Windows().size() > 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SendDelete(main.window);
        int status = 0;
        for (int i = 0; i < 600; ++i) {
            // WNOHANG polls without blocking. Clearing child once it is reaped keeps TearDown from
            // signalling a pid that may have been reused.
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -3;
    }

    Display *display = nullptr;
    kvtest::ScratchDir scratch{"kv program"};
    fs::path root, program;
    pid_t child = -1;
};

// A hand-set klvre.cfg naming ".../Vidéos/" keeps it and its other values over two runs.
TEST_F(ProgramRun, HandSetSettingsSurviveTwoCloses)
{
    const fs::path videos = root / "Vid\xc3\xa9os", temp = root / "t\xc3\xa9mp \xd0\xb4";
    fs::create_directories(videos);
    fs::create_directories(temp);
    // Ten lines with CR LF endings. Only the first eight are compared after each run; the last two
    // must only be present. One of them is a quoted path with a space and non-ASCII letters.
    const std::vector<std::string> given = {
        "2.010000", "nowelcome", "soundoff", temp.string(), videos.string() + "/", (program / "klvre.res").string(),
        "NotFound", "\"/opt/Lecteur PDF/l\xc3\xa9" "ctor\"", "40", "50"};
    {
        // Binary mode writes the CR LF pairs as given, byte for byte.
        std::ofstream file(program / "klvre.cfg", std::ios::binary);
        for (const std::string &line : given)
            file << line << "\r\n";
    }
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Start();
        ASSERT_EQ(CloseAndWait(false), 0) << kvtest::readText(root / "out.txt");
        const std::vector<std::string> lines = CrLfLines(kvtest::readText(program / "klvre.cfg"));
        // After each close, the file must again hold exactly ten lines that end in CR LF.
        ASSERT_EQ(lines.size(), 10u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(lines[i], given[i]) << "line " << i + 1;
    }
}

// Without klvre.cfg: the Welcome box, closed, then the window; the defaults are written
// with the program folder's own name.
TEST_F(ProgramRun, DefaultsAreWrittenInANonAsciiProgramFolder)
{
    // fs::remove returns false rather than throwing when the file is absent.
    fs::remove(program / "klvre.cfg");
    Start();
    ASSERT_EQ(CloseAndWait(true), 0) << kvtest::readText(root / "out.txt");
    const std::vector<std::string> lines = CrLfLines(kvtest::readText(program / "klvre.cfg"));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "2.010000");
    // The default temp and output folders are named after the non-ASCII program folder; the output
    // folder ends in "/" and must exist on disk.
    EXPECT_EQ(lines[3], (program / "temp").string());
    EXPECT_EQ(lines[4], (program / "convert").string() + "/");
    EXPECT_TRUE(fs::is_directory(program / "convert"));
}

} // namespace
