// The Help actions (guide, web page, restore), the configuration dialogs and the About
// and Welcome boxes, run through the main window's handlers on a real display, with a
// timer answering each modal box and chooser as a user would.
#include "app/about_box.h"
#include "app/app.h"
#include "app/config.h"
#include "app/configure_audio.h"
#include "app/configure_exec.h"
#include "app/configure_paths.h"
#include "app/help_actions.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/program_lookup.h"
#include "app/settings_dialog.h"
#include "app/url_text.h"
#include "app/welcome_box.h"
#include "tests/support/gui.h"
#include "../platform/sound_fixtures.h"
#include "common/logger.h"

#include "resources/logo.xpm"
#include "resources/trademark.xpm"

#include <gtest/gtest.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using namespace kvgui;

// One GFL log line as the logger prints it: texts are cut to its buffer.
std::string Gfl(const std::string &text) { return "GFL: " + text.substr(0, LOG_BUFFER_SIZE - 1) + "\n"; }

// What ShowModal returns when the script had no answer left for a dialog.
constexpr int kUnanswered = -77;

// One dialog or chooser as the user met it.
struct Seen {
    // Filled from wxWidgets' run-time class information, for example "coShowInfo" or
    // "wxDirDialog". SeenOf filters on this name, and the tests compare it to the class they
    // expect a handler to open.
    wxString className;
    wxString title;
    wxString message;    // a message box's text, a chooser's message
    wxString startPath;  // a chooser's starting folder or path
    wxString wildcard;   // a file chooser's filter
    // The window style flags as the dialog opened. Tests mask out wxTAB_TRAVERSAL before comparing
    // them, so only caption and system-menu bits are checked.
    long style = 0;
    // Kept only to be compared by identity with the main window; nothing dereferences it after the
    // dialog has closed.
    wxWindow *parent = nullptr;
    bool parentShown = false; // the window behind it was still open
};

// Answers the modal dialogs and choosers a handler opens, one scripted step per dialog
// event. Steps act through CallAfter, so a step that opens a further modal dialog does
// not block the timer.
class Driver : public ModalDriver {
public:
    using Action = std::function<void(wxDialog *)>;
    // One scripted answer. Act runs an action on an ordinary dialog. Choose and CancelChooser
    // answer one of GTK's file or folder choosers, and path is used only by Choose.
    struct Step {
        enum Kind { Act, Choose, CancelChooser } kind;
        Action action;
        std::string path;
    };

    // Appends an action step and returns the driver, so the steps of one command chain in the
    // order their dialogs are expected to open.
    Driver &Do(Action a)
    {
        steps.push_back({Step::Act, std::move(a), {}});
        return *this;
    }
    // Appends a step that puts path into the next chooser and accepts it.
    Driver &Choose(const std::string &path)
    {
        steps.push_back({Step::Choose, nullptr, path});
        return *this;
    }
    // Appends a step that closes the next chooser as if its Cancel button were pressed.
    Driver &CancelChooser()
    {
        steps.push_back({Step::CancelChooser, nullptr, {}});
        return *this;
    }

    // Timer callback, run every 20 ms after SetUp calls Begin. Choosers are answered across
    // several ticks by AnswerChooser. Any other dialog takes the next step; when the script is
    // empty the dialog ends with kUnanswered, so the handler returns and the test can report the
    // mismatch instead of hanging.
    void Notify() override
    {
        wxDialog *dialog = Innermost();
        // A step runs until it returns, unless it opened a further modal dialog.
        if (dialog == nullptr || (acting && dialog == actingOn.get()))
            return;
        // Choosers are recognised before the script is read, because AnswerChooser takes their
        // step itself on the first tick it sees them.
        if (IsChooser(dialog)) {
            AnswerChooser(dialog);
            return;
        }
        // No step left for this dialog: ending it with a value no button returns shows up in the
        // test's expectations.
        if (steps.empty()) {
            dialog->EndModal(kUnanswered);
            return;
        }
        // The step is copied out of the queue before popping, so the queued lambda owns its own
        // action and path.
        Step step = steps.front();
        steps.pop_front();
        // A chooser step at the head of the queue while an ordinary dialog is open means the
        // script and the handler disagree on order. That step is spent and the dialog is closed.
        if (step.kind != Step::Act) {
            ADD_FAILURE() << "a chooser step met " << dialog->GetClassInfo()->GetClassName();
            dialog->EndModal(kUnanswered);
            return;
        }
        // Set before queuing, so the ticks that fire before CallAfter runs do not start a second
        // step on the same dialog.
        acting = true;
        actingOn = dialog;
        // A weak reference, so the action is skipped if the dialog was destroyed before the queued
        // call ran.
        wxWeakRef<wxDialog> target(dialog);
        // CallAfter runs the action later from the event loop, outside this timer handler. An
        // action that opens a nested modal loop therefore does not stop the timer, which keeps
        // answering inside that loop.
        wxTheApp->CallAfter([this, target, step] {
            if (target)
                step.action(target.get());
            // Cleared only when the action returns. For an action that opened a further modal box,
            // that is after that box has closed, as the About web-button test relies on.
            acting = false;
        });
    }

    // Every dialog and chooser in the order it opened, across all commands of a test. Table-driven
    // tests clear it at the start of each case.
    std::vector<Seen> seen;
    // Public so Command can check that the handler used up every step.
    std::deque<Step> steps;

private:
    // Each dialog reported as opened becomes one Seen entry.
    void Opened(wxDialog *dialog) override { Record(dialog); }

    void Record(wxDialog *d)
    {
        Seen s;
        s.className = d->GetClassInfo()->GetClassName();
        s.title = d->GetTitle();
        s.style = d->GetWindowStyleFlag();
        s.parent = d->GetParent();
        // Message box: its text is read, and parentShown looks at the dialog opened just before it
        // in Open(), the second-last entry. With only this box open, the window behind it is the
        // main window and counts as shown.
        if (auto *box = dynamic_cast<coShowInfo *>(d)) {
            const std::vector<wxDialog *> &open = Open();
            s.message = BoxText(box);
            s.parentShown = open.size() < 2 || open[open.size() - 2]->IsShown();
        } else if (auto *file = dynamic_cast<wxFileDialog *>(d)) {
            s.message = file->GetMessage();
            s.startPath = file->GetDirectory();
            s.wildcard = file->GetWildcard();
        } else if (auto *folder = dynamic_cast<wxDirDialog *>(d)) {
            s.message = folder->GetMessage(); // its folder is read once it has settled
        }
        seen.push_back(s);
    }

