// Harness of the tests that drive the real windows on a display (Xvfb): the toolkit's
// start-up around the test run, the event pump, and helpers that find, read and answer
// the windows a handler opens.
#pragma once

#include "app/app.h"
#include "app/config.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "tests/support/bytes.h"
#include "tests/support/modal.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvgui {

namespace fs = std::filesystem;

inline fs::path gRoot;             // this process's scratch folder, also its HOME
inline long gPumpLimitMs = 60000;  // how long Pump waits unless told

// Runs the toolkit's events (posted ones, idle work and delayed destruction included)
// until done() holds; false after the time limit.
inline bool Pump(const std::function<bool()> &done, long limitMs = gPumpLimitMs)
{
    wxStopWatch clock;
    while (!done()) {
        if (clock.Time() > limitMs)
            return false;
        if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        wxMilliSleep(2);
    }
    return true;
}

inline void PumpFor(long ms)
{
    wxStopWatch clock;
    Pump([&] { return clock.Time() > ms; });
}

// A fresh folder for one test under the scratch folder, with an empty "out" in it;
// empty when it cannot be made.
inline fs::path MakeCaseFolder()
{
    std::string tmpl = (gRoot / "case_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return {};
    fs::create_directory(fs::path(tmpl) / "out");
    return tmpl;
}

// Closes a window for good and waits until it is destroyed.
inline bool CloseAndWait(wxWindow *window)
{
    wxWeakRef<wxWindow> gone(window);
    window->Close(true);
    return Pump([&] { return !gone; });
}

// A message box's text as the user reads it.
inline wxString BoxText(const coShowInfo *box) { return box->text ? box->text->GetValue() : wxString(); }

// A button press as the toolkit delivers it: a button event with that id from source.
inline void Click(wxWindow *source, int id)
{
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(source);
    source->ProcessWindowEvent(click);
}

inline bool IsChooser(wxDialog *d)
{
    return dynamic_cast<wxFileDialog *>(d) != nullptr || dynamic_cast<wxDirDialog *>(d) != nullptr;
}

inline void SetChooserPath(wxDialog *chooser, const std::string &path)
{
    // Paths are UTF-8 bytes: the default narrow conversion of the "C" locale drops "é".
    if (auto *file = dynamic_cast<wxFileDialog *>(chooser))
        file->SetPath(wxString::FromUTF8(path));
    else if (auto *folder = dynamic_cast<wxDirDialog *>(chooser))
        folder->SetPath(wxString::FromUTF8(path));
}

// Whether a native chooser shows path already (GTK takes a new path asynchronously).
inline bool ChooserHasPath(wxDialog *chooser, const std::string &path)
{
    if (auto *file = dynamic_cast<wxFileDialog *>(chooser))
        return file->GetPath() == wxString::FromUTF8(path);
    if (auto *folder = dynamic_cast<wxDirDialog *>(chooser))
        return folder->GetPath() == wxString::FromUTF8(path);
    return true;
}

// The settings a case in folder dir starts from: paths with "/", the output folder
// dir/out, no sounds.
inline void UseCaseFolder(apConfig &c, const fs::path &dir)
{
    c.separator = "/";
    c.outputDir = (dir / "out").string() + "/";
    c.soundOn = false;
}

// Closes the case's main window, if one is left, and lets the application forget it.
inline void CloseMainWindow(apProgramFrame *frame)
{
    if (frame)
        EXPECT_TRUE(CloseAndWait(frame));
    wxGetApp().frame = nullptr;
}

// Whether a chooser that was asked to show path (empty: none) may be answered now: after
// 400 ms of settling, once it shows the path, or after 20 s. Under load GTK may not have
// taken the path yet, so until then it is set again each second; an answer must never
// confirm an empty chooser.
inline bool ChooserSettled(wxDialog *chooser, const std::string &path, const wxStopWatch &settle, long &lastRetry)
{
    if (settle.Time() < 400)
        return false;
    if (!path.empty() && !ChooserHasPath(chooser, path) && settle.Time() < 20000) {
        if (settle.Time() / 1000 != lastRetry) {
            lastRetry = settle.Time() / 1000;
            SetChooserPath(chooser, path);
        }
        return false;
    }
    lastRetry = 0;
    return true;
}

struct GuiRun {
    const char *scratchPrefix;            // name of the scratch folder under the temp folder
    long pumpLimitMs;                     // Pump's default time limit
    std::function<void()> prepare;        // with the scratch folder made, before the toolkit starts
    std::function<int()> run;             // the run itself; all tests unless given
};

// The main of a GUI test program: a scratch folder as working folder and HOME, the
// application from the program's own factory, an active event loop around the run.
inline int RunGuiTests(int argc, char **argv, const GuiRun &how)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display

    std::string tmpl = (fs::temp_directory_path() / (std::string(how.scratchPrefix) + "_XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return 1;
    gRoot = tmpl;
    gPumpLimitMs = how.pumpLimitMs;
    fs::current_path(gRoot);
    setenv("HOME", gRoot.c_str(), 1);
    if (how.prepare)
        how.prepare();

    int wxArgc = 1;
    char *wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        fs::current_path("/");
        fs::remove_all(gRoot);
        return 1;
    }
    int rc = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = how.run ? how.run() : RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    fs::current_path("/");
    fs::remove_all(gRoot);
    return rc;
}

} // namespace kvgui
