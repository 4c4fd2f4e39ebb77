// The program's entry point; the application object and its factory live in kv_app.
#include "app/app.h"

int main(int argc, char **argv)
{
    // Naming the factory here also links the application object into the program.
    wxApp::SetInitializerFunction(wxCreateApp);
    return wxEntry(argc, argv);
}
