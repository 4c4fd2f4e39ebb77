// Help menu actions of the main window: guide, web page, restore defaults.
// Placeholders: the actions come with their own change.
#include "app/main_frame.h"

void apProgramFrame::OnRestore(wxCommandEvent &) {}
void apProgramFrame::OnGuide(wxCommandEvent &) {}
void apProgramFrame::OnWeb(wxCommandEvent &) {}
