// The main window on a real display: layout, conversion launch with its boxes, the
// worker thread with progress and Cancel, closing with the settings file, and the
// single-instance lock of the real program.
#include "app/app.h"
#include "app/convert_thread.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/url_text.h"
#include "tests/support/programs.h"
#include "tests/support/gui.h"

#include <gtest/gtest.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Declared here so posix_spawn can hand the spawned shell this process's whole environment.
extern char **environ;
namespace fs = std::filesystem;

namespace {

using namespace kvgui;

// One box as AnswerBox met it: its title and the text BoxText read from it. Tests compare message
// with whole expected strings, leading newline and indents included.
struct SeenBox {
    wxString title;
    wxString message;
};

// Answers the modal boxes and choosers that a handler opens, as a user would.
class Answerer : public ModalDriver {
public:
    // Press clicks the button given by id; CloseBox closes the box as its title bar would, so no
    // id is used; ChoosePath puts path into a chooser and presses OK; CancelChooser ends a chooser
    // with wxID_CANCEL.
    enum Kind { Press, CloseBox, ChoosePath, CancelChooser };
    // id matters only for Press on a box, and path only for ChoosePath.
    struct Answer {
        Kind kind;
        int id = wxID_OK;
        std::string path;
    };

    // Answers are used in the order pushed: each box or new chooser that appears takes the front
    // one.
    void Push(Answer a) { answers.push_back(a); }

    // A coShowInfo found by ModalOnTop is answered at once; any other dialog found there is
    // handled as a native chooser.
    void Notify() override
    {
        if (wxDialog *dialog = ModalOnTop<wxDialog>()) {
            if (auto *box = dynamic_cast<coShowInfo *>(dialog))
                AnswerBox(box);
            else
                AnswerChooser(dialog);
            return;
        }
        // Reached only when ModalOnTop finds nothing. A coShowInfo found by Innermost is left
        // alone here, so boxes are answered only through the first branch.
        wxDialog *chooser = Innermost();
        if (chooser != nullptr && dynamic_cast<coShowInfo *>(chooser) == nullptr)
            AnswerChooser(chooser);
    }

    // Filled by AnswerBox in the order boxes appear; tests clear it before each case they check.
    std::vector<SeenBox> seen;
    std::deque<Answer> answers;

private:
    // With the queue empty, the default Press/wxID_OK confirms an unplanned box. An unplanned
    // chooser is cancelled, because AnswerChooser treats any kind but ChoosePath as Cancel.
    Answer Next()
    {
        if (answers.empty())
            return Answer{Press, wxID_OK, {}};
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    // The box is recorded before it is answered, so seen also holds boxes that the answer closes.
    void AnswerBox(coShowInfo *box)
    {
        seen.push_back({box->GetTitle(), BoxText(box)});
        const Answer a = Next();
        // No button id is clicked here; OverwriteQuestion expects this close to keep the file, as
        // No does.
        if (a.kind == CloseBox) {
            box->Close(); // the title bar's close button
            return;
        }
        Click(box, a.id);
    }

    // The native file and folder choosers: set the path, give it time to settle, then
    // press OK or Cancel.
    void AnswerChooser(wxDialog *chooser)
    {
        // A chooser is answered over several Notify calls. The first call for a new chooser takes
        // its answer, sets the path and starts the stopwatch. Later calls only wait until
        // ChooserSettled agrees, so one chooser never takes two answers.
        if (chooser != pendingChooser) {
            pendingChooser = chooser;
            pending = Next();
            if (pending.kind == ChoosePath)
                SetChooserPath(chooser, pending.path);
            settle.Start();
            return;
        }
        // Cancels pass an empty path. Until this reports true, the chooser stays open and the next
        // Notify tries again.
        if (!ChooserSettled(chooser, pending.kind == ChoosePath ? pending.path : std::string(), settle, lastRetry))
            return;
        // Cleared before the chooser ends, so a later chooser is taken as new even if it lands at
        // the same address.
        pendingChooser = nullptr;
        if (pending.kind != ChoosePath) {
            // Cancel ends the modal loop directly rather than clicking a button.
            chooser->EndModal(wxID_CANCEL);
            return;
        }
        Click(chooser, wxID_OK);
    }

    // The chooser that pending belongs to; pending and settle are meaningful only while this is
    // not null.
    wxDialog *pendingChooser = nullptr;
    Answer pending;
    // Started when a chooser is first seen; ChooserSettled measures from it.
    wxStopWatch settle;
    long lastRetry = 0;
};

// A frame whose worker thread cannot be created, with a chosen result of the toolkit.
class NoThreadFrame : public apProgramFrame {
public:
    // Same title and size arguments as MakeFrame's default frame, so the test exercises only the
    // failed thread creation.
    NoThreadFrame(wxThreadError result) : apProgramFrame(apWindowTitle(), 300, 300), result(result) {}

protected:
    // Returns the chosen error without creating any thread, so Convert sees the toolkit refuse the
    // worker.
    wxThreadError CreateWorker(apConvertThread *) override { return result; }

private:
    wxThreadError result;
};

// Each test runs in its own case folder with a global Answerer answering every box and chooser.
// frame is a weak reference, so it becomes null once the window is destroyed.
class MainWindowTest : public ::testing::Test {
protected:
    // The answerer starts before any window exists, so even a box raised while the frame is being
    // built is answered. saveOnExit is set so that a user's close writes the settings file.
    void SetUp() override
    {
        dir = MakeCaseFolder();
        ASSERT_FALSE(dir.empty());
        apConfig &c = wxGetApp().config;
        UseCaseFolder(c, dir);
        c.saveOnExit = true;
        answerer.Begin(50);
    }

