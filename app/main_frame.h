// The main window: menus, Input and Output rows, quality slider, Convert and Exit.
#pragma once

#include "engine/process.h"
#include "engine/request.h"

#include <wx/frame.h>
#include <wx/thread.h>

#include <mutex>

class apConfig;
class apConvertThread;
class wxBitmapButton;
class wxButton;
class wxPanel;
class wxProgressDialog;
class wxSlider;
class wxTextCtrl;
class wxThreadEvent;

// Command ids of the main window.
enum {
    AP_ID_PATHS = 10,
    AP_ID_AUDIO_RESOURCE = 11, // bound in the event table only
    AP_ID_SETTINGS = 12,
    AP_ID_EXEC = 13,
    AP_ID_RESTORE = 14,
    AP_ID_CONVERT = 16,
    AP_ID_BROWSE_INPUT = 17,
    AP_ID_BROWSE_OUTPUT = 18,
    AP_ID_WEB = 19,
    AP_ID_EXIT = 20,
    AP_ID_ABOUT = 21,
    AP_ID_GUIDE = 22,
    AP_ID_UPDATE_UI = 150,
    AP_ID_THREAD_DONE = 151,  // the worker's completion event (value -1, string "done")
    AP_ID_THREAD_PROGRESS = 152, // worker to main thread: percent and its message
    AP_ID_THREAD_FAILED = 153    // worker to main thread: the failure box's message
};

// The input chooser's filter: "AVI files (*.avi)" and the other three kinds, each
// matching its extension in any letter case.
wxString apInputFilter();

class apProgramFrame : public wxFrame, public coCallbackTarget {
public:
    apProgramFrame();
    apProgramFrame(wxString title, int x, int y);
    ~apProgramFrame() override;

    // Closing and exiting: store the position, save the settings, close by force.
    void OnCloseWindow(wxCloseEvent &event);
    void SaveAndClose();
    void OnExit(wxCommandEvent &event);
    void OnUpdateUI(wxUpdateUIEvent &event);

    // Configuration dialogs and the About and Welcome boxes (app/dialogs.cpp).
    void OnPaths(wxCommandEvent &event);
    void OnAudioResource(wxCommandEvent &event);
    void OnSettings(wxCommandEvent &event);
    void OnExec(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void ShowWelcome(); // run once at start when the settings ask for it

    // Help menu actions (app/help_actions.cpp).
    void OnRestore(wxCommandEvent &event);
    void OnGuide(wxCommandEvent &event);
    void OnWeb(wxCommandEvent &event);

    // Conversion launch.
    void OnConvert(wxCommandEvent &event);
    void OnBrowseInput(wxCommandEvent &event);
    void OnBrowseOutput(wxCommandEvent &event);
    bool CheckOutputPath(wxString title, wxString input, wxString output);
    bool CheckSameFile(wxString title, wxString input, wxString output);
    void ShowNoMemory(wxString title);

    // Worker thread and progress.
    void StartProcess(int processType);
    void ProcessUpdate(int percent); // worker thread
    void ProcessCancel(int value);   // main thread: Cancel in the progress dialog
    void ForceCleanup();             // worker thread, after a cancel
    void OnThreadMessage(wxCommandEvent &event);
    // Releases the request (when there is one) and makes request none.
    void DeleteRequest();

    // Worker thread, after a failure or a cancel: logs the output's path. Nothing is
    // removed: the engine wrote into a new file of its own and has removed that, and a
    // file at the output's path is the user's.
    void LogUnfinishedOutput(const char *path);
    // Worker thread, as its last act: the main thread may now start the next conversion.
    void WorkerFinished();
    // True from StartProcess until the completion event has been handled.
    bool IsConverting() const { return converting; }

    wxPanel *panel = nullptr;
    apConfig *config = nullptr;
    CVT_Process process;
    wxTextCtrl *inputText = nullptr;
    wxButton *convertButton = nullptr;
    wxBitmapButton *inputBrowseButton = nullptr;
    wxTextCtrl *outputText = nullptr;
    wxButton *exitButton = nullptr;
    wxBitmapButton *outputBrowseButton = nullptr;
    wxSlider *qualitySlider = nullptr;
    int outputCounter = 0;
    CVT_Request *request = nullptr;
    wxProgressDialog *progressDialog = nullptr;
    int processType = CVT_PROCESS_VIDEO;

protected:
    // Creates the system thread of the worker; a seam for tests of a failed start.
    virtual wxThreadError CreateWorker(apConvertThread *thread);

private:
    void OnThreadProgress(wxThreadEvent &event);
    void OnThreadFailed(wxThreadEvent &event);
    void OnProgressCancel(wxCommandEvent &event);
    void OnProgressClose(wxCloseEvent &event);
    void CloseProgressDialog();
    // Cancels a running conversion and waits until its worker has finished.
    void StopConversion();

    bool converting = false;     // main thread only
    wxString pendingFailure;     // failure box to show once the completion event arrives
    std::mutex requestLock;      // guards request between the cancel and the worker's release
    wxSemaphore workerDone{0, 1};

    wxDECLARE_DYNAMIC_CLASS(apProgramFrame);
    wxDECLARE_EVENT_TABLE();
};
