/*
 * A modal dialog that edits the sound archive path of the apConfig it is given. The constructor
 * fills a text field from config->soundFile, and the browse button replaces that text with a
 * chosen .res file. OK copies a changed value back and sets saveOnExit, while Cancel leaves the
 * config untouched. The config pointer must stay valid while the dialog is open.
 */
#include "app/configure_audio.h"

#include "app/app.h"
#include "app/config.h"
#include "app/dialog_layout.h"
#include "common/logger.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(kvConfigureAudio, wxDialog);

wxBEGIN_EVENT_TABLE(kvConfigureAudio, wxDialog)
    EVT_BUTTON(wxID_OK, kvConfigureAudio::OnOK)
    EVT_BUTTON(wxID_CANCEL, kvConfigureAudio::OnCancel)
    EVT_BUTTON(KV_ID_BROWSE_SOUND, kvConfigureAudio::OnBrowse)
wxEND_EVENT_TABLE()

kvConfigureAudio::kvConfigureAudio() = default;

kvConfigureAudio::kvConfigureAudio(wxWindow *parent, apConfig *config) : config(config)
{
    const wxSize size(330, 150);
    Create(parent, wxID_ANY, "Configure sound resource", wxDefaultPosition, size,
           wxCAPTION | wxSYSTEM_MENU);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(10, 5), wxSize(305, 75));
    new wxStaticBox(this, wxID_ANY, " Audio ", wxPoint(20, 20), wxSize(285, 50));
    // The field is editable, so OK may store a typed path as well as a chosen one.
    soundFileText = new wxTextCtrl(this, wxID_ANY, config->soundFile, wxPoint(70, 40), kvWidth(180));
    browseButton = new wxBitmapButton(this, KV_ID_BROWSE_SOUND, kvOpenFolderPicture(),
                                      wxPoint(260, 30), wxDefaultSize, wxBU_AUTODRAW);
    okButton = new wxButton(this, wxID_OK, "&OK", wxPoint(144, 85), kvWidth(80));
    cancelButton = new wxButton(this, wxID_CANCEL, "&Cancel", wxPoint(234, 85), kvWidth(80));
    kvFitDialog(this, size);
}

kvConfigureAudio::~kvConfigureAudio() = default;

void kvConfigureAudio::OnBrowse(wxCommandEvent &)
{
    // The start folder comes from the application object's settings, not through the config
    // pointer.
    wxFileDialog chooser(this, "Choose an audio resource file", wxGetApp().config.programDir,
                         wxEmptyString, "Audio Resource (*.res)|*.res", wxFD_OPEN);
    if (chooser.ShowModal() != wxID_OK)
        return;
    soundFileText->SetValue(chooser.GetPath());
    LOG_print(LVL_GFL, "new resource path: %s", (const char *)soundFileText->GetValue().utf8_str());
}

void kvConfigureAudio::OnOK(wxCommandEvent &)
{
    const wxString path = soundFileText->GetValue();
    // Only a changed path is stored and marks the settings for saving. Load later turns the sound
    // off when the path names no regular file.
    if (path != config->soundFile) {
        config->soundFile = path;
        LOG_print(LVL_GFL, "out path: %s", (const char *)config->soundFile.utf8_str());
        config->saveOnExit = true;
    }
    EndModal(wxID_OK);
}

void kvConfigureAudio::OnCancel(wxCommandEvent &) { EndModal(wxID_CANCEL); }
