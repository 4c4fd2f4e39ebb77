// Help menu actions: starting the guide's reader and the web browser, restoring defaults.
#pragma once

#include <wx/string.h>

#include <vector>

class apConfig;
class wxWindow;

// The product's web page and the host name the About and Welcome boxes show.
extern const char *const AP_WEB_ADDRESS; // "http://www.kelvore.example"
wxString apWebHost();                    // the address without "http://"

// Splits a stored command into words at blanks; a stretch in double quotes belongs to one
// word and loses its quotes. No other character is special.
std::vector<wxString> apSplitCommand(const wxString &command);

// Starts command (split as above) with extra as one further argument, without waiting.
// Returns false when the command holds no program word or the start failed.
bool apStartProgram(const wxString &command, const wxString &extra);

// The web action of the Help menu and the About box: starts the browser on the web page,
// or shows the "Go to web" box with parent when there is no browser.
void apGoToWeb(wxWindow *parent, const apConfig &config);
