/*
 * Builds the main window, with its menus and its fixed-pixel input, output, quality and button
 * controls, and runs one conversion at a time. OnConvert checks the paths and fills a heap
 * CVT_Request whose progress and cancel callbacks point back into this frame. StartProcess then
 * creates and runs an apConvertThread and opens a progress dialog. The worker reports through
 * ProcessUpdate, which queues thread events that OnThreadProgress handles on the GUI thread, and
 * ProcessCancel raises cancelRequested under requestLock. The end of a run arrives as an
 * AP_ID_THREAD_DONE event with int -1, and OnThreadMessage or StopConversion waits on workerDone
 * before clearing converting.
 */
#include "app/main_frame.h"

#include "app/app.h"
#include "app/config.h"
#include "app/convert_thread.h"
#include "app/dialog_layout.h"
#include "app/info_box.h"
#include "app/progress_dialog.h"
#include "common/file_names.h"
#include "common/logger.h"
#include "engine/output_file.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstring>
#include <new>

#if __has_include("resources/folder_open.xpm")
#include "resources/folder_closed.xpm"
#include "resources/folder_open.xpm"
#include "resources/klvre16.xpm"
#include "resources/klvre32.xpm"
#include "resources/klvre48.xpm"
// Defined only when the folder picture resource exists; without it the browse buttons use the art
// provider's stock folders and the frame sets no icons.
#define AP_HAVE_PICTURES 1
#endif

wxIMPLEMENT_DYNAMIC_CLASS(apProgramFrame, wxFrame);

wxBEGIN_EVENT_TABLE(apProgramFrame, wxFrame)
    EVT_MENU(AP_ID_EXIT, apProgramFrame::OnExit)
    EVT_MENU(AP_ID_PATHS, apProgramFrame::OnPaths)
    EVT_MENU(AP_ID_AUDIO_RESOURCE, apProgramFrame::OnAudioResource)
    EVT_MENU(AP_ID_SETTINGS, apProgramFrame::OnSettings)
    EVT_MENU(AP_ID_EXEC, apProgramFrame::OnExec)
    EVT_MENU(AP_ID_RESTORE, apProgramFrame::OnRestore)
    EVT_MENU(AP_ID_ABOUT, apProgramFrame::OnAbout)
    EVT_MENU(AP_ID_GUIDE, apProgramFrame::OnGuide)
    EVT_MENU(AP_ID_WEB, apProgramFrame::OnWeb)
    EVT_BUTTON(AP_ID_CONVERT, apProgramFrame::OnConvert)
    EVT_BUTTON(AP_ID_BROWSE_INPUT, apProgramFrame::OnBrowseInput)
    EVT_BUTTON(AP_ID_BROWSE_OUTPUT, apProgramFrame::OnBrowseOutput)
    EVT_BUTTON(AP_ID_EXIT, apProgramFrame::OnExit)
    EVT_CLOSE(apProgramFrame::OnCloseWindow)
    EVT_UPDATE_UI(AP_ID_UPDATE_UI, apProgramFrame::OnUpdateUI)
    EVT_MENU(AP_ID_THREAD_DONE, apProgramFrame::OnThreadMessage)
    EVT_THREAD(AP_ID_THREAD_PROGRESS, apProgramFrame::OnThreadProgress)
    EVT_THREAD(AP_ID_THREAD_FAILED, apProgramFrame::OnThreadFailed)
wxEND_EVENT_TABLE()