    // GTK's own choosers: set the path, give it time to settle, then answer.
    void AnswerChooser(wxDialog *chooser)
    {
        // First tick on a new chooser. It takes the chooser's step, or a cancel if the script has
        // none or expects an ordinary dialog next, links it to the Seen entry Record just added,
        // and starts the settle stopwatch. Choosers are told apart only by address.
        if (chooser != pendingChooser) {
            pendingChooser = chooser;
            if (steps.empty() || steps.front().kind == Step::Act) {
                ADD_FAILURE() << "no chooser step left";
                pending = {Step::CancelChooser, nullptr, {}};
            } else {
                pending = steps.front();
                steps.pop_front();
            }
            // The chooser was the last dialog recorded, so its entry is the final one in seen.
            pendingSeen = seen.size() - 1;
            pathSet = false;
            settle.Start();
            return;
        }
        // Nothing is done to the chooser until 300 ms after the current phase began. Each phase
        // restarts the stopwatch.
        if (settle.Time() < 300)
            return;
        // Second phase, run once. A folder chooser's starting folder is read from GTK now that it
        // has settled, and for a Choose step the path is put in.
        if (!pathSet) {
            pathSet = true;
            if (dynamic_cast<wxDirDialog *>(chooser)) {
                // GTK returns a newly allocated string or NULL. NULL is stored as an empty path,
                // and the string is freed with g_free.
                gchar *current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser->GetHandle()));
                seen[pendingSeen].startPath = wxString::FromUTF8(current ? current : "");
                g_free(current);
            }
            if (pending.kind == Step::Choose)
                SetChooserPath(chooser, pending.path);
            // Restarted so the final wait is measured from the moment the path was set.
            settle.Start();
            return;
        }
        // The chooser is answered only once ChooserSettled reports it ready for the expected path,
        // which is empty for a cancel. lastRetry is kept across ticks for that helper.
        if (!ChooserSettled(chooser, pending.kind == Step::Choose ? pending.path : std::string(), settle, lastRetry))
            return;
        // Cleared before answering, so a later chooser is treated as new even if it reuses this
        // address.
        pendingChooser = nullptr;
        // Answers through GTK's own response signal, as the chooser's Open or Cancel button would.
        gtk_dialog_response(GTK_DIALOG(chooser->GetHandle()),
                            pending.kind == Step::Choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }

    // True from the moment a step is queued until its action returns.
    bool acting = false;
    // The dialog the running step acts on; it becomes null if that dialog is destroyed.
    wxWeakRef<wxDialog> actingOn;
    // The chooser being answered, compared only by address to tell a new chooser from one still in
    // progress.
    wxDialog *pendingChooser = nullptr;
    // Index in seen of the entry for the chooser being answered, so its starting folder can be
    // filled in later.
    size_t pendingSeen = 0;
    // False until the path has been set on the current chooser, which selects the third and final
    // phase.
    bool pathSet = false;
    // The step taken for the current chooser, or a CancelChooser made up when the script had none.
    Step pending;
    wxStopWatch settle;
    long lastRetry = 0;
};

// Step actions.
void Press(wxDialog *d, int id)
{
    // Searches the dialog's children by id. The fatal assertion only leaves Press, so the test
    // goes on with a failure recorded.
    wxWindow *button = d->FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    Click(button, id);
}

// Wraps Press into a step action; the id is captured by value, so the action can run after the
// caller has returned.
Driver::Action PressId(int id)
{
    return [id](wxDialog *d) { Press(d, id); };
}

// Escape pressed while the OK button has the focus: the key climbs to the dialog.
void Escape(wxDialog *d)
{
    // The key event starts at the OK button and is processed at that window. A char-hook event
    // that is not handled there travels up to the dialog, which treats Escape as cancel.
    wxWindow *focus = d->FindWindow(wxID_OK);
    ASSERT_NE(focus, nullptr);
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(focus);
    focus->ProcessWindowEvent(key);
}

// The title bar's close button: a close request to the window.
void CloseBox(wxDialog *d) { d->Close(); }

// A wrong class is a non-fatal failure whose message names the class that actually opened, so one
// bad case does not stop the loop of cases.
template <class T> T *As(wxDialog *d)
{
    T *t = dynamic_cast<T *>(d);
    EXPECT_NE(t, nullptr) << "unexpected " << d->GetClassInfo()->GetClassName();
    return t;
}

// A stand-in program at a path with blanks and a quote: it appends its arguments, one
// per line, and then "---" to a file beside it.
struct StandIn {
    // The executable script, and the file it appends to.
    fs::path program, log;
    // The default names put a blank and an apostrophe in the folder and a blank in the program
    // name, so every caller is tested against awkward paths.
    explicit StandIn(const fs::path &dir, const std::string &folderName = "my reader's dir",
                     const std::string &name = "open it")
    {
        fs::path folder = dir / folderName;
        fs::create_directories(folder);
        program = folder / name;
        // The log lies in dir, not in the program's folder. StandIns made in the same dir share
        // one log.
        log = dir / "args.txt";
        // The script prints each argument on its own line, then "---". The log path sits in single
        // quotes so blanks and non-ASCII characters in the case folder pass through the shell
        // intact.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
                               << "'; done\necho --- >> '" << log.string() << "'\n";
        // Owner read, write and execute, so the script can be started directly.
        fs::permissions(program, fs::perms::owner_all);
    }
    // In double quotes, apSplitCommand keeps the whole path as one word, blanks and apostrophe
    // included.
    wxString Quoted() const { return "\"" + wxString::FromUTF8(program.string().c_str()) + "\""; }
    // What the program received: waits for a first run, then a little for a second one.
    std::string Received(long waitMs = 5000) const
    {
        // First waits up to waitMs for the "---" of a first run, then 200 ms more, so an
        // unexpected second run would also reach the log and make the comparison fail.
        Pump([&] { return kvtest::readText(log).find("---") != std::string::npos; }, waitMs);
        PumpFor(200);
        return kvtest::readText(log);
    }
};

class DialogsTest : public ::testing::Test {
protected:
    // Each test gets a new case folder, made the current directory, with the shared configuration
    // pointed into it. It also gets a fresh main window registered with the app, and a driver
    // whose timer starts only after the window is shown.
    void SetUp() override
    {
        dir = MakeCaseFolder();
        ASSERT_FALSE(dir.empty());
        fs::create_directory(dir / "temp");
        fs::current_path(dir);
        apConfig &c = Config();
        UseCaseFolder(c, dir);
        c.programDir = dir.string();
        c.tempDir = (dir / "temp").string();
        // This file is never created, so any attempt to play a sound fails and is logged, as the
        // last About and Welcome test relies on.
        c.soundFile = (dir / "none.res").string();
        // The tests rely on "NotFound" for browser and reader to mean no program: Guide and Web
        // then show their failure boxes.
        c.browserCmd = "NotFound";
        c.readerCmd = "NotFound";
        c.showWelcome = true;
        c.saveOnExit = true;

        frame = new apProgramFrame(apWindowTitle(), 300, 300);
        // The window reads the app's own record through this pointer, so changes made through
        // Config() are what its handlers see.
        frame->config = &c;
        wxGetApp().frame = frame;
        frame->Show(true);
        PumpFor(50);
        // Ticks every 20 ms until End.
        driver.Begin(20);
    }

    void TearDown() override
    {
        // The driver stops before the window closes, so no tick answers anything during shutdown.
        // The process leaves the case folder before the folder is removed.
        driver.End();
        CloseMainWindow(frame);
        fs::current_path(gRoot);
        fs::remove_all(dir);
    }

    // The app's single configuration record; tests change it directly and compare it after each
    // command.
    static apConfig &Config() { return wxGetApp().config; }

    // Sends a menu command to the main window; returns when its handler has returned.
    void Command(int id)
    {
        // ProcessWindowEvent runs the handler synchronously, including every modal loop it opens,
        // and the driver's timer answers those loops.
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        // Each scripted step must be used by the time the handler returns. A leftover step means a
        // dialog that was expected never opened.
        EXPECT_TRUE(driver.steps.empty()) << driver.steps.size() << " steps left unused";
    }

    // Runs the command with standard output and error captured.
    void Logged(int id, std::string &out, std::string &err)
    {
        // Both streams are captured at the file level: GFL log lines go to standard output, error
        // lines to standard error. The fflush calls push buffered output into the capture before
        // it is read.
        CaptureStdout();
        CaptureStderr();
        Command(id);
        fflush(stdout);
        fflush(stderr);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
    }

    // The entries of one class, in the order they opened.
    std::vector<Seen> SeenOf(const wxString &className) const
    {
        std::vector<Seen> found;
        for (const Seen &s : driver.seen)
            if (s.className == className)
                found.push_back(s);
        return found;
    }