    void TearDown() override
    {
        // The window closes while the answerer still runs, so boxes raised during closing are
        // answered. The working directory returns to gRoot before the case folder is removed.
        CloseMainWindow(frame);
        answerer.End();
        fs::current_path(gRoot);
        fs::remove_all(dir);
    }

    // made lets a test pass a subclass such as NoThreadFrame. The frame is registered as the app's
    // frame and kept in the weak reference that tests poll with !frame.
    apProgramFrame *MakeFrame(apProgramFrame *made = nullptr)
    {
        apProgramFrame *f = made ? made : new apProgramFrame(apWindowTitle(), 300, 300);
        f->config = &wxGetApp().config;
        f->outputText->SetValue(wxGetApp().config.outputDir);
        wxGetApp().frame = f;
        f->Show(true);
        frame = f;
        // Gives the shown window time to be realized before the test touches its controls.
        PumpFor(50);
        return f;
    }

    void Convert(const wxString &input, const wxString &output)
    {
        frame->inputText->SetValue(input);
        frame->outputText->SetValue(output);
        // Goes through the Convert handler as a user's press would; boxes and choosers it opens
        // are answered while Click runs.
        Click(frame->convertButton, AP_ID_CONVERT);
    }

    // Waits until the conversion has ended and the window is free again.
    void WaitUntilIdle()
    {
        // Idle means no worker running and no progress dialog left.
        ASSERT_TRUE(Pump([&] { return !frame->IsConverting() && frame->progressDialog == nullptr; }));
        PumpFor(100); // a failure box follows the completion event
    }

    // -nostdin keeps ffmpeg off the test's input, -y replaces old files and -v error keeps its
    // output quiet.
    static void Ffmpeg(const std::string &args)
    {
        const std::string cmd = "ffmpeg -nostdin -v error -y " + args;
        ASSERT_TRUE(kvtest::sh(cmd)) << cmd;
    }

    // Skips a conversion test while the converter is still the placeholder.
    bool ConverterMissing() const
    {
        // Looks through every box seen since the last clear, so a placeholder message anywhere in
        // the run counts.
        for (const SeenBox &b : answerer.seen)
            if (b.message.Contains("Not available yet."))
                return true;
        return false;
    }

