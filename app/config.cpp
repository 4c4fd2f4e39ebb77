/*
 * Keeps the program's settings in a ten-line text file in the working folder. The constructor
 * finds the path separator from that folder, then either Load reads the file through ConfigReader
 * or ApplyDefaults fills each field and creates the folders it names. Load accepts a file only
 * when its first number equals AP_VERSION and both stored folders exist. Save writes the items
 * back in the order Load reads them. The static helpers work on folder paths and take the
 * separator as a string.
 */
#include "app/config.h"

#include "app/program_lookup.h"
#include "common/file_names.h"
#include "common/logger.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

const char *const AP_PRODUCT_NAME = " Kelvore";
// Load compares this exactly with the float parsed from the file's first item, so any other number
// there makes the constructor fall back to the defaults.
const float AP_VERSION = 2.01f;

namespace {

// A relative name: Load opens it in the process's working folder, and Save writes it under
// programDir, which is that same folder as read at start.
const char *const kConfigName = "klvre.cfg";
// A settings file is ten short lines; a larger file is not one of ours.
const std::streamsize kMaxConfigBytes = 1 << 20;

const char *const kWelcomeOn = "showelcome";
const char *const kWelcomeOff = "nowelcome";
const char *const kSoundOn = "soundon";
const char *const kSoundOff = "soundoff";

// Reads the items of "klvre.cfg" by its rules: CR LF, LF and a lone CR end a line.
class ConfigReader {
public:
    explicit ConfigReader(std::string bytes) : text(std::move(bytes)) {}

    // Reads an optional sign, digits and an optional fraction after any blanks and line ends. It
    // returns 0 when no digit came, as for an empty text, and 0 never equals AP_VERSION. Example:
    // "2.010000\r\n" collects "2.010000", consumes the CR LF and parses as 2.01.
    float Version()
    {
        SkipSpaceAndLineEnds();
        std::string number;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            number += text[pos++];
        const size_t digitsStart = number.size();
        TakeDigits(number);
        if (pos < text.size() && text[pos] == '.') {
            number += text[pos++];
            TakeDigits(number);
        }
        // A sign alone or a bare point is no number: "+" leaves nothing after the sign, and "-."
        // leaves just the point.
        if (number.size() == digitsStart || number.substr(digitsStart) == ".")
            return 0.0f;
        ConsumeLineEnd();
        // Always the C notation, whatever locale the desktop has set.
        std::istringstream in(number);
        in.imbue(std::locale::classic());
        double value = 0.0;
        if (!(in >> value))
            return 0.0f;
        return static_cast<float>(value);
    }

