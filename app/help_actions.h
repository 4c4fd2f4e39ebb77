// Help menu actions: starting the guide's reader and the web browser, restoring defaults.
#pragma once

#include "app/program_command.h"

#include <wx/string.h>

class apConfig;
class wxWindow;

// The product's web page and the host name the About and Welcome boxes show.
extern const char *const AP_WEB_ADDRESS; // "http://www.kelvore.example"
wxString apWebHost();                    // the address without "http://"

// The web action of the Help menu and the About box: starts the browser on the web page,
// or shows the "Go to web" box with parent when there is no browser.
void apGoToWeb(wxWindow *parent, const apConfig &config);