    // The titles of every recorded dialog, in the order they opened.
    std::vector<wxString> Titles() const
    {
        std::vector<wxString> t;
        for (const Seen &s : driver.seen)
            t.push_back(s.title);
        return t;
    }

    fs::path dir;
    Driver driver;
    // A weak reference that becomes null once the window is destroyed; tests poll for that after
    // SaveAndClose.
    wxWeakRef<apProgramFrame> frame;
};

using TitleList = std::vector<wxString>;

// ---- command splitting ----------------------------------------------------------------

TEST(SplitCommand, BlanksSeparateWordsAndQuotesHoldThemTogether)
{
    using Words = std::vector<wxString>;
    struct Case {
        const char *command;
        Words words;
    } cases[] = {
        {"xdg-open", {"xdg-open"}},
        {"\"/opt/my reader/bin/read\"", {"/opt/my reader/bin/read"}},
        {"\"/opt/my reader/read\" --page 1", {"/opt/my reader/read", "--page", "1"}},
        {"  firefox   --new-window  ", {"firefox", "--new-window"}},
        {"a\tb", {"a", "b"}},
        {"pre\"fix part\"post x", {"prefix partpost", "x"}},
        {"\"\" x", {"", "x"}},
        {"\"unclosed quote here", {"unclosed quote here"}},
        {"it's", {"it's"}},
        {"", {}},
        {"   ", {}},
    };
    // The cases show the splitting rules. Blanks and tabs separate words. Double quotes group and
    // are dropped, and they join with adjacent text, so pre"fix part"post gives "prefix partpost".
    // An empty pair gives an empty word, an unclosed quote runs to the end, single quotes are
    // ordinary characters, and blank input gives no words.
    for (const Case &c : cases)
        EXPECT_EQ(apSplitCommand(c.command), c.words) << "[" << c.command << "]";
    // The host name shown in the boxes must match the address the Web action opens.
    EXPECT_EQ(apWebHost(), "www.kelvore.example");
    EXPECT_STREQ(AP_WEB_ADDRESS, "http://www.kelvore.example");
}

// The stored form of a default program gives its words back when the actions split it.
TEST(JoinCommand, StoredCommandsSplitBackIntoTheirWords)
{
    using Words = std::vector<wxString>;
    struct Case {
        Words words;
        const char *command; // null: cannot be stored
    } cases[] = {
        {{"/usr/bin/firefox"}, "\"/usr/bin/firefox\""},
        {{wxString::FromUTF8("/opt/my é apps/read it")}, "\"/opt/my é apps/read it\""},
        {{"/usr/bin/flatpak", "run", "--command=my tool", "org.x.App"},
         "\"/usr/bin/flatpak\" run \"--command=my tool\" org.x.App"},
        {{"/bin/x", ""}, "\"/bin/x\" \"\""},
        {{"/bin/we\"b"}, nullptr},
        {{"/bin/x", "a\"b"}, nullptr},
        {{""}, nullptr},
        {{}, nullptr},
    };
    // The loop checks the joining rules. The program word is always quoted, and other words are
    // quoted when they hold a blank or are empty. A double quote in any word, an empty program or
    // an empty list cannot be stored.
    for (const Case &c : cases) {
        // Starts non-empty, so a successful join is seen to replace it. After a failed join its
        // value is not checked.
        wxString command = "old";
        const bool stored = apJoinCommand(c.words, command);
        EXPECT_EQ(stored, c.command != nullptr) << command;
        if (!c.command)
            continue;
        EXPECT_EQ(command, wxString::FromUTF8(c.command));
        // Round trip: what was stored splits back into exactly the words given.
        EXPECT_EQ(apSplitCommand(command), c.words) << command;
    }
}

// ---- Guide and Web --------------------------------------------------------------------

TEST_F(DialogsTest, GuideStartsTheReaderWithTheGuidePathAsOneArgument)
{
    StandIn reader(dir);
    struct Case {
        const char *name;
        wxString command;
        std::string folder; // the program folder, under the case folder
        std::string expectedArgs; // before the guide path
    } cases[] = {
        {"quoted reader path", reader.Quoted(), "plain", ""},
        {"reader with arguments", reader.Quoted() + " --page 2", "plain", "--page\n2\n"},
        {"guide folder with blanks and quotes", reader.Quoted(), "my \"guide\" folder's", ""},
    };
    // Each case writes a guide file into its own program folder. The log holds three lines: the
    // reader command, the guide path, and the command followed by the guide in double quotes. The
    // reader gets its own arguments, one per line, then the guide as a single argument, even in a
    // folder named with quotes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(reader.log);
        fs::path folder = dir / c.folder;
        fs::create_directories(folder);
        std::ofstream(folder / "klvre.pdf") << "%PDF-1.4\n";
        Config().programDir = folder.string();
        Config().readerCmd = c.command;
        std::string out, err;
        Logged(AP_ID_GUIDE, out, err);
        const std::string guide = (folder / "klvre.pdf").string();
        EXPECT_EQ(reader.Received(), c.expectedArgs + guide + "\n---\n");
        // No box of any kind opens when the reader starts; the streamed title is read only when
        // the check fails.
        EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().title;
        const std::string command(c.command.utf8_str());
        EXPECT_EQ(out, Gfl("pdf: " + command) + Gfl("guide: " + guide) +
                           Gfl("toGuide: " + command + " \"" + guide + "\""));
    }
}

// Two ways to fail: with "NotFound" as the reader, nothing is logged at all; with a reader but no
// guide file, the reader and guide lines are logged, but not the start line. Both show the same
// box on the main window, and the reader never runs.
TEST_F(DialogsTest, GuideWithoutReaderOrFileShowsTheViewGuideBox)
{
    StandIn reader(dir);
    std::ofstream(dir / "klvre.pdf") << "%PDF-1.4\n";
    const std::string guide = (dir / "klvre.pdf").string();
    struct Case {
        const char *name;
        wxString command;
        bool guidePresent;
        std::string log;
    } cases[] = {
        {"no reader: the guide is not even looked for", "NotFound", true, ""},
        {"guide missing", reader.Quoted(), false,
         Gfl("pdf: " + reader.Quoted().ToStdString()) + Gfl("guide: " + guide)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        driver.seen.clear();
        // Only the second case removes the guide, so the first case has it in place and still sees
        // no search for it.
        if (!c.guidePresent)
            fs::remove(dir / "klvre.pdf");
        Config().readerCmd = c.command;
        driver.Do(PressId(wxID_OK));
        std::string out, err;
        Logged(AP_ID_GUIDE, out, err);
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].className, "coShowInfo");
        EXPECT_EQ(driver.seen[0].title, "View Guide");
        EXPECT_EQ(driver.seen[0].message, "\n  Could not find PDF viewer or file.");
        EXPECT_EQ(driver.seen[0].parent, frame.get());
        EXPECT_EQ(out, c.log);
        EXPECT_FALSE(fs::exists(reader.log));
    }
}

