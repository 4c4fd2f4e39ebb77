// Faults of a conversion driven through the main window, as a user meets them: the
// output disk fills up, the output folder is read-only, the input is cut short while it
// is converted, Cancel is pressed at many points. Each must end with the failure box
// "Convert" (or none after a cancel), no partial file, the window usable again, and the
// next conversion correct.
#include "../robust/robust_fixtures.h"

#include "app/app.h"
#include "app/convert_thread.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/url_text.h"
#include "common/file_names.h"
#include "tests/support/gui.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace kvrobust;

namespace {

using namespace kvgui;

wxGenericProgressDialog *ProgressDialogOnScreen() { return FindTopLevel<wxGenericProgressDialog>(); }

// Answers every message box as a user would (Yes to a question, else OK) and keeps
// what it said.
class BoxAnswerer : public ModalDriver {
public:
    struct Seen {
        wxString title, message;
    };
    void Notify() override
    {
        coShowInfo *box = ModalOnTop<coShowInfo>();
        if (box == nullptr)
            return;
        seen.push_back({box->GetTitle(), BoxText(box)});
        Click(box, box->FindWindow(wxID_YES) ? wxID_YES : wxID_OK);
    }
    std::vector<Seen> seen;
};

// The real window, with a seam at the worker's start: a hook on the main thread just
// before the worker runs, and one on the worker after each progress report has reached
// the window (which may pause it, as a slow disk or a long input would).
class FaultFrame : public apProgramFrame {
public:
    FaultFrame() : apProgramFrame(apWindowTitle(), 300, 300) {}

    std::function<void()> beforeRun;
    std::function<void(int percent)> atReport; // not changed while a worker runs
    int pauseMs = 0;
    // In step with the screen: each report below 100 percent waits (up to 5 s) until
    // the test has seen the dialog show it, or until Cancel was pressed.
    bool inStep = false;
    std::atomic<int> shown{-1};

