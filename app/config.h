// The settings record and its file "klvre.cfg" in the program folder. The file is
// UTF-8 and its paths are file names as UTF-8, whatever the process locale.
#pragma once

#include <wx/string.h>

class apConfig {
public:
    // Loads "klvre.cfg" from the working folder, or applies the defaults (creating the
    // folders "temp" and "convert"). Never fails; problems are logged.
    apConfig();

    // Writes the ten lines of "klvre.cfg" when saveOnExit is set. The new file replaces
    // the old one only once it is complete, so a failed write keeps the old settings.
    void Save();

    // "/" when path holds one, else the backslash when it holds one, else "unspec".
    static void FindSeparator(wxString path, wxString &separator);
    // Removes trailing separators in place ("C:/work\" keeps its backslash).
    static void TrimSeparators(wxString &path);
    // True when no file (folders do not count) lies in directory.
    static bool IsDirEmpty(wxString directory, wxString separator);
    // Removes every file (not the folders) in directory.
    static void ClearDir(wxString directory, wxString separator);

    wxString separator;  // "/", the backslash, or "unspec"
    wxString programDir; // working folder at start
    wxString tempDir;
    wxString outputDir;  // ends in the separator
    wxString soundFile;  // ZIP archive of the sound effects
    wxString browserCmd; // quoted executable path, or "NotFound"
    wxString readerCmd;  // quoted executable path, or "NotFound"
    int xCoord = 300;
    int yCoord = 300;
    bool soundOn = true;
    bool showWelcome = true;
    bool saveOnExit = true;

private:
    bool Load();
    void ApplyDefaults();
};

// The product name as stored (one leading blank) and the version.
extern const char *const AP_PRODUCT_NAME;
extern const float AP_VERSION;

// The version with decimals digits after the point, always in the C notation.
wxString apVersionText(int decimals);
