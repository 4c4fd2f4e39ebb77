#include "app/url_text.h"

#include "app/program_command.h"
#include "common/logger.h"

wxBEGIN_EVENT_TABLE(coUrlTextCtrl, wxTextCtrl)
    EVT_TEXT_URL(wxID_ANY, coUrlTextCtrl::OnTextUrl)
wxEND_EVENT_TABLE()

namespace {

const char kNoProgram[] = "NotFound";

bool isAsciiAlpha(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 3986 scheme: a letter, then letters, digits, '+', '-', '.'; returns its length or 0.
size_t schemeLength(const wxString &link)
{
    if (link.empty() || !isAsciiAlpha(link[0]))
        return 0;
    size_t i = 1;
    for (; i < link.length(); ++i) {
        wxUniChar c = link[i];
        if (!(isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            break;
    }
    return (i < link.length() && link[i] == ':') ? i : 0;
}

} // namespace

coUrlTextCtrl::coUrlTextCtrl(wxString browserCmd, wxWindow *parent, wxWindowID id,
                             const wxString &value, const wxPoint &pos, const wxSize &size,
                             long style)
    : wxTextCtrl(parent, id, value, pos, size, style, wxDefaultValidator, "text"),
      browserCmd(browserCmd)
{
}

coUrlTextCtrl::~coUrlTextCtrl() = default;

wxString coLinkAddress(const wxString &link)
{
    size_t n = schemeLength(link);
    // "host:8080/path" also looks like a scheme; only "scheme://" and "mailto:" count.
    if (n > 0 && (link.compare(n, 3, "://") == 0 || link.Left(n).IsSameAs("mailto", false)))
        return link;
    return "http://" + link;
}

void coUrlTextCtrl::OnTextUrl(wxTextUrlEvent &event)
{
    const wxMouseEvent &mouse = event.GetMouseEvent();
    if (mouse.GetEventType() == wxEVT_MOTION)
        return;
    // Press, release and double click all arrive here; the release of the left button is
    // the click, so one click starts the browser once.
    if (mouse.GetEventType() != wxEVT_LEFT_UP)
        return;

    long start = event.GetURLStart();
    long end = event.GetURLEnd();
    wxString whole = GetValue();
    if (start < 0 || end <= start || (size_t)start >= whole.length())
        return;
    wxString link = whole.Mid(start, end - start);
    LOG_print(LVL_GFL, "Mouse event over URL '%s'", (const char *)link.utf8_str());

    if (browserCmd.empty() || browserCmd == kNoProgram) {
        LOG_print(LVL_ERR, "**no web browser to open '%s'", (const char *)link.utf8_str());
        return;
    }
    // The stored command is split like the Help menu's, so its quoted program path
    // and any arguments reach the browser as they do there.
    apStartProgram(browserCmd, coLinkAddress(link));
}
