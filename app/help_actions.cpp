// Help menu actions of the main window: guide, web page, restore defaults.
#include "app/help_actions.h"

#include "app/app.h"
#include "app/config.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/program_command.h"
#include "common/file_names.h"
#include "common/logger.h"

#include <wx/filefn.h>
#include <wx/utils.h>

#include <cstdio>

// The full address handed to the browser; apWebHost cuts its scheme off by a fixed length, so the
// two must agree.
const char *const AP_WEB_ADDRESS = "http://www.kelvore.example";

namespace {

// A browserCmd or readerCmd equal to this means no program was found, and both actions test for it
// before starting anything.
const char kNoProgram[] = "NotFound";
constexpr size_t kSchemeLength = 7; // "http://"
const char kGuideName[] = "klvre.pdf";
const char kConfigName[] = "klvre.cfg";

// Each failure here gets the same one-button error box, passed the configuration's sound file,
// browser command and sound switch.
void showError(wxWindow *parent, const apConfig &config, const char *title, const char *message)
{
    coShowInfo box(parent, CO_INFO_ERROR, CO_BUTTONS_OK, title, message, config.soundFile,
                   config.browserCmd, config.soundOn);
    box.ShowModal();
}

} // namespace

wxString apWebHost() { return wxString(AP_WEB_ADDRESS).Mid(kSchemeLength); }

void apGoToWeb(wxWindow *parent, const apConfig &config)
{
    // Without a browser nothing is started and only the error box appears.
    if (config.browserCmd == kNoProgram) {
        showError(parent, config, "Go to web", "\n  Could not find web browser.");
        return;
    }
    LOG_print(LVL_GFL, "html: %s", (const char *)config.browserCmd.utf8_str());
    apStartProgram(config.browserCmd, AP_WEB_ADDRESS);
}

void apProgramFrame::OnGuide(wxCommandEvent &)
{
    const apConfig &cfg = wxGetApp().config;
    // The guide opens only if a reader was found and the guide file is a regular file in
    // programDir; either failure falls through to the one error box below.
    if (cfg.readerCmd != kNoProgram) {
        LOG_print(LVL_GFL, "pdf: %s", (const char *)cfg.readerCmd.utf8_str());
        const wxString guide = wxString::Format("%s%s%s", cfg.programDir, cfg.separator, kGuideName);
        LOG_print(LVL_GFL, "guide: %s", (const char *)guide.utf8_str());
        if (IsRegularFile(PathBytes(guide))) {
            // Built only for the log; apStartProgram gets the reader command and the unquoted
            // guide path as separate arguments.
            const wxString shown = cfg.readerCmd + " \"" + guide + "\"";
            LOG_print(LVL_GFL, "toGuide: %s", (const char *)shown.utf8_str());
            apStartProgram(cfg.readerCmd, guide);
            return;
        }
    }
    showError(this, cfg, "View Guide", "\n  Could not find PDF viewer or file.");
}

void apProgramFrame::OnWeb(wxCommandEvent &) { apGoToWeb(this, wxGetApp().config); }

void apProgramFrame::OnRestore(wxCommandEvent &)
{
    apConfig &cfg = wxGetApp().config;
    {
        coShowInfo ask(this, CO_INFO_QUEST, CO_BUTTONS_YES_NO, "Restore default settings",
                       wxString("\n  This option restores all program ") +
                           "\n  default settings. Would you like" + "\n  continue?",
                       cfg.soundFile, cfg.browserCmd, cfg.soundOn);
        // Anything but Yes, closing the box included, leaves the settings file untouched.
        if (ask.ShowModal() != wxID_YES)
            return;
    }
    const wxString path = cfg.programDir + cfg.separator + kConfigName;
    const std::string file = PathBytes(path);
    // With no settings file there is nothing to restore, and the action ends without a message.
    if (!IsRegularFile(file))
        return;
    // A failed removal is only logged, and saveOnExit is left as it was.
    if (std::remove(file.c_str()) != 0) {
        LOG_print(LVL_GFL, "could not remove file: %s", (const char *)path.utf8_str());
        return;
    }
    {
        coShowInfo done(this, CO_INFO_INFO, CO_BUTTONS_OK, "Settings restored",
                        wxString("\n  All settings have been reset. Default") +
                            "\n  parameters will be available the next" +
                            "\n  time you start the program.",
                        cfg.soundFile, cfg.browserCmd, cfg.soundOn);
        done.ShowModal();
    }
    // Cleared only after a successful removal, in keeping with the promise that defaults come at
    // the next start.
    cfg.saveOnExit = false;
}
