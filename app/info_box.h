// The application's message box: picture by type, message with links, one or two buttons.
#pragma once

#include <wx/wx.h>
#include <wx/string.h>

class wxButton;
class coUrlTextCtrl;

// Box types; each type's name is also the name of its sound effect.
enum {
    CO_INFO_QUEST = 0,
    CO_INFO_INFO = 1,
    CO_INFO_WARN = 2,
    CO_INFO_CHECK = 3,
    CO_INFO_DICY = 4,
    CO_INFO_PLAY = 5,
    CO_INFO_ERROR = 6
};

// Button sets.
enum {
    CO_BUTTONS_YES_NO = 0,    // "&Yes" 5103, "&No" 5104
    CO_BUTTONS_OK_CANCEL = 1, // "&OK" 5100, "&Cancel" 5101
    CO_BUTTONS_OK = 2         // "&OK" 5100
};

// "quest", "info", ... for a type from 0 to 6; null for any other.
const char *coInfoTypeName(int type);

// Built on the stack, run with ShowModal, which returns 5103 (Yes), 5104 (No), 5100 (OK)
// or 5101 (Cancel, or closed from the title bar).
class coShowInfo : public wxDialog {
public:
    coShowInfo();
    coShowInfo(wxWindow *parent, int type, int buttons, wxString title, wxString message,
               wxString soundFile, wxString browserCmd, bool soundOn);
    ~coShowInfo() override;

    void OnOK(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnYes(wxCommandEvent &event);
    void OnNo(wxCommandEvent &event);

    wxButton *firstButton = nullptr; // none in the OK-only set
    wxButton *secondButton = nullptr;
    coUrlTextCtrl *text = nullptr;

private:
    void OnClose(wxCloseEvent &event);

    wxDECLARE_DYNAMIC_CLASS(coShowInfo);
    wxDECLARE_EVENT_TABLE();
};
