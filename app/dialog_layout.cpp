#include "app/dialog_layout.h"

#include "app/config.h"

#include <wx/dialog.h>
#include <wx/image.h>

#include "resources/folder_closed.xpm"
#include "resources/folder_open.xpm"
#include "resources/logo.xpm"
#include "resources/trademark.xpm"

namespace {

const wxSize kFrame(6, 29);
constexpr int kMargin = 8;

} // namespace

void kvFitDialog(wxDialog *dialog, wxSize windowSize)
{
    wxSize client = windowSize - kFrame;
    for (const wxWindow *child : dialog->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        const wxRect r = child->GetRect();
        client.x = std::max(client.x, r.GetRight() + 1 + kMargin);
        client.y = std::max(client.y, r.GetBottom() + 1 + kMargin);
    }
    dialog->SetClientSize(client);
    dialog->Centre(wxBOTH);
}

void kvFitWidth(wxWindow *control, int leftLimit, int rightLimit)
{
    const wxRect r = control->GetRect();
    const int width = std::min(control->GetBestSize().x, rightLimit - leftLimit);
    if (width <= r.width)
        return;
    const int x = std::max(leftLimit, std::min(r.x, rightLimit - width));
    control->SetSize(x, r.y, width, r.height);
}

wxBitmap kvOpenFolderPicture() { return wxBitmap(folder_open_xpm); }
wxBitmap kvClosedFolderPicture() { return wxBitmap(folder_closed_xpm); }

wxString kvVersionText() { return "v" + apVersionText(2) + " ( orvane)"; }
wxBitmap kvLogoPicture() { return wxBitmap(logo_xpm); }
wxBitmap kvTrademarkPicture() { return wxBitmap(trademark_xpm); }

void kvCloseAsCancel(wxDialog *dialog)
{
    dialog->SetEscapeId(wxID_NONE);
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent &event) {
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        else
            event.Skip();
    });
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent &event) {
        if (event.GetKeyCode() == WXK_ESCAPE && dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        else
            event.Skip();
    });
}
