#include "app/info_box.h"

#include "app/dialog_layout.h"
#include "app/sound.h"
#include "app/url_text.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "resources/check.xpm"
#include "resources/dicy.xpm"
#include "resources/error.xpm"
#include "resources/info.xpm"
#include "resources/play.xpm"
#include "resources/quest.xpm"
#include "resources/warn.xpm"

wxIMPLEMENT_DYNAMIC_CLASS(coShowInfo, wxDialog);

wxBEGIN_EVENT_TABLE(coShowInfo, wxDialog)
    EVT_BUTTON(wxID_OK, coShowInfo::OnOK)
    EVT_BUTTON(wxID_CANCEL, coShowInfo::OnCancel)
    EVT_BUTTON(wxID_YES, coShowInfo::OnYes)
    EVT_BUTTON(wxID_NO, coShowInfo::OnNo)
    EVT_CLOSE(coShowInfo::OnClose)
wxEND_EVENT_TABLE()

namespace {

struct BoxType {
    const char *name;
    const char *const *picture;
};

const BoxType kTypes[] = {
    {"quest", quest_xpm}, {"info", info_xpm}, {"warn", warn_xpm},    {"check", check_xpm},
    {"dicy", dicy_xpm},   {"play", play_xpm}, {"error", error_xpm},
};
constexpr int kTypeCount = sizeof kTypes / sizeof kTypes[0];

struct ButtonSpec {
    wxWindowID id;
    const char *label;
};

struct ButtonSet {
    ButtonSpec first; // id wxID_NONE: no first button
    ButtonSpec second;
};

const ButtonSet kButtonSets[] = {
    {{wxID_YES, "&Yes"}, {wxID_NO, "&No"}},
    {{wxID_OK, "&OK"}, {wxID_CANCEL, "&Cancel"}},
    {{wxID_NONE, nullptr}, {wxID_OK, "&OK"}},
};
constexpr int kButtonSetCount = sizeof kButtonSets / sizeof kButtonSets[0];

// Layout in client pixels.
const wxSize kBoxSize(345, 180);
const wxSize kBoxClientSize(339, 151);
const wxPoint kFramePos(10, 5);
const wxSize kFrameSize(320, 97);
const wxPoint kPictureFramePos(18, 15);
const wxSize kPictureFrameSize(70, 75);
const wxPoint kPicturePos(28, 30);
const wxPoint kTextPos(93, 20);
const wxSize kTextSize(230, 72);
const wxPoint kFirstButtonPos(158, 113);
const wxPoint kSecondButtonPos(248, 113);
constexpr int kButtonWidth = 80;

// Room GTK puts around a widget's content: its CSS border and padding.
GtkBorder Chrome(GtkWidget *widget)
{
    GtkStyleContext *style = gtk_widget_get_style_context(widget);
    const GtkStateFlags state = gtk_style_context_get_state(style);
    GtkBorder border{}, padding{};
    gtk_style_context_get_border(style, state, &border);
    gtk_style_context_get_padding(style, state, &padding);
    return {gint16(border.left + padding.left), gint16(border.right + padding.right),
            gint16(border.top + padding.top), gint16(border.bottom + padding.bottom)};
}

// What the text field adds around its text: the scrolled window's frame, the text
// view's padding and margins, and a pixel of slack each way against rounding.
wxSize TextFieldChrome(GtkWidget *field, GtkWidget *view)
{
    const GtkBorder outer = Chrome(field), inner = Chrome(view);
    GtkTextView *tv = GTK_TEXT_VIEW(view);
    return wxSize(outer.left + outer.right + inner.left + inner.right + gtk_text_view_get_left_margin(tv) +
                      gtk_text_view_get_right_margin(tv) + 2,
                  outer.top + outer.bottom + inner.top + inner.bottom + gtk_text_view_get_top_margin(tv) +
                      gtk_text_view_get_bottom_margin(tv) + 2);
}

// The size of message's lines as the text view lays them out, each line a paragraph of
// its own, wrapped at wrapWidth (none when -1) where a word or a path is longer.
wxSize TextExtent(GtkWidget *view, const wxString &message, int wrapWidth)
{
    wxSize extent(0, 0);
    for (const wxString &line : wxSplit(message, '\n', '\0')) {
        PangoLayout *layout = gtk_widget_create_pango_layout(view, line.utf8_str());
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(layout, wrapWidth < 0 ? -1 : wrapWidth * PANGO_SCALE);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        g_object_unref(layout);
        extent.x = std::max(extent.x, w);
        extent.y += h;
    }
    return extent;
}

// Grows the text field until it shows the whole message without scrolling: as wide as
// its longest line and as high as its lines, wrapped where the box would leave the
// screen's work area, then fits the box's layout around it.
void FitToMessage(wxDialog *box, coUrlTextCtrl *text, const wxString &message)
{
    GtkWidget *field = text->GetHandle();
    GtkWidget *view = GTK_IS_BIN(field) ? gtk_bin_get_child(GTK_BIN(field)) : nullptr;
    std::vector<std::pair<wxWindow *, wxRect>> drawn;
    for (wxWindow *child : box->GetChildren())
        drawn.push_back({child, child->GetRect()});
    const auto fit = [&](wxSize textNeed) {
        for (const auto &[child, rect] : drawn)
            child->SetSize(rect);
        text->SetMinSize(textNeed);
        return kvFitLayout(box, kBoxClientSize);
    };
    const wxSize plain = fit(wxDefaultSize);
    if (view == nullptr || !GTK_IS_TEXT_VIEW(view)) {
        box->SetClientSize(plain);
        return;
    }
    // The most the field may grow: what the rest of the box leaves of the work area.
    const wxSize most = wxDisplay(box).GetClientArea().GetSize() - kvFrameSize() - plain + kTextSize;
    const wxSize chrome = TextFieldChrome(field, view);
    const int width = std::max(kTextSize.x, std::min(TextExtent(view, message, -1).x + chrome.x, most.x));
    const int height = std::min(TextExtent(view, message, width - chrome.x).y + chrome.y, most.y);
    box->SetClientSize(fit(wxSize(width, std::max(height, kTextSize.y))));
}

} // namespace

