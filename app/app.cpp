#include "app/app.h"

#include "app/main_frame.h"
#include "common/file_names.h"

#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

wxIMPLEMENT_APP_NO_MAIN(apProgramApp);

wxString apWindowTitle()
{
    // " %s v%.2f", with the version in C notation whatever the desktop's locale.
    return wxString::Format(" %s v%s", AP_PRODUCT_NAME, apVersionText(2));
}

apProgramApp::~apProgramApp()
{
    delete instanceChecker;
}

bool apProgramApp::OnInit()
{
    // The toolkit chose its file-name conversion from the desktop's locale at start;
    // names are UTF-8 here, as everywhere else in the program.
    wxConvFileName = &PathConversion();
    const wxString lockName = wxString::Format("klv-%s", wxGetUserId());
    instanceChecker = new wxSingleInstanceChecker(lockName, wxEmptyString);
    if (instanceChecker->IsAnotherRunning())
        return false;

    frame = nullptr;
    frame = new apProgramFrame(apWindowTitle(), config.xCoord, config.yCoord);
    frame->config = &config;
    frame->outputText->SetValue(config.outputDir);
    SetAppName(AP_PRODUCT_NAME);
    SetVendorName("Zedrik Software");
    wxInitAllImageHandlers();
    frame->Show(true);
    if (config.showWelcome)
        frame->ShowWelcome();
    return true;
}
