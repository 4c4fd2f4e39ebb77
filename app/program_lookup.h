// The program the desktop associates with a file extension, as a command text.
#pragma once

#include <wx/string.h>

// The marker for a missing program; stored in the settings and compared exactly.
extern const char *const AP_NOT_FOUND;

// The command that opens files of extension (".html", ".pdf"): the executable in double
// quotes, for example "\"/usr/bin/firefox\"", followed by the arguments that name the
// application where a runner such as "flatpak run" starts it; or "NotFound".
wxString FindAssociatedProgram(wxString extension);
