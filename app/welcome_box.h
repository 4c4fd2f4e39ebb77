// The Welcome box shown at start; its check box keeps it coming at later starts.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxStaticText;

class kvShowWelcome : public wxDialog {
public:
    kvShowWelcome();
    explicit kvShowWelcome(wxWindow *parent);
    ~kvShowWelcome() override;

    // Stores the check box in the settings' welcome switch (the save flag is left alone).
    void OnOK(wxCommandEvent &event);

    wxStaticText *versionLabel = nullptr;
    wxStaticText *hostLabel = nullptr;
    wxCheckBox *showCheck = nullptr;
    wxButton *okButton = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(kvShowWelcome);
    wxDECLARE_EVENT_TABLE();
};
