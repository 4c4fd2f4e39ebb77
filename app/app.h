// The application object: settings, single-instance lock, main window and worker thread.
#pragma once

#include "app/config.h"

#include <wx/app.h>

class apConvertThread;
class apProgramFrame;
class wxSingleInstanceChecker;

class apProgramApp : public wxApp {
public:
    apProgramApp() = default;
    ~apProgramApp() override;
    bool OnInit() override;

    wxSingleInstanceChecker *instanceChecker = nullptr;
    apProgramFrame *frame = nullptr;
    apConvertThread *thread = nullptr;
    apConfig config;
};

wxDECLARE_APP(apProgramApp);

// The application factory (a new apProgramApp), registered with the toolkit at load.
wxAppConsole *wxCreateApp();

// "  Kelvore v2.01": the main window's title.
wxString apWindowTitle();