    fs::path dir;
    Answerer answerer;
    wxWeakRef<apProgramFrame> frame;
};

TEST_F(MainWindowTest, TitleControlsAndLayout)
{
    MakeFrame();
    // The frame has a fixed size: no resize border and no maximize, only minimize.
    EXPECT_EQ(frame->GetTitle(), "  Kelvore v2.01");
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(frame->HasFlag(wxMINIMIZE_BOX));
    // Drawn at 365x290; it grows where this desktop's controls need more room.
    EXPECT_GE(frame->GetSize().x, 365);
    EXPECT_GE(frame->GetSize().y, 290);
    EXPECT_EQ(frame->outputText->GetValue(), wxGetApp().config.outputDir);

    // The panel's children in tab order, with their ids, labels and places.
    struct Row {
        wxClassInfo *kind;
        // With 0 the test expects a negative id, which the toolkit assigns to windows created with
        // wxID_ANY.
        int id; // 0: one the toolkit gave
        const char *label;
        wxPoint position;
        int width, height; // height -1: the toolkit's default
    };
    const Row rows[] = {
        {wxCLASSINFO(wxStaticBox), 0, " Input ", {20, 10}, 320, 60},
        {wxCLASSINFO(wxTextCtrl), 0, "", {30, 35}, 260, -1},
        {wxCLASSINFO(wxBitmapButton), AP_ID_BROWSE_INPUT, nullptr, {300, 30}, 30, 30},
        {wxCLASSINFO(wxStaticBox), 0, " Output ", {20, 80}, 320, 60},
        {wxCLASSINFO(wxTextCtrl), 0, nullptr, {30, 105}, 260, -1},
        {wxCLASSINFO(wxBitmapButton), AP_ID_BROWSE_OUTPUT, nullptr, {300, 100}, 30, 30},
        {wxCLASSINFO(wxStaticBox), 0, " MJPG frame quality ", {20, 150}, 320, 40},
        {wxCLASSINFO(wxSlider), 0, nullptr, {150, 165}, 100, -1},
        {wxCLASSINFO(wxButton), AP_ID_CONVERT, " Convert ", {20, 200}, 60, 30},
        {wxCLASSINFO(wxButton), AP_ID_EXIT, " Exit ", {280, 200}, 60, 30},
    };
    const wxWindowList &children = frame->panel->GetChildren();
    // Children are compared by index, so the creation order must match rows exactly; an extra or
    // missing control fails here.
    ASSERT_EQ(children.GetCount(), std::size(rows));
    size_t i = 0;
    for (wxWindowList::compatibility_iterator n = children.GetFirst(); n; n = n->GetNext(), ++i) {
        const wxWindow *w = n->GetData();
        const Row &r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(w->IsKindOf(r.kind)) << w->GetClassInfo()->GetClassName();
        // Rows with a fixed id must carry that id.
        if (r.id != 0)
            EXPECT_EQ(w->GetId(), r.id);
        else
            EXPECT_LT(w->GetId(), 0);
        // Text controls are never compared by label, and rows with a null label skip the check.
        if (r.label != nullptr && !w->IsKindOf(wxCLASSINFO(wxTextCtrl)))
            EXPECT_EQ(w->GetLabel(), r.label);
        // The layout only grows (test_main_layout checks the arrangement).
        EXPECT_GE(w->GetPosition().x, r.position.x);
        EXPECT_GE(w->GetPosition().y, r.position.y);
        EXPECT_GE(w->GetSize().x, r.width);
        // Rows with height -1 leave the height to the toolkit, so it is not checked.
        if (r.height > 0)
            EXPECT_GE(w->GetSize().y, r.height);
    }
    // The slider covers 50..100 and starts at its top.
    EXPECT_EQ(frame->qualitySlider->GetValue(), 100);
    EXPECT_EQ(frame->qualitySlider->GetMin(), 50);
    EXPECT_EQ(frame->qualitySlider->GetMax(), 100);

    // Menus, their items and accelerators.
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    // Exactly three menus; each item label below includes its tab-separated accelerator.
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Program");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Configure");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");
    // Menu index, then each item's id and full label in menu order.
    const std::vector<std::pair<int, std::vector<std::pair<int, const char *>>>> menus = {
        {0, {{AP_ID_EXIT, "&Exit\tAlt-X"}}},
        {1, {{AP_ID_EXEC, "&Exec\tAlt-E"}, {AP_ID_PATHS, "&Paths\tAlt-D"}, {AP_ID_SETTINGS, "&Settings\tAlt-S"},
             {AP_ID_RESTORE, "&Restore\tAlt-R"}}},
        {2, {{AP_ID_WEB, "&Web\tAlt-W"}, {AP_ID_GUIDE, "&Guide\tAlt-G"}, {AP_ID_ABOUT, "&About\tAlt-A"}}},
    };
    for (const auto &m : menus) {
        const wxMenuItemList &items = bar->GetMenu(m.first)->GetMenuItems();
        ASSERT_EQ(items.GetCount(), m.second.size());
        size_t k = 0;
        for (wxMenuItemList::compatibility_iterator n = items.GetFirst(); n; n = n->GetNext(), ++k) {
            EXPECT_EQ(n->GetData()->GetId(), m.second[k].first);
            EXPECT_EQ(n->GetData()->GetItemLabel(), m.second[k].second);
        }
    }
    EXPECT_EQ(bar->FindItem(AP_ID_EXIT)->GetHelp(), "Quit program");
    // Checked through wx class info: the class name and its first base class.
    EXPECT_EQ(wxString(frame->GetClassInfo()->GetClassName()), "apProgramFrame");
    EXPECT_EQ(wxString(frame->GetClassInfo()->GetBaseClassName1()), "wxFrame");
}

// Worked through: with the slider at 60, choosing a.wav fills the input, suggests output_file0
// under outputDir and resets the slider to 100. Cancelling keeps the input, the hand-edited output
// and the slider at 70. Choosing b.avi then gives output_file1, replacing the hand edit.
TEST_F(MainWindowTest, ChoosingAnInputSuggestsTheNextOutputName)
{
    MakeFrame();
    const fs::path a = dir / "a.wav";
    const fs::path b = dir / "b.avi";
    kvtest::writeText(a, "x");
    kvtest::writeText(b, "x");
    const wxString out = wxGetApp().config.outputDir;
    auto browse = [&] { Click(frame->inputBrowseButton, AP_ID_BROWSE_INPUT); };

    frame->qualitySlider->SetValue(60);
    answerer.Push({Answerer::ChoosePath, wxID_OK, a.string()});
    browse();
    EXPECT_EQ(frame->inputText->GetValue(), a.string());
    EXPECT_EQ(frame->outputText->GetValue(), out + "output_file0");
    EXPECT_EQ(frame->qualitySlider->GetValue(), 100);

    frame->outputText->SetValue("hand edited");
    frame->qualitySlider->SetValue(70);
    answerer.Push({Answerer::CancelChooser, wxID_CANCEL, {}});
    browse();
    EXPECT_EQ(frame->inputText->GetValue(), a.string());
    EXPECT_EQ(frame->outputText->GetValue(), "hand edited");
    EXPECT_EQ(frame->qualitySlider->GetValue(), 70);

    answerer.Push({Answerer::ChoosePath, wxID_OK, b.string()});
    browse();
    EXPECT_EQ(frame->outputText->GetValue(), out + "output_file1");
}

// Convert with fields that start nothing: which box, if any, and what stays.
TEST_F(MainWindowTest, ConvertChecksTheFields)
{
    // in.aif exists only so the unknown-extension case fails on its extension rather than on a
    // missing file.
    MakeFrame();
    const std::string in = (dir / "in.wav").string();
    kvtest::writeText(in, "x");
    kvtest::writeText(dir / "in.aif", "x");
    fs::create_directory(dir / "folder.wav");
    const std::string out = (dir / "out").string();
    struct Case {
        const char *what;
        std::string input, output;
        const char *message; // null: no box
        bool inputEmptied;
    };
    // Worked cases: "/no/such/dir/x" names the folder "/no/such/dir", while "x" has no separator
    // and names an empty folder. "/no/such/" ends in a separator, so it is reported as incomplete,
    // not as a bad folder. Output "in" beside in.wav counts as the same file.
    const Case cases[] = {
        {"empty input", "", out + "/x", nullptr, false},
        {"missing input", (dir / "nope.wav").string(), out + "/x", nullptr, true},
        {"folder as input", (dir / "folder.wav").string(), out + "/x", nullptr, true},
        {"missing output folder", in, "/no/such/dir/x",
         "\n  Invalid output path selection:\n  /no/such/dir", false},
        {"output without separator", in, "x", "\n  Invalid output path selection:\n  ", false},
        {"output ends in separator", in, out + "/", "\n  Incomplete file selection/setting.", false},
        {"empty output", in, "", "\n  Incomplete file selection/setting.", false},
        {"missing folder and trailing separator", in, "/no/such/", "\n  Incomplete file selection/setting.",
         false},
        {"same file", in, (dir / "in").string(), "\n  Input file is same as Output/Combine!", false},
        {"unknown extension", (dir / "in.aif").string(), out + "/x", nullptr, false},
    };
    // After every case, nothing may have started: no converting, no progress dialog, no request.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        answerer.seen.clear();
        Convert(k.input, k.output);
        if (k.message == nullptr) {
            EXPECT_TRUE(answerer.seen.empty());
        } else {
            ASSERT_EQ(answerer.seen.size(), 1u);
            EXPECT_EQ(answerer.seen[0].title, "Convert");
            EXPECT_EQ(answerer.seen[0].message, k.message);
        }
        EXPECT_EQ(frame->inputText->GetValue(), k.inputEmptied ? wxString() : wxString(k.input));
        EXPECT_EQ(frame->outputText->GetValue(), k.output);
        EXPECT_FALSE(frame->IsConverting());
        EXPECT_EQ(frame->progressDialog, nullptr);
        EXPECT_EQ(frame->request, nullptr);
    }
}

