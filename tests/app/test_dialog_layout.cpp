// Every dialog and box of the program as this desktop's GTK draws it, with the desktop's
// font and with larger text: no GTK warning while it is built and shown, every control
// whole, inside its group box below the box's label and inside the client area, no two
// controls over each other, every label's and button's text within its allocation, and a
// message box's whole text in view without scrolling, the box inside the work area.
// ctest runs this program at the desktop's scale and again with GDK_DPI_SCALE 1.25, 1.5
// and 2. With --screenshot=DIR --shot=NAME it instead saves a picture of one dialog.
#include "app/about_box.h"
#include "app/app.h"
#include "app/configure_audio.h"
#include "app/configure_exec.h"
#include "app/configure_paths.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/progress_dialog.h"
#include "app/settings_dialog.h"
#include "app/url_text.h"
#include "app/welcome_box.h"
#include "tests/app/layout_checks.h"
#include "tests/support/gui.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/statbox.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kvgui;
using namespace kvlayout;

// A folder too long for any screen's width: the box must wrap it.
const std::string kLongFolder = [] {
    std::string folder = "/home/user";
    for (int i = 0; folder.size() < 300; ++i)
        folder += "/d\xc3\xa9j\xc3\xa0 vu " + std::to_string(i) + "/long_folder_name_without_blanks";
    return folder;
}();

struct MessageCase {
    const char *title;
    int type;
    int buttons;
    std::string message;
};

// Every message the program shows in its box, with the box's type and buttons as the
// program shows it; the OK and Cancel set with the longest of the questions.
const MessageCase kMessages[] = {
    {"Convert video", CO_INFO_QUEST, CO_BUTTONS_YES_NO,
     "\n  Convert file exists, overwrite?\n  If yes, make sure target file\n  is not in use."},
    {"Restore default settings", CO_INFO_QUEST, CO_BUTTONS_YES_NO,
     "\n  This option restores all program \n  default settings. Would you like\n  continue?"},
    {"Restore default settings", CO_INFO_QUEST, CO_BUTTONS_OK_CANCEL,
     "\n  This option restores all program \n  default settings. Would you like\n  continue?"},
    {"Settings restored", CO_INFO_INFO, CO_BUTTONS_OK,
     "\n  All settings have been reset. Default\n  parameters will be available the next\n  time you start "
     "the program."},
    {"Go to web", CO_INFO_ERROR, CO_BUTTONS_OK, "\n  Could not find web browser."},
    {"View Guide", CO_INFO_ERROR, CO_BUTTONS_OK, "\n  Could not find PDF viewer or file."},
    {"Convert", CO_INFO_INFO, CO_BUTTONS_OK, "\n  Output path is too long."},
    {"Convert", CO_INFO_INFO, CO_BUTTONS_OK, "\n  Incomplete file selection/setting."},
    {"Convert", CO_INFO_INFO, CO_BUTTONS_OK, "\n  Invalid output path selection:\n  /tmp/gone"},
    {"Convert", CO_INFO_INFO, CO_BUTTONS_OK, "\n  Invalid output path selection:\n  " + kLongFolder},
    {"Convert", CO_INFO_ERROR, CO_BUTTONS_OK, "\n  Input file is same as Output/Combine!"},
    {"Convert", CO_INFO_INFO, CO_BUTTONS_OK, "\n  Could not allocate memory."},
    {"Convert", CO_INFO_ERROR, CO_BUTTONS_OK,
     "\n  Could not convert video.\n  Could not retrieve avi audio format info!"},
    {"Convert", CO_INFO_ERROR, CO_BUTTONS_OK,
     "\n  Could not convert audio.\n  Unsupported number of channels."},
};

// A control that keeps its drawn left edge at every text size: nothing to its left in
// its row grows (the logo is a picture), so it has no cause to move. Found by its label,
// or by its class name for the text fields.
struct Left {
    const char *what;
    int x;
};

struct DialogCase {
    std::string name;
    std::function<wxDialog *(apProgramFrame *)> make;
    std::vector<Left> lefts;
};

