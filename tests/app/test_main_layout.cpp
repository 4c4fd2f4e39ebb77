// The main window's fixed layout as this desktop's GTK draws it: no GTK warning while it
// is built and shown, every control whole, inside its group box below the box's label and
// inside the client area, in the arrangement the window was drawn with. ctest runs this
// program at the desktop's scale and again with GDK_DPI_SCALE=1.25.
#include "app/app.h"
#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/url_text.h"
#include "tests/app/layout_checks.h"
#include "tests/support/gui.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kvgui;
using namespace kvlayout;

// The desktop's font: its default, and the larger text some users choose.
struct FontCase {
    const char *name; // nullptr: the desktop's own
};
const FontCase kFonts[] = {{nullptr}, {"Sans 12"}};

class MainLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gchar *font = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-font-name", &font, nullptr);
        desktopFont = font ? font : "";
        g_free(font);
        wxGetApp().config.soundOn = false;
    }

    void TearDown() override { Close(); }

    void Open(const FontCase &font)
    {
        g_object_set(gtk_settings_get_default(), "gtk-font-name", font.name ? font.name : desktopFont.c_str(),
                     nullptr);
        gWarnings.clear();
        frame = new apProgramFrame(apWindowTitle(), 20, 20);
        frame->config = &wxGetApp().config;
        frame->Show(true);
        PumpFor(200);
    }

    void Close()
    {
        if (frame)
            EXPECT_TRUE(CloseAndWait(frame));
        g_object_set(gtk_settings_get_default(), "gtk-font-name", desktopFont.c_str(), nullptr);
    }

    std::vector<wxWindow *> Children() const
    {
        std::vector<wxWindow *> all;
        for (wxWindow *w : frame->panel->GetChildren())
            all.push_back(w);
        return all;
    }

    std::vector<wxStaticBox *> Boxes() const
    {
        std::vector<wxStaticBox *> boxes;
        for (wxWindow *w : Children())
            if (auto *b = dynamic_cast<wxStaticBox *>(w))
                boxes.push_back(b);
        return boxes;
    }

    // Runs check on a window built anew with each font of kFonts.
    void ForEachFont(const std::function<void()> &check)
    {
        for (const FontCase &font : kFonts) {
            SCOPED_TRACE(font.name ? font.name : "desktop font");
            Open(font);
            check();
            Close();
        }
    }

    void CheckWholeAndInside();
    void CheckArrangement();

    std::string desktopFont;
    wxWeakRef<apProgramFrame> frame;
};

TEST_F(MainLayoutTest, NoGtkWarningWhileBuiltAndShown)
{
    // Caught: controls given less room than GTK's minimum made GTK assert while it laid
    // them out ("gtk_distribute_natural_allocation: assertion 'extra_space >= 0'").
    ForEachFont([] {
        for (const std::string &w : gWarnings)
            ADD_FAILURE() << w;
    });
}

TEST_F(MainLayoutTest, EveryControlWholeInsideItsBoxAndTheClientArea)
{
    // Caught: the slider's 50 and 100 labels lay below its group box, the browse buttons
    // and the fields were cut, and larger text pushed controls past the window's edge.
    ForEachFont([this] { CheckWholeAndInside(); });
}

TEST_F(MainLayoutTest, ArrangementStaysAsDrawn) { ForEachFont([this] { CheckArrangement(); }); }

void MainLayoutTest::CheckWholeAndInside()
{
    const wxSize client = frame->GetClientSize();
    const wxRect clientRect(wxPoint(0, 0), client);
    EXPECT_EQ(frame->panel->GetSize(), client);
    const std::vector<wxStaticBox *> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    std::vector<std::pair<wxWindow *, wxRect>> controls;
    for (wxWindow *w : Children()) {
        const wxRect r = Drawn(w);
        SCOPED_TRACE(std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) + " at " + Show(r));
        EXPECT_TRUE(Inside(r, clientRect)) << "client area " << client.x << "x" << client.y;
        const wxSize least = Least(w), got = w->GetSize();
        EXPECT_GE(got.x, least.x) << "cut";
        EXPECT_GE(got.y, least.y) << "cut";
        if (dynamic_cast<wxStaticBox *>(w) == nullptr)
            controls.push_back({w, r});
    }
    // Input row, Output row, the slider: each in its box, below the label; the buttons in none.
    const std::vector<std::vector<wxWindow *>> inBox = {
        {frame->inputText, frame->inputBrowseButton},
        {frame->outputText, frame->outputBrowseButton},
        {frame->qualitySlider}};
    for (size_t b = 0; b < boxes.size(); ++b) {
        int labelHeight = 0, other = 0;
        boxes[b]->GetBordersForSizer(&labelHeight, &other);
        const wxRect box = boxes[b]->GetRect();
        wxRect room = box;
        room.y += labelHeight;
        room.height -= labelHeight;
        for (const auto &[w, r] : controls) {
            const bool belongs = std::find(inBox[b].begin(), inBox[b].end(), w) != inBox[b].end();
            SCOPED_TRACE(std::string(boxes[b]->GetLabel().utf8_str()) + " " + Show(box) + " / " + Show(r));
            if (belongs)
                EXPECT_TRUE(Inside(r, room)) << "outside its box or over its label";
            else
                EXPECT_FALSE(r.Intersects(box)) << "over a box it is not in";
        }
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t k = i + 1; k < controls.size(); ++k)
            EXPECT_FALSE(controls[i].second.Intersects(controls[k].second))
                << Show(controls[i].second) << " overlaps " << Show(controls[k].second);
}