const char *coInfoTypeName(int type)
{
    return (type >= 0 && type < kTypeCount) ? kTypes[type].name : nullptr;
}

coShowInfo::coShowInfo() = default;

coShowInfo::coShowInfo(wxWindow *parent, int type, int buttons, wxString title, wxString message,
                       wxString soundFile, wxString browserCmd, bool soundOn)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, kBoxSize, wxCAPTION | wxSYSTEM_MENU)
{
    // The layout counts from the client area; the title bar must not eat the button row.
    SetClientSize(kBoxClientSize);
    Centre(wxBOTH);

    new wxStaticBox(this, wxID_ANY, wxEmptyString, kFramePos, kFrameSize);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, kPictureFramePos, kPictureFrameSize);

    const char *name = coInfoTypeName(type);
    new wxStaticBitmap(this, wxID_ANY, name ? wxBitmap(kTypes[type].picture) : wxNullBitmap,
                       kPicturePos);

    text = new coUrlTextCtrl(browserCmd, this, wxID_ANY, wxEmptyString, kTextPos, kTextSize,
                             wxTE_AUTO_URL | wxTE_RICH | wxTE_MULTILINE | wxTE_READONLY);
    text->SetValue(message);
    text->SetInsertionPointEnd();

    const ButtonSet &set = kButtonSets[(buttons >= 0 && buttons < kButtonSetCount) ? buttons
                                                                                  : CO_BUTTONS_OK];
    if (set.first.id != wxID_NONE)
        firstButton = new wxButton(this, set.first.id, set.first.label, kFirstButtonPos,
                                   wxSize(kButtonWidth, -1));
    secondButton = new wxButton(this, set.second.id, set.second.label, kSecondButtonPos,
                                wxSize(kButtonWidth, -1));

    // Escape answers Cancel only where there is a Cancel button; the toolkit would
    // otherwise take OK for it in an OK-only box.
    SetEscapeId(set.second.id == wxID_CANCEL ? wxID_CANCEL : wxID_NONE);

    FitToMessage(this, text, message);
    Centre(wxBOTH);

    if (soundOn && name)
        PlaySoundEffect(soundFile, name);
}

coShowInfo::~coShowInfo() = default;

void coShowInfo::OnOK(wxCommandEvent &)
{
    EndModal(wxID_OK);
}

void coShowInfo::OnCancel(wxCommandEvent &)
{
    EndModal(wxID_CANCEL);
}

void coShowInfo::OnYes(wxCommandEvent &)
{
    EndModal(wxID_YES);
}

void coShowInfo::OnNo(wxCommandEvent &)
{
    EndModal(wxID_NO);
}

// The title bar's close button answers Cancel in every button set.
void coShowInfo::OnClose(wxCloseEvent &)
{
    if (!IsModal()) {
        Hide();
        return;
    }
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    cancel.SetEventObject(this);
    ProcessWindowEvent(cancel);
}