const std::vector<Left> kFieldLefts = {{"wxTextCtrl", 70}};

std::vector<DialogCase> AllDialogs()
{
    apConfig &c = wxGetApp().config;
    std::vector<DialogCase> all = {
        {"welcome", [](apProgramFrame *f) { return new kvShowWelcome(f); },
         {{" Kelvore", 220},
          {"v2.01 ( orvane)", 220},
          {"www.kelvore.example", 209},
          {"&Show welcome box", 10}}},
        {"about", [](apProgramFrame *f) { return new kvShowAbout(f); },
         {{" Kelvore", 225}, {"v2.01 ( orvane)", 225}, {"www.kelvore.example", 199}}},
        {"exec", [&c](apProgramFrame *f) { return new kvConfigureExec(f, &c); }, kFieldLefts},
        {"paths", [&c](apProgramFrame *f) { return new kvConfigurePaths(f, &c); }, kFieldLefts},
        {"audio", [&c](apProgramFrame *f) { return new kvConfigureAudio(f, &c); }, kFieldLefts},
        {"settings", [](apProgramFrame *f) { return new kvSettings(f); },
         {{"&Enable sound effects.", 30}, {"&Show welcome box.", 30}}},
        {"progress",
         [](apProgramFrame *f) {
             wxProgressDialog *d = apNewProgressDialog(f, "Converting video file");
             d->Update(100 - 1, "99% done");
             return d;
         },
         {}},
    };
    // Named by the box's place in the table and its title: "box03_settings_restored".
    int n = 0;
    for (const MessageCase &m : kMessages) {
        std::string name = (n < 10 ? "box0" : "box") + std::to_string(n) + "_";
        ++n;
        for (const char *t = m.title; *t != '\0'; ++t)
            name += *t == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*t)));
        all.push_back({name, [&m](apProgramFrame *f) {
                           const apConfig &c = wxGetApp().config;
                           return new coShowInfo(f, m.type, m.buttons, m.title, wxString::FromUTF8(m.message),
                                                 c.soundFile, c.browserCmd, false);
                       },
                       {{"wxTextCtrl", 93}}});
    }
    return all;
}

// The settings the dialogs show: as the program starts without associations, and long
// paths with blanks and accents.
void UseDialogSettings()
{
    apConfig &c = wxGetApp().config;
    c.soundOn = false;
    c.showWelcome = true;
    c.browserCmd = "NotFound";
    c.readerCmd = "NotFound";
    c.tempDir = wxString::FromUTF8("/home/user/d\xc3\xa9j\xc3\xa0 vu/temp");
    c.soundFile = wxString::FromUTF8("/home/user/d\xc3\xa9j\xc3\xa0 vu/klvre.res");
}

// The GTK labels in a control (a button's, a check box's, a group box's caption).
void CollectLabels(GtkWidget *widget, std::vector<GtkLabel *> &labels)
{
    if (GTK_IS_LABEL(widget))
        labels.push_back(GTK_LABEL(widget));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget *child, gpointer all) {
                CollectLabels(child, *static_cast<std::vector<GtkLabel *> *>(all));
            },
            &labels);
}

// The size pango gives the label's text in the label's own font, unwrapped.
wxSize TextSize(GtkLabel *label)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(label), gtk_label_get_text(label));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return wxSize(w, h);
}

std::string Name(wxWindow *w)
{
    return std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) + " '" +
           std::string(w->GetLabel().utf8_str()) + "'";
}

// The innermost group box whose frame holds the top left corner of r.
wxStaticBox *BoxOf(const wxRect &r, const std::vector<wxStaticBox *> &boxes, const wxStaticBox *self)
{
    wxStaticBox *found = nullptr;
    for (wxStaticBox *b : boxes)
        if (b != self && b->GetRect().Contains(r.GetTopLeft()) &&
            (found == nullptr || found->GetRect().Contains(b->GetRect())))
            found = b;
    return found;
}