void MainLayoutTest::CheckArrangement()
{
    const std::vector<wxStaticBox *> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    const wxRect input = boxes[0]->GetRect(), output = boxes[1]->GetRect(), quality = boxes[2]->GetRect();
    const wxRect convert = frame->convertButton->GetRect(), exit = frame->exitButton->GetRect();
    // One column of boxes of one width, the two buttons under it at its two edges.
    for (const wxRect &b : {output, quality}) {
        EXPECT_EQ(b.x, input.x);
        EXPECT_EQ(b.width, input.width);
    }
    EXPECT_LT(input.GetBottom(), output.y);
    EXPECT_LT(output.GetBottom(), quality.y);
    EXPECT_LT(quality.GetBottom(), convert.y);
    EXPECT_EQ(convert.y, exit.y);
    EXPECT_EQ(convert.x, input.x);
    EXPECT_EQ(exit.GetRight(), input.GetRight());
    EXPECT_LT(convert.GetRight(), exit.x);
    // Each path field with its browse button to its right, on one row.
    for (const auto &[text, button] : {std::pair<wxWindow *, wxWindow *>{frame->inputText, frame->inputBrowseButton},
                                       {frame->outputText, frame->outputBrowseButton}}) {
        const wxRect t = text->GetRect(), b = button->GetRect();
        EXPECT_LT(t.GetRight(), b.x);
        EXPECT_LT(t.y, b.GetBottom());
        EXPECT_LT(b.y, t.GetBottom());
        EXPECT_EQ(t.width, 260) << "the field keeps its drawn width";
    }
    // The slider right of the box's middle as drawn (150 of 20..340), with its drawn width.
    const wxRect slider = frame->qualitySlider->GetRect();
    EXPECT_EQ(slider.x - quality.x, 130);
    EXPECT_EQ(slider.width, 100);
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
}

TEST(FitLayout, GrownControlsMoveTheirNeighboursOnlyAsFarAsNeeded)
{
    // Caught while the helper was made: a coordinate moved by one insertion was then
    // compared with the next insertion's point (room counted that was never inserted),
    // and a neighbour was pushed on by the whole drawn gap instead of the least one.
    wxFrame top(nullptr, wxID_ANY, "fit");
    wxPanel *panel = new wxPanel(&top);
    const wxBitmap face(25, 25);
    wxStaticBox *box = new wxStaticBox(panel, wxID_ANY, " Row ", wxPoint(10, 10), wxSize(120, 40));
    wxWindow *first = new wxBitmapButton(panel, wxID_ANY, face, wxPoint(20, 25), wxSize(20, 20));
    wxWindow *second = new wxBitmapButton(panel, wxID_ANY, face, wxPoint(50, 25), wxSize(20, 20));
    wxWindow *wide = new wxButton(panel, wxID_ANY, "A much wider label", wxPoint(10, 60), wxSize(40, 20));
    wxWindow *far = new wxButton(panel, wxID_ANY, "Far", wxPoint(140, 60), wxSize(40, 20));
    wxWindow *mark = new wxButton(panel, wxID_ANY, "M", wxPoint(120, 90), wxSize(60, 20));
    const wxSize client = kvFitLayout(panel, wxSize(100, 50));

    // What the drawn gaps (10 between the browse buttons, 60 to the box's edge) and the
    // least gap of 10 (the drawn 90 from "wide" to "far" is more) call for.
    const int w1 = Least(first).x, w2 = Least(second).x, wWide = std::max(40, Least(wide).x);
    const int d1 = std::max(0, w1 + 10 - 30);                   // inserted at 50
    const int d2 = std::max(0, w2 + 60 - 80);                   // inserted at 130
    const int push = std::max(0, wWide + 10 - (130 + d1 + d2)); // inserted at 140
    ASSERT_GT(d1, 0);
    ASSERT_GT(d2, 0);
    ASSERT_GT(wWide + 90, 130 + d1 + d2) << "keeping the whole drawn gap would push";
    EXPECT_EQ(first->GetPosition().x, 20);
    EXPECT_EQ(second->GetPosition().x, 50 + d1);
    EXPECT_EQ(box->GetRect().GetRight() + 1, 130 + d1 + d2);
    EXPECT_EQ(wide->GetPosition().x, 10);
    EXPECT_EQ(far->GetPosition().x, 140 + d1 + d2 + push);
    EXPECT_EQ(mark->GetPosition().x, 120 + d1) << "left of the box's edge, it moves only with the first";
    EXPECT_GT(mark->GetPosition().y, wide->GetRect().GetBottom());
    int labelHeight = 0, other = 0;
    box->GetBordersForSizer(&labelHeight, &other);
    EXPECT_GE(first->GetPosition().y - box->GetPosition().y, labelHeight) << "below the box's label";
    EXPECT_GE(box->GetRect().GetBottom(), second->GetRect().GetBottom() + 6);
    EXPECT_GT(wide->GetPosition().y, box->GetRect().GetBottom());
    EXPECT_GE(client.x, far->GetRect().GetRight() + 1);
    EXPECT_GE(client.y, wide->GetRect().GetBottom() + 1);
}

