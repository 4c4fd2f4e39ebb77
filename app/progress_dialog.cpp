#include "app/progress_dialog.h"

wxProgressDialog *apNewProgressDialog(wxWindow *parent, const wxString &title)
{
    return new wxProgressDialog(title, "0% done", 100, parent,
                                wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                    wxPD_REMAINING_TIME);
}
