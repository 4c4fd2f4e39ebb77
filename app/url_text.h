// Read-only rich text field that marks web addresses and opens a clicked one in the browser.
#pragma once

#include <wx/string.h>
#include <wx/wx.h>

#include <vector>

class coUrlTextCtrl : public wxTextCtrl {
public:
    coUrlTextCtrl(wxString browserCmd, wxWindow *parent, wxWindowID id, const wxString &value,
                  const wxPoint &pos, const wxSize &size, long style);
    ~coUrlTextCtrl() override;

    void OnTextUrl(wxTextUrlEvent &event);

    wxString browserCmd; // may be "NotFound": then a click opens nothing

private:
    wxDECLARE_EVENT_TABLE();
};

// The address handed to the browser: the link as it stands when it names a scheme
// ("https://...", "mailto:..."), otherwise "http://" and the link.
wxString coLinkAddress(const wxString &link);

// The browser's argument vector for a link: the command as one program path, then the
// address. Empty when there is no browser ("NotFound" or an empty command).
std::vector<wxString> coBrowserArgs(const wxString &browserCmd, const wxString &link);
