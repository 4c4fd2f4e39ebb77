#include "app/progress_dialog.h"

#include <wx/gauge.h>

#include <algorithm>

wxProgressDialog *apNewProgressDialog(wxWindow *parent, const wxString &title)
{
    wxProgressDialog *dialog =
        new wxProgressDialog(title, "0% done", 100, parent,
                             wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                 wxPD_REMAINING_TIME);
    // The toolkit centres the time labels without a margin of their own: with larger text
    // they are wider than the bar and would touch the window's edges. They get the bar's
    // margin, kept when a longer message fits the dialog again.
    int margin = 0, leftmost = dialog->GetClientSize().x;
    for (wxWindow *child : dialog->GetChildren()) {
        if (dynamic_cast<wxGauge *>(child) != nullptr)
            margin = child->GetPosition().x;
        leftmost = std::min(leftmost, child->GetPosition().x);
    }
    if (leftmost < margin) {
        const wxSize client = dialog->GetClientSize() + wxSize(2 * (margin - leftmost), 0);
        dialog->SetMinClientSize(client);
        dialog->SetClientSize(client);
    }
    return dialog;
}
