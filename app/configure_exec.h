// "Configure executables": the web browser and PDF reader commands.
#pragma once

#include <wx/dialog.h>

class apConfig;
class wxBitmapButton;
class wxButton;
class wxTextCtrl;

enum { KV_ID_BROWSE_BROWSER = 221, KV_ID_BROWSE_READER = 222 };

class kvConfigureExec : public wxDialog {
public:
    kvConfigureExec();
    kvConfigureExec(wxWindow *parent, apConfig *config);
    ~kvConfigureExec() override;

    void OnOK(wxCommandEvent &event); // stores each changed command as typed
    void OnCancel(wxCommandEvent &event);
    void OnBrowseBrowser(wxCommandEvent &event); // a chosen program arrives in double quotes
    void OnBrowseReader(wxCommandEvent &event);

    apConfig *config = nullptr;
    wxTextCtrl *browserText = nullptr;
    wxBitmapButton *browserButton = nullptr;
    wxTextCtrl *readerText = nullptr;
    wxBitmapButton *readerButton = nullptr;
    wxButton *okButton = nullptr;
    wxButton *cancelButton = nullptr;

private:
    void ChooseProgram(const wxString &message, wxTextCtrl *field);

    wxDECLARE_DYNAMIC_CLASS(kvConfigureExec);
    wxDECLARE_EVENT_TABLE();
};