namespace {

// Title of every box that Convert raises, from the path checks to the failure report.
const char *const kConvertTitle = "Convert";

// One row per input kind the engine names: the process to run, the extension appended to the
// output name, and the overwrite question's title.
struct InputKindRow {
    int inputKind;
    int processType;
    const char *outputExtension;
    const char *questionTitle;
};

// AVI and MOV both become .avi video; WAV and AIFF both become .wav audio.
const InputKindRow kInputKinds[] = {
    {CVT_INPUT_AVI, CVT_PROCESS_VIDEO, ".avi", "Convert video"},
    {CVT_INPUT_MOV, CVT_PROCESS_VIDEO, ".avi", "Convert video"},
    {CVT_INPUT_WAV, CVT_PROCESS_AUDIO, ".wav", "Convert audio"},
    {CVT_INPUT_AIFF, CVT_PROCESS_AUDIO, ".wav", "Convert audio"},
};

// Returns null both when the engine does not recognise the name and when it reports a kind no row
// lists; OnConvert then drops the request without a message.
const InputKindRow *FindInputKind(const wxString &path)
{
    int kind = 0;
    if (!CVT_inputKindOfName(PathBytes(path), &kind))
        return nullptr;
    for (const InputKindRow &row : kInputKinds)
        if (row.inputKind == kind)
            return &row;
    return nullptr;
}

// A chooser pattern for an extension in any letter case: GTK's patterns count case,
// while Convert takes "CLIP.AVI" as well as "clip.avi".
wxString AnyCasePattern(const char *extension)
{
    // Each letter becomes a bracket of itself and its upper case, so "avi" gives "*.[aA][vV][iI]";
    // this needs extension in lower-case letters, as every caller here passes.
    wxString pattern = "*.";
    for (const char *c = extension; *c != '\0'; ++c)
        pattern += wxString::Format("[%c%c]", *c, *c - 'a' + 'A');
    return pattern;
}

// With pictures compiled in, fallback is ignored; otherwise xpm is null and the stock art is
// fetched at 25x25, the size of the folder pictures.
wxBitmap Picture(const char *const *xpm, const wxArtID &fallback)
{
#ifdef AP_HAVE_PICTURES
    (void)fallback;
    return wxBitmap(wxImage(xpm));
#else
    (void)xpm;
    return wxArtProvider::GetBitmap(fallback, wxART_BUTTON, wxSize(25, 25));
#endif
}

} // namespace

wxString apInputFilter()
{
    // This order is the order of the chooser's type list; its first entry, AVI, is the one shown
    // first.
    const char *const kinds[][2] = {{"AVI", "avi"}, {"WAV", "wav"}, {"MOV", "mov"}, {"AIFF", "aiff"}};
    wxString filter;
    for (const auto &kind : kinds) {
        // A "|" goes only between entries, giving "AVI files (*.avi)|*.[aA][vV][iI]|WAV files
        // (*.wav)|..." with nothing after the last pattern.
        if (!filter.empty())
            filter += "|";
        filter += wxString::Format("%s files (*.%s)|", kind[0], kind[1]) + AnyCasePattern(kind[1]);
    }
    return filter;
}

apProgramFrame::apProgramFrame() = default;

apProgramFrame::apProgramFrame(wxString title, int x, int y)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(x, y), wxSize(365, 290),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX)
{
    // A failed audio start is only logged; the window is still built.
    if (!process.InitAudio())
        LOG_print(LVL_ERR, "could not init audio");
    // Numbers the suggested output names, output_file0, output_file1 and so on, one per input
    // chosen.
    outputCounter = 0;

#ifdef AP_HAVE_PICTURES
    const wxBitmap openFolder = Picture(folder_open_xpm, wxART_FOLDER_OPEN);
    const wxBitmap closedFolder = Picture(folder_closed_xpm, wxART_FOLDER);
    wxIconBundle icons;
    for (const char *const *xpm : {klvre16_xpm, klvre32_xpm, klvre48_xpm}) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(xpm));
        icons.AddIcon(icon);
    }
    SetIcons(icons);
#else
    const wxBitmap openFolder = Picture(nullptr, wxART_FOLDER_OPEN);
    const wxBitmap closedFolder = Picture(nullptr, wxART_FOLDER);
