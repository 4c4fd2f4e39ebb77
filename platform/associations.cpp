/*
 * Finds the command that opens a file of a given extension on a freedesktop-style desktop. The
 * extension becomes a MIME type through the shared MIME glob files, the type becomes a desktop
 * entry's Exec line through the mimeapps.list files and mimeinfo.cache, and the Exec line becomes
 * an argument vector whose program is resolved on PATH. Directory lists come from the XDG
 * environment variables with their usual defaults and are read afresh on every call, so nothing is
 * kept between calls. Every file goes through readSmallFile, and key files are walked by
 * readKeyFile with a callback per entry. An empty string or vector at any step means no result and
 * flows through PLT_findDefaultCommand to an empty command.
 */
#include "platform/associations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Association files are small; anything larger is not one and is skipped.
const std::streamsize kMaxFileBytes = 1 << 20;

// An unset variable and one set to the empty string both give an empty result, so callers cannot
// tell them apart.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Empty fields are dropped, so split("a::b", ':') gives {"a", "b"}, and an empty or separator-only
// text gives an empty vector.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Each byte is passed to tolower as unsigned char, which keeps bytes above 127 from becoming
// negative arguments.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string home() { return env("HOME"); }

std::string dirOrDefault(const char *name, const std::string &fallback)
{
    const std::string v = env(name);
    return v.empty() ? fallback : v;
}

// If the variable yields no entries (unset, empty or only colons), the fallback list is split
// instead.
std::vector<std::string> dirListOrDefault(const char *name, const std::string &fallback)
{
    std::vector<std::string> dirs = split(env(name), ':');
    return dirs.empty() ? split(fallback, ':') : dirs;
}

// $XDG_DATA_HOME first, then $XDG_DATA_DIRS in order.
std::vector<std::string> dataDirs()
{
    // With HOME unset the default data home becomes "/.local/share".
    std::vector<std::string> dirs{dirOrDefault("XDG_DATA_HOME", home() + "/.local/share")};
    for (const std::string &d : dirListOrDefault("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        dirs.push_back(d);
    return dirs;
}

bool readSmallFile(const std::string &path, std::vector<std::string> &lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The size is checked before any line is read; a failed tellg gives -1 and is rejected like an
    // oversized file.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes)
        return false;
    in.seekg(0);
    lines.clear();
    std::string line;
    // getline removes the '\n', and a trailing '\r' is dropped so CRLF files parse the same; a
    // last line without a newline is still kept.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// One "key=value" file with [groups]: calls visit(group, key, value) for each entry.
template <typename Visit>
bool readKeyFile(const std::string &path, Visit visit)
{
    std::vector<std::string> lines;
    if (!readSmallFile(path, lines))
        return false;
    std::string group;
    for (const std::string &line : lines) {
        if (line.empty() || line[0] == '#')
            continue;
        // A header without ']' sets the group to empty, so its entries match no group that the
        // callers look for.
        if (line[0] == '[') {
            const size_t end = line.find(']');
            group = end == std::string::npos ? std::string() : line.substr(1, end - 1);
            continue;
        }
        // Only the first '=' splits, so values may contain '='; only spaces, not tabs, are trimmed
        // around it.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        visit(group, key, line.substr(start));
    }
    return true;
}

// The Exec line of an installed, visible desktop entry; empty otherwise.
std::string desktopEntryExec(const std::string &desktopId)
{
    // An id with a '/' is refused, so each lookup is a single file name inside an applications
    // directory.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos)
        return std::string();
    for (const std::string &dir : dataDirs()) {
        std::string exec;
        bool hidden = false;
        const bool found = readKeyFile(dir + "/applications/" + desktopId,
            [&](const std::string &group, const std::string &key, const std::string &value) {
                if (group != "Desktop Entry")
                    return;
                if (key == "Exec")
                    exec = value;
                else if (key == "Hidden" && value == "true")
                    hidden = true;
            });
        // A readable file ends the search even when it has no Exec key, giving an empty result.
        if (found)
            return hidden ? std::string() : exec; // the first entry of an id hides later ones
    }
    return std::string();
}

// mimeapps.list files in the order of precedence.
std::vector<std::string> mimeappsFiles()
{
    // Names are lowercased, so XDG_CURRENT_DESKTOP="GNOME:Unity" tries gnome-mimeapps.list, then
    // unity-mimeapps.list, then mimeapps.list in each directory.
    std::vector<std::string> desktops;
    for (const std::string &d : split(env("XDG_CURRENT_DESKTOP"), ':'))
        desktops.push_back(lower(d));
    std::vector<std::string> dirs{dirOrDefault("XDG_CONFIG_HOME", home() + "/.config")};
    for (const std::string &d : dirListOrDefault("XDG_CONFIG_DIRS", "/etc/xdg"))
        dirs.push_back(d);
    for (const std::string &d : dataDirs())
        dirs.push_back(d + "/applications");
    std::vector<std::string> files;
    // Directory order is the config home, then the config dirs, then each data dir's applications
    // folder.
    for (const std::string &dir : dirs) {
        for (const std::string &desktop : desktops)
            files.push_back(dir + "/" + desktop + "-mimeapps.list");
        files.push_back(dir + "/mimeapps.list");
    }
    return files;
}

// Undoes the escapes of a string value in a desktop entry ("\s", "\n", "\t", "\r", "\\"),
// which come before the quoting rules of an Exec value.
std::string unescapeValue(const std::string &value)
{
    // For example "a\sb" becomes "a b"; a backslash at the very end has no following character and
    // is copied as it is.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            switch (value[i + 1]) {
            case 's': c = ' '; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            case '\\': c = '\\'; break;
            default: out += c; continue; // not an escape: the backslash stays
            }
            ++i;
        }
        out += c;
    }
    return out;
}

