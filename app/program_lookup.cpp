#include "app/program_lookup.h"

#include "platform/associations.h"

const char *const AP_NOT_FOUND = "NotFound";

wxString FindAssociatedProgram(wxString extension)
{
    const std::string program = PLT_findDefaultProgram(std::string(extension.utf8_str()));
    // A quote inside the path could not be told from the closing one.
    if (program.empty() || program.find('"') != std::string::npos)
        return AP_NOT_FOUND;
    return "\"" + wxString::FromUTF8(program.c_str()) + "\"";
}