#endif

    wxMenu *programMenu = new wxMenu(wxMENU_TEAROFF);
    programMenu->Append(AP_ID_EXIT, "&Exit\tAlt-X", "Quit program");
    wxMenu *configureMenu = new wxMenu;
    configureMenu->Append(AP_ID_EXEC, "&Exec\tAlt-E");
    configureMenu->Append(AP_ID_PATHS, "&Paths\tAlt-D");
    configureMenu->Append(AP_ID_SETTINGS, "&Settings\tAlt-S");
    configureMenu->Append(AP_ID_RESTORE, "&Restore\tAlt-R");
    wxMenu *helpMenu = new wxMenu;
    helpMenu->Append(AP_ID_WEB, "&Web\tAlt-W");
    helpMenu->Append(AP_ID_GUIDE, "&Guide\tAlt-G");
    helpMenu->Append(AP_ID_ABOUT, "&About\tAlt-A");
    wxMenuBar *menuBar = new wxMenuBar;
    menuBar->Append(programMenu, "&Program");
    menuBar->Append(configureMenu, "&Configure");
    menuBar->Append(helpMenu, "&Help");
    SetMenuBar(menuBar);

    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    // Every control lives on this panel; its initial size is replaced once the sizer lays it out.
    panel = new wxPanel(this, wxID_ANY, wxPoint(20, 10), wxSize(100, 100), wxTAB_TRAVERSAL);

    new wxStaticBox(panel, wxID_ANY, " Input ", wxPoint(20, 10), wxSize(320, 60));
    inputText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxPoint(30, 35), wxSize(260, -1));
    inputBrowseButton = new wxBitmapButton(panel, AP_ID_BROWSE_INPUT, openFolder, wxPoint(300, 30),
                                           wxSize(30, 30));
    new wxStaticBox(panel, wxID_ANY, " Output ", wxPoint(20, 80), wxSize(320, 60));
    outputText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxPoint(30, 105), wxSize(260, -1));
    outputBrowseButton = new wxBitmapButton(panel, AP_ID_BROWSE_OUTPUT, closedFolder,
                                            wxPoint(300, 100), wxSize(30, 30));
    new wxStaticBox(panel, wxID_ANY, " MJPG frame quality ", wxPoint(20, 150), wxSize(320, 40));
    // Runs from 50 to 100 and starts at 100; only video conversions read it.
    qualitySlider = new wxSlider(panel, wxID_ANY, 100, 50, 100, wxPoint(150, 165), wxSize(100, -1),
                                 wxSL_HORIZONTAL | wxSL_LABELS);
    convertButton = new wxButton(panel, AP_ID_CONVERT, " Convert ", wxPoint(20, 200), wxSize(60, 30));
    exitButton = new wxButton(panel, AP_ID_EXIT, " Exit ", wxPoint(280, 200), wxSize(60, 30));
    // The pixels above were drawn for smaller controls than GTK's: grow to fit them.
    SetClientSize(kvFitLayout(panel, GetClientSize()));

    // Proportion 1 with wxEXPAND makes the panel fill the client size set just above.
    sizer->Add(panel, 1, wxEXPAND, 0);
    SetSizer(sizer);
}

apProgramFrame::~apProgramFrame()
{
    if (!process.CloseAudio())
        LOG_print(LVL_ERR, "could not close audio");
}

// ---- closing -------------------------------------------------------------------------

void apProgramFrame::OnCloseWindow(wxCloseEvent &event)
{
    // The worker uses this window until it has finished; the window must outlive it.
    StopConversion();
    // A vetoable close saves first. SaveAndClose's Close(true) comes back here as a close that
    // cannot be vetoed, so the save is skipped on that second pass.
    if (event.CanVeto())
        SaveAndClose();
    Destroy();
}

void apProgramFrame::SaveAndClose()
{
    if (config != nullptr) {
        // While minimised the stored coordinates keep the last normal position rather than the
        // iconised one.
        if (!IsIconized()) {
            const wxPoint position = GetScreenPosition();
            config->xCoord = position.x;
            config->yCoord = position.y;
        }
        LOG_print(LVL_GFL, "xCoord %d, yCoord %d", config->xCoord, config->yCoord);
        config->Save();
    }
    // Forces a close that cannot be vetoed; OnCloseWindow handles it.
    Close(true);
}

void apProgramFrame::OnExit(wxCommandEvent &) { SaveAndClose(); }

// Whatever carries AP_ID_UPDATE_UI stays disabled for as long as a progress dialog exists.
void apProgramFrame::OnUpdateUI(wxUpdateUIEvent &event) { event.Enable(progressDialog == nullptr); }

// ---- conversion launch ---------------------------------------------------------------

void apProgramFrame::OnBrowseInput(wxCommandEvent &)
{
    // No "|" after the last pattern: the toolkit refuses a filter that ends in one.
    wxFileDialog chooser(this, "Choose an input file", wxEmptyString, wxEmptyString, apInputFilter(),
                         wxFD_OPEN | wxFD_CHANGE_DIR);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString path = chooser.GetPath();
    LOG_print(LVL_GFL, "new input source path: %s", (const char *)path.utf8_str());
    inputText->SetValue(path);
    // Each new input resets the quality to 100 and suggests a bare name in outputDir; OnConvert
    // appends the extension later.
    qualitySlider->SetValue(100);
    outputText->SetValue(config->outputDir + wxString::Format("output_file%d", outputCounter));
    ++outputCounter;
}

