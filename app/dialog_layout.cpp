#include "app/dialog_layout.h"

#include "app/config.h"

#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/statbox.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "resources/folder_closed.xpm"
#include "resources/folder_open.xpm"
#include "resources/logo.xpm"
#include "resources/trademark.xpm"

namespace {

const wxSize kFrame(6, 29);
constexpr int kMargin = 8;
constexpr int kBoxPad = 6;   // least room between a group box's frame and its controls
constexpr int kLabelPad = 2; // least room below a group box's label
constexpr int kGap = 10;     // least room a grown control leaves to its neighbour

// Room added to one axis of a fixed layout: each coordinate at or past an insertion
// point moves by that insertion's amount, so no two edges ever change their order.
class Stretch {
public:
    int Map(int v) const
    {
        int moved = v;
        for (const Insertion &i : insertions)
            if (i.at <= v)
                moved += i.amount;
        return moved;
    }

    struct Need {
        int from, to, distance; // Map(to) - Map(from) >= distance, from < to
    };

    // Insertions only widen distances, so meeting the needs in the order of their far
    // ends meets all of them.
    void Meet(std::vector<Need> needs)
    {
        std::stable_sort(needs.begin(), needs.end(), [](const Need &a, const Need &b) { return a.to < b.to; });
        for (const Need &n : needs) {
            const int lack = n.distance - (Map(n.to) - Map(n.from));
            if (lack > 0)
                insertions.push_back({n.to, lack});
        }
    }

private:
    struct Insertion {
        int at, amount;
    };
    std::vector<Insertion> insertions;
};

struct Placed {
    wxWindow *window;
    wxRect drawn;          // as the layout gives it
    wxSize need;           // at least the drawn size and this desktop's minimum
    const Placed *box;     // the group box it lies in, if any
    bool isBox;
    int labelHeight;       // a group box's room for its label
};

bool Overlap(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

// A control drawn flush with a group box's right edge (the Exit button under the boxes).
bool FlushRight(const Placed &control, const std::vector<Placed> &items)
{
    const int right = control.drawn.x + control.drawn.width;
    return std::any_of(items.begin(), items.end(),
                       [&](const Placed &b) { return b.isBox && b.drawn.x + b.drawn.width == right; });
}

} // namespace

wxSize kvCoverChildren(const wxWindow *parent, wxSize client)
{
    for (const wxWindow *child : parent->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        const wxRect r = child->GetRect();
        client.x = std::max(client.x, r.GetRight() + 1 + kMargin);
        client.y = std::max(client.y, r.GetBottom() + 1 + kMargin);
    }
    return client;
}

void kvFitDialog(wxDialog *dialog, wxSize windowSize)
{
    dialog->SetClientSize(kvCoverChildren(dialog, windowSize - kFrame));
    dialog->Centre(wxBOTH);
}

wxSize kvMinSize(wxWindow *control)
{
    GtkRequisition least{0, 0};
    if (GtkWidget *widget = control->GetHandle())
        gtk_widget_get_preferred_size(widget, &least, nullptr);
    return wxSize(least.width, least.height);
}

wxSize kvFitLayout(wxWindow *parent, wxSize client)
{
    std::vector<Placed> items;
    for (wxWindow *child : parent->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        Placed p{child, child->GetRect(), wxSize(), nullptr, false, 0};
        if (auto *box = dynamic_cast<wxStaticBox *>(child)) {
            int other = 0;
            box->GetBordersForSizer(&p.labelHeight, &other);
            p.isBox = true;
        }
        items.push_back(p);
    }
    for (Placed &p : items) {
        if (p.isBox)
            continue;
        for (const Placed &b : items)
            if (b.isBox && b.drawn.Contains(p.drawn.GetTopLeft()) && p.drawn.GetRight() <= b.drawn.GetRight() &&
                (p.box == nullptr || p.box->drawn.Contains(b.drawn)))
                p.box = &b;
        // A control of the toolkit's default height may be taller here than the box it
        // was drawn in; the box is grown around it below.
        if (p.box != nullptr && p.drawn.GetBottom() > p.box->drawn.GetBottom())
            p.drawn.SetBottom(p.box->drawn.GetBottom());
        const wxSize least = kvMinSize(p.window);
        p.need = wxSize(std::max(p.drawn.width, least.x), std::max(p.drawn.height, least.y));
    }

    Stretch across, down;
    std::vector<Stretch::Need> acrossNeeds, downNeeds;
    for (const Placed &c : items) {
        if (c.isBox)
            continue;
        const int left = c.drawn.x, top = c.drawn.y;
        const int right = left + c.drawn.width, bottom = top + c.drawn.height;
        if (const Placed *b = c.box) {
            const int boxRight = b->drawn.x + b->drawn.width, boxBottom = b->drawn.y + b->drawn.height;
            acrossNeeds.push_back({left, boxRight, c.need.x + std::max(boxRight - right, kBoxPad)});
            downNeeds.push_back({b->drawn.y, top, b->labelHeight + kLabelPad});
            downNeeds.push_back({top, boxBottom, c.need.y + std::max(boxBottom - bottom, kBoxPad)});
        }
        if (FlushRight(c, items))
            acrossNeeds.push_back({left, right, c.need.x});
        // A neighbour in the same box (or outside boxes both) moves away only when the
        // grown control comes closer than the drawn gap or kGap, whichever is less.
        for (const Placed &o : items) {
            if (&o == &c || (o.isBox ? c.box != nullptr : o.box != c.box))
                continue;
            if (o.drawn.x >= right && Overlap(top, bottom, o.drawn.y, o.drawn.y + o.drawn.height))
                acrossNeeds.push_back({left, o.drawn.x, c.need.x + std::min(o.drawn.x - right, kGap)});
            if (o.drawn.y >= bottom && Overlap(left, right, o.drawn.x, o.drawn.x + o.drawn.width))
                downNeeds.push_back({top, o.drawn.y, c.need.y + std::min(o.drawn.y - bottom, kGap)});
        }
    }
    across.Meet(acrossNeeds);
    down.Meet(downNeeds);

    for (const Placed &p : items) {
        const int left = p.drawn.x, right = p.drawn.x + p.drawn.width;
        const int top = p.drawn.y, bottom = p.drawn.y + p.drawn.height;
        if (p.isBox) {
            p.window->SetSize(across.Map(left), down.Map(top), across.Map(right) - across.Map(left),
                              down.Map(bottom) - down.Map(top));
            continue;
        }
        const int x = FlushRight(p, items) ? across.Map(right) - p.need.x : across.Map(left);
        p.window->SetSize(x, down.Map(top), p.need.x, p.need.y);
    }
    return kvCoverChildren(parent, client);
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
