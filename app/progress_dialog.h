// The progress dialog of a running conversion, as the main window opens it.
#pragma once

#include <wx/progdlg.h>
#include <wx/string.h>

class wxWindow;

// A percentage dialog with Cancel and the three times, "0% done" until the first report.
wxProgressDialog *apNewProgressDialog(wxWindow *parent, const wxString &title);