    void Relay(int percent)
    {
        ProcessUpdate(percent);
        if (atReport)
            atReport(percent);
        if (percent >= 100)
            return;
        wxStopWatch clock;
        while (inStep && shown.load() < percent && request->cancelRequested.load() == 0 && clock.Time() < 5000)
            wxMilliSleep(1);
        wxMilliSleep(pauseMs);
    }

protected:
    wxThreadError CreateWorker(apConvertThread *thread) override
    {
        if (beforeRun)
            beforeRun();
        thread->request->progress.target = this;
        thread->request->progress.method = static_cast<coCallback::Method>(&FaultFrame::Relay);
        return apProgramFrame::CreateWorker(thread);
    }
};

struct Kind {
    const char *name;
    int inputKind;
    const char *failure; // first line of the failure box
};
const Kind kVideo = {"video", CVT_INPUT_AVI, "\n  Could not convert video."};
const Kind kAudio = {"audio", CVT_INPUT_WAV, "\n  Could not convert audio."};
const Kind kKindsShown[] = {kVideo, kAudio};

struct Clip {
    std::string path;
    int frames;
    double seconds;
};

class AppFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string in = (gRoot / "inputs").string();
        fs::create_directories(in);
        const std::string sound = audioSource(22050, 1);
        video = {in + "/clip.avi", 25, 1.0};
        makeMedia(videoSource("160x120", "25", 1) + " " + sound, "-c:v mpeg4 -q:v 5 -c:a pcm_s16le -ac 1 -f avi",
                  video.path);
        audio = {in + "/tone.wav", 0, 1.0};
        makeMedia(sound, "-c:a pcm_s16le -ac 1 -f wav", audio.path);
    }

    // Four seconds of video, for the cancel series only.
    static const Clip &LongVideo()
    {
        static const Clip clip = [] {
            Clip c{(gRoot / "inputs" / "long.avi").string(), 100, 4.0};
            makeMedia(videoSource("160x120", "25", 4) + " " + audioSource(22050, 4),
                      "-c:v mpeg4 -q:v 5 -c:a pcm_s16le -ac 1 -f avi", c.path);
            return c;
        }();
        return clip;
    }

    void SetUp() override
    {
        dir = MakeCaseFolder();
        ASSERT_FALSE(dir.empty());
        apConfig &c = wxGetApp().config;
        UseCaseFolder(c, dir);
        c.saveOnExit = false;
        answerer.Begin(30);
        FaultFrame *f = new FaultFrame;
        f->config = &c;
        wxGetApp().frame = f;
        f->Show(true);
        frame = f;
        PumpFor(50);
    }

    void TearDown() override
    {
        CloseMainWindow(frame);
        answerer.End();
        for (const fs::path &m : mounts)
            umount(m.c_str());
        fs::remove_all(dir);
    }

    static const Clip &clipOf(const Kind &k) { return k.inputKind == CVT_INPUT_AVI ? video : audio; }
    static std::string outputOf(const std::string &stem, const Kind &k)
    {
        return stem + (k.inputKind == CVT_INPUT_AVI ? ".avi" : ".wav");
    }

    // A folder on a small tmpfs of its own; false when this process may not mount.
    bool MountTmpfs(const fs::path &at, const char *options, unsigned long flags = 0)
    {
        fs::create_directories(at);
        if (geteuid() != 0 || mount("tmpfs", at.c_str(), "tmpfs", flags, options) != 0)
            return false;
        mounts.push_back(at);
        return true;
    }

    // Presses Convert as a user would: only when the window and the button take input.
    void Convert(const std::string &input, const std::string &outputStem)
    {
        ASSERT_TRUE(frame->IsEnabled());
        ASSERT_TRUE(frame->convertButton->IsEnabled());
        answerer.seen.clear();
        frame->inputText->SetValue(PathText(input)); // UTF-8, whatever the locale
        frame->outputText->SetValue(PathText(outputStem));
        Click(frame->convertButton, AP_ID_CONVERT);
        ASSERT_NE(frame->progressDialog, nullptr) << "the conversion did not start";
    }

    // Waits until the conversion has ended, its dialog is gone from the screen and the
    // window takes input again; then gives a failure box time to come and be answered.
    void WaitUntilUsable()
    {
        ASSERT_TRUE(Pump([&] {
            return !frame->IsConverting() && frame->progressDialog == nullptr && ProgressDialogOnScreen() == nullptr &&
                   frame->IsEnabled();
        }));
        PumpFor(150);
        EXPECT_TRUE(frame->convertButton->IsEnabled());
        EXPECT_EQ(frame->request, nullptr);
    }

    // Cancel in the progress dialog as a user would: its button, or the title bar's
    // close; false when there is no dialog or its button no longer takes input. Either
    // way the button takes no second press.
    static bool PressCancel(bool titleBar)
    {
        wxGenericProgressDialog *d = ProgressDialogOnScreen();
        if (d == nullptr || !d->IsShown())
            return false;
        auto *cancel = dynamic_cast<wxButton *>(d->FindWindow(wxID_CANCEL));
        if (cancel == nullptr || !cancel->IsEnabled())
            return false;
        if (titleBar) {
            d->Close();
        } else {
            Click(cancel, wxID_CANCEL);
        }
        EXPECT_FALSE(cancel->IsEnabled());
        return true;
    }

    // Presses Cancel once the dialog shows at least atValue (-1: at once) and delayMs
    // more have passed; false when the conversion ended before. The worker must keep in
    // step with the screen (FaultFrame::inStep).
    bool CancelWhenShown(int atValue, long delayMs, bool titleBar)
    {
        FaultFrame *f = static_cast<FaultFrame *>(frame.get());
        bool pressed = false;
        wxStopWatch since;
        EXPECT_TRUE(Pump([&] {
            wxGenericProgressDialog *d = ProgressDialogOnScreen();
            if (!frame->IsConverting())
                return true; // ended before the press could come
            if (d != nullptr)
                f->shown = d->GetValue();
            if (d == nullptr || d->GetValue() < atValue) {
                since.Start();
                return false;
            }
            if (since.Time() < delayMs)
                return false;
            pressed = PressCancel(titleBar);
            return pressed;
        }));
        return pressed;
    }

    void ExpectOneFailureBox(const Kind &k, const std::function<void(const std::string &reason)> &checkReason)
    {
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].title, "Convert");
        const std::string message = answerer.seen[0].message.utf8_string();
        const std::string head = std::string(k.failure) + "\n  ";
        ASSERT_EQ(message.compare(0, head.size(), head), 0) << message;
        checkReason(message.substr(head.size()));
    }

    // The next conversion of the kind into a writable folder runs to its end, shows no
    // box and gives an output ffprobe reads as a whole.
    void NextIsCorrect(const Kind &k)
    {
        SCOPED_TRACE(std::string("next ") + k.name + " conversion");
        FaultFrame *f = static_cast<FaultFrame *>(frame.get());
        f->beforeRun = nullptr;
        f->atReport = nullptr;
        f->pauseMs = 0;
        f->inStep = false;
        const std::string stem = (dir / "out" / "next").string();
        const std::string out = outputOf(stem, k);
        fs::remove(out);
        Convert(clipOf(k).path, stem);
        WaitUntilUsable();
        EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].message;
        EXPECT_EQ(cheapCheck(out, k.inputKind, clipOf(k).frames), "");
        probeCheck(out, k.inputKind, clipOf(k).frames, clipOf(k).seconds);
        fs::remove(out);
    }

    // A conversion into `folder` that must fail with one of `reasons`.
    void FailsInto(const fs::path &folder, const Kind &k, const std::set<std::string> &reasons)
    {
        SCOPED_TRACE(k.name);
        Convert(clipOf(k).path, (folder / "out").string());
        WaitUntilUsable();
        ExpectOneFailureBox(k, [&](const std::string &reason) { EXPECT_EQ(reasons.count(reason), 1u) << reason; });
        EXPECT_EQ(entriesOf(folder.c_str()), 0) << "partial output left behind";
        NextIsCorrect(k);
    }

    static Clip video, audio;
    fs::path dir;
    std::vector<fs::path> mounts;
    BoxAnswerer answerer;
    wxWeakRef<apProgramFrame> frame;
};

