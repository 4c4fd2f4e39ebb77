#include "app/dialog_layout.h"

#include "app/config.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/statbox.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

enum class Side { None, Right, Below };

// Where o lies from c as drawn: to its right, below it, or neither. Controls of the
// toolkit's default height may already lie over each other as drawn with larger text;
// then tops more than kGap apart (the least step between the drawn rows) make o a row
// below or above c, nearer tops make it a neighbour in c's row.
Side SideOf(const wxRect &c, const wxRect &o)
{
    const bool rows = Overlap(c.y, c.y + c.height, o.y, o.y + o.height);
    const bool columns = Overlap(c.x, c.x + c.width, o.x, o.x + o.width);
    if (o.x >= c.x + c.width && rows)
        return Side::Right;
    if (o.y >= c.y + c.height && columns)
        return Side::Below;
    if (!rows || !columns)
        return Side::None;
    const int dx = o.x - c.x, dy = o.y - c.y;
    if (std::abs(dy) > kGap || dx == 0)
        return dy > 0 ? Side::Below : Side::None;
    return dx > 0 ? Side::Right : Side::None;
}

// A button row drawn under a group box and ending at its right edge (the Exit button
// under the main window's boxes, OK and Cancel under a dialog's frame) keeps ending
// there when the box grows: the last button of the row is anchored to the box's edge,
// each button before it to the button on its right.
struct Anchor {
    const Placed *box = nullptr;   // the edge the row ends at
    const Placed *right = nullptr; // the button to the right, none for the last one
};

constexpr int kFlushSlack = 2; // drawn "at the edge" within this many pixels

std::vector<Anchor> FindAnchors(const std::vector<Placed> &items)
{
    std::vector<Anchor> anchors(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const Placed &c = items[i];
        if (c.isBox || c.box != nullptr)
            continue;
        const int right = c.drawn.x + c.drawn.width;
        for (const Placed &b : items) {
            const int edge = b.drawn.x + b.drawn.width;
            if (b.isBox && edge - right >= 0 && edge - right <= kFlushSlack &&
                c.drawn.y >= b.drawn.GetBottom())
                anchors[i].box = &b;
        }
    }
    // Then leftwards along each row, a button at most kGap before an anchored one (not a
    // check box of the toolkit's default width that larger text brought up to the row).
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < items.size(); ++i) {
            const Placed &c = items[i];
            if (c.isBox || c.box != nullptr || anchors[i].box != nullptr ||
                dynamic_cast<wxButton *>(c.window) == nullptr)
                continue;
            const int right = c.drawn.x + c.drawn.width;
            for (size_t k = 0; k < items.size(); ++k) {
                const Placed &o = items[k];
                const int gap = o.drawn.x - right;
                if (anchors[k].box != nullptr && gap >= 0 && gap <= kGap &&
                    Overlap(c.drawn.y, c.drawn.GetBottom() + 1, o.drawn.y, o.drawn.GetBottom() + 1)) {
                    anchors[i] = {anchors[k].box, &o};
                    grew = true;
                    break;
                }
            }
        }
    }
    return anchors;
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

wxSize kvFrameSize() { return kFrame; }

void kvFitDialog(wxDialog *dialog, wxSize windowSize)
{
    dialog->SetClientSize(kvFitLayout(dialog, windowSize - kFrame));
    dialog->Centre(wxBOTH);
}

wxSize kvMinSize(wxWindow *control)
{
    GtkRequisition least{0, 0}, natural{0, 0};
    if (GtkWidget *widget = control->GetHandle()) {
        gtk_widget_get_preferred_size(widget, &least, &natural);
        // A label wraps at its least width; whole, it keeps its lines as they are.
        if (GTK_IS_LABEL(widget))
            least = natural;
    }
    // A control that knows it needs more than GTK says (a message's text) asks for it.
    const wxSize asked = control->GetMinSize();
    return wxSize(std::max(least.width, asked.x), std::max(least.height, asked.y));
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
            // A frame without a caption keeps only its line at the top.
            if (box->GetLabel().empty())
                p.labelHeight = std::min(p.labelHeight, other);
            p.isBox = true;
        }
        items.push_back(p);
    }
    for (Placed &p : items) {
        if (p.isBox)
            continue;
        for (const Placed &b : items)
            if (b.isBox && b.drawn.Contains(p.drawn.GetTopLeft()) &&
                (p.box == nullptr || p.box->drawn.Contains(b.drawn)))
                p.box = &b;
        // A control of the toolkit's default height may be taller here than the box it
        // was drawn in; the box is grown around it below.
        if (p.box != nullptr && p.drawn.GetBottom() > p.box->drawn.GetBottom())
            p.drawn.SetBottom(p.box->drawn.GetBottom());
        const wxSize least = kvMinSize(p.window);
        p.need = wxSize(std::max(p.drawn.width, least.x), std::max(p.drawn.height, least.y));
    }

    const std::vector<Anchor> anchors = FindAnchors(items);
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
        const Anchor &anchor = anchors[&c - items.data()];
        if (anchor.box != nullptr && anchor.right == nullptr) {
            const int edge = anchor.box->drawn.x + anchor.box->drawn.width;
            acrossNeeds.push_back({left, edge, c.need.x + (edge - right)});
        }
        // A neighbour in the same box (or outside boxes both) moves away only when the
        // grown control comes closer than the drawn gap or kGap, whichever is less.
        for (const Placed &o : items) {
            if (&o == &c || (o.isBox ? c.box != nullptr : o.box != c.box))
                continue;
            const Side side = SideOf(c.drawn, o.drawn);
            if (side == Side::Right)
                acrossNeeds.push_back({left, o.drawn.x, c.need.x + std::clamp(o.drawn.x - right, 0, kGap)});
            if (side == Side::Below)
                downNeeds.push_back({top, o.drawn.y, c.need.y + std::clamp(o.drawn.y - bottom, 0, kGap)});
        }
    }
    across.Meet(acrossNeeds);
    down.Meet(downNeeds);

    // Where each control's left edge goes; an anchored button counts from the edge or
    // the button it is anchored to (those on the right are placed first).
    std::vector<int> xs(items.size());
    std::vector<bool> placed(items.size(), false);
    const std::function<int(size_t)> placeX = [&](size_t i) {
        if (placed[i])
            return xs[i];
        const Placed &p = items[i];
        const Anchor &a = anchors[i];
        const int right = p.drawn.x + p.drawn.width;
        if (a.right != nullptr) {
            const size_t k = static_cast<size_t>(a.right - items.data());
            xs[i] = placeX(k) - (a.right->drawn.x - right) - p.need.x;
        } else if (a.box != nullptr) {
            const int edge = a.box->drawn.x + a.box->drawn.width;
            xs[i] = across.Map(edge) - (edge - right) - p.need.x;
        } else {
            xs[i] = across.Map(p.drawn.x);
        }
        placed[i] = true;
        return xs[i];
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const Placed &p = items[i];
        const int left = p.drawn.x, right = p.drawn.x + p.drawn.width;
        const int top = p.drawn.y, bottom = p.drawn.y + p.drawn.height;
        if (p.isBox) {
            p.window->SetSize(across.Map(left), down.Map(top), across.Map(right) - across.Map(left),
                              down.Map(bottom) - down.Map(top));
            continue;
        }
        p.window->SetSize(placeX(i), down.Map(top), p.need.x, p.need.y);
    }
    return kvCoverChildren(parent, client);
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
