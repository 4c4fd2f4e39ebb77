#include "app/info_box.h"

#include "app/sound.h"
#include "app/url_text.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include "resources/check.xpm"
#include "resources/dicy.xpm"
#include "resources/error.xpm"
#include "resources/info.xpm"
#include "resources/play.xpm"
#include "resources/quest.xpm"
#include "resources/warn.xpm"

wxIMPLEMENT_DYNAMIC_CLASS(coShowInfo, wxDialog);

wxBEGIN_EVENT_TABLE(coShowInfo, wxDialog)
    EVT_BUTTON(wxID_OK, coShowInfo::OnOK)
    EVT_BUTTON(wxID_CANCEL, coShowInfo::OnCancel)
    EVT_BUTTON(wxID_YES, coShowInfo::OnYes)
    EVT_BUTTON(wxID_NO, coShowInfo::OnNo)
    EVT_CLOSE(coShowInfo::OnClose)
wxEND_EVENT_TABLE()

namespace {

struct BoxType {
    const char *name;
    const char *const *picture;
};

const BoxType kTypes[] = {
    {"quest", quest_xpm}, {"info", info_xpm}, {"warn", warn_xpm},    {"check", check_xpm},
    {"dicy", dicy_xpm},   {"play", play_xpm}, {"error", error_xpm},
};
constexpr int kTypeCount = sizeof kTypes / sizeof kTypes[0];

struct ButtonSpec {
    wxWindowID id;
    const char *label;
};

struct ButtonSet {
    ButtonSpec first; // id wxID_NONE: no first button
    ButtonSpec second;
};

const ButtonSet kButtonSets[] = {
    {{wxID_YES, "&Yes"}, {wxID_NO, "&No"}},
    {{wxID_OK, "&OK"}, {wxID_CANCEL, "&Cancel"}},
    {{wxID_NONE, nullptr}, {wxID_OK, "&OK"}},
};
constexpr int kButtonSetCount = sizeof kButtonSets / sizeof kButtonSets[0];

// Layout in client pixels.
const wxSize kBoxSize(345, 180);
const wxSize kBoxClientSize(339, 151);
const wxPoint kFramePos(10, 5);
const wxSize kFrameSize(320, 97);
const wxPoint kPictureFramePos(18, 15);
const wxSize kPictureFrameSize(70, 75);
const wxPoint kPicturePos(28, 30);
const wxPoint kTextPos(93, 20);
const wxSize kTextSize(230, 72);
const wxPoint kFirstButtonPos(158, 113);
const wxPoint kSecondButtonPos(248, 113);
constexpr int kButtonWidth = 80;

} // namespace

const char *coInfoTypeName(int type)
{
    return (type >= 0 && type < kTypeCount) ? kTypes[type].name : nullptr;
}

coShowInfo::coShowInfo() = default;

coShowInfo::coShowInfo(wxWindow *parent, int type, int buttons, wxString title, wxString message,
                       wxString soundFile, wxString browserCmd, bool soundOn)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, kBoxSize, wxCAPTION | wxSYSTEM_MENU)
{
    // The layout counts from the client area; the title bar must not eat the button row.
    SetClientSize(kBoxClientSize);
    Centre(wxBOTH);

    new wxStaticBox(this, wxID_ANY, wxEmptyString, kFramePos, kFrameSize);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, kPictureFramePos, kPictureFrameSize);

    const char *name = coInfoTypeName(type);
    new wxStaticBitmap(this, wxID_ANY, name ? wxBitmap(kTypes[type].picture) : wxNullBitmap,
                       kPicturePos);

    text = new coUrlTextCtrl(browserCmd, this, wxID_ANY, wxEmptyString, kTextPos, kTextSize,
                             wxTE_AUTO_URL | wxTE_RICH | wxTE_MULTILINE | wxTE_READONLY);
    text->SetValue(message);
    text->SetInsertionPointEnd();

    const ButtonSet &set = kButtonSets[(buttons >= 0 && buttons < kButtonSetCount) ? buttons
                                                                                  : CO_BUTTONS_OK];
    if (set.first.id != wxID_NONE)
        firstButton = new wxButton(this, set.first.id, set.first.label, kFirstButtonPos,
                                   wxSize(kButtonWidth, -1));
    secondButton = new wxButton(this, set.second.id, set.second.label, kSecondButtonPos,
                                wxSize(kButtonWidth, -1));

    // Escape answers Cancel only where there is a Cancel button; the toolkit would
    // otherwise take OK for it in an OK-only box.
    SetEscapeId(set.second.id == wxID_CANCEL ? wxID_CANCEL : wxID_NONE);

    if (soundOn && name)
        PlaySoundEffect(soundFile, name);
}

coShowInfo::~coShowInfo() = default;

void coShowInfo::OnOK(wxCommandEvent &)
{
    EndModal(wxID_OK);
}

void coShowInfo::OnCancel(wxCommandEvent &)
{
    EndModal(wxID_CANCEL);
}

void coShowInfo::OnYes(wxCommandEvent &)
{
    EndModal(wxID_YES);
}

void coShowInfo::OnNo(wxCommandEvent &)
{
    EndModal(wxID_NO);
}

// The title bar's close button answers Cancel in every button set.
void coShowInfo::OnClose(wxCloseEvent &)
{
    if (!IsModal()) {
        Hide();
        return;
    }
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    cancel.SetEventObject(this);
    ProcessWindowEvent(cancel);
}
