/*
 * A modal dialog that changes the temporary folder of the given apConfig. The text field is
 * read-only, so its value changes only through the folder chooser in OnBrowse. OK stores the value
 * when it names an existing folder that differs from the stored one, trims trailing separators
 * first, and sets saveOnExit. Any other value is dropped without a message, and the dialog still
 * ends with OK.
 */
#include "app/configure_paths.h"

#include "app/config.h"
#include "app/dialog_layout.h"
#include "common/logger.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(kvConfigurePaths, wxDialog);

wxBEGIN_EVENT_TABLE(kvConfigurePaths, wxDialog)
    EVT_BUTTON(wxID_OK, kvConfigurePaths::OnOK)
    EVT_BUTTON(wxID_CANCEL, kvConfigurePaths::OnCancel)
    EVT_BUTTON(KV_ID_BROWSE_TEMP, kvConfigurePaths::OnBrowse)
wxEND_EVENT_TABLE()

kvConfigurePaths::kvConfigurePaths() = default;

kvConfigurePaths::kvConfigurePaths(wxWindow *parent, apConfig *config) : config(config)
{
    const wxSize size(330, 155);
    Create(parent, wxID_ANY, "Configure paths", wxDefaultPosition, size, wxCAPTION | wxSYSTEM_MENU);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 5), wxSize(305, 75));
    new wxStaticBox(this, wxID_ANY, " Temp ", wxPoint(20, 20), wxSize(285, 50));
    tempDirText = new wxTextCtrl(this, wxID_ANY, config->tempDir, wxPoint(70, 40), kvWidth(180),
                                 wxTE_READONLY);
    browseButton = new wxBitmapButton(this, KV_ID_BROWSE_TEMP, kvClosedFolderPicture(),
                                      wxPoint(260, 30), wxDefaultSize, wxBU_AUTODRAW);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(144, 90), kvWidth(80));
    cancelButton = new wxButton(this, wxID_CANCEL, "&Cancel", wxPoint(234, 90), kvWidth(80));
    kvFitDialog(this, size);
}

kvConfigurePaths::~kvConfigurePaths() = default;

void kvConfigurePaths::OnBrowse(wxCommandEvent &)
{
    wxDirDialog chooser(this, "Choose a temporary folder", config->tempDir, 0);
    if (chooser.ShowModal() != wxID_OK)
        return;
    tempDirText->SetValue(chooser.GetPath());
    LOG_print(LVL_GFL, "new temp path: %s", (const char *)tempDirText->GetValue().utf8_str());
}

void kvConfigurePaths::OnOK(wxCommandEvent &)
{
    wxString path = tempDirText->GetValue();
    // The comparison uses the untrimmed text, so "/tmp/" against a stored "/tmp" counts as a
    // change and stores "/tmp" again.
    if (wxDirExists(path) && path != config->tempDir) {
        const wxString chosen = path;
        apConfig::TrimSeparators(path);
        // For example, "/" trims to empty and becomes "/" again, while "C:\" trims to "C:", which
        // is not empty and stays as it is.
        if (path.empty())
            path = chosen.Left(1); // the root folder keeps its one separator
        config->tempDir = path;
        LOG_print(LVL_GFL, "out: temp %s", (const char *)config->tempDir.utf8_str());
        config->saveOnExit = true;
    }
    EndModal(wxID_OK);
}

void kvConfigurePaths::OnCancel(wxCommandEvent &) { EndModal(wxID_CANCEL); }