// Only Yes may replace an existing output; No and closing the question keep it.
TEST_F(MainWindowTest, OverwriteQuestion)
{
    MakeFrame();
    const std::string in = (dir / "in.WAV").string(); // capitals count as "wav"
    Ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -ac 1 -ar 22050 " + in);
    // The output field names no extension; the file checked is x.wav, which matches the input's
    // kind.
    const std::string target = (dir / "out" / "x.wav").string();
    struct Case {
        const char *what;
        Answerer::Answer answer;
        bool starts;
    };
    const Case cases[] = {
        {"No", {Answerer::Press, wxID_NO, {}}, false},
        {"closed", {Answerer::CloseBox, 0, {}}, false},
        {"Yes", {Answerer::Press, wxID_YES, {}}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Rewritten on each case, because the Yes case replaces it.
        kvtest::writeText(target, "keep me");
        answerer.seen.clear();
        answerer.Push(k.answer);
        Convert(in, (dir / "out" / "x").string());
        // At least one box: after Yes, a failure or placeholder box may follow the question.
        ASSERT_GE(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].title, "Convert audio");
        EXPECT_EQ(answerer.seen[0].message,
                  "\n  Convert file exists, overwrite?\n  If yes, make sure target file\n  is not in use.");
        // Read as soon as Click returns; the question has already been answered by then.
        EXPECT_EQ(frame->IsConverting(), k.starts);
        WaitUntilIdle();
        // No and closing leave the old bytes and raise no further box.
        if (!k.starts) {
            EXPECT_EQ(kvtest::readText(target), "keep me");
            EXPECT_EQ(answerer.seen.size(), 1u);
        } else if (!ConverterMissing()) {
            EXPECT_EQ(kvtest::readText(target).substr(0, 4), "RIFF"); // replaced by the conversion
        }
        EXPECT_EQ(frame->outputText->GetValue(), (dir / "out" / "x").string());
    }
}

