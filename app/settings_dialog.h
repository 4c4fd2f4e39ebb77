// "General settings": sound effects and the Welcome box at start.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;

// Reads and writes the application's own settings record.
class kvSettings : public wxDialog {
public:
    kvSettings();
    explicit kvSettings(wxWindow *parent);
    ~kvSettings() override;

    void OnOK(wxCommandEvent &event); // stores both switches and always marks the settings for saving
    void OnCancel(wxCommandEvent &event);

    wxCheckBox *welcomeCheck = nullptr;
    wxCheckBox *soundCheck = nullptr;
    wxButton *okButton = nullptr;
    wxButton *cancelButton = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(kvSettings);
    wxDECLARE_EVENT_TABLE();
};
