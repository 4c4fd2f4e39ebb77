// "Configure paths": the temporary folder, chosen with a folder chooser.
#pragma once

#include <wx/dialog.h>

class apConfig;
class wxBitmapButton;
class wxButton;
class wxTextCtrl;

enum { KV_ID_BROWSE_TEMP = 210 };

class kvConfigurePaths : public wxDialog {
public:
    kvConfigurePaths();
    kvConfigurePaths(wxWindow *parent, apConfig *config);
    ~kvConfigurePaths() override;

    void OnOK(wxCommandEvent &event);     // stores a changed, existing folder
    void OnCancel(wxCommandEvent &event);
    void OnBrowse(wxCommandEvent &event); // the chooser opens at the stored folder

    apConfig *config = nullptr;
    wxTextCtrl *tempDirText = nullptr; // read-only
    wxBitmapButton *browseButton = nullptr;
    wxButton *okButton = nullptr;
    wxButton *cancelButton = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(kvConfigurePaths);
    wxDECLARE_EVENT_TABLE();
};