// The room inside a group box: below its label, inside its frame where it has none.
wxRect Room(wxStaticBox *box)
{
    int labelHeight = 0, other = 0;
    box->GetBordersForSizer(&labelHeight, &other);
    if (box->GetLabel().empty())
        labelHeight = 1;
    wxRect room = box->GetRect();
    room.y += labelHeight;
    room.height -= labelHeight;
    return room;
}

// The least room between a control and the window's edge.
constexpr int kEdge = 3;

void CheckLefts(wxDialog *d, const std::vector<Left> &lefts)
{
    for (const Left &l : lefts) {
        int found = 0;
        for (wxWindow *w : d->GetChildren())
            if (w->GetLabel() == l.what || wxString(w->GetClassInfo()->GetClassName()) == l.what) {
                ++found;
                EXPECT_EQ(w->GetPosition().x, l.x) << l.what << " moved";
            }
        EXPECT_GT(found, 0) << l.what;
    }
}

void CheckDialog(wxDialog *d)
{
    const wxRect client(wxPoint(0, 0), d->GetClientSize());
    std::vector<wxStaticBox *> boxes;
    std::vector<std::pair<wxWindow *, wxRect>> controls;
    for (wxWindow *w : d->GetChildren()) {
        if (w->IsTopLevel() || !w->IsShown())
            continue;
        if (auto *b = dynamic_cast<wxStaticBox *>(w))
            boxes.push_back(b);
        else
            controls.push_back({w, Drawn(w)});
    }
    for (wxWindow *w : d->GetChildren()) {
        if (w->IsTopLevel() || !w->IsShown())
            continue;
        const wxRect r = Drawn(w);
        SCOPED_TRACE(Name(w) + " at " + Show(r));
        EXPECT_TRUE(Inside(r, wxRect(client).Deflate(kEdge, kEdge)))
            << "outside the client area " << Show(client) << " or on its edge";
        const wxSize least = Least(w), got = w->GetSize();
        EXPECT_GE(got.x, least.x) << "cut";
        EXPECT_GE(got.y, least.y) << "cut";
        auto *self = dynamic_cast<wxStaticBox *>(w);
        if (wxStaticBox *box = BoxOf(r, boxes, self)) {
            EXPECT_TRUE(Inside(r, Room(box)))
                << "outside its box " << Show(box->GetRect()) << " or over its label " << Show(Room(box));
        } else if (self == nullptr) {
            for (wxStaticBox *b : boxes)
                EXPECT_FALSE(r.Intersects(b->GetRect())) << "over the box at " << Show(b->GetRect());
        }
        // Each text whole: pango's size of it within the label's allocation, and that
        // within the control's.
        std::vector<GtkLabel *> labels;
        CollectLabels(w->GetHandle(), labels);
        for (GtkLabel *label : labels) {
            if (std::strlen(gtk_label_get_text(label)) == 0 || !gtk_widget_get_visible(GTK_WIDGET(label)))
                continue;
            const wxRect at = Allocation(GTK_WIDGET(label), gtk_widget_get_parent(w->GetHandle()));
            const wxSize text = TextSize(label);
            SCOPED_TRACE(std::string("text '") + gtk_label_get_text(label) + "' at " + Show(at));
            EXPECT_LE(text.x, at.width) << "text cut";
            EXPECT_LE(text.y, at.height) << "text cut";
            EXPECT_TRUE(Inside(at, r)) << "text outside its control";
        }
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t k = i + 1; k < controls.size(); ++k)
            EXPECT_FALSE(controls[i].second.Intersects(controls[k].second))
                << Name(controls[i].first) << " " << Show(controls[i].second) << " overlaps "
                << Name(controls[k].first) << " " << Show(controls[k].second);

    // The box, title bar and frame included, on the work area.
    EXPECT_TRUE(Inside(d->GetScreenRect(), wxDisplay(d).GetClientArea())) << Show(d->GetScreenRect());
    if (auto *box = dynamic_cast<coShowInfo *>(d)) {
        GtkWidget *view = gtk_bin_get_child(GTK_BIN(box->text->GetHandle()));
        for (GtkAdjustment *a : {gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view)),
                                 gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view))}) {
            const double length = gtk_adjustment_get_upper(a) - gtk_adjustment_get_lower(a);
            EXPECT_LE(length, gtk_adjustment_get_page_size(a)) << "the text scrolls";
            EXPECT_EQ(gtk_adjustment_get_value(a), gtk_adjustment_get_lower(a)) << "the text scrolled";
        }
    }
}

