// Arbitrary bytes as "klvre.cfg": the settings record loads them or applies the
// defaults, never crashes; a record it saved reads back as the same record.
#include "app/config.h"

#include <wx/filefn.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A plain array, so the exit handler that removes the folder never sees a destroyed string.
char gFolder[512];

void removeFolder()
{
    if (gFolder[0] == '\0')
        return;
    char command[600];
    std::snprintf(command, sizeof command, "rm -rf '%s'", gFolder);
    (void)!std::system(command);
}

bool same(const apConfig &a, const apConfig &b)
{
    return a.separator == b.separator && a.programDir == b.programDir && a.tempDir == b.tempDir &&
           a.outputDir == b.outputDir && a.soundFile == b.soundFile && a.browserCmd == b.browserCmd &&
           a.readerCmd == b.readerCmd && a.xCoord == b.xCoord && a.yCoord == b.yCoord &&
           a.showWelcome == b.showWelcome &&
           // The defaults switch sound on without a sound file; reading turns it off then.
           (wxFileExists(a.soundFile) ? a.soundOn == b.soundOn : !b.soundOn);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The record reads "klvre.cfg" from the working folder and may create "temp" and
    // "convert" there; the program lookup reads the desktop's folders under HOME.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/fuzz_config_XXXXXX";
    if (tmpl.size() >= sizeof gFolder || mkdtemp(&tmpl[0]) == nullptr || chdir(tmpl.c_str()) != 0)
        std::abort();
    std::snprintf(gFolder, sizeof gFolder, "%s", tmpl.c_str());
    std::atexit(removeFolder);
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
    setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", tmpl.c_str(), 1);
    setenv("XDG_DATA_DIRS", tmpl.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen("klvre.cfg", "wb");
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    apConfig loaded;
    if (loaded.separator != "/" || !loaded.saveOnExit)
        std::abort();
    loaded.Save();
    apConfig again;
    if (!same(loaded, again))
        std::abort();
    return 0;
}
