/*
 * Shows the general settings as a fixed-layout modal dialog: the constructor presets two check
 * boxes from the application's settings record, OK copies both back into that record and marks it
 * for saving, and Cancel ends the dialog leaving the record untouched.
 */
#include "app/settings_dialog.h"

#include "app/app.h"
#include "app/dialog_layout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbox.h>

wxIMPLEMENT_DYNAMIC_CLASS(kvSettings, wxDialog);

wxBEGIN_EVENT_TABLE(kvSettings, wxDialog)
    EVT_BUTTON(wxID_OK, kvSettings::OnOK)
    EVT_BUTTON(wxID_CANCEL, kvSettings::OnCancel)
wxEND_EVENT_TABLE()

kvSettings::kvSettings() = default;

kvSettings::kvSettings(wxWindow *parent)
{
    const wxSize size(245, 215);
    Create(parent, wxID_ANY, "General settings", wxDefaultPosition, size, wxCAPTION | wxSYSTEM_MENU);
    // Read only here; the record changes only in OnOK, so Cancel has nothing to undo.
    const apConfig &config = wxGetApp().config;
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(225, 125));
    new wxStaticBox(this, wxID_ANY, " Audio ", wxPoint(20, 20), wxSize(205, 50));
    soundCheck = new wxCheckBox(this, wxID_ANY, "&Enable sound effects.", wxPoint(30, 40));
    soundCheck->SetValue(config.soundOn);
    new wxStaticBox(this, wxID_ANY, " Intro ", wxPoint(20, 75), wxSize(205, 50));
    welcomeCheck = new wxCheckBox(this, wxID_ANY, "&Show welcome box.", wxPoint(30, 100));
    welcomeCheck->SetValue(config.showWelcome);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(64, 145), kvWidth(80));
    cancelButton = new wxButton(this, wxID_CANCEL, "&Cancel", wxPoint(154, 145), kvWidth(80));
    // The positions above are laid out for the 245 by 215 design size, which is passed on here
    // with the dialog.
    kvFitDialog(this, size);
}

kvSettings::~kvSettings() = default;

void kvSettings::OnOK(wxCommandEvent &)
{
    apConfig &config = wxGetApp().config;
    config.showWelcome = welcomeCheck->GetValue();
    config.soundOn = soundCheck->GetValue();
    config.saveOnExit = true;
    EndModal(wxID_OK);
}

void kvSettings::OnCancel(wxCommandEvent &) { EndModal(wxID_CANCEL); }