// Builds and shows one dialog on its own, lets GTK lay it out and draw it.
wxDialog *Open(const DialogCase &dc, apProgramFrame *frame)
{
    wxDialog *d = dc.make(frame);
    d->Show();
    d->Raise();
    PumpFor(250);
    return d;
}

class DialogLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseDialogSettings();
        frame = new apProgramFrame(apWindowTitle(), 40, 40);
        frame->config = &wxGetApp().config;
        wxGetApp().frame = frame;
        frame->Show(true);
        PumpFor(100);
    }
    void TearDown() override { CloseMainWindow(frame); }

    wxWeakRef<apProgramFrame> frame;
};

TEST_F(DialogLayoutTest, EveryDialogFitsItsControlsAtThisScale)
{
    // Caught at larger text: the Cancel buttons read "ancel", the group labels lay over
    // their fields, check boxes ran out of their frames, the About box's version ran into
    // the logo and its link out of the frame, the Welcome box's texts overlapped, and the
    // message boxes scrolled their text (at scale 1 too, with four lines).
    const char *const fonts[] = {nullptr, "Sans 16"};
    for (const char *font : fonts) {
        SCOPED_TRACE(font ? font : "desktop font");
        DesktopFont use(font);
        PumpFor(50);
        for (const DialogCase &dc : AllDialogs()) {
            SCOPED_TRACE(dc.name);
            gWarnings.clear();
            wxWeakRef<wxDialog> d(Open(dc, frame));
            for (const std::string &w : gWarnings)
                ADD_FAILURE() << "GTK: " << w;
            CheckDialog(d);
            CheckLefts(d, dc.lefts);
            d->Destroy();
            EXPECT_TRUE(Pump([&] { return !d; }));
        }
    }
}

TEST(DialogLayoutScale, DesktopScaleIsInForce) { ExpectDesktopScaleInForce(); }

// Saves a picture of one dialog, title bar and frame included, for a person to look at.
int Screenshot(const wxString &folder, const std::string &name)
{
    wxImage::AddHandler(new wxPNGHandler);
    UseDialogSettings();
    auto *frame = new apProgramFrame(apWindowTitle(), 40, 40);
    frame->config = &wxGetApp().config;
    wxGetApp().frame = frame;
    frame->Show();
    int rc = 2;
    for (const DialogCase &dc : AllDialogs()) {
        if (dc.name != name)
            continue;
        wxDialog *d = Open(dc, frame);
        PumpFor(500);
        const wxRect r = d->GetScreenRect();
        wxBitmap shot(r.width, r.height);
        {
            wxScreenDC screen;
            wxMemoryDC mem(shot);
            mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        }
        const wxString path = folder + "/" + wxString::FromUTF8(name) + ".png";
        rc = shot.SaveFile(path, wxBITMAP_TYPE_PNG) ? 0 : 1;
        d->Destroy();
    }
    frame->Destroy();
    PumpFor(50);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    wxString screenshotDir;
    std::string shot;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screenshot=", 13) == 0)
            screenshotDir = wxString::FromUTF8(argv[i] + 13);
        else if (std::strncmp(argv[i], "--shot=", 7) == 0)
            shot = argv[i] + 7;
        else if (std::strcmp(argv[i], "--shots") == 0)
            list = true;
    }
    // Before the toolkit starts, so nothing GTK says at its start is missed.
    g_log_set_writer_func(KeepWarnings, nullptr, nullptr);
    auto run = [&] {
        if (list) {
            for (const DialogCase &dc : AllDialogs())
                std::printf("%s\n", dc.name.c_str());
            return 0;
        }
        return screenshotDir.empty() ? RUN_ALL_TESTS() : Screenshot(screenshotDir, shot);
    };
    return RunGuiTests(argc, argv, {"kv_dialog_layout", 60000, nullptr, run});
}
