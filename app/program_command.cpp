#include "app/program_command.h"

#include "common/logger.h"

#include <wx/utils.h>

namespace {

bool isBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<wxString> apSplitCommand(const wxString &command)
{
    std::vector<wxString> words;
    wxString word;
    bool inWord = false, quoted = false;
    for (wxUniChar c : command) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if (!quoted && isBlank(c)) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word); // an unclosed quote runs to the end
    return words;
}

bool apJoinCommand(const std::vector<wxString> &words, wxString &command)
{
    command.clear();
    if (words.empty() || words.front().empty())
        return false;
    for (size_t i = 0; i < words.size(); ++i) {
        const wxString &w = words[i];
        if (w.find('"') != wxString::npos)
            return false; // a quote inside a word could not be told from the closing one
        const bool quote = i == 0 || w.empty() || w.find_first_of(" \t") != wxString::npos;
        if (i > 0)
            command += ' ';
        command += quote ? "\"" + w + "\"" : w;
    }
    return true;
}

bool apStartProgram(const wxString &command, const wxString &extra)
{
    std::vector<wxString> words = apSplitCommand(command);
    if (words.empty() || words.front().empty()) {
        LOG_print(LVL_GFL, "no program to start");
        return false;
    }
    // An argument vector, never a re-split command line: a path with blanks or quotes
    // reaches the program as one argument.
    words.push_back(extra);
    std::vector<const wchar_t *> argv;
    for (const wxString &w : words)
        argv.push_back(w.wc_str());
    argv.push_back(nullptr);
    return wxExecute(argv.data(), wxEXEC_ASYNC) != 0;
}
