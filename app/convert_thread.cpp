/*
 * Runs one audio or video conversion on a detached worker thread and reports back to the owning
 * window. SetParams must come before the thread starts so that Entry has the file names and the
 * request. Entry runs the owner's CVT_Process. On failure it cancels and forces cleanup when a
 * cancel was requested; otherwise it cancels, logs the unfinished output and queues a failure
 * message. With an owner and a request present, it ends by posting AP_ID_THREAD_DONE and calling
 * WorkerFinished.
 */
#include "app/convert_thread.h"

#include "app/main_frame.h"
#include "common/logger.h"

#include <wx/app.h>
#include <wx/event.h>

apConvertThread::apConvertThread() : wxThread(wxTHREAD_DETACHED) {}

// Detached, so the thread object deletes itself when it ends, and no pointer to it may be used
// after that.
apConvertThread::apConvertThread(apProgramFrame *owner, int processType)
    : wxThread(wxTHREAD_DETACHED), processType(processType), owner(owner)
{
}

apConvertThread::~apConvertThread() = default;

void apConvertThread::SetParams(wxString inputFile, wxString outputFile, CVT_Request *request)
{
    // Own copies: the worker must share no string buffer with the main thread.
    this->inputFile = wxString(inputFile.wc_str());
    this->outputFile = wxString(outputFile.wc_str());
    this->request = request;
}

wxThread::ExitCode apConvertThread::Entry()
{
    LOG_print(LVL_GFL, "process type: %d", processType);
    // With no owner or request, nothing runs and no event is sent, so the window gets no done
    // notice either.
    if (owner == nullptr || request == nullptr)
        return 0;
    CVT_Process &process = owner->process;
    const bool video = processType == CVT_PROCESS_VIDEO;
    // Reset before the engine runs, so error text left from an earlier run is not added to this
    // run's message.
    request->errorFlag = 0;

    bool converted = false;
    // A processType that is neither value leaves converted false and takes the failure path with
    // the audio wording and CancelAudio.
    if (video) {
        LOG_print(LVL_GFL, "Entering convert video thread");
        converted = process.ConvertVideo(inputFile, outputFile, request);
    } else if (processType == CVT_PROCESS_AUDIO) {
        LOG_print(LVL_GFL, "Entering convert audio thread");
        converted = process.ConvertAudio(inputFile, outputFile, request);
    }

    // A cancel only counts when it stopped the converter: one seen after the last
    // report below 100 percent lets the conversion complete.
    if (!converted && request->cancelRequested.load() != 0) {
        if (video)
            process.CancelVideo(request);
        else
            process.CancelAudio(request);
        // This path queues no failure message.
        owner->ForceCleanup();
    } else if (!converted) {
        LOG_print(LVL_ERR, video ? "**could not convert video" : "**could not convert audio");
        wxString message = video ? "\n  Could not convert video." : "\n  Could not convert audio.";
        if (video)
            process.CancelVideo(request);
        else
            process.CancelAudio(request);
        owner->LogUnfinishedOutput(request->outputPath);
        if (request->errorFlag)
            message += "\n  " + wxString::FromUTF8(request->errorText);
        wxThreadEvent failed(wxEVT_THREAD, AP_ID_THREAD_FAILED);
        failed.SetString(message);
        // wxQueueEvent takes ownership of the clone and is the toolkit's call for posting from
        // another thread.
        wxQueueEvent(owner, failed.Clone());
        owner->DeleteRequest();
    } else {
        owner->DeleteRequest();
    }
    // Cleared once the owner has been told to delete the request, so this pointer is not used
    // again.
    request = nullptr;

    // Last: once the window has this event the engine is free for the next conversion.
    wxCommandEvent done(wxEVT_COMMAND_MENU_SELECTED, AP_ID_THREAD_DONE);
    done.SetInt(-1);
    done.SetString("done");
    // AddPendingEvent copies the event, so the local may go out of scope. wxWakeUpIdle makes the
    // main loop handle it even without user input.
    owner->GetEventHandler()->AddPendingEvent(done);
    wxWakeUpIdle();
    owner->WorkerFinished();
    return 0;
}

// Runs on the worker after Entry returns, before the detached thread deletes itself.
void apConvertThread::OnExit()
{
    if (processType == CVT_PROCESS_VIDEO)
        LOG_print(LVL_GFL, "Leaving convert video thread");
    else if (processType == CVT_PROCESS_AUDIO)
        LOG_print(LVL_GFL, "Leaving convert audio thread");
}