Clip AppFaults::video, AppFaults::audio;

FaultFrame *Hooks(apProgramFrame *f) { return static_cast<FaultFrame *>(f); }

// Every output is larger than the 64 KB disk.
TEST_F(AppFaults, FullDiskShowsTheWriteFailure)
{
    const fs::path small = dir / "small";
    if (!MountTmpfs(small, "size=64k"))
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    for (const Kind &k : kKindsShown)
        FailsInto(small, k, {"Video frame write error.", "Could not write to output."});
}

TEST_F(AppFaults, ReadOnlyOutputFolderShowsTheOpenFailure)
{
    const fs::path locked = dir / "locked";
    if (!MountTmpfs(locked, "size=64k", MS_RDONLY))
        GTEST_SKIP() << "needs root to mount a read-only tmpfs";
    FailsInto(locked, kVideo, {"Could not open output."});
    FailsInto(locked, kAudio, {"Problem opening output file."});

    // An output that exists there: Yes to the overwrite question, then the open fails,
    // the removal too, and the box comes all the same; the file stays as it was.
    const fs::path kept = dir / "kept";
    ASSERT_TRUE(MountTmpfs(kept, "size=64k"));
    for (const Kind &k : kKindsShown)
        std::ofstream(outputOf((kept / "out").string(), k)) << "keep me";
    ASSERT_EQ(mount("tmpfs", kept.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    for (const Kind &k : kKindsShown) {
        SCOPED_TRACE(std::string(k.name) + " over an existing file");
        Convert(clipOf(k).path, (kept / "out").string());
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_TRUE(answerer.seen[0].message.Contains("Convert file exists, overwrite?"));
        answerer.seen.clear();
        WaitUntilUsable();
        ExpectOneFailureBox(k, [](const std::string &reason) { EXPECT_FALSE(reason.empty()); });
        EXPECT_EQ(kvtest::readText(outputOf((kept / "out").string(), k)), "keep me");
        NextIsCorrect(k);
    }
}

// The input is cut short after Convert checked it (just before the worker opens it) or
// at the first progress report above 0 percent. The conversion fails with a reason of
// its own, or converts what it could read into a sound file; nothing partial is left.
TEST_F(AppFaults, InputCutShortWhileConverting)
{
    enum When { BeforeTheWorker, AtTheFirstReport };
    struct Case {
        const Kind &kind;
        When when;
        bool empty; // else cut to half
        bool mustFail;
    };
    const Case cases[] = {
        {kVideo, BeforeTheWorker, true, true},   {kVideo, BeforeTheWorker, false, false},
        {kVideo, AtTheFirstReport, true, false}, {kVideo, AtTheFirstReport, false, false},
        {kAudio, BeforeTheWorker, true, true},   {kAudio, BeforeTheWorker, false, false},
        {kAudio, AtTheFirstReport, true, false}, {kAudio, AtTheFirstReport, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + (c.when == BeforeTheWorker ? " before the worker" : " at a report") +
                     (c.empty ? ", emptied" : ", cut to half"));
        const Kind &k = c.kind;
        const std::string in = (dir / (k.inputKind == CVT_INPUT_AVI ? "in.avi" : "in.wav")).string();
        fs::copy_file(clipOf(k).path, in, fs::copy_options::overwrite_existing);
        const off_t size = c.empty ? 0 : static_cast<off_t>(fs::file_size(in) / 2);
        FaultFrame *f = Hooks(frame);
        std::atomic<bool> cut{false};
        auto cutOnce = [&] {
            if (!cut.exchange(true))
                ASSERT_EQ(truncate(in.c_str(), size), 0);
        };
        f->beforeRun = c.when == BeforeTheWorker ? std::function<void()>(cutOnce) : nullptr;
        f->atReport = [&](int percent) {
            if (c.when == AtTheFirstReport && percent > 0)
                cutOnce();
        };
        const std::string stem = (dir / "out" / "cut").string(), out = outputOf(stem, k);
        Convert(in, stem);
        WaitUntilUsable();
        EXPECT_TRUE(cut.load());
        if (answerer.seen.empty()) {
            EXPECT_FALSE(c.mustFail) << "a conversion of a cut input reported success";
            // What was read before the cut is converted; the file must be sound.
            const std::string verdict = cheapCheck(out, k.inputKind, clipOf(k).frames);
            EXPECT_TRUE(verdict.empty() || verdict.rfind("chunks", 0) == 0) << verdict;
            EXPECT_EQ(decodeErrors(out), "");
            fs::remove(out);
        } else {
            ExpectOneFailureBox(k, [](const std::string &reason) { EXPECT_FALSE(reason.empty()); });
            EXPECT_FALSE(fs::exists(out)) << "partial output left behind";
        }
        EXPECT_EQ(entriesOf((dir / "out").c_str()), 0);
        NextIsCorrect(k);
    }
}

// Cancel pressed in the progress dialog at many points in a row: as soon as it shows,
// after a delay, and once it shows each of several values (twice by closing the dialog
// from its title bar). The worker keeps in step with
// the screen, as on a longer input, so that a press lands before the next report.
// Each press, the last report below 100 percent included, stops the conversion there:
// no box, no partial file, the window usable.
TEST_F(AppFaults, CancelAtManyPointsInARow)
{
    struct Case {
        const Kind &kind;
        int atValue;   // press once the dialog shows at least this value; -1: at once
        long delayMs;  // and after this delay
        bool titleBar; // the dialog closed from its title bar instead of the button
    };
    const Case cases[] = {
        {kVideo, -1, 0, false}, {kVideo, -1, 30, false}, {kVideo, 10, 0, false}, {kVideo, 20, 0, false},
        {kVideo, 40, 0, true},  {kVideo, 50, 10, false}, {kVideo, 70, 0, false}, {kVideo, 80, 0, false},
        {kVideo, 90, 0, false}, {kAudio, -1, 0, false},  {kAudio, 20, 0, false}, {kAudio, 60, 0, true},
        {kAudio, 80, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " cancelled at " + std::to_string(c.atValue) + "% after " +
                     std::to_string(c.delayMs) + " ms" + (c.titleBar ? " from the title bar" : ""));
        const Kind &k = c.kind;
        FaultFrame *f = Hooks(frame);
        f->pauseMs = 20;
        f->inStep = true;
        f->shown = -1;
        const std::string input = k.inputKind == CVT_INPUT_AVI ? LongVideo().path : audio.path;
        const std::string stem = (dir / "out" / "cancelled").string(), out = outputOf(stem, k);
        Convert(input, stem);
        const bool pressed = CancelWhenShown(c.atValue, c.delayMs, c.titleBar);
        WaitUntilUsable();
        EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].message;
        EXPECT_TRUE(pressed) << "the conversion ended before Cancel could be pressed";
        EXPECT_FALSE(fs::exists(out)) << "the output of a cancelled conversion was left";
        EXPECT_EQ(entriesOf((dir / "out").c_str()), 0);
    }
    for (const Kind &k : kKindsShown)
        NextIsCorrect(k);
}

// An output that exists, and Yes to the overwrite question: an input that fails or a
// Cancel then leaves the old file byte for byte, and nothing beside it; a conversion
// that runs to its end replaces it whole.
TEST_F(AppFaults, OverwriteYesThenFailureOrCancelKeepsTheOldFile)
{
    enum Then { FAILING_INPUT, CANCEL, SUCCESS };
    const struct {
        const Kind &kind;
        Then then;
        const char *name;
    } cases[] = {
        {kVideo, FAILING_INPUT, "an input that fails"}, {kVideo, CANCEL, "Cancel"}, {kVideo, SUCCESS, "success"},
        {kAudio, FAILING_INPUT, "an input that fails"}, {kAudio, CANCEL, "Cancel"}, {kAudio, SUCCESS, "success"},
    };
    const std::string old = "the user's own file\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + ", Yes, then " + c.name);
        const Kind &k = c.kind;
        const fs::path folder = dir / "out";
        const std::string stem = (folder / "kept").string(), out = outputOf(stem, k);
        kvtest::writeText(out, old);
        std::string input = k.inputKind == CVT_INPUT_AVI ? LongVideo().path : audio.path;
        if (c.then == FAILING_INPUT) {
            input = (dir / (k.inputKind == CVT_INPUT_AVI ? "bad.avi" : "bad.wav")).string();
            kvtest::writeText(input, "no media in here\n");
        }
        FaultFrame *f = Hooks(frame);
        f->inStep = c.then == CANCEL;
        f->pauseMs = c.then == CANCEL ? 20 : 0;
        f->shown = -1;
        Convert(input, stem);
        ASSERT_GE(answerer.seen.size(), 1u);
        EXPECT_TRUE(answerer.seen[0].message.Contains("Convert file exists, overwrite?"));
        answerer.seen.erase(answerer.seen.begin());
        if (c.then == CANCEL)
            EXPECT_TRUE(CancelWhenShown(-1, 0, false)) << "the conversion ended before Cancel could be pressed";
        WaitUntilUsable();
        if (c.then == FAILING_INPUT)
            ExpectOneFailureBox(k, [](const std::string &reason) { EXPECT_FALSE(reason.empty()); });
        else
            EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].message;
        if (c.then == SUCCESS) {
            const Clip &clip = k.inputKind == CVT_INPUT_AVI ? LongVideo() : audio;
            EXPECT_EQ(cheapCheck(out, k.inputKind, clip.frames), "");
            probeCheck(out, k.inputKind, clip.frames, clip.seconds);
        } else {
            EXPECT_EQ(kvtest::readText(out), old);
        }
        EXPECT_EQ(entriesOf(folder.c_str()), 1) << "a new file was left beside the output";
        fs::remove(out);
    }
    for (const Kind &k : kKindsShown)
        NextIsCorrect(k);
}

