// The About box: logo, product name, version, and a button to the product's web page.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxStaticText;

enum { KV_ID_ABOUT_WEB = 240 };

class kvShowAbout : public wxDialog {
public:
    kvShowAbout();
    explicit kvShowAbout(wxWindow *parent);
    ~kvShowAbout() override;

    void OnOK(wxCommandEvent &event);
    void OnWeb(wxCommandEvent &event); // the Help menu's web action; the box stays open

    wxStaticText *versionLabel = nullptr;
    wxButton *webButton = nullptr;
    wxButton *okButton = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(kvShowAbout);
    wxDECLARE_EVENT_TABLE();
};