bool isFileFieldCode(char c) { return c == 'f' || c == 'F' || c == 'u' || c == 'U'; }

// The words of an Exec value before its file field code (%f, %F, %u or %U), by the
// desktop entry quoting rules; other field codes are dropped. False for an unclosed quote.
bool execWords(const std::string &exec, std::vector<std::string> &words)
{
    // Unescaping runs first, so a value written as "\\\\" reaches the quoting rules below as two
    // backslashes, which inside quotes give one.
    const std::string line = unescapeValue(exec);
    words.clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash escapes only '"', '`', '$' and another backslash; any other
        // backslash is copied as it is.
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size() && line[i + 1] &&
                       std::strchr("\"`$\\", line[i + 1]) != nullptr) {
                word += line[++i];
            } else {
                word += c; // a field code has no meaning inside quotes
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == '%' && i + 1 < line.size()) {
            const char code = line[++i];
            if (code == '%') {
                word += '%';
                inWord = true;
            } else if (isFileFieldCode(code)) {
                return true; // the page or file goes here; what follows is not needed
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote makes the whole line unusable, and PLT_execCommand then returns an empty
    // command.
    if (quoted)
        return false;
    if (inWord)
        words.push_back(word);
    return true;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops a leading "env" with its options and NAME=VALUE assignments, as often as it
// stands; false for an option whose effect cannot be kept that simply (-S and others).
bool skipEnv(std::vector<std::string> &words)
{
    // The outer loop repeats, so "env A=1 env B=2 prog" is stripped down to {"prog"}.
    while (!words.empty() && baseName(words[0]) == "env") {
        size_t i = 1;
        for (; i < words.size(); ++i) {
            const std::string &w = words[i];
            if (w == "--") {
                ++i;
                break;
            }
            // Flags that take no value and options with the value attached, such as "-uNAME" or
            // "-C/dir", are skipped as single words.
            if (w == "-i" || w == "-" || w == "--ignore-environment" || w == "-0" || w == "--null" ||
                w == "-v" || w == "--debug" || w.compare(0, 8, "--unset=") == 0 ||
                w.compare(0, 8, "--chdir=") == 0 || (w.size() > 2 && (w.compare(0, 2, "-u") == 0 ||
                                                                      w.compare(0, 2, "-C") == 0)))
                continue;
            // The separate-value forms also skip the next word; when such an option is last, i
            // passes the end by one, which the min() below absorbs.
            if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") {
                ++i; // the option's value
                continue;
            }
            // Any other option starting with '-', such as -S, cannot be dropped without changing
            // what runs, so the caller falls back to the opener.
            if (!w.empty() && w[0] == '-')
                return false;
            break;
        }
        // Assignments are skipped after the options; for example {"/usr/bin/env", "-i", "LANG=C",
        // "gedit"} stops at "LANG=C", skips it, and leaves {"gedit"}.
        while (i < words.size() && words[i].find('=') != std::string::npos)
            ++i;
        words.erase(words.begin(), words.begin() + (long)std::min(i, words.size()));
    }
    return true;
}

// Only the base name is compared, so "/bin/sh" and "sh" both count as a shell.
bool isShell(const std::string &program)
{
    static const char *const kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh"};
    const std::string name = baseName(program);
    for (const char *shell : kShells)
        if (name == shell)
            return true;
    return false;
}

// Programs that start another one named by their arguments: those are kept.
bool isAppRunner(const std::vector<std::string> &words)
{
    // At least one word after "run" is required, as in "flatpak run org.example.App".
    return words.size() > 2 && baseName(words[0]) == "flatpak" && words[1] == "run";
}

// flatpak's markers around forwarded files; the file is appended after them instead.
bool isForwardingMarker(const std::string &word) { return word == "@@" || word == "@@u"; }

bool isExecutableFile(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to an executable regular file is accepted; access
    // checks with the process's real user and group ids.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

// The highest weight over all data dirs wins, and an equal weight keeps the first match, so
// earlier dirs win ties. Only a glob that is exactly "*" plus the extension matches. For ".HTML"
// the line "50:text/html:*.html" matches without a "cs" flag because both sides are lowercased,
// and 50 beats the starting -1.
std::string PLT_mimeTypeOfExtension(const std::string &extension)
{
    if (extension.size() < 2 || extension[0] != '.')
        return std::string();
    const std::string wanted = "*" + extension;
    std::string best;
    int bestWeight = -1;
    for (const std::string &dir : dataDirs()) {
        std::vector<std::string> lines;
        int defaultWeight = 0;
        // Within one data dir globs2 is used, and globs is read only when globs2 cannot be read.
        if (readSmallFile(dir + "/mime/globs2", lines))
            defaultWeight = -1; // "weight:type:glob[:flags]"
        else if (readSmallFile(dir + "/mime/globs", lines))
            defaultWeight = 50; // "type:glob"
        else
            continue;
        for (const std::string &line : lines) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> f;
            std::string field;
            std::istringstream in(line);
            while (std::getline(in, field, ':'))
                f.push_back(field);
            int weight = defaultWeight;
            size_t at = 0;
            if (defaultWeight < 0) {
                if (f.size() < 3)
                    continue;
                // A weight that is not a number reads as 0.
                weight = std::atoi(f[0].c_str());
                at = 1;
            } else if (f.size() < 2) {
                continue;
            }
            const std::string &type = f[at];
            const std::string &glob = f[at + 1];
            const bool caseSensitive = f.size() > at + 2 && f[at + 2].find("cs") != std::string::npos;
            const bool match = caseSensitive ? glob == wanted : lower(glob) == lower(wanted);
            if (match && weight > bestWeight) {
                best = type;
                bestWeight = weight;
            }
        }
    }
    if (!best.empty())
        return best;
    // Without a shared MIME database the two types the program asks for are still known.
    const std::string ext = lower(extension);
    if (ext == ".html" || ext == ".htm")
        return "text/html";
    if (ext == ".pdf")
        return "application/pdf";
    return std::string();
}

// Files are scanned from highest precedence down. A usable Default Applications entry in a file
// wins at once; Added Associations from all files are tried only afterwards, skipping ids removed
// by a higher-precedence file. A file's removals take effect only for the files after it and for
// the caches, not for defaults.
std::string PLT_defaultAppExec(const std::string &mimeType)
{
    if (mimeType.empty())
        return std::string();
    std::set<std::string> removed;
    std::vector<std::string> added;
    for (const std::string &file : mimeappsFiles()) {
        std::vector<std::string> defaults;
        std::vector<std::string> removedHere;
        readKeyFile(file, [&](const std::string &group, const std::string &key,
                              const std::string &value) {
            if (key != mimeType)
                return;
            if (group == "Default Applications") {
                // When a key repeats in one file, the last Default or Removed line replaces the
                // earlier ones, while Added lines accumulate.
                defaults = split(value, ';');
            } else if (group == "Added Associations") {
                for (const std::string &id : split(value, ';'))
                    if (!removed.count(id))
                        added.push_back(id);
            } else if (group == "Removed Associations") {
                removedHere = split(value, ';');
            }
        });
        // A default whose entry is missing, hidden or has no Exec line falls through to the next
        // default and then to the next file.
        for (const std::string &id : defaults) {
            const std::string exec = desktopEntryExec(id);
            if (!exec.empty())
                return exec;
        }
        removed.insert(removedHere.begin(), removedHere.end());
    }
    for (const std::string &id : added) {
        const std::string exec = desktopEntryExec(id);
        if (!exec.empty())
            return exec;
    }
    // Last, the caches of the applications that declare they can open the type.
    for (const std::string &dir : dataDirs()) {
        std::vector<std::string> ids;
        readKeyFile(dir + "/applications/mimeinfo.cache",
            [&](const std::string &group, const std::string &key, const std::string &value) {
                if (group == "MIME Cache" && key == mimeType)
                    ids = split(value, ';');
            });
        for (const std::string &id : ids) {
            if (removed.count(id))
                continue;
            const std::string exec = desktopEntryExec(id);
            if (!exec.empty())
                return exec;
        }
    }
    return std::string();
}

// A name with a slash must be absolute, so "./tool" is refused; otherwise the absolute PATH
// entries are searched in order and the first executable wins.
std::string PLT_findProgram(const std::string &program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return program[0] == '/' && isExecutableFile(program) ? program : std::string();
    for (const std::string &dir : split(env("PATH"), ':')) {
        if (dir[0] != '/')
            continue; // a relative PATH entry would depend on the working folder
        const std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

// The result is empty, the opener command, {program} alone, or for "flatpak run" the program with
// its arguments; in every case the caller appends the file.
std::vector<std::string> PLT_execCommand(const std::string &exec)
{
    std::vector<std::string> words;
    if (!execWords(exec, words))
        return {};
    // A shell line, or env told to do more than set variables: only the desktop's opener
    // knows what the entry does.
    if (!skipEnv(words) || (!words.empty() && isShell(words[0])))
        return PLT_openerCommand();
    if (words.empty())
        return {};
    const std::string program = PLT_findProgram(words[0]);
    if (program.empty())
        return {};
    // Other programs lose their arguments, so "gedit --new-window %U" yields just the resolved
    // gedit path.
    if (!isAppRunner(words))
        return {program};
    // For "flatpak run --branch=stable org.x.App @@u %U @@" the words stop at %U, "@@u" is
    // dropped, and the command is {flatpak path, "run", "--branch=stable", "org.x.App"}.
    std::vector<std::string> command{program};
    for (size_t i = 1; i < words.size(); ++i)
        if (!isForwardingMarker(words[i]))
            command.push_back(words[i]);
    return command;
}

std::vector<std::string> PLT_openerCommand()
{
    // Empty when xdg-open is not found on an absolute PATH entry.
    const std::string opener = PLT_findProgram("xdg-open");
    return opener.empty() ? std::vector<std::string>() : std::vector<std::string>{opener};
}

std::string PLT_execProgram(const std::string &exec)
{
    const std::vector<std::string> command = PLT_execCommand(exec);
    // Only the program path is kept; for "flatpak run" commands this is the flatpak binary, not
    // the application.
    return command.empty() ? std::string() : command.front();
}

std::vector<std::string> PLT_findDefaultCommand(const std::string &extension)
{
    // Each step returns empty when it has no result, and an empty MIME type or Exec line ends as
    // an empty command.
    return PLT_execCommand(PLT_defaultAppExec(PLT_mimeTypeOfExtension(extension)));
}
