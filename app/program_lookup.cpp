#include "app/program_lookup.h"

#include "app/program_command.h"
#include "platform/associations.h"

const char *const AP_NOT_FOUND = "NotFound";

namespace {

// The stored form of a command, or empty when it cannot be written as one.
wxString stored(const std::vector<std::string> &command)
{
    std::vector<wxString> words;
    for (const std::string &w : command)
        words.push_back(wxString::FromUTF8(w.c_str()));
    wxString text;
    return apJoinCommand(words, text) ? text : wxString();
}

} // namespace

wxString FindAssociatedProgram(wxString extension)
{
    const std::vector<std::string> found = PLT_findDefaultCommand(std::string(extension.utf8_str()));
    wxString command = stored(found);
    // A program whose path or arguments hold a double quote cannot be stored; the desktop's
    // opener starts the same application.
    if (command.empty() && !found.empty())
        command = stored(PLT_openerCommand());
    return command.empty() ? wxString(AP_NOT_FOUND) : command;
}