// A successful conversion: progress dialog while it runs, the output, no box.
TEST_F(MainWindowTest, ConvertProducesTheOutput)
{
    MakeFrame();
    struct Case {
        const char *what;
        std::string input, ffmpeg, output, dialogTitle, magic;
    };
    const std::string in = dir.string();
    const Case cases[] = {
        {"wav", in + "/tone.wav", "-f lavfi -i sine=frequency=440:duration=1 -ac 1 -ar 22050", "/out/tone",
         "Converting audio file", "WAVE"},
        {"avi", in + "/clip.avi",
         "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=300:sample_rate=22050 -t 2 "
         "-c:v mjpeg -c:a pcm_s16le",
         "/out/clip", "Converting video file", "AVI "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Builds a real input: a one-second tone, or two seconds of MJPEG video with PCM sound.
        Ffmpeg(k.ffmpeg + " " + k.input);
        answerer.seen.clear();
        // A value away from the slider's default of 100.
        frame->qualitySlider->SetValue(75);
        Convert(k.input, in + k.output);
        // The progress dialog already exists when Click returns, and it disables the main window.
        ASSERT_NE(frame->progressDialog, nullptr);
        EXPECT_EQ(frame->progressDialog->GetTitle(), k.dialogTitle);
        EXPECT_FALSE(frame->IsEnabled()); // the dialog disables the main window
        WaitUntilIdle();
        if (ConverterMissing()) {
            GTEST_SKIP() << k.what << " converter not available yet";
        }
        EXPECT_TRUE(answerer.seen.empty());
        // The extension follows the input's kind: .wav for the tone, .avi for the clip.
        const std::string bytes = kvtest::readText(in + k.output + (k.what == std::string("wav") ? ".wav" : ".avi"));
        ASSERT_GE(bytes.size(), 12u);
        // Bytes 8..11 of a RIFF file hold its form type: "WAVE" or "AVI ".
        EXPECT_EQ(bytes.substr(8, 4), k.magic);
        EXPECT_TRUE(Pump([&] { return frame->IsEnabled(); }));
        // The app keeps its thread pointer after a finished conversion.
        EXPECT_EQ(wxGetApp().thread != nullptr, true);
    }
}

TEST_F(MainWindowTest, FailedConversionShowsItsReasonAndRemovesTheOutput)
{
    MakeFrame();
    const std::string in = (dir / "bad.wav").string();
    // Named .wav, but its content is not RIFF data, so the audio conversion must fail.
    kvtest::writeText(in, "this is not a RIFF file at all, but long enough to be read as one");
    Convert(in, (dir / "out" / "bad").string());
    WaitUntilIdle();
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Convert");
    EXPECT_TRUE(answerer.seen[0].message.StartsWith("\n  Could not convert audio.\n  "))
        << answerer.seen[0].message;
    // The failed output is removed and the request released.
    EXPECT_FALSE(fs::exists(dir / "out" / "bad.wav"));
    EXPECT_EQ(frame->request, nullptr);
}

// Tests that need a conversion still running while they act on it.
class LongConversionTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        input = (dir / "long.avi").string();
        output = (dir / "out" / "long").string();
        // 80 seconds at 25 frames per second is 2000 MJPEG frames of 320x240, so the conversion
        // runs long enough to act on it.
        Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 80 -c:v mjpeg -q:v 10 " + input);
    }

    // Starts the conversion and waits for its first progress report on the screen.
    void StartAndWaitForProgress()
    {
        Convert(input, output);
        ASSERT_NE(frame->progressDialog, nullptr);
        // Waits until the first report moves the dialog past "0% done", or until the conversion
        // ends early.
        ASSERT_TRUE(Pump([&] {
            return !frame->IsConverting() ||
                   (frame->progressDialog && frame->progressDialog->GetMessage() != "0% done");
        }));
        // An early end or a placeholder box means no real video conversion ran, so the test is
        // skipped.
        if (!frame->IsConverting() || ConverterMissing())
            GTEST_SKIP() << "video converter not available yet";
    }

    std::string input, output;
};

