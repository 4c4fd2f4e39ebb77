// Configuration dialogs and the About and Welcome boxes of the main window.
// Placeholders: the dialogs themselves come with their own change.
#include "app/main_frame.h"

void apProgramFrame::OnPaths(wxCommandEvent &) {}
void apProgramFrame::OnAudioResource(wxCommandEvent &) {}
void apProgramFrame::OnSettings(wxCommandEvent &) {}
void apProgramFrame::OnExec(wxCommandEvent &) {}
void apProgramFrame::OnAbout(wxCommandEvent &) {}
void apProgramFrame::ShowWelcome() {}