// A runnable browser gets its own arguments, then the web address as the last argument. Only
// "NotFound" leads to the Go to web box. An empty command or a program that cannot start ends
// quietly, with nothing run and no box.
TEST_F(DialogsTest, WebStartsTheBrowserWithTheAddressOrShowsGoToWeb)
{
    StandIn browser(dir);
    struct Case {
        const char *name;
        wxString command;
        std::string received;    // empty: nothing runs
        const char *boxTitle;    // null: no box
    } cases[] = {
        {"quoted browser path", browser.Quoted(), "http://www.kelvore.example\n---\n", nullptr},
        {"browser with an argument", browser.Quoted() + " --new-window",
         "--new-window\nhttp://www.kelvore.example\n---\n", nullptr},
        {"no browser", "NotFound", "", "Go to web"},
        {"empty command: no program, no box", "", "", nullptr},
        {"a program that cannot run: no box either", "\"/no/such/browser\"", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(browser.log);
        driver.seen.clear();
        Config().browserCmd = c.command;
        // An OK step is scripted only when a box is expected; otherwise Command would report a
        // step left unused.
        if (c.boxTitle)
            driver.Do(PressId(wxID_OK));
        Command(AP_ID_WEB);
        if (c.received.empty()) {
            // When nothing should run, the test waits 300 ms before checking that no log appeared.
            PumpFor(300);
            EXPECT_FALSE(fs::exists(browser.log));
        } else {
            EXPECT_EQ(browser.Received(), c.received);
        }
        if (c.boxTitle) {
            ASSERT_EQ(driver.seen.size(), 1u);
            EXPECT_EQ(driver.seen[0].title, c.boxTitle);
            EXPECT_EQ(driver.seen[0].message, "\n  Could not find web browser.");
        } else {
            EXPECT_TRUE(driver.seen.empty());
        }
    }
}

// ---- the desktop's default programs ------------------------------------------------------

// The XDG folders and PATH of one test, pointing into its case folder; the process's own
// come back afterwards.
class DesktopFolders {
public:
    explicit DesktopFolders(const fs::path &root) : root_(root)
    {
        const std::pair<const char *, fs::path> vars[] = {
            {"XDG_CONFIG_HOME", root / "config"}, {"XDG_CONFIG_DIRS", root / "sysconfig"},
            {"XDG_DATA_HOME", root / "data"},     {"XDG_DATA_DIRS", root / "sysdata"},
            {"PATH", root / "bîn é dir"},
        };
        for (const auto &v : vars) {
            const char *old = std::getenv(v.first);
            saved_.push_back({v.first, old ? std::optional<std::string>(old) : std::nullopt});
            fs::create_directories(v.second);
            setenv(v.first, v.second.c_str(), 1);
        }
        // Desktop entries are looked up under this applications folder, below XDG_DATA_HOME.
        fs::create_directories(root / "data/applications");
    }
    // Puts each variable back as it was, unsetting the ones that were absent.
    ~DesktopFolders()
    {
        for (const auto &v : saved_)
            v.second ? setenv(v.first, v.second->c_str(), 1) : unsetenv(v.first);
    }
    fs::path PathDir() const { return root_ / "bîn é dir"; }
    // Makes exec the default application for web pages and PDF files.
    void Default(const std::string &exec) const
    {
        kvtest::writeText(root_ / "data/applications/kv-test.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test\nExec=" + exec + "\n");
        kvtest::writeText(root_ / "config/mimeapps.list",
                  "[Default Applications]\ntext/html=kv-test.desktop\napplication/pdf=kv-test.desktop\n");
    }

private:
    fs::path root_;
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

// Desktop entries as distributions and packagers write them: the defaults found for them
// start a program that really opens the page and the guide. env, flatpak and shell lines
// once gave /usr/bin/env, flatpak without its application, or sh.
TEST_F(DialogsTest, DefaultProgramsOfTheDesktopOpenThePageAndTheGuide)
{
    const fs::path desk = dir / "desk é";
    DesktopFolders folders(desk);
    std::ofstream(dir / "klvre.pdf") << "%PDF-1.4\n";
    const std::string guide = (dir / "klvre.pdf").string();
    const std::string onPath = "bîn é dir";
    const std::string flatpakArgs = "run\n--branch=stable\n--arch=x86_64\n--command=firefox\n--file-forwarding\n"
                                    "org.mozilla.firefox\n";
    struct Case {
        const char *name;
        std::string folder, program; // the stand-in, under the desktop folder
        std::string exec;            // "@" stands for the stand-in's path
        std::string arguments;       // what it receives before the page or guide
    } cases[] = {
        {"plain program on PATH", onPath, "firefox", "firefox %u", ""},
        {"env with an assignment", "snap é/bin", "firefox",
         "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop \"@\" %u", ""},
        {"env with options", onPath, "firefox", "/usr/bin/env -u GTK_MODULES MOZ_ENABLE_WAYLAND=1 firefox %U", ""},
        {"snap path", "snap é/bin", "firefox", "\"@\" %u", ""},
        {"flatpak run", "my é apps", "flatpak",
         "\"@\" run --branch=stable --arch=x86_64 --command=firefox --file-forwarding org.mozilla.firefox @@u %u @@",
         flatpakArgs},
        {"sh -c goes through xdg-open", onPath, "xdg-open", "sh -c \"firefox \\\\\"\\\\$1\\\\\"\" sh %u", ""},
        {"bash -c goes through xdg-open", onPath, "xdg-open", "bash -c 'firefox \"$@\"' bash %U", ""},
        {"quoted program path with a blank", "my é apps", "web browser", "\"@\" --new-window %U", ""},
        {"%f", "my é apps", "web browser", "\"@\" %f", ""},
        {"%F", "my é apps", "web browser", "\"@\" %F", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        driver.seen.clear();
        const fs::path caseDir = desk / ("case " + std::to_string(n++));
        const fs::path folder = c.folder == onPath ? folders.PathDir() : caseDir / c.folder;
        fs::remove_all(folders.PathDir() / c.program);
        // The folder is passed relative to the case folder. For a PATH case that is "../bîn é
        // dir", so the program lands in the PATH folder while its log stays in the case folder.
        StandIn program(caseDir, fs::relative(folder, caseDir).string(), c.program);
        std::string exec = c.exec;
        if (size_t at = exec.find('@'); at != std::string::npos && exec.compare(at, 2, "@@") != 0)
            exec.replace(at, 1, program.program.string());
        folders.Default(exec);
        // Both defaults come from the same desktop entry, so they must be equal. They must also be
        // in the stored form, beginning with the quoted program.
        Config().browserCmd = FindAssociatedProgram(".html");
        Config().readerCmd = FindAssociatedProgram(".pdf");
        EXPECT_EQ(Config().browserCmd, Config().readerCmd);
        EXPECT_TRUE(Config().browserCmd.StartsWith("\"")) << Config().browserCmd;

        // Web and then Guide run the found command. The program gets the case's own arguments,
        // then the address or the guide path.
        Command(AP_ID_WEB);
        EXPECT_EQ(program.Received(), c.arguments + "http://www.kelvore.example\n---\n");
        fs::remove(program.log);
        Command(AP_ID_GUIDE);
        EXPECT_EQ(program.Received(), c.arguments + guide + "\n---\n");
        EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().title;
    }
}

// ---- Restore --------------------------------------------------------------------------

TEST_F(DialogsTest, RestoreYesRemovesTheFileAndStopsTheSaveAtClose)
{
    // Restore is started with a saved file in place.
    const fs::path file = dir / "klvre.cfg";
    Config().Save();
    ASSERT_TRUE(fs::exists(file));
    // Yes on the question; the second step then checks that the file was removed before the
    // "Settings restored" box opened.
    driver.Do(PressId(wxID_YES)).Do([&](wxDialog *d) {
        EXPECT_FALSE(fs::exists(file)) << "gone before the second box";
        Press(d, wxID_OK);
    });
    Command(AP_ID_RESTORE);
    EXPECT_EQ(Titles(), (TitleList{"Restore default settings", "Settings restored"}));
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[0].message, "\n  This option restores all program "
                                      "\n  default settings. Would you like\n  continue?");
    EXPECT_EQ(driver.seen[1].message, "\n  All settings have been reset. Default"
                                      "\n  parameters will be available the next"
                                      "\n  time you start the program.");
    // Cleared, so the defaults are not written back over the removed file at close.
    EXPECT_FALSE(Config().saveOnExit);
    EXPECT_TRUE(fs::exists(dir / "temp")) << "the folders stay";

    // Closing the program writes nothing.
    frame->SaveAndClose();
    ASSERT_TRUE(Pump([&] { return !frame; }));
    EXPECT_FALSE(fs::exists(file));
    // The next start applies the defaults.
    apConfig next;
    EXPECT_EQ(next.tempDir, (dir / "temp").string());
}

// The Settings dialog's OK sets the save flag again after a restore, so the file is written at
// close and the unticked welcome box is read at the next start.
TEST_F(DialogsTest, RestoreThenSettingsOkWritesTheFileAgainAtClose)
{
    const fs::path file = dir / "klvre.cfg";
    Config().Save();
    driver.Do(PressId(wxID_YES)).Do(PressId(wxID_OK));
    Command(AP_ID_RESTORE);
    ASSERT_FALSE(fs::exists(file));
    driver.Do([](wxDialog *d) {
        As<kvSettings>(d)->welcomeCheck->SetValue(false);
        Press(d, wxID_OK);
    });
    Command(AP_ID_SETTINGS);
    EXPECT_TRUE(Config().saveOnExit);
    frame->SaveAndClose();
    ASSERT_TRUE(Pump([&] { return !frame; }));
    ASSERT_TRUE(fs::exists(file));
    apConfig next;
    EXPECT_FALSE(next.showWelcome);
}

// No, the close box, and Yes with no file to remove all leave only the question box recorded. The
// file stays as it was, and the save flag stays set.
TEST_F(DialogsTest, RestoreAnsweredOtherwiseOrWithoutAFileChangesNothing)
{
    const fs::path file = dir / "klvre.cfg";
    struct Case {
        const char *name;
        bool fileThere;
        Driver::Action answer;
    } cases[] = {
        {"No", true, PressId(wxID_NO)},
        {"close box", true, CloseBox},
        {"Yes without a file", false, PressId(wxID_YES)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        driver.seen.clear();
        // Each case starts without a file and saves one only when the case needs it.
        fs::remove(file);
        if (c.fileThere)
            Config().Save();
        Config().saveOnExit = true;
        driver.Do(c.answer);
        Command(AP_ID_RESTORE);
        EXPECT_EQ(Titles(), (TitleList{"Restore default settings"}));
        EXPECT_EQ(fs::exists(file), c.fileThere);
        EXPECT_TRUE(Config().saveOnExit);
    }
}

// ---- configuration dialogs ------------------------------------------------------------

struct DialogCase {
    // The menu command that opens the dialog.
    int command;
    const char *className;
    const char *title;
    // The single log line a dismissal without OK must produce.
    const char *cancelLog;
    // Puts a change into the dialog's fields that must not survive a Cancel.
    std::function<void(wxDialog *)> change;
};

// One entry per configuration handler. The paths change points under the case folder, to a folder
// that is not checked here.
std::vector<DialogCase> AllDialogs(const fs::path &dir)
{
    const std::string elsewhere = dir.string() + "/out";
    return {
        {AP_ID_PATHS, "kvConfigurePaths", "Configure paths", "configure paths cancelled",
         [elsewhere](wxDialog *d) { As<kvConfigurePaths>(d)->tempDirText->SetValue(elsewhere); }},
        {AP_ID_EXEC, "kvConfigureExec", "Configure executables", "configure exec cancelled",
         [](wxDialog *d) {
             As<kvConfigureExec>(d)->browserText->SetValue("other-browser");
             As<kvConfigureExec>(d)->readerText->SetValue("other-reader");
         }},
        {AP_ID_AUDIO_RESOURCE, "kvConfigureAudio", "Configure sound resource",
         "configure audio cancelled",
         [](wxDialog *d) { As<kvConfigureAudio>(d)->soundFileText->SetValue("/elsewhere.res"); }},
        {AP_ID_SETTINGS, "kvSettings", "General settings", "configure settings cancelled",
         [](wxDialog *d) {
             As<kvSettings>(d)->welcomeCheck->SetValue(false);
             As<kvSettings>(d)->soundCheck->SetValue(true);
         }},
    };
}

// The fields of the record these dialogs touch, for comparing before and after.
std::string Snapshot(const apConfig &c)
{
    // Joins the seven fields into one comparable string. With SetUp's values it begins "<case
    // folder>/temp|NotFound|NotFound|<case folder>/none.res|", followed by the three flag words.
    return std::string((c.tempDir + "|" + c.browserCmd + "|" + c.readerCmd + "|" + c.soundFile).utf8_str()) +
           (c.soundOn ? "|sound" : "|quiet") + (c.showWelcome ? "|welcome" : "|nowelcome") +
           (c.saveOnExit ? "|save" : "|nosave");
}

// Four dialogs, three ways out and two save flags give 24 runs. Each changes fields, leaves
// without OK, and must keep the record, log only the cancel line, and open exactly one dialog on
// the main window with caption and system menu only.
TEST_F(DialogsTest, CancelEscapeAndCloseBoxLeaveTheSettingsAsTheyWere)
{
    struct Way {
        const char *name;
        Driver::Action act;
    } ways[] = {{"Cancel", PressId(wxID_CANCEL)}, {"Escape", Escape}, {"close box", CloseBox}};
    for (const DialogCase &dc : AllDialogs(dir)) {
        for (const Way &w : ways) {
            for (bool save : {false, true}) {
                SCOPED_TRACE(testing::Message() << dc.title << ", " << w.name << ", save " << save);
                driver.seen.clear();
                Config().saveOnExit = save;
                const std::string before = Snapshot(Config());
                // Both steps act on the same dialog. The second starts only on a tick after the
                // first has returned.
                driver.Do(dc.change).Do(w.act);
                std::string out, err;
                Logged(dc.command, out, err);
                EXPECT_EQ(Snapshot(Config()), before);
                EXPECT_EQ(out, "GFL: " + std::string(dc.cancelLog) + "\n");
                ASSERT_EQ(driver.seen.size(), 1u);
                EXPECT_EQ(driver.seen[0].className, dc.className);
                EXPECT_EQ(driver.seen[0].title, dc.title);
                EXPECT_EQ(driver.seen[0].parent, frame.get());
                EXPECT_EQ(driver.seen[0].style & ~wxTAB_TRAVERSAL, wxCAPTION | wxSYSTEM_MENU);
            }
        }
    }
}

TEST_F(DialogsTest, ChoiceMadeInAChooserIsDroppedByCancel)
{
    const std::string chosen = (dir / "out").string();
    const std::string before = Snapshot(Config());
    // The chooser's choice reaches the read-only field, which the next step checks, and Cancel
    // then drops it.
    driver.Do(PressId(KV_ID_BROWSE_TEMP)).Choose(chosen).Do([&](wxDialog *d) {
        EXPECT_EQ(As<kvConfigurePaths>(d)->tempDirText->GetValue(), chosen);
        Press(d, wxID_CANCEL);
    });
    Command(AP_ID_PATHS);
    EXPECT_EQ(Snapshot(Config()), before);
}

// The cases show OK's rules. Identical text is not a change. Trailing separators are stripped
// before storing but still count as a change. A folder that does not exist is not stored, and the
// root folder keeps its single separator.
TEST_F(DialogsTest, PathsOkStoresAChangedExistingFolder)
{
    const std::string temp = (dir / "temp").string();
    const std::string other = (dir / "out").string();
    struct Case {
        const char *name;
        std::string text;   // put into the read-only field as a chooser would
        std::string stored; // tempDir afterwards
        bool saved;
    } cases[] = {
        {"no change", temp, temp, false},
        {"another folder", other, other, true},
        {"trailing separators count as a change", temp + "//", temp, true},
        {"folder that does not exist", temp + "/missing", temp, false},
        {"the root folder keeps its separator", "/", "/", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config().tempDir = temp;
        Config().saveOnExit = false;
        driver.Do([&](wxDialog *d) {
            auto *paths = As<kvConfigurePaths>(d);
            // The field cannot be typed into, but SetValue still changes it, as a chooser's answer
            // would.
            EXPECT_FALSE(paths->tempDirText->IsEditable());
            EXPECT_EQ(paths->tempDirText->GetValue(), temp);
            paths->tempDirText->SetValue(c.text);
            Press(d, wxID_OK);
        });
        std::string out, err;
        Logged(AP_ID_PATHS, out, err);
        EXPECT_EQ(Config().tempDir, c.stored);
        EXPECT_EQ(Config().saveOnExit, c.saved);
        // Each stored change logs one line with the new folder; otherwise nothing is logged.
        EXPECT_EQ(out, c.saved ? Gfl("out: temp " + c.stored) : "");
    }
}

// Three choosers in one dialog session, each expected to open at the stored temp folder, not at
// the path chosen before. The cancelled third choice leaves the second in the field, which OK
// stores.
TEST_F(DialogsTest, PathsChooserOpensAtTheStoredFolderEveryTime)
{
    const std::string temp = (dir / "temp").string();
    const std::string first = (dir / "out").string();
    fs::create_directory(dir / "second");
    const std::string second = (dir / "second").string();
    driver.Do(PressId(KV_ID_BROWSE_TEMP))
        .Choose(first)
        .Do(PressId(KV_ID_BROWSE_TEMP))
        .Choose(second)
        .Do(PressId(KV_ID_BROWSE_TEMP))
        .CancelChooser()
        .Do(PressId(wxID_OK));
    std::string out, err;
    Logged(AP_ID_PATHS, out, err);
    const std::vector<Seen> choosers = SeenOf("wxDirDialog");
    ASSERT_EQ(choosers.size(), 3u);
    for (const Seen &s : choosers) {
        EXPECT_EQ(s.message, "Choose a temporary folder");
        EXPECT_EQ(s.startPath, temp);
    }
    EXPECT_EQ(Config().tempDir, second) << "the cancelled third choice kept the second";
    // One line per accepted choice, then one line for the stored folder at OK.
    EXPECT_EQ(out, Gfl("new temp path: " + first) + Gfl("new temp path: " + second) +
                       Gfl("out: temp " + second));
}

// Commands are stored exactly as typed, with no quoting, splitting or check. Each changed field
// logs its own line, under the labels "save" for the browser and "temp" for the reader. An
// unchanged dialog logs nothing and leaves the save flag clear.
TEST_F(DialogsTest, ExecOkStoresEachChangedCommandAsTyped)
{
    struct Case {
        const char *name;
        const char *browser, *reader; // typed
        std::string log;
        bool saved;
    } cases[] = {
        {"no change", "\"/usr/bin/b\"", "\"/usr/bin/r\"", "", false},
        {"reader only", "\"/usr/bin/b\"", "okular --page 1", "GFL: out: temp okular --page 1\n", true},
        {"both", "firefox", "\"/opt/my reader/r\"",
         "GFL: out: save firefox\nGFL: out: temp \"/opt/my reader/r\"\n", true},
        {"emptied fields", "", "", "GFL: out: save \nGFL: out: temp \n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config().browserCmd = "\"/usr/bin/b\"";
        Config().readerCmd = "\"/usr/bin/r\"";
        Config().saveOnExit = false;
        driver.Do([&](wxDialog *d) {
            auto *exec = As<kvConfigureExec>(d);
            EXPECT_EQ(exec->browserText->GetValue(), "\"/usr/bin/b\"");
            EXPECT_EQ(exec->readerText->GetValue(), "\"/usr/bin/r\"");
            exec->browserText->SetValue(c.browser);
            exec->readerText->SetValue(c.reader);
            Press(d, wxID_OK);
        });
        std::string out, err;
        Logged(AP_ID_EXEC, out, err);
        EXPECT_EQ(Config().browserCmd, c.browser);
        EXPECT_EQ(Config().readerCmd, c.reader);
        EXPECT_EQ(Config().saveOnExit, c.saved);
        EXPECT_EQ(out, c.log);
    }
}

TEST_F(DialogsTest, ExecChoosersPutTheProgramInQuotesAndTheGuideThenStartsIt)
{
    StandIn reader(dir);
    std::ofstream(dir / "klvre.pdf") << "%PDF-1.4\n";
    const std::string program = reader.program.string();
    driver.Do(PressId(KV_ID_BROWSE_READER))
        .Choose(program)
        .Do(PressId(KV_ID_BROWSE_BROWSER))
        .Choose(program)
        .Do(PressId(wxID_OK));
    std::string out, err;
    Logged(AP_ID_EXEC, out, err);
    const std::string quoted = "\"" + program + "\"";
    EXPECT_EQ(Config().readerCmd, quoted);
    EXPECT_EQ(Config().browserCmd, quoted);
    EXPECT_TRUE(Config().saveOnExit);
    const std::vector<Seen> choosers = SeenOf("wxFileDialog");
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers[0].message, "Find PDF reader");
    EXPECT_EQ(choosers[1].message, "Choose a browser");
    for (const Seen &s : choosers) {
        EXPECT_TRUE(s.style & wxFD_OPEN);
        // Plain open choosers: not save, not multiple selection, with no must-exist check and no
        // change of working directory.
        EXPECT_FALSE(s.style & (wxFD_SAVE | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR));
        EXPECT_TRUE(s.wildcard.StartsWith("ALL files (*.*)|"));
    }
    EXPECT_EQ(out, Gfl("new save path: " + quoted) + Gfl("new save path: " + quoted) +
                       Gfl("out: save " + quoted) + Gfl("out: temp " + quoted));
    // The chosen program, with blanks and a quote in its path, opens the guide.
    Command(AP_ID_GUIDE);
    EXPECT_EQ(reader.Received(), (dir / "klvre.pdf").string() + "\n---\n");
}

// The audio dialog is reachable only through its command id. A chosen path is stored without
// quotes, and a typed path is stored without being checked.
TEST_F(DialogsTest, AudioDialogOpensOnlyByCommandElevenAndStoresThePathUnquoted)
{
    // No menu item carries id 11.
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->FindItem(AP_ID_AUDIO_RESOURCE), nullptr);

    const std::string chosen = (dir / "my sounds.res").string();
    // A small file, so the chooser has an existing file to select.
    std::ofstream(chosen) << "PK";
    Config().saveOnExit = false;
    driver.Do(PressId(KV_ID_BROWSE_SOUND)).Choose(chosen).Do(PressId(wxID_OK));
    std::string out, err;
    Logged(AP_ID_AUDIO_RESOURCE, out, err);
    EXPECT_EQ(Config().soundFile, chosen);
    EXPECT_TRUE(Config().saveOnExit);
    EXPECT_EQ(out, Gfl("new resource path: " + chosen) + Gfl("out path: " + chosen));
    // The dialog first, then its chooser.
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[1].message, "Choose an audio resource file");
    // The chooser starts in the folder of the stored sound file, which SetUp put in the case
    // folder.
    EXPECT_EQ(driver.seen[1].startPath, dir.string());
    EXPECT_TRUE(driver.seen[1].wildcard.StartsWith("Audio Resource (*.res)|*.res"));

    // OK without a change leaves the save flag alone; a typed path is not checked.
    Config().saveOnExit = false;
    driver.Do(PressId(wxID_OK));
    Command(AP_ID_AUDIO_RESOURCE);
    EXPECT_FALSE(Config().saveOnExit);
    driver.Do([](wxDialog *d) {
        As<kvConfigureAudio>(d)->soundFileText->SetValue("/no/such.res");
        Press(d, wxID_OK);
    });
    Command(AP_ID_AUDIO_RESOURCE);
    EXPECT_EQ(Config().soundFile, "/no/such.res");
    EXPECT_TRUE(Config().saveOnExit);
}

// The check boxes open showing the record's switches. OK stores both and sets the save flag even
// when nothing changed, and it logs nothing.
TEST_F(DialogsTest, SettingsOpenWithTheSwitchesAndOkAlwaysMarksForSaving)
{
    struct Case {
        bool sound, welcome;       // before
        bool newSound, newWelcome; // ticked by the user
    } cases[] = {
        {false, true, false, true}, // nothing changed
        {true, false, false, true},
        {false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sound << c.welcome << c.newSound << c.newWelcome);
        Config().soundOn = c.sound;
        Config().showWelcome = c.welcome;
        Config().saveOnExit = false;
        driver.Do([&](wxDialog *d) {
            auto *s = As<kvSettings>(d);
            EXPECT_EQ(s->soundCheck->GetValue(), c.sound);
            EXPECT_EQ(s->welcomeCheck->GetValue(), c.welcome);
            EXPECT_EQ(s->soundCheck->GetLabel(), "&Enable sound effects.");
            EXPECT_EQ(s->welcomeCheck->GetLabel(), "&Show welcome box.");
            s->soundCheck->SetValue(c.newSound);
            s->welcomeCheck->SetValue(c.newWelcome);
            Press(d, wxID_OK);
        });
        std::string out, err;
        Logged(AP_ID_SETTINGS, out, err);
        EXPECT_EQ(Config().soundOn, c.newSound);
        EXPECT_EQ(Config().showWelcome, c.newWelcome);
        EXPECT_TRUE(Config().saveOnExit);
        EXPECT_EQ(out, "");
    }
}

TEST_F(DialogsTest, DialogsKeepTheirControlsInsideTheWindow)
{
    // Each dialog, built as its handler builds it: every control lies in the client area
    // and no two controls of the same row overlap.
    for (const DialogCase &dc : AllDialogs(dir)) {
        SCOPED_TRACE(dc.title);
        driver.Do([](wxDialog *d) {
            // Every child must lie within the client area, the OK button must be 80 pixels wide,
            // and OK must not overlap Cancel.
            const wxSize client = d->GetClientSize();
            for (wxWindow *child : d->GetChildren()) {
                const wxRect r = child->GetRect();
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_LE(r.GetRight(), client.x) << child->GetClassInfo()->GetClassName();
                EXPECT_LE(r.GetBottom(), client.y) << child->GetClassInfo()->GetClassName();
            }
            wxWindow *ok = d->FindWindow(wxID_OK), *cancel = d->FindWindow(wxID_CANCEL);
            ASSERT_TRUE(ok && cancel);
            EXPECT_EQ(ok->GetSize().x, 80);
            EXPECT_FALSE(ok->GetRect().Intersects(cancel->GetRect()));
            Press(d, wxID_CANCEL);
        });
        Command(dc.command);
    }
}

// ---- About and Welcome ----------------------------------------------------------------

TEST_F(DialogsTest, AboutAndWelcomeTextsAreWholeAndClearOfTheLogo)
{
    // Caught: the host name was cut at the widths drawn for a narrower desktop font.
    for (int which = 0; which < 2; ++which) {
        // The boxes are built but never shown, so their layout can be read without the driver.
        SCOPED_TRACE(which);
        std::unique_ptr<wxDialog> box(which == 0 ? static_cast<wxDialog *>(new kvShowAbout(frame))
                                                 : new kvShowWelcome(frame));
        const wxSize client = box->GetClientSize();
        for (wxWindow *w : box->GetChildren()) {
            const wxRect r = w->GetRect();
            EXPECT_LE(r.GetRight(), client.x);
            EXPECT_LE(r.GetBottom(), client.y);
            if (dynamic_cast<wxStaticText *>(w) || w->GetId() == KV_ID_ABOUT_WEB) {
                SCOPED_TRACE(w->GetLabel());
                // Each label must be at least as wide as its text. The web button needs 12 more
                // pixels to leave room around its label.
                EXPECT_GE(r.width, w->GetTextExtent(w->GetLabel()).x + (dynamic_cast<wxButton *>(w) ? 12 : 0))
                    << "text cut";
                // The logo sits at x 25 and is 147 pixels wide, as ExpectProductBlock checks, so
                // text must start to the right of 172.
                EXPECT_GT(r.x, 25 + 147) << "over the logo";
            }
        }
    }
}

// Sizes must match, then the RGB bytes, three per pixel; alpha is not compared.
bool SamePicture(const wxBitmap &shown, const char *const *xpm)
{
    wxImage got = shown.ConvertToImage(), want = wxBitmap(xpm).ConvertToImage();
    return got.GetSize() == want.GetSize() &&
           memcmp(got.GetData(), want.GetData(), (size_t)want.GetWidth() * want.GetHeight() * 3) == 0;
}

// Checks the shared product block: the title, caption and system menu only, exactly two pictures
// at the logo and trademark positions showing those images, and the name and version labels at the
// given positions.
void ExpectProductBlock(wxDialog *d, wxPoint logo, wxPoint name, wxPoint trademark, wxPoint version)
{
    EXPECT_EQ(d->GetTitle(), " Kelvore");
    EXPECT_EQ(d->GetWindowStyleFlag() & ~wxTAB_TRAVERSAL, wxCAPTION | wxSYSTEM_MENU);
    int pictures = 0;
    bool nameFound = false, versionFound = false;
    for (wxWindow *w : d->GetChildren()) {
        if (auto *b = dynamic_cast<wxStaticBitmap *>(w)) {
            ++pictures;
            if (b->GetPosition() == logo)
                EXPECT_TRUE(SamePicture(b->GetBitmap(), logo_xpm));
            else if (b->GetPosition() == trademark)
                EXPECT_TRUE(SamePicture(b->GetBitmap(), trademark_xpm));
            else
                ADD_FAILURE() << "picture at " << b->GetPosition().x << "," << b->GetPosition().y;
        } else if (auto *t = dynamic_cast<wxStaticText *>(w)) {
            if (t->GetLabel() == " Kelvore")
                nameFound = t->GetPosition() == name;
            if (t->GetLabel() == "v2.01 ( orvane)")
                versionFound = t->GetPosition() == version;
        }
    }
    EXPECT_EQ(pictures, 2);
    EXPECT_TRUE(nameFound);
    EXPECT_TRUE(versionFound);
    EXPECT_EQ(wxBitmap(logo_xpm).GetSize(), wxSize(147, 77));
    EXPECT_EQ(wxBitmap(trademark_xpm).GetSize(), wxSize(11, 6));
}

// A working browser opens the page and the About box stays open. With "NotFound" the failure box
// opens on the main window, over the About box, which is still shown.
TEST_F(DialogsTest, AboutBoxShowsTheProductAndItsWebButtonKeepsItOpen)
{
    StandIn browser(dir);
    Config().browserCmd = browser.Quoted();
    driver
        .Do([](wxDialog *d) {
            auto *about = As<kvShowAbout>(d);
            ExpectProductBlock(d, {25, 30}, {225, 43}, {279, 40}, {225, 60});
            EXPECT_EQ(about->versionLabel->GetLabel(), "v2.01 ( orvane)");
            EXPECT_EQ(about->webButton->GetId(), 240);
            EXPECT_EQ(about->webButton->GetLabel(), "www.kelvore.example");
            EXPECT_EQ(about->webButton->GetForegroundColour(), *wxBLUE);
            EXPECT_EQ(about->okButton->GetLabel(), "&OK");
            Press(d, KV_ID_ABOUT_WEB);
            EXPECT_TRUE(d->IsModal());
        })
        .Do([&](wxDialog *d) {
            EXPECT_EQ(browser.Received(), "http://www.kelvore.example\n---\n");
            // Without a browser the failure box opens on the main window, the About
            // box behind it.
            wxGetApp().config.browserCmd = "NotFound";
            Press(d, KV_ID_ABOUT_WEB);
        })
        .Do(PressId(wxID_OK))  // the failure box
        .Do(PressId(wxID_OK)); // the About box
    Command(AP_ID_ABOUT);
    EXPECT_EQ(Titles(), (TitleList{" Kelvore", "Go to web"}));
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[1].parent, frame.get());
    EXPECT_TRUE(driver.seen[1].parentShown);
    EXPECT_EQ(driver.seen[1].message, "\n  Could not find web browser.");
}

// The failure box of the About box's web button used to cut off the "intro" still playing.
TEST_F(DialogsTest, AboutIntroPlaysOnUnderTheErrorBoxOfItsWebButton)
{
    fixture::SlowDevice device((dir / "sound card é").string());
    ASSERT_TRUE(device.ok());
    SND_setDevice(device.name().c_str());
    const std::string archive = (dir / "klvre.res").string();
    // More than the stand-in card holds, so each sound stays open on it until it is read.
    ASSERT_TRUE(fixture::writeZip(archive, {{"intro", fixture::pcmWave(2, 44100, 16, fixture::Bytes(176400, 1))},
                                            {"error", fixture::pcmWave(1, 22050, 16, fixture::Bytes(88200, 2))}}));
    Config().soundFile = wxString::FromUTF8(archive.c_str());
    Config().soundOn = true;
    Config().browserCmd = "NotFound";
    int openUnderTheBox = 0;
    driver.Do(PressId(KV_ID_ABOUT_WEB))
        .Do([&](wxDialog *d) {
            // Waits for two open outputs, the intro and the error sound, and counts them while the
            // failure box is still open.
            fixture::outputsReach(2, 5000);
            openUnderTheBox = SND_openOutputs();
            Press(d, wxID_OK);
        })
        .Do(PressId(wxID_OK));
    Command(AP_ID_ABOUT);
    EXPECT_EQ(Titles(), (TitleList{" Kelvore", "Go to web"}));
    EXPECT_EQ(openUnderTheBox, 2);
    // 176400 + 88200 = 264600 bytes must reach the card, so neither sound was cut short.
    EXPECT_EQ(device.drain(20000), 176400 + 88200); // both to their ends
    EXPECT_TRUE(SND_waitIdle(5000));
    // Output goes back to the default device for later tests.
    SND_setDevice("default");
}

// Shown directly with ShowModal: OK returns wxID_OK, while the close box and Escape return
// wxID_CANCEL. Each box is destroyed at the end of its block, before the next is built.
TEST_F(DialogsTest, AboutAndWelcomeEndWithTheirButtonsOrAsCancel)
{
    struct Case {
        const char *name;
        Driver::Action act;
        int result;
    } cases[] = {
        {"OK", PressId(wxID_OK), wxID_OK},
        {"close box", CloseBox, wxID_CANCEL},
        {"Escape", Escape, wxID_CANCEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            kvShowAbout about(frame);
            driver.Do(c.act);
            EXPECT_EQ(about.ShowModal(), c.result);
        }
        {
            kvShowWelcome welcome(frame);
            driver.Do(c.act);
            EXPECT_EQ(welcome.ShowModal(), c.result);
        }
    }
}

// The check box is ticked whenever the box opens. OK stores its state and logs it, while the close
// box and Escape keep the stored value. None of them sets the save flag, so the value reaches the
// file only when something else marks the record for saving.
TEST_F(DialogsTest, WelcomeCheckBoxDecidesTheNextStart)
{
    struct Case {
        const char *name;
        bool before;
        bool untick;
        Driver::Action end;
        bool after;
        const char *log;
    } cases[] = {
        {"cleared and OK", true, true, PressId(wxID_OK), false, "GFL: welcome disabled\n"},
        {"ticked and OK", true, false, PressId(wxID_OK), true, "GFL: welcome enabled\n"},
        {"ticked and OK turns it on", false, false, PressId(wxID_OK), true, "GFL: welcome enabled\n"},
        {"cleared, close box", true, true, CloseBox, true, ""},
        {"cleared, Escape", true, true, Escape, true, ""},
    };
    // Each case reaches the box through the main window's own ShowWelcome.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config().showWelcome = c.before;
        Config().saveOnExit = false;
        driver.Do([&](wxDialog *d) {
            auto *welcome = As<kvShowWelcome>(d);
            ExpectProductBlock(d, {25, 30}, {220, 53}, {275, 50}, {220, 70});
            EXPECT_EQ(welcome->hostLabel->GetLabel(), "www.kelvore.example");
            EXPECT_EQ(welcome->showCheck->GetLabel(), "&Show welcome box");
            EXPECT_TRUE(welcome->showCheck->GetValue()) << "ticked whenever it opens";
            if (c.untick)
                welcome->showCheck->SetValue(false);
            c.end(d);
        });
        CaptureStdout();
        frame->ShowWelcome();
        fflush(stdout);
        EXPECT_EQ(GetCapturedStdout(), c.log);
        EXPECT_EQ(Config().showWelcome, c.after);
        EXPECT_FALSE(Config().saveOnExit) << "the box does not mark the settings for saving";
    }
    // Written at close, the cleared box stays away at the next start.
    Config().showWelcome = false;
    Config().saveOnExit = true;
    frame->SaveAndClose();
    ASSERT_TRUE(Pump([&] { return !frame; }));
    apConfig next;
    EXPECT_FALSE(next.showWelcome);
}

