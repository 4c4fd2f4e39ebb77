// "Configure sound resource": the sound effects archive.
#pragma once

#include <wx/dialog.h>

class apConfig;
class wxBitmapButton;
class wxButton;
class wxTextCtrl;

enum { KV_ID_BROWSE_SOUND = 230 };

class kvConfigureAudio : public wxDialog {
public:
    kvConfigureAudio();
    kvConfigureAudio(wxWindow *parent, apConfig *config);
    ~kvConfigureAudio() override;

    void OnOK(wxCommandEvent &event); // stores a changed path, unchecked
    void OnCancel(wxCommandEvent &event);
    void OnBrowse(wxCommandEvent &event); // the chooser opens in the program folder

    apConfig *config = nullptr;
    wxTextCtrl *soundFileText = nullptr;
    wxBitmapButton *browseButton = nullptr;
    wxButton *okButton = nullptr;
    wxButton *cancelButton = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(kvConfigureAudio);
    wxDECLARE_EVENT_TABLE();
};