TEST_F(LongConversionTest, CancelRemovesThePartialOutputAndShowsNoBox)
{
    MakeFrame();
    StartAndWaitForProgress();
    // Found by its id inside the progress dialog and pressed as a user would.
    wxWindow *cancel = frame->progressDialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    Click(cancel, wxID_CANCEL);
    WaitUntilIdle();
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_FALSE(fs::exists(output + ".avi"));
    EXPECT_EQ(frame->request, nullptr);
    EXPECT_TRUE(Pump([&] { return frame->IsEnabled(); }));

    // The engine is free again: the next conversion runs to its end.
    const std::string small = (dir / "small.avi").string();
    Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=5 -t 1 -c:v mjpeg " + small);
    Convert(small, output);
    WaitUntilIdle();
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_TRUE(fs::exists(output + ".avi"));
}

// Convert must not reach the engine until the last conversion has posted its end.
TEST_F(LongConversionTest, SecondConvertWaitsForTheFirstToEnd)
{
    MakeFrame();
    StartAndWaitForProgress();
    apConvertThread *first = wxGetApp().thread;
    kvtest::writeText(dir / "other.wav", "x");
    Convert((dir / "other.wav").string(), (dir / "out" / "other").string());
    // The same worker and no box: the second Convert starts nothing while the first runs.
    EXPECT_EQ(wxGetApp().thread, first);
    EXPECT_TRUE(answerer.seen.empty());
    // Cancels the first conversion directly rather than through the dialog's button.
    frame->ProcessCancel(0);
    WaitUntilIdle();
    EXPECT_FALSE(fs::exists(output + ".avi"));
}