    // Because blank lines are skipped first, an empty line before the word is passed over, unlike
    // in Line. When a blank ends the word, only that blank is consumed, so the rest of that line
    // goes to the next call.
    std::string Word()
    {
        SkipSpaceAndLineEnds();
        std::string word;
        while (pos < text.size() && !IsBlank(text[pos]) && !IsLineEnd(text[pos]))
            word += text[pos++];
        if (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        else
            ConsumeLineEnd();
        return word;
    }

    // Keeps blanks as part of the item. At the end of the text it returns an empty string, so a
    // short file leaves the later paths empty and the coordinates at 0.
    std::string Line()
    {
        std::string line;
        while (pos < text.size() && !IsLineEnd(text[pos]))
            line += text[pos++];
        ConsumeLineEnd();
        return line;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

    void SkipSpaceAndLineEnds()
    {
        while (pos < text.size() && (IsBlank(text[pos]) || IsLineEnd(text[pos])))
            ++pos;
    }

    void TakeDigits(std::string &into)
    {
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            into += text[pos++];
    }

    // A CR falls through to the check below so that a following LF joins it. An LF returns at
    // once, so LF LF counts as two lines.
    void ConsumeLineEnd()
    {
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        else if (pos < text.size() && text[pos] == '\n') {
            ++pos;
            return;
        } else {
            return;
        }
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }

    std::string text;
    // Index of the next unread byte. Every method stops at text.size(), so reading past the end
    // gives empty results rather than failing.
    size_t pos = 0;
};

// Leading blanks, an optional sign and digits; the rest is ignored; clamped to int.
int LineToInt(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    // Digits are summed in a wider type and capped at INT_MAX + 1. A negative number of any length
    // therefore ends at INT_MIN exactly, and a positive one at INT_MAX. For example, "-12abc"
    // gives -12.
    long long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // stays past the limit
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Fails when the file cannot be opened, when its size cannot be told, or when it is larger than
// kMaxConfigBytes.
bool ReadSmallFile(const char *path, std::string &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxConfigBytes)
        return false;
    in.seekg(0);
    bytes.assign(static_cast<size_t>(size), '\0');
    // The size test lets an empty file succeed whatever the stream reports for a read of zero
    // bytes.
    return static_cast<bool>(in.read(&bytes[0], size)) || size == 0;
}

// The process's working folder; empty when it cannot be read.
wxString WorkingFolder()
{
    // getcwd allocates a buffer of the needed size when given none, and unique_ptr passes it to
    // free. A failed call gives null and so an empty string.
    std::unique_ptr<char, void (*)(void *)> cwd(getcwd(nullptr, 0), std::free);
    return cwd ? PathText(cwd.get()) : wxString();
}

// Repeats write until every byte is out, since one call may write fewer. A zero or negative
// return, an interrupted call included, ends with false.
bool WriteAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Two decimals give "2.01" for titles and labels; Save asks for six.
wxString apVersionText(int decimals)
{
    // The C notation whatever the desktop's locale (the toolkit's own conversion is not).
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << static_cast<double>(AP_VERSION);
    return out.str();
}

// An unreadable working folder leaves programDir empty and the separator "unspec", so nothing is
// loaded or created and each field keeps its initializer. A Load that fails partway may already
// have filled some fields, and ApplyDefaults then overwrites each one of them.
apConfig::apConfig()
{
    programDir = WorkingFolder();
    saveOnExit = true;
    FindSeparator(programDir, separator);
    if (separator == "unspec") {
        LOG_print(LVL_ERR, "unspecified path separator..");
        return;
    }
    if (!Load())
        ApplyDefaults();
}

// Returns false when the file is missing, is not a regular file or carries another version. The
// caller then applies the defaults.
bool apConfig::Load()
{
    if (!IsRegularFile(kConfigName))
        return false;
    std::string bytes;
    if (!ReadSmallFile(kConfigName, bytes))
        bytes.clear(); // unreadable reads as version 0
    ConfigReader in(bytes);
    if (in.Version() != AP_VERSION)
        return false;
    // A word that matches neither of its pair, or is missing, leaves the flag at its prior value.
    const std::string welcome = in.Word();
    if (welcome == kWelcomeOn)
        showWelcome = true;
    else if (welcome == kWelcomeOff)
        showWelcome = false;
    const std::string sound = in.Word();
    if (sound == kSoundOn)
        soundOn = true;
    else if (sound == kSoundOff)
        soundOn = false;
    // UTF-8, as written; other bytes stay as they are, so the path still names its folder.
    tempDir = PathText(in.Line());
    outputDir = PathText(in.Line());
    soundFile = PathText(in.Line());
    browserCmd = PathText(in.Line());
    readerCmd = PathText(in.Line());
    xCoord = LineToInt(in.Line());
    yCoord = LineToInt(in.Line());
    // A sound file that is not a regular file turns the sound off even after "soundon", but it
    // does not make Load fail.
    if (!IsRegularFile(PathBytes(soundFile)))
        soundOn = false;
    // Only the two folders decide success. A missing one sends the constructor to ApplyDefaults,
    // which replaces every loaded item.
    return IsFolder(PathBytes(tempDir)) && IsFolder(PathBytes(outputDir));
}

// The folder checks and mkdir use relative names, so they act in the working folder, which is
// programDir. A failed mkdir is logged, but the paths are set anyway. Only outputDir ends in the
// separator: "/opt/k" gives "/opt/k/convert/" but "/opt/k/temp".
void apConfig::ApplyDefaults()
{
    showWelcome = true;
    soundOn = true;
    if (!IsFolder("temp") && mkdir("temp", 0777) != 0)
        LOG_print(LVL_GFL, "could not create temp directory");
    if (!IsFolder("convert") && mkdir("convert", 0777) != 0)
        LOG_print(LVL_GFL, "could not create save directory");
    tempDir = programDir + separator + "temp";
    outputDir = programDir + separator + "convert" + separator;
    soundFile = programDir + separator + "klvre.res";
    browserCmd = FindAssociatedProgram(".html");
    readerCmd = FindAssociatedProgram(".pdf");
    xCoord = 300;
    yCoord = 300;
}

void apConfig::Save()
{
    if (!saveOnExit)
        return;
    // Without a separator there is no program folder to put the file in.
    if (separator == "unspec")
        return;
    std::string bytes;
    // Each item goes through PathBytes, the counterpart of the PathText calls in Load, and ends in
    // CR LF, which ConfigReader takes as one line end.
    auto line = [&bytes](const wxString &item) {
        bytes += PathBytes(item);
        bytes += "\r\n";
    };
    line(apVersionText(6)); // "%f": 2.010000
    line(showWelcome ? kWelcomeOn : kWelcomeOff);
    line(soundOn ? kSoundOn : kSoundOff);
    line(tempDir);
    line(outputDir);
    line(soundFile);
    line(browserCmd);
    line(readerCmd);
    // Plain integers that LineToInt reads back; for example, "-20" round-trips.
    line(wxString::Format("%d", xCoord));
    line(wxString::Format("%d", yCoord));

    // A complete new file replaces the old one, so a failed write loses nothing.
    const std::string path = PathBytes(programDir + separator + kConfigName);
    // The temporary sits beside the target, so rename can replace the file in one step. O_TRUNC
    // clears a leftover from an earlier failed save.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        LOG_print(LVL_ERR, "**could not write settings");
        return;
    }
    // fsync runs before close, so the bytes are on disk before the rename makes them the settings
    // file.
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    // close is evaluated first, so the descriptor is closed on every path. The rename runs only
    // after a good close and write, and any failure removes the temporary and leaves the old file
    // in place.
    if (close(fd) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        LOG_print(LVL_ERR, "**could not write settings");
    }
}

// The forward slash wins when both kinds appear: "C:/work\sub" gives "/".
void apConfig::FindSeparator(wxString path, wxString &separator)
{
    if (path.Find('/') != wxNOT_FOUND)
        separator = "/";
    else if (path.Find('\\') != wxNOT_FOUND)
        separator = "\\";
    else
        separator = "unspec";
}

// Backslashes are trimmed only from a path with no forward slash, and forward slashes always.
// "C:\work\\" becomes "C:\work", "/tmp//" becomes "/tmp", and "/" becomes empty.
void apConfig::TrimSeparators(wxString &path)
{
    while (!path.empty() && path.Last() == '\\' && path.Find('/') == wxNOT_FOUND)
        path.RemoveLast();
    while (!path.empty() && path.Last() == '/')
        path.RemoveLast();
}

namespace {

wxString FilePattern(const wxString &directory, const wxString &separator)
{
    return directory + separator + "*";
}

} // namespace

// Only the first match is asked for, so one lookup decides.
bool apConfig::IsDirEmpty(wxString directory, wxString separator)
{
    return wxFindFirstFile(FilePattern(directory, separator), wxFILE).empty();
}

// The pair wxFindFirstFile and wxFindNextFile carries one search on between calls. A file that
// cannot be removed is logged, and the walk goes on.
void apConfig::ClearDir(wxString directory, wxString separator)
{
    for (wxString name = wxFindFirstFile(FilePattern(directory, separator), wxFILE); !name.empty();
         name = wxFindNextFile()) {
        if (!wxRemoveFile(name))
            LOG_print(LVL_GFL, "could not remove file: %s", PathBytes(name).c_str());
    }
}
