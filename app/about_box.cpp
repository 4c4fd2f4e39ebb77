#include "app/about_box.h"

#include "app/app.h"
#include "app/dialog_layout.h"
#include "app/help_actions.h"
#include "app/main_frame.h"
#include "app/sound.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(kvShowAbout, wxDialog);

wxBEGIN_EVENT_TABLE(kvShowAbout, wxDialog)
    EVT_BUTTON(wxID_OK, kvShowAbout::OnOK)
    EVT_BUTTON(KV_ID_ABOUT_WEB, kvShowAbout::OnWeb)
wxEND_EVENT_TABLE()

kvShowAbout::kvShowAbout() = default;

kvShowAbout::kvShowAbout(wxWindow *parent)
{
    const wxSize size(335, 235);
    Create(parent, wxID_ANY, AP_PRODUCT_NAME, wxDefaultPosition, size, wxCAPTION | wxSYSTEM_MENU);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(310, 155));
    new wxStaticBitmap(this, wxID_ANY, kvLogoPicture(), wxPoint(25, 30));
    // The name ends where the trademark sign begins and the version 6 pixels (the fit's
    // least room) before the frame's right edge at 320: drawn wider, they would lie under
    // the sign and past the frame. Larger text moves the sign and widens the frame.
    new wxStaticText(this, wxID_ANY, AP_PRODUCT_NAME, wxPoint(225, 43), kvWidth(279 - 225));
    new wxStaticBitmap(this, wxID_ANY, kvTrademarkPicture(), wxPoint(279, 40));
    versionLabel =
        new wxStaticText(this, wxID_ANY, kvVersionText(), wxPoint(225, 60), kvWidth(320 - 6 - 225));
    webButton = new wxButton(this, KV_ID_ABOUT_WEB, apWebHost(), wxPoint(199, 80), kvWidth(110));
    webButton->SetForegroundColour(*wxBLUE);
    new wxStaticLine(this, wxID_ANY, wxPoint(25, 130), wxSize(280, 1), wxLI_HORIZONTAL);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(239, 170), kvWidth(80));
    kvCloseAsCancel(this);
    kvFitDialog(this, size);

    const apConfig &config = wxGetApp().config;
    if (config.soundOn)
        PlaySoundEffect(config.soundFile, "intro");
}

kvShowAbout::~kvShowAbout() = default;

void kvShowAbout::OnOK(wxCommandEvent &) { EndModal(wxID_OK); }

void kvShowAbout::OnWeb(wxCommandEvent &)
{
    apProgramApp &app = wxGetApp();
    apGoToWeb(app.frame ? static_cast<wxWindow *>(app.frame) : this, app.config);
}