// Closing the window under a running conversion cancels it and waits for the worker.
TEST_F(LongConversionTest, ForcedCloseWaitsForTheWorker)
{
    MakeFrame();
    StartAndWaitForProgress();
    // Close(true) cannot be vetoed; the weak reference becomes null only once the frame is
    // destroyed.
    frame->Close(true);
    EXPECT_TRUE(Pump([&] { return !frame; }));
    EXPECT_FALSE(fs::exists(output + ".avi"));
    EXPECT_TRUE(answerer.seen.empty());
}

// Whatever the toolkit answers, a thread that cannot start opens no dialog and
// releases the request.
TEST_F(MainWindowTest, ThreadThatCannotBeCreatedStartsNothing)
{
    const std::string in = (dir / "in.wav").string();
    kvtest::writeText(in, "x");
    // Each error gets a fresh NoThreadFrame, closed at the end of the pass before the next is
    // made.
    for (wxThreadError result : {wxTHREAD_NO_RESOURCE, wxTHREAD_RUNNING, wxTHREAD_MISC_ERROR}) {
        SCOPED_TRACE(result);
        MakeFrame(new NoThreadFrame(result));
        Convert(in, (dir / "out" / "x").string());
        EXPECT_EQ(frame->progressDialog, nullptr);
        EXPECT_EQ(frame->request, nullptr);
        EXPECT_FALSE(frame->IsConverting());
        // Still enabled: no dialog was opened to disable it.
        EXPECT_TRUE(frame->IsEnabled());
        EXPECT_EQ(wxGetApp().thread, nullptr);
        EXPECT_TRUE(answerer.seen.empty());
        frame->Close(true);
        ASSERT_TRUE(Pump([&] { return !frame; }));
    }
}

TEST_F(MainWindowTest, CompletionEventWithoutDialogOnlyLogs)
{
    MakeFrame();
    // A completion event as the worker would post it, queued while no progress dialog exists.
    // Processing it must open no box and create no dialog.
    wxCommandEvent done(wxEVT_COMMAND_MENU_SELECTED, AP_ID_THREAD_DONE);
    done.SetInt(-1);
    done.SetString("done");
    frame->GetEventHandler()->AddPendingEvent(done);
    PumpFor(100);
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_EQ(frame->progressDialog, nullptr);
}