void apProgramFrame::OnBrowseOutput(wxCommandEvent &)
{
    wxDirDialog chooser(this, "Choose an output folder", config->outputDir);
    if (chooser.ShowModal() != wxID_OK)
        return;
    // The chosen folder is stored with a trailing separator, so outputDir plus "output_fileN"
    // forms a full path.
    const wxString folder = chooser.GetPath() + config->separator;
    outputText->SetValue(folder);
    config->outputDir = folder;
    LOG_print(LVL_GFL, "new output path: %s", (const char *)outputText->GetValue().utf8_str());
    config->saveOnExit = true;
}

void apProgramFrame::OnConvert(wxCommandEvent &)
{
    // The engine holds one conversion at a time: the last one must have ended first.
    if (converting)
        return;
    // A missing input file only clears the field; no box is shown.
    const wxString input = inputText->GetValue();
    wxString output = outputText->GetValue();
    if (!wxFileExists(input)) {
        inputText->SetValue(wxEmptyString);
        return;
    }
    // Checked before the request is allocated, so a failed check has nothing to free.
    if (!CheckOutputPath(kConvertTitle, input, output))
        return;
    // With nothrow, a failed allocation yields null and a message box instead of an exception.
    request = new (std::nothrow) CVT_Request;
    if (request == nullptr) {
        ShowNoMemory(kConvertTitle);
        return;
    }
    request->progress.target = this;
    // The worker calls back into these two frame methods through target and method.
    request->progress.method = static_cast<coCallback::Method>(&apProgramFrame::ProcessUpdate);
    request->cancel.target = this;
    request->cancel.method = static_cast<coCallback::Method>(&apProgramFrame::ProcessCancel);
    request->reserved = 0;

    // From here on the request is a member, so every early return must go through DeleteRequest.
    const InputKindRow *kind = FindInputKind(input);
    if (kind == nullptr) {
        DeleteRequest();
        return;
    }
    request->inputKind = kind->inputKind;
    // Appended to the user's text, so "/out/output_file0" becomes "/out/output_file0.avi".
    output += kind->outputExtension;
    // Before any question about the file: a path the request cannot hold is never
    // written, nor one beside which the new file to write into cannot be named.
    const std::string outputBytes = PathBytes(output);
    // The comparison is >= because the copy at 837 also takes the terminator, so a buffer of N
    // bytes holds at most N-1 characters of path.
    if (outputBytes.size() >= sizeof request->outputPath || !CVT_outputFits(outputBytes)) {
        coShowInfo box(this, CO_INFO_INFO, CO_BUTTONS_OK, kConvertTitle, "\n  Output path is too long.",
                       config->soundFile, config->browserCmd, config->soundOn);
        box.ShowModal();
        DeleteRequest();
        return;
    }
    // CheckSameFile shows its own error box before returning true.
    if (CheckSameFile(kConvertTitle, input, output)) {
        DeleteRequest();
        return;
    }
    if (wxFileExists(output)) {
        coShowInfo question(this, CO_INFO_QUEST, CO_BUTTONS_YES_NO, kind->questionTitle,
                            "\n  Convert file exists, overwrite?"
                            "\n  If yes, make sure target file\n  is not in use.",
                            config->soundFile, config->browserCmd, config->soundOn);
        // Only Yes replaces the user's file; No and closing the box keep it.
        if (question.ShowModal() != wxID_YES) {
            DeleteRequest();
            return;
        }
    }
    // Only video sets quality; an audio request keeps whatever the allocation left there.
    request->progressStep = 10;
    std::memcpy(request->outputPath, outputBytes.c_str(), outputBytes.size() + 1);
    if (kind->processType == CVT_PROCESS_VIDEO)
        request->quality = qualitySlider->GetValue();

    // Created here but started in StartProcess, which finds it again through the application's
    // thread pointer.
    apConvertThread *thread = new apConvertThread(this, kind->processType);
    thread->SetParams(input, output, request);
    wxGetApp().thread = thread;
    StartProcess(kind->processType);
}

