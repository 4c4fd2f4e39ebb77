/*
 * Builds the modal Welcome dialog: a framed logo, the product name with its trademark picture, the
 * version and web host texts, a pre-ticked check box and an OK button, placed at fixed pixel
 * positions before kvFitDialog sizes the window. Construction may also play the intro sound. OK
 * copies the check box into the shared settings' showWelcome flag and ends the modal loop with
 * wxID_OK.
 */
#include "app/welcome_box.h"

#include "app/app.h"
#include "app/dialog_layout.h"
#include "app/help_actions.h"
#include "app/sound.h"
#include "common/logger.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

// The default constructor and dynamic class registration let the toolkit create the dialog by
// class name; the parent constructor calls Create itself.
wxIMPLEMENT_DYNAMIC_CLASS(kvShowWelcome, wxDialog);

wxBEGIN_EVENT_TABLE(kvShowWelcome, wxDialog)
    EVT_BUTTON(wxID_OK, kvShowWelcome::OnOK)
wxEND_EVENT_TABLE()

kvShowWelcome::kvShowWelcome() = default;

kvShowWelcome::kvShowWelcome(wxWindow *parent)
{
    const wxSize size(335, 200);
    Create(parent, wxID_ANY, AP_PRODUCT_NAME, wxDefaultPosition, size, wxCAPTION | wxSYSTEM_MENU);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(310, 120));
    new wxStaticBitmap(this, wxID_ANY, kvLogoPicture(), wxPoint(25, 30));
    // As in the About box: the name ends at the trademark sign, the version inside the frame.
    new wxStaticText(this, wxID_ANY, AP_PRODUCT_NAME, wxPoint(220, 53), kvWidth(275 - 220));
    new wxStaticBitmap(this, wxID_ANY, kvTrademarkPicture(), wxPoint(275, 50));
    versionLabel =
        new wxStaticText(this, wxID_ANY, kvVersionText(), wxPoint(220, 70), kvWidth(320 - 6 - 220));
    hostLabel = new wxStaticText(this, wxID_ANY, apWebHost(), wxPoint(209, 92), kvWidth(90));
    showCheck = new wxCheckBox(this, wxID_ANY, "&Show welcome box", wxPoint(10, 135));
    // Ticked at start, so pressing OK without touching it keeps showWelcome true.
    showCheck->SetValue(true);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(239, 135), kvWidth(80));
    kvCloseAsCancel(this);
    kvFitDialog(this, size);

    const apConfig &config = wxGetApp().config;
    // The intro sound plays only when the settings have sound switched on.
    if (config.soundOn)
        PlaySoundEffect(config.soundFile, "intro");
}

kvShowWelcome::~kvShowWelcome() = default;

void kvShowWelcome::OnOK(wxCommandEvent &)
{
    apConfig &config = wxGetApp().config;
    if (showCheck->GetValue()) {
        LOG_print(LVL_GFL, "welcome enabled");
        config.showWelcome = true;
    } else {
        LOG_print(LVL_GFL, "welcome disabled");
        config.showWelcome = false;
    }
    EndModal(wxID_OK);
}
