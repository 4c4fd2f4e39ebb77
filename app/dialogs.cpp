// The main window's handlers that run the configuration dialogs and the About and
// Welcome boxes: each dialog lives on the stack for one modal run.
#include "app/about_box.h"
#include "app/app.h"
#include "app/configure_audio.h"
#include "app/configure_exec.h"
#include "app/configure_paths.h"
#include "app/main_frame.h"
#include "app/settings_dialog.h"
#include "app/welcome_box.h"
#include "common/logger.h"

namespace {

void runLoggingCancel(wxDialog &dialog, const char *cancelled)
{
    if (dialog.ShowModal() == wxID_CANCEL)
        LOG_print(LVL_GFL, "%s", cancelled);
}

} // namespace

void apProgramFrame::OnPaths(wxCommandEvent &)
{
    kvConfigurePaths dialog(this, &wxGetApp().config);
    runLoggingCancel(dialog, "configure paths cancelled");
}

void apProgramFrame::OnAudioResource(wxCommandEvent &)
{
    kvConfigureAudio dialog(this, &wxGetApp().config);
    runLoggingCancel(dialog, "configure audio cancelled");
}

void apProgramFrame::OnSettings(wxCommandEvent &)
{
    kvSettings dialog(this);
    runLoggingCancel(dialog, "configure settings cancelled");
}

void apProgramFrame::OnExec(wxCommandEvent &)
{
    kvConfigureExec dialog(this, &wxGetApp().config);
    runLoggingCancel(dialog, "configure exec cancelled");
}

void apProgramFrame::OnAbout(wxCommandEvent &)
{
    kvShowAbout box(this);
    box.ShowModal();
}

void apProgramFrame::ShowWelcome()
{
    kvShowWelcome box(this);
    box.ShowModal();
}