// An output whose own path fits the request but beside which the new file's name (24
// bytes longer) would pass the folder's name limit: refused as too long, before the
// overwrite question, and the file stays.
TEST_F(AppFaults, OutputWhoseNewFileCannotBeNamedIsRefusedAsTooLong)
{
    const fs::path folder = dir / "out";
    const std::string name(228, 'n');
    kvtest::writeText(folder / (name + ".avi"), "keep me");
    const fs::path before = fs::current_path();
    fs::current_path(folder); // a short relative path: only the name is long
    answerer.seen.clear();
    frame->inputText->SetValue(PathText(video.path));
    frame->outputText->SetValue(PathText("./" + name));
    Click(frame->convertButton, AP_ID_CONVERT);
    fs::current_path(before);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Convert");
    EXPECT_EQ(answerer.seen[0].message, "\n  Output path is too long.");
    EXPECT_EQ(frame->progressDialog, nullptr);
    EXPECT_EQ(frame->request, nullptr);
    EXPECT_EQ(kvtest::readText(folder / (name + ".avi")), "keep me");
    EXPECT_EQ(entriesOf(folder.c_str()), 1);
}

// Between Convert's check and the worker, the output folder becomes a link to the
// input's folder, so the output names the input. The engine refuses to write onto it,
// the box says why, and the cleanup after the failure must not remove the "partial
// output", which is the user's input.
TEST_F(AppFaults, OutputThatTurnsIntoTheInputIsRefusedAndKept)
{
    for (const Kind &k : kKindsShown) {
        SCOPED_TRACE(k.name);
        const fs::path source = dir / "Vid\xc3\xa9os \xd0\xb4";
        const fs::path swapped = dir / "sp\xc3\xa4ter";
        fs::create_directories(source);
        fs::create_directories(swapped);
        const fs::path in = source / outputOf("in", k);
        fs::copy_file(clipOf(k).path, in, fs::copy_options::overwrite_existing);
        const std::string before = kvtest::readText(in);
        FaultFrame *f = Hooks(frame);
        f->beforeRun = [&] {
            fs::remove(swapped);
            fs::create_directory_symlink(source, swapped);
        };
        Convert(in.string(), (swapped / "in").string());
        WaitUntilUsable();
        ExpectOneFailureBox(k, [](const std::string &reason) { EXPECT_EQ(reason, "Input file is same as Output/Combine!"); });
        EXPECT_EQ(kvtest::readText(in), before);
        f->beforeRun = nullptr;
        fs::remove(swapped);
        NextIsCorrect(k);
    }
}

} // namespace

int main(int argc, char **argv) { return RunGuiTests(argc, argv, {"kv_app_faults", 60000, nullptr, nullptr}); }
