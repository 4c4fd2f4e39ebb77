// The program the desktop associates with a file extension, as a command text.
#pragma once

#include <wx/string.h>

// The marker for a missing program; stored in the settings and compared exactly.
extern const char *const AP_NOT_FOUND;

// The executable that opens files of extension (".html", ".pdf") in double quotes,
// for example "\"/usr/bin/firefox\"", or "NotFound".
wxString FindAssociatedProgram(wxString extension);