bool apProgramFrame::CheckOutputPath(wxString title, wxString input, wxString output)
{
    // An empty separator falls back to '/'. For "/home/u/out.avi" the last '/' is at index 7 and
    // folder is "/home/u"; with no separator at all folder is empty and fails wxDirExists.
    const wxChar separatorChar = config->separator.empty() ? wxChar('/') : config->separator[0];
    const int last = output.Find(separatorChar, true);
    const wxString folder = last == wxNOT_FOUND ? wxString() : output.Left(last);
    LOG_print(LVL_GFL, "path %s", (const char *)folder.utf8_str());
    wxString message;
    if (!wxDirExists(folder))
        message = "\n  Invalid output path selection:\n  " + folder;
    // Set after the folder message, so it replaces it and only one message is shown; an output
    // that ends in the separator has a folder but no file name.
    if (input.empty() || output.empty() ||
        (config->separator.length() == 1 && output.EndsWith(config->separator)))
        message = "\n  Incomplete file selection/setting.";
    if (message.empty())
        return true;
    coShowInfo box(this, CO_INFO_INFO, CO_BUTTONS_OK, title, message, config->soundFile,
                   config->browserCmd, config->soundOn);
    box.ShowModal();
    return false;
}

bool apProgramFrame::CheckSameFile(wxString title, wxString input, wxString output)
{
    // The same file however it is written: links, "." and "..", letter case on FAT.
    if (input != output && !IsSameFile(PathBytes(input), PathBytes(output)))
        return false;
    coShowInfo box(this, CO_INFO_ERROR, CO_BUTTONS_OK, title,
                   "\n  Input file is same as Output/Combine!", config->soundFile,
                   config->browserCmd, config->soundOn);
    box.ShowModal();
    return true;
}

void apProgramFrame::ShowNoMemory(wxString title)
{
    LOG_print(LVL_ERR, "**could not allocate memory");
    coShowInfo box(this, CO_INFO_INFO, CO_BUTTONS_OK, title, "\n  Could not allocate memory.",
                   config->soundFile, config->browserCmd, config->soundOn);
    box.ShowModal();
}

// ---- worker thread and progress --------------------------------------------------------

wxThreadError apProgramFrame::CreateWorker(apConvertThread *thread) { return thread->Create(); }

void apProgramFrame::StartProcess(int type)
{
    LOG_print(LVL_GFL, "starting process..");
    processType = type;
    apConvertThread *thread = wxGetApp().thread;

    // A null title marks an unknown type and decides both the dialog's title and whether a thread
    // is created at all.
    const char *title = nullptr;
    if (type == CVT_PROCESS_VIDEO)
        title = "Converting video file";
    else if (type == CVT_PROCESS_AUDIO)
        title = "Converting audio file";
    else
        LOG_print(LVL_ERR, "**unspecified type %d", type);

    // The type is tested before the system thread exists: a created thread that never
    // runs could not be released.
    bool started = false;
    if (title != nullptr) {
        const wxThreadError created = CreateWorker(thread);
        if (created == wxTHREAD_NO_ERROR)
            LOG_print(LVL_GFL, "thread created successfully");
        else if (created == wxTHREAD_NO_RESOURCE)
            LOG_print(LVL_ERR, "**no resource, can't create thread!");
        else if (created == wxTHREAD_RUNNING)
            LOG_print(LVL_ERR, "**thread is running, can't create thread!");
        started = created == wxTHREAD_NO_ERROR;
    }
    if (!started) {
        // Reached only before Run, so the thread object is still this frame's to delete.
        delete thread; // never ran: the toolkit will not delete it
        wxGetApp().thread = nullptr;
        DeleteRequest();
        return;
    }

    // Set before the dialog opens, so a close during the run waits for the worker in
    // StopConversion.
    converting = true;
    progressDialog = apNewProgressDialog(this, title);
    // Both the dialog's Cancel button and its close box raise the request's cancel flag.
    progressDialog->Bind(wxEVT_BUTTON, &apProgramFrame::OnProgressCancel, this, wxID_CANCEL);
    progressDialog->Bind(wxEVT_CLOSE_WINDOW, &apProgramFrame::OnProgressClose, this);
    // A failed Run undoes each step above: thread, request, dialog and the converting flag.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        thread->Delete(); // a created thread that never ran ends without its Entry
        wxGetApp().thread = nullptr;
        DeleteRequest();
        CloseProgressDialog();
        converting = false;
    }
}

