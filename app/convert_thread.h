// The worker thread of one conversion: runs the engine, cleans up, reports to the window.
#pragma once

#include "engine/request.h"

#include <wx/string.h>
#include <wx/thread.h>

class apProgramFrame;

class apConvertThread : public wxThread {
public:
    apConvertThread();
    apConvertThread(apProgramFrame *owner, int processType);
    ~apConvertThread() override;

    void SetParams(wxString inputFile, wxString outputFile, CVT_Request *request);

    void OnExit() override;
    ExitCode Entry() override;

    CVT_Request *request = nullptr;
    wxString inputFile;
    wxString outputFile;
    int processType = CVT_PROCESS_VIDEO;
    apProgramFrame *owner = nullptr;
};
