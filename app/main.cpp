// The program's entry point; the application object and its factory live in kv_app.
#include "app/app.h"
#include "common/file_names.h"

int main(int argc, char **argv)
{
    // Naming the factory here also links the application object into the program.
    wxApp::SetInitializerFunction(wxCreateApp);
    // File names are UTF-8 from the first file the settings open (the toolkit's default
    // conversion tries the process locale first).
    wxConvFileName = &PathConversion();
    return wxEntry(argc, argv);
}
