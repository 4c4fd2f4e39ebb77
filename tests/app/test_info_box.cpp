// The message box and its link field, run in a real toolkit session (xvfb-run -a).
// With --screenshot=DIR it instead saves pictures of a few boxes as PNG files in DIR.
#include "app/info_box.h"
#include "app/url_text.h"
#include "platform/sound_out.h"

#include "../platform/sound_fixtures.h"

#include "resources/check.xpm"
#include "resources/dicy.xpm"
#include "resources/error.xpm"
#include "resources/info.xpm"
#include "resources/play.xpm"
#include "resources/quest.xpm"
#include "resources/warn.xpm"

#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/wx.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace fixture;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Frame created in main that parents every box built by makeBox; main destroys it after the tests
// or the screenshot have run.
wxFrame *g_parent = nullptr;

// What ShowModal returns when the action left the box open.
constexpr int kStillOpen = -77;

// The four ways a test can try to end a modal run; act maps each one to a concrete event or call
// on the box.
enum Action { kFirst, kSecond, kEscape, kCloseBox };

// Delivers a button command event straight to the button's own handlers, as a real press would,
// with no mouse input needed; on a null button the ASSERT returns early from this void function.
void click(wxButton *button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

// Performs one Action on a box that is normally already running modally, so the handlers behave as
// they would for a user.
void act(coShowInfo &box, Action action)
{
    switch (action) {
    case kFirst:
        click(box.firstButton);
        break;
    case kSecond:
        click(box.secondButton);
        break;
    case kEscape: {
        // Keys reach the focused control first and climb to the box.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        // The key code is set directly on the event, since no real keyboard input is involved.
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(box.text);
        box.text->ProcessWindowEvent(key);
        break;
    }
    case kCloseBox:
        // What the title bar's close button does: a close request to the window.
        box.Close();
        break;
    }
}

// Runs the box modally, performs the action from inside its event loop, and ends the
// run with kStillOpen when the action did not.
int runWith(coShowInfo &box, Action action)
{
    // The outer call runs only once ShowModal's event loop is running. The inner call is queued
    // after act, so any closing the box started has already happened. If the box is still modal,
    // it forces the run to end with kStillOpen. Without this, an action the box ignores would
    // block the test forever.
    box.CallAfter([&box, action] {
        act(box, action);
        box.CallAfter([&box] {
            if (box.IsModal())
                box.EndModal(kStillOpen);
        });
    });
    // Blocks until EndModal: returns either the id the box ended itself with, or kStillOpen.
    return box.ShowModal();
}

// By default the browser is "NotFound", which the link tests treat as having no browser, and sound
// is off. The caller owns the result, normally through BoxPtr.
coShowInfo *makeBox(int type, int buttons, const wxString &message = "\n  Hello.",
                    const wxString &browser = "NotFound", bool soundOn = false,
                    const wxString &soundFile = "none.res")
{
    return new coShowInfo(g_parent, type, buttons, "Title", message, soundFile, browser, soundOn);
}

// Uses Destroy instead of delete, as toolkit windows require; the actual deletion happens later at
// idle time, which pumpFor and main trigger.
struct BoxDeleter {
    void operator()(coShowInfo *b) const { b->Destroy(); }
};
using BoxPtr = std::unique_ptr<coShowInfo, BoxDeleter>;

// Direct children whose rectangle, in the parent's client coordinates, contains p; it finds only
// the first match, not a deeper nested one.
std::vector<wxWindow *> childrenAt(wxWindow *parent, wxPoint p)
{
    std::vector<wxWindow *> found;
    for (wxWindow *w : parent->GetChildren())
        if (w->GetRect().Contains(p))
            found.push_back(w);
    return found;
}

// First static bitmap among the box's direct children, or null when there is none.
wxStaticBitmap *pictureOf(coShowInfo &box)
{
    for (wxWindow *w : box.GetChildren())
        if (auto *b = dynamic_cast<wxStaticBitmap *>(w))
            return b;
    return nullptr;
}

// Keeps processing events for about ms milliseconds in 10 ms steps. Work that happens later than
// the triggering call, such as painting, link styling or a child process writing, needs this
// before it can be checked.
void pumpFor(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxYield();
        wxTheApp->ProcessIdle(); // also deletes the boxes destroyed so far
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

// The right-hand slot always holds the closing button. With the OK-only set, OK sits in that right
// slot and the left slot stays empty.
TEST(InfoBox, EachButtonSetHasItsButtonsInPlace)
{
    struct Button {
        int id;
        const char *label;
    };
    struct Case {
        int set;
        Button first, second; // id 0: no first button
    } cases[] = {
        {CO_BUTTONS_YES_NO, {wxID_YES, "&Yes"}, {wxID_NO, "&No"}},
        {CO_BUTTONS_OK_CANCEL, {wxID_OK, "&OK"}, {wxID_CANCEL, "&Cancel"}},
        {CO_BUTTONS_OK, {0, nullptr}, {wxID_OK, "&OK"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        BoxPtr box(makeBox(CO_INFO_INFO, c.set));
        EXPECT_EQ(box->GetTitle(), "Title");
        ASSERT_NE(box->secondButton, nullptr);
        EXPECT_EQ(box->secondButton->GetId(), c.second.id);
        EXPECT_EQ(box->secondButton->GetLabel(), c.second.label);
        // The second button spans x 248 to 327; the first, at 158 with width 80, ends at 237,
        // leaving a 10 pixel gap.
        EXPECT_EQ(box->secondButton->GetPosition(), wxPoint(248, 113));
        EXPECT_EQ(box->secondButton->GetSize().x, 80);
        if (c.first.id) {
            ASSERT_NE(box->firstButton, nullptr);
            EXPECT_EQ(box->firstButton->GetId(), c.first.id);
            EXPECT_EQ(box->firstButton->GetLabel(), c.first.label);
            EXPECT_EQ(box->firstButton->GetPosition(), wxPoint(158, 113));
            EXPECT_EQ(box->firstButton->GetSize().x, 80);
        } else {
            EXPECT_EQ(box->firstButton, nullptr);
            // A point just inside where the first button would be; nothing may occupy it when the
            // set has no first button.
            EXPECT_TRUE(childrenAt(box.get(), wxPoint(160, 115)).empty());
        }
        // The whole button row lies inside the box.
        wxRect row = box->secondButton->GetRect();
        // GetBottom is y + height - 1, so this holds when the button's last row is within the
        // client area.
        EXPECT_LE(row.GetBottom(), box->GetClientSize().y);
        EXPECT_LE(row.GetRight(), box->GetClientSize().x);
    }
}

// Escape closes only the OK/Cancel box, with Cancel; the Yes/No and OK-only boxes stay open. A
// close request gives wxID_CANCEL for every set.
TEST(InfoBox, ModalRunReturnsTheIdOfWhatClosedIt)
{
    struct Case {
        int set;
        Action action;
        int expected;
    } cases[] = {
        {CO_BUTTONS_YES_NO, kFirst, wxID_YES},
        {CO_BUTTONS_YES_NO, kSecond, wxID_NO},
        {CO_BUTTONS_YES_NO, kEscape, kStillOpen},
        {CO_BUTTONS_YES_NO, kCloseBox, wxID_CANCEL},
        {CO_BUTTONS_OK_CANCEL, kFirst, wxID_OK},
        {CO_BUTTONS_OK_CANCEL, kSecond, wxID_CANCEL},
        {CO_BUTTONS_OK_CANCEL, kEscape, wxID_CANCEL},
        {CO_BUTTONS_OK_CANCEL, kCloseBox, wxID_CANCEL},
        {CO_BUTTONS_OK, kSecond, wxID_OK},
        {CO_BUTTONS_OK, kEscape, kStillOpen},
        {CO_BUTTONS_OK, kCloseBox, wxID_CANCEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " action " << c.action);
        BoxPtr box(makeBox(CO_INFO_QUEST, c.set));
        EXPECT_EQ(runWith(*box, c.action), c.expected);
        // The box is hidden afterwards in every case, including kStillOpen, because EndModal hides
        // a modal dialog.
        EXPECT_FALSE(box->IsShown());
    }
}

TEST(InfoBox, PictureFollowsTheType)
{
    // Indexed by type, so the order must match the type values 0 to 6 that the loop passes to
    // makeBox.
    const char *const *pictures[] = {quest_xpm, info_xpm, warn_xpm, check_xpm,
                                     dicy_xpm,  play_xpm, error_xpm};
    for (int type = 0; type < 7; ++type) {
        SCOPED_TRACE(type);
        BoxPtr box(makeBox(type, CO_BUTTONS_OK));
        wxStaticBitmap *shown = pictureOf(*box);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->GetPosition(), wxPoint(28, 30));
        wxImage got = shown->GetBitmap().ConvertToImage();
        wxImage want = wxBitmap(pictures[type]).ConvertToImage();
        ASSERT_EQ(got.GetSize(), wxSize(50, 50));
        ASSERT_TRUE(want.HasMask());
        // Compares the RGB bytes only: 50 x 50 pixels x 3 bytes = 7500 bytes. The size ASSERT
        // above keeps this read inside got's buffer.
        EXPECT_EQ(0, memcmp(got.GetData(), want.GetData(), 50 * 50 * 3));
        // Transparent corners: the picture sits on the dialog's own background.
        EXPECT_TRUE(got.IsTransparent(0, 0) || (got.HasMask() && got.GetRed(0, 0) == got.GetMaskRed()));
    }
    // Type 7 is past the last picture: the box still gets a bitmap control, but its bitmap is
    // empty.
    BoxPtr odd(makeBox(7, CO_BUTTONS_OK));
    ASSERT_NE(pictureOf(*odd), nullptr);
    EXPECT_FALSE(pictureOf(*odd)->GetBitmap().IsOk());
    // The type name is null both above and below the valid range.
    EXPECT_EQ(coInfoTypeName(7), nullptr);
    EXPECT_EQ(coInfoTypeName(-1), nullptr);
}

// The message must reach the control byte for byte, including the leading newline and indent, and
// must not be editable.
TEST(InfoBox, MessageIsShownUnchangedWithTheCaretAtTheEnd)
{
    const wxString message = "\n  First line.\n  Second line, www.example.com.";
    BoxPtr box(makeBox(CO_INFO_WARN, CO_BUTTONS_OK, message));
    ASSERT_NE(box->text, nullptr);
    EXPECT_EQ(box->text->GetValue(), message);
    EXPECT_EQ(box->text->GetInsertionPoint(), box->text->GetLastPosition());
    EXPECT_TRUE(box->text->IsMultiLine());
    EXPECT_FALSE(box->text->IsEditable());
    // The text starts at x 93, to the right of the picture, which spans x 28 to 77.
    EXPECT_EQ(box->text->GetPosition(), wxPoint(93, 20));
    EXPECT_EQ(box->text->GetSize(), wxSize(230, 72));
    EXPECT_EQ(box->text->GetName(), "text");
}

// A host followed by a port, as in "localhost:8080", is not taken for a scheme. Schemes in upper
// case and non-web schemes such as mailto are kept unchanged.
TEST(UrlText, LinkAddressGetsHttpOnlyWithoutAScheme)
{
    struct Case {
        const char *link, *address;
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"www.example.com/a?b=1", "http://www.example.com/a?b=1"},
        {"http://www.example.com", "http://www.example.com"},
        {"https://example.org/x", "https://example.org/x"},
        {"HTTPS://example.org", "HTTPS://example.org"},
        {"ftp://files.example.org", "ftp://files.example.org"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"example.com:8080/path", "http://example.com:8080/path"},
        {"localhost:8080", "http://localhost:8080"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(coLinkAddress(c.link), c.address) << c.link;
}

namespace {

// A browser stand-in at a path with a blank, a quote and a non-ASCII letter: it appends
// its arguments, one per line, to a file beside it.
struct FakeBrowser {
    // Temporary folder from the fixtures; it holds both the script and its log.
    ScratchDir dir;
    std::string program, log;
    FakeBrowser()
    {
        std::string folder = dir.file("my browser's é dir");
        wxFileName::Mkdir(wxString::FromUTF8(folder.c_str()));
        program = folder + "/open it";
        log = dir.file("args");
        // Each argument is written on its own line, and a line "---" marks the end of one run, so
        // two runs show up as two blocks.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log
                               << "'; done\necho --- >> '" << log << "'\n";
        // Adds the owner's execute bit so the script can be started as a program.
        wxFileName(wxString::FromUTF8(program.c_str())).SetPermissions(wxS_DEFAULT | wxS_IXUSR);
    }
    // The browser setting as it is stored: the program path in double quotes.
    wxString quoted() const { return "\"" + wxString::FromUTF8(program.c_str()) + "\""; }
    // What the program received, waiting up to waitMs for a first run.
    std::string received(int waitMs) const
    {
        // Polls until the log has content or waitMs runs out. When nothing runs at all, the call
        // takes about waitMs plus 300 ms.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            text = kvtest::readText(log);
            if (!text.empty())
                break;
            pumpFor(20);
        }
        pumpFor(300); // a second, unwanted run would show up by now
        return kvtest::readText(log);
    }
};

// Builds a URL event carrying a mouse event of the given type and the character range start to
// end, and hands it to the text control directly.
void mouseOverLink(coUrlTextCtrl *text, wxEventType type, long start, long end)
{
    wxMouseEvent mouse(type);
    wxTextUrlEvent ev(text->GetId(), mouse, start, end);
    ev.SetEventObject(text);
    text->ProcessWindowEvent(ev);
}

} // namespace

// The browser setting is stored as a quoted program path, perhaps with arguments; a
// click once passed it whole as the program's name, which no program has.
TEST(UrlText, ClickOnALinkRunsTheStoredBrowserCommandOnceWithTheAddress)
{
    // In the third case, the arguments after the quoted path are split the way a shell would:
    // "--command=my tool" stays one argument with its quotes removed, and the address is added
    // last.
    struct Case {
        const char *message, *link, *arguments, *expected;
    } cases[] = {
        {"\n  See www.example.com/guide for more.", "www.example.com/guide", "",
         "http://www.example.com/guide\n---\n"},
        {"\n  See https://example.org/a?b=1 now.", "https://example.org/a?b=1", "",
         "https://example.org/a?b=1\n---\n"},
        {"\n  See www.example.com now.", "www.example.com", " run \"--command=my tool\" org.x.App",
         "run\n--command=my tool\norg.x.App\nhttp://www.example.com\n---\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        FakeBrowser browser;
        const wxString command = browser.quoted() + c.arguments;
        BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, c.message, command));
        long start = (long)wxString(c.message).find(c.link);
        long end = start + (long)strlen(c.link);
        // One click: press, release; moving over the link before and after.
        mouseOverLink(box->text, wxEVT_MOTION, start, end);
        mouseOverLink(box->text, wxEVT_LEFT_DOWN, start, end);
        mouseOverLink(box->text, wxEVT_LEFT_UP, start, end);
        mouseOverLink(box->text, wxEVT_MOTION, start, end);
        // Exactly one "---" block is expected, so the click runs the browser once and the motion
        // events run it not at all.
        EXPECT_EQ(browser.received(5000), c.expected);
    }
}

TEST(UrlText, MovingOverALinkOrHavingNoBrowserRunsNothing)
{
    FakeBrowser browser;
    const wxString message = "\n  Go to www.example.com today.";
    long start = (long)message.find("www"), end = start + 15;
    {
        BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, message, browser.quoted()));
        mouseOverLink(box->text, wxEVT_MOTION, start, end);
        EXPECT_EQ(browser.received(300), "");
    }
    // Both "NotFound" and an empty setting count as having no browser: the click is logged and an
    // error is reported instead.
    for (const char *none : {"NotFound", ""}) {
        SCOPED_TRACE(none);
        BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, message, none));
        CaptureStdout();
        CaptureStderr();
        mouseOverLink(box->text, wxEVT_LEFT_UP, start, end);
        // Flushes the stdio buffers so the captured output holds everything written before it is
        // read.
        fflush(stdout);
        fflush(stderr);
        EXPECT_EQ(GetCapturedStdout(), "GFL: Mouse event over URL 'www.example.com'\n");
        EXPECT_EQ(GetCapturedStderr(), ">ERR: **no web browser to open 'www.example.com'\n");
    }
    // A link range outside the text is ignored.
    BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, message, browser.quoted()));
    // One range lies past the end of the text and one has its end before its start.
    mouseOverLink(box->text, wxEVT_LEFT_UP, 500, 520);
    mouseOverLink(box->text, wxEVT_LEFT_UP, 10, 5);
    EXPECT_EQ(browser.received(300), "");
}

