// Sound effects: short WAV members of the sound resource archive, played in the background.
#pragma once

#include <wx/string.h>

// Starts playing the member soundName of the ZIP archive soundFile and returns at once.
// A missing archive, member or device leaves the program silent; nothing is shown.
void PlaySoundEffect(wxString soundFile, wxString soundName);