// Building either box with sound on tries to play the intro. The sound file was never created, so
// the error line on standard error shows the attempt; with sound off nothing is printed.
TEST_F(DialogsTest, AboutAndWelcomePlayTheIntroOnlyWithSoundOn)
{
    // The sound file is missing: an attempt to play shows in the log.
    for (bool sound : {false, true}) {
        SCOPED_TRACE(sound);
        Config().soundOn = sound;
        const std::string expected = sound ? ">ERR: **problem loading sound effect file.\n" : "";
        for (int which = 0; which < 2; ++which) {
            CaptureStderr();
            if (which == 0) {
                kvShowAbout about(frame);
            } else {
                kvShowWelcome welcome(frame);
            }
            fflush(stderr);
            EXPECT_EQ(GetCapturedStderr(), expected) << which;
        }
    }
}

} // namespace

// Entry point: RunGuiTests runs the tests on a real display, and prepare runs as part of that
// setup.
int main(int argc, char **argv)
{
    // The user's own settings stay out; the system's MIME and icon data stay in for GTK's
    // choosers.
    auto prepare = [] {
        // The user's configuration and data folders are replaced by a folder under gRoot.
        // XDG_DATA_DIRS is left alone, so GTK's choosers still find the system's MIME and icon
        // data.
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"})
            setenv(v, (gRoot / "xdg").c_str(), 1);
    };
    return RunGuiTests(argc, argv, {"kv_dialogs", 20000, prepare, nullptr});
}