TEST(FitLayout, ControlsDrawnOverEachOtherKeepTheirRows)
{
    // Caught: with larger text, controls of the toolkit's default height lay over the
    // row below them as drawn, and the one drawn left of the other pushed it right: the
    // About box's version ran off to the frame's far edge beside its link.
    wxFrame top(nullptr, wxID_ANY, "fit");
    wxPanel *panel = new wxPanel(&top);
    wxWindow *upper = new wxButton(panel, wxID_ANY, "U", wxPoint(40, 10), wxSize(100, 40));
    wxWindow *lower = new wxButton(panel, wxID_ANY, "L", wxPoint(20, 30), wxSize(100, 40));
    wxWindow *beside = new wxButton(panel, wxID_ANY, "B", wxPoint(130, 14), wxSize(40, 40));
    kvFitLayout(panel, wxSize(100, 50));
    EXPECT_EQ(upper->GetPosition().x, 40);
    EXPECT_EQ(lower->GetPosition().x, 20) << "a row below, not a neighbour to the right";
    EXPECT_GE(lower->GetPosition().y, upper->GetRect().GetBottom() + 1);
    EXPECT_GE(beside->GetPosition().x, upper->GetRect().GetRight() + 1) << "tops 4 apart: one row";
    EXPECT_EQ(beside->GetPosition().y, 14);
}

TEST(FitLayout, ButtonRowFollowsItsBoxEdgeAndACheckBoxBesideItStays)
{
    // Caught: at text scale 1.5 the Welcome box's check box, of the toolkit's default
    // width, reached the OK button and was moved along with the button row.
    wxFrame top(nullptr, wxID_ANY, "fit");
    wxPanel *panel = new wxPanel(&top);
    new wxStaticBox(panel, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(310, 60));
    new wxButton(panel, wxID_ANY, "A label far wider than the room drawn for it in this box", wxPoint(20, 20),
                 wxSize(100, -1));
    wxWindow *check = new wxCheckBox(panel, wxID_ANY, "x", wxPoint(10, 80), wxSize(139, -1));
    wxWindow *first = new wxButton(panel, wxID_ANY, "F", wxPoint(149, 80), wxSize(80, -1));
    wxWindow *last = new wxButton(panel, wxID_ANY, "L", wxPoint(239, 80), wxSize(80, -1));
    kvFitLayout(panel, wxSize(100, 50));
    const wxRect box = panel->GetChildren().front()->GetRect();
    ASSERT_GT(box.width, 310) << "the box grew";
    EXPECT_EQ(last->GetRect().GetRight(), box.GetRight() - 1) << "the row ends at the box's edge";
    EXPECT_EQ(first->GetRect().GetRight() + 1 + 10, last->GetPosition().x) << "with its drawn gap";
    EXPECT_EQ(check->GetPosition().x, 10);
}

TEST(MainLayoutScale, DesktopScaleIsInForce) { ExpectDesktopScaleInForce(); }

} // namespace

int main(int argc, char **argv)
{
    // Before the toolkit starts, so nothing GTK says at its start is missed.
    g_log_set_writer_func(KeepWarnings, nullptr, nullptr);
    return RunGuiTests(argc, argv, {"kv_layout_gui", 60000, nullptr, nullptr});
}
