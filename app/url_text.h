// Read-only rich text field that marks web addresses and opens a clicked one in the browser.
#pragma once

#include <wx/string.h>
#include <wx/wx.h>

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