// A user's close stores the position and writes "klvre.cfg" with CR LF lines.
TEST_F(MainWindowTest, CloseWritesTheSettingsFile)
{
    // The settings file is written to gRoot, not to the case folder.
    const fs::path cfg = gRoot / "klvre.cfg";
    fs::remove(cfg);
    MakeFrame();
    frame->Move(123, 77);
    PumpFor(200);
    const wxPoint at = frame->GetScreenPosition();
    frame->Close(); // as from the title bar: can be vetoed
    ASSERT_TRUE(Pump([&] { return !frame; }));
    const std::string text = kvtest::readText(cfg);
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at each CR LF. start reaches the text's end only if the last line ends in CR LF too.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()); // every line ends in CR LF
    // Exactly ten lines; only the first, the output folder and the position are checked by value.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "2.010000");
    EXPECT_EQ(lines[4], wxGetApp().config.outputDir.ToStdString());
    EXPECT_EQ(lines[8], std::to_string(at.x));
    EXPECT_EQ(lines[9], std::to_string(at.y));
    // The first LF in the text comes directly after the first CR.
    EXPECT_EQ(text.find('\n', 0) - 1, text.find('\r', 0)); // no lone LF

    // After a Restore cleared the save flag, closing writes nothing.
    fs::remove(cfg);
    MakeFrame();
    wxGetApp().config.saveOnExit = false;
    Click(frame->exitButton, AP_ID_EXIT);
    ASSERT_TRUE(Pump([&] { return !frame; }));
    EXPECT_FALSE(fs::exists(cfg));
}

// The real program: a second instance of the same user ends at once and silently.
TEST(SingleInstance, SecondInstanceQuitsSilently)
{
    // The instance gets its own HOME and working folder with an empty klvre.cfg, so both runs
    // share one lock and one settings file.
    const fs::path home = gRoot / "instance";
    fs::create_directories(home);
    kvtest::writeText(home / "klvre.cfg", "");
    auto spawn = [&](const char *tag) {
        // Output and errors go to files in home. Leak reports are turned off so that second.err
        // stays empty when nothing else is written.
        const std::string script = "cd '" + home.string() + "' && HOME='" + home.string() +
                                   "' ASAN_OPTIONS=detect_leaks=0 exec '" KV_PROGRAM "' >" + tag +
                                   ".out 2>" + tag + ".err";
        pid_t pid = -1;
        const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        return pid;
    };
    const pid_t first = spawn("first");
    wxStopWatch clock;
    bool locked = false;
    // Waits up to 30 s for the first instance to create a file whose name starts with "klv-" in
    // home, taken as its lock.
    while (!locked && clock.Time() < 30000) {
        for (const auto &e : fs::directory_iterator(home))
            locked = locked || e.path().filename().string().rfind("klv-", 0) == 0;
        wxMilliSleep(50);
    }
    ASSERT_TRUE(locked);
    wxMilliSleep(500);

    const pid_t second = spawn("second");
    int status = 0;
    clock.Start();
    pid_t ended = 0;
    // Polls without blocking for up to 30 s; ended equals second only if the second instance
    // exited by then.
    while ((ended = waitpid(second, &status, WNOHANG)) == 0 && clock.Time() < 30000)
        wxMilliSleep(20);
    EXPECT_EQ(ended, second);
    EXPECT_EQ(kvtest::readText(home / "second.out"), "");
    EXPECT_EQ(kvtest::readText(home / "second.err"), "");
    EXPECT_EQ(kvtest::readText(home / "klvre.cfg"), ""); // the second instance writes nothing
    // 0 from WNOHANG means the first instance has not exited.
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0); // the first one still runs
    // Stops the first instance and waits for it, so no process outlives the test.
    kill(first, SIGTERM);
    waitpid(first, &status, 0);
}

} // namespace

// Runs every test here through the shared RunGuiTests support.
int main(int argc, char **argv) { return RunGuiTests(argc, argv, {"kv_app_gui", 120000, nullptr, nullptr}); }