void apProgramFrame::ProcessUpdate(int percent)
{
    // Runs on the worker thread, so it never touches the dialog itself; it queues a cloned event
    // that the GUI thread handles in OnThreadProgress.
    wxWakeUpIdle();
    LOG_print(LVL_GFL, "apProgramFrame::ProcessUpdate: %d", percent);
    // After a cancel the converter stops at this report; the dialog needs no more news.
    if (percent < 100 && request != nullptr && request->cancelRequested.load() != 0)
        return;
    wxThreadEvent update(wxEVT_THREAD, AP_ID_THREAD_PROGRESS);
    update.SetInt(percent);
    update.SetString(wxString::Format("%d%% done", percent));
    wxQueueEvent(this, update.Clone());
}

void apProgramFrame::ProcessCancel(int)
{
    // Shares requestLock with DeleteRequest, so the request cannot be freed between the null test
    // and the store.
    std::lock_guard<std::mutex> hold(requestLock);
    // A repeated cancel, or one that arrives after the request is gone, does nothing.
    if (request == nullptr || request->cancelRequested.load() != 0)
        return;
    LOG_print(LVL_GFL, "process cancelled..");
    request->cancelRequested.store(1);
}

void apProgramFrame::ForceCleanup()
{
    LOG_print(LVL_BLK, "ForceCleanup");
    // Only a video or audio run with a live request logs its unfinished output path before the
    // request is freed.
    if ((processType == CVT_PROCESS_VIDEO || processType == CVT_PROCESS_AUDIO) && request != nullptr) {
        LOG_print(LVL_GFL, "Cleaning up cancelled process");
        LogUnfinishedOutput(request->outputPath);
    }
    DeleteRequest();
}

void apProgramFrame::LogUnfinishedOutput(const char *path) { LOG_print(LVL_GFL, "convert file %s", path); }

void apProgramFrame::DeleteRequest()
{
    std::lock_guard<std::mutex> hold(requestLock);
    delete request;
    request = nullptr;
}

void apProgramFrame::WorkerFinished() { workerDone.Post(); }

void apProgramFrame::OnThreadProgress(wxThreadEvent &event)
{
    if (progressDialog == nullptr)
        return;
    // Update returns false once the user has cancelled in the dialog; that becomes a cancel
    // request for the worker.
    if (!progressDialog->Update(event.GetInt(), event.GetString()))
        ProcessCancel(0);
}

// Only stored; OnThreadMessage shows it after the dialog closes and the worker has finished.
void apProgramFrame::OnThreadFailed(wxThreadEvent &event) { pendingFailure = event.GetString(); }

void apProgramFrame::OnProgressCancel(wxCommandEvent &event)
{
    ProcessCancel(0);
    event.Skip(); // the dialog still disables its button and counts as cancelled
}

void apProgramFrame::OnProgressClose(wxCloseEvent &event)
{
    ProcessCancel(0);
    event.Skip();
}

void apProgramFrame::CloseProgressDialog()
{
    if (progressDialog == nullptr)
        return;
    progressDialog->Destroy();
    progressDialog = nullptr;
}

void apProgramFrame::OnThreadMessage(wxCommandEvent &event)
{
    LOG_print(LVL_GFL, "Got process thread message: %s %d", (const char *)event.GetString().utf8_str(),
              event.GetInt());
    // Only -1 marks the end of a run; any other message is just logged.
    if (event.GetInt() != -1)
        return;
    CloseProgressDialog();
    wxWakeUpIdle();
    if (converting) {
        // Blocks the GUI thread until WorkerFinished posts, so the request and the frame outlive
        // the worker.
        workerDone.Wait(); // posted by the worker right after this event
        converting = false;
    }
    // The failure is shown after the progress dialog is gone, then cleared so it is shown only
    // once.
    if (!pendingFailure.empty()) {
        const wxString message = pendingFailure;
        pendingFailure.clear();
        coShowInfo box(this, CO_INFO_ERROR, CO_BUTTONS_OK, kConvertTitle, message,
                       config->soundFile, config->browserCmd, config->soundOn);
        box.ShowModal();
    }
}

void apProgramFrame::StopConversion()
{
    if (!converting)
        return;
    // Cancels, then blocks until the worker posts workerDone; the window stays alive until then.
    ProcessCancel(0);
    workerDone.Wait();
    converting = false;
    // A failure reported by a run stopped here is dropped, since the window is closing.
    pendingFailure.clear();
    CloseProgressDialog();
}
