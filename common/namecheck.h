// Name check and time-string formatting on the toolkit's string class.
#pragma once

#include <wx/string.h>

// True when name holds only letters, digits and underscores; otherwise false
// with message explaining the first offending character.
bool ValidateName(wxString name, wxString &message);

// Seconds as "mmm:ss:hh" (minutes padded to three digits below 100).
wxString FormatTimeString(double seconds);
