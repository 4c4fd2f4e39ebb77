/*
 * A modal dialog that edits the browser and PDF reader commands of the given apConfig. Both fields
 * start from the stored commands. Each browse button runs ChooseProgram, which puts the chosen
 * path into its field wrapped in double quotes. OK copies each field that differs from the config
 * and sets saveOnExit once if anything changed; Cancel leaves the config as it was.
 */
#include "app/configure_exec.h"

#include "app/config.h"
#include "app/dialog_layout.h"
#include "common/logger.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(kvConfigureExec, wxDialog);

wxBEGIN_EVENT_TABLE(kvConfigureExec, wxDialog)
    EVT_BUTTON(wxID_OK, kvConfigureExec::OnOK)
    EVT_BUTTON(wxID_CANCEL, kvConfigureExec::OnCancel)
    EVT_BUTTON(KV_ID_BROWSE_BROWSER, kvConfigureExec::OnBrowseBrowser)
    EVT_BUTTON(KV_ID_BROWSE_READER, kvConfigureExec::OnBrowseReader)
wxEND_EVENT_TABLE()

namespace {

// "*.*" would hide programs without a dot in their name on this desktop: the pattern
// takes every file, as the label says.
const char kAnyProgram[] = "ALL files (*.*)|*";

} // namespace

kvConfigureExec::kvConfigureExec() = default;

kvConfigureExec::kvConfigureExec(wxWindow *parent, apConfig *config) : config(config)
{
    const wxSize size(330, 210);
    Create(parent, wxID_ANY, "Configure executables", wxDefaultPosition, size,
           wxCAPTION | wxSYSTEM_MENU);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 5), wxSize(305, 135));
    new wxStaticBox(this, wxID_ANY, " Browser ", wxPoint(20, 25), wxSize(285, 50));
    browserText = new wxTextCtrl(this, wxID_ANY, config->browserCmd, wxPoint(70, 45), kvWidth(180));
    browserButton = new wxBitmapButton(this, KV_ID_BROWSE_BROWSER, kvOpenFolderPicture(),
                                       wxPoint(260, 35), wxDefaultSize, wxBU_AUTODRAW);
    new wxStaticBox(this, wxID_ANY, " Reader ", wxPoint(20, 80), wxSize(285, 50));
    readerText = new wxTextCtrl(this, wxID_ANY, config->readerCmd, wxPoint(70, 100), kvWidth(180));
    readerButton = new wxBitmapButton(this, KV_ID_BROWSE_READER, kvOpenFolderPicture(),
                                      wxPoint(260, 90), wxDefaultSize, wxBU_AUTODRAW);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(144, 145), kvWidth(80));
    cancelButton = new wxButton(this, wxID_CANCEL, "&Cancel", wxPoint(234, 145), kvWidth(80));
    kvFitDialog(this, size);
}

kvConfigureExec::~kvConfigureExec() = default;

void kvConfigureExec::ChooseProgram(const wxString &message, wxTextCtrl *field)
{
    // No start folder is given, so the chooser opens wherever the toolkit picks.
    wxFileDialog chooser(this, message, wxEmptyString, wxEmptyString, kAnyProgram, wxFD_OPEN);
    if (chooser.ShowModal() != wxID_OK)
        return;
    // The quotes are added only here; a command typed into the field is stored as typed, with or
    // without quotes.
    field->SetValue("\"" + chooser.GetPath() + "\"");
    LOG_print(LVL_GFL, "new save path: %s", (const char *)field->GetValue().utf8_str());
}

void kvConfigureExec::OnBrowseBrowser(wxCommandEvent &) { ChooseProgram("Choose a browser", browserText); }

void kvConfigureExec::OnBrowseReader(wxCommandEvent &) { ChooseProgram("Find PDF reader", readerText); }

void kvConfigureExec::OnOK(wxCommandEvent &)
{
    const wxString browser = browserText->GetValue();
    const wxString reader = readerText->GetValue();
    bool changed = false;
    // Compared as text, so a command that differs only in its quoting counts as a change.
    if (browser != config->browserCmd) {
        config->browserCmd = browser;
        LOG_print(LVL_GFL, "out: save %s", (const char *)config->browserCmd.utf8_str());
        changed = true;
    }
    if (reader != config->readerCmd) {
        config->readerCmd = reader;
        LOG_print(LVL_GFL, "out: temp %s", (const char *)config->readerCmd.utf8_str());
        changed = true;
    }
    // Set once, after both comparisons; this dialog never clears it.
    if (changed)
        config->saveOnExit = true;
    EndModal(wxID_OK);
}

void kvConfigureExec::OnCancel(wxCommandEvent &) { EndModal(wxID_CANCEL); }