TEST(UrlText, WebAddressesInTheMessageAreMarkedAsLinks)
{
    const wxString message = "\n  Plain words, then www.example.com/page and more words.";
    BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, message));
    // The box is shown and events are run before the styles are read; the offsets +1 land inside
    // "Plain" and inside "example".
    box->Show();
    pumpFor(200);
    wxTextAttr plain, link;
    ASSERT_TRUE(box->text->GetStyle((long)message.find("Plain") + 1, plain));
    ASSERT_TRUE(box->text->GetStyle((long)message.find("example") + 1, link));
    EXPECT_NE(plain.GetTextColour(), link.GetTextColour());
}

TEST(InfoBox, SoundOfTheTypePlaysOnlyWhenSoundIsOn)
{
    ScratchDir dir;
    // Seven WAV members, one per type name. Their data lengths are 100 + 2 * i bytes, so quest
    // logs 100 and error logs 112.
    const std::string archive = dir.file("klvre.res");
    // Members of different lengths, so the log tells which one played.
    std::vector<std::pair<std::string, Bytes>> members;
    const char *names[] = {"quest", "info", "warn", "check", "dicy", "play", "error"};
    for (int i = 0; i < 7; ++i)
        members.push_back({names[i], pcmWave(1, 8000, 16, Bytes(100 + 2 * i, 0))});
    ASSERT_TRUE(writeZip(archive, members));
    // With the "null" device the sounds are handled without being heard, while their log lines are
    // still printed.
    SND_setDevice("null");
    struct Case {
        int type;
        bool soundOn;
        std::string archive;
        const char *out, *err;
    } cases[] = {
        {CO_INFO_ERROR, true, archive, "GFL: length 112, sec 0\n", ""},
        {CO_INFO_QUEST, true, archive, "GFL: length 100, sec 0\n", ""},
        {CO_INFO_ERROR, false, archive, "", ""},
        {7, true, archive, "", ""},
        {CO_INFO_WARN, true, dir.file("missing.res"), "", ">ERR: **problem loading sound effect file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        CaptureStdout();
        CaptureStderr();
        BoxPtr box(makeBox(c.type, CO_BUTTONS_OK, "\n  x", "NotFound", c.soundOn, c.archive));
        fflush(stdout);
        fflush(stderr);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        // Even with a missing archive, construction completes and builds the buttons.
        EXPECT_NE(box->secondButton, nullptr);
    }
    // Waits up to 5 s for sound output to go idle, so no playback outlives the test.
    EXPECT_TRUE(SND_waitIdle(5000));
}

TEST(InfoBox, NoSoundCardLeavesTheBoxQuickAndQuiet)
{
    // The default device may have no sound card. The box must still close within 2 s and write
    // nothing to stderr.
    SND_setDevice("default");
    auto started = std::chrono::steady_clock::now();
    CaptureStderr();
    BoxPtr box(makeBox(CO_INFO_INFO, CO_BUTTONS_OK, "\n  x", "NotFound", true,
                       KV_BINARY_DIR "/program/klvre.res"));
    EXPECT_EQ(runWith(*box, kSecond), wxID_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(SND_waitIdle(5000));
    fflush(stderr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

namespace {

// Saves a picture of one box (by its index below), for a person to look at. One box per
// process: a later box would be grabbed with the first one's pixels under Xvfb.
int screenshot(const wxString &folder, int index)
{
    // Registers PNG support so SaveFile below can write PNG files.
    wxImage::AddHandler(new wxPNGHandler);
    struct Shot {
        int type, buttons;
        const char *message;
    } shots[] = {
        {CO_INFO_QUEST, CO_BUTTONS_YES_NO, "\n  The file exists.\n  Overwrite it?"},
        {CO_INFO_INFO, CO_BUTTONS_OK, "\n  See www.example.com/kelvore for news."},
        {CO_INFO_WARN, CO_BUTTONS_OK, "\n  Could not find web browser."},
        {CO_INFO_CHECK, CO_BUTTONS_OK, "\n  Settings restored."},
        {CO_INFO_DICY, CO_BUTTONS_OK_CANCEL, "\n  Restore the default settings?"},
        {CO_INFO_PLAY, CO_BUTTONS_OK, "\n  Conversion finished."},
        {CO_INFO_ERROR, CO_BUTTONS_OK, "\n  Could not convert video.\n  Invalid audio bits/sample."},
    };
    // Returns 2 for an index outside the table; main passes that on as the process exit code.
    if (index < 0 || index >= (int)(sizeof shots / sizeof shots[0]))
        return 2;
    const Shot &s = shots[index];
    {
        BoxPtr box(makeBox(s.type, s.buttons, s.message));
        box->Show();
        pumpFor(400);
        wxRect r = box->GetScreenRect();
        // Copies the screen area under the box into a bitmap. The inner scope releases both
        // drawing contexts before the bitmap is saved.
        wxBitmap shot(r.width, r.height);
        {
            wxScreenDC screen;
            wxMemoryDC mem(shot);
            mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        }
        // The file name comes from the type name, which is set for every type in the table.
        wxString path = folder + "/box_" + coInfoTypeName(s.type) + ".png";
        if (!shot.SaveFile(path, wxBITMAP_TYPE_PNG))
            return 1;
        // Prints the saved path on stdout, one line per picture.
        std::printf("%s\n", (const char *)path.utf8_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no toolkit session, so it returns before the toolkit starts.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // test discovery runs without a display
    // The toolkit parses what is left of the command line: take our option out.
    wxString screenshotDir;
    int shot = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // The prefixes are 13 and 7 characters long. Every other argument is shifted down over the
        // removed ones, so only the toolkit's own options are left.
        if (strncmp(argv[i], "--screenshot=", 13) == 0)
            screenshotDir = wxString::FromUTF8(argv[i] + 13);
        else if (strncmp(argv[i], "--shot=", 7) == 0)
            shot = atoi(argv[i] + 7);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    wxApp::SetInstance(new wxApp);
    // Starts the toolkit without entering a main loop; the tests then run their own modal loops
    // and pumping.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display for the toolkit\n");
        return 1;
    }
    g_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(100, 100), wxSize(500, 400));
    g_parent->Show();
    int rc = screenshotDir.empty() ? RUN_ALL_TESTS() : screenshot(screenshotDir, shot);
    // Cleanup order: destroy the parent, let idle processing delete it and any pending windows,
    // stop sound output, then shut the toolkit down.
    g_parent->Destroy();
    wxTheApp->ProcessIdle();
    SND_stop();
    wxEntryCleanup();
    return rc;
}
