// The main window with the folders of a localised desktop ("Vidéos", "Música",
// "Документы", blanks): conversions, klvre.cfg at close and at the next start, the
// same-file box for every spelling of the input, the input chooser's patterns, and the
// length box before any overwrite question.
#include "../common/case_blind_stick.h"

#include "app/app.h"
#include "app/config.h"
#include "app/info_box.h"
#include "app/main_frame.h"
#include "app/url_text.h"
#include "common/file_names.h"
#include "tests/support/programs.h"
#include "tests/support/gui.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kvgui;

namespace {

wxString U(const fs::path &p) { return PathText(p.string()); }

struct Seen {
    wxString title, message;
};

// Answers every box: OK where there is one, else No, so that a wrong overwrite question
// never overwrites. A file chooser has its filters read with GTK's own matching, then
// is cancelled.
class Answerer : public ModalDriver {
public:
    void Notify() override
    {
        if (auto *box = ModalOnTop<coShowInfo>()) {
            seen.push_back({box->GetTitle(), BoxText(box)});
            Click(box, box->FindWindow(wxID_OK) ? wxID_OK : wxID_NO);
            return;
        }
        if (auto *chooser = dynamic_cast<wxFileDialog *>(Innermost())) {
            ReadFilters(chooser);
            chooser->EndModal(wxID_CANCEL);
        }
    }

    // Filter label -> the names of probe that it lets through.
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    std::vector<std::string> probe;
    std::vector<Seen> seen;

private:
    void ReadFilters(wxFileDialog *chooser)
    {
        GtkFileChooser *native = GTK_FILE_CHOOSER(chooser->GetHandle());
        GSList *all = gtk_file_chooser_list_filters(native);
        for (GSList *l = all; l != nullptr; l = l->next) {
            GtkFileFilter *filter = GTK_FILE_FILTER(l->data);
            std::vector<std::string> shown;
            for (const std::string &name : probe) {
                GtkFileFilterInfo info{};
                info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
                info.filename = name.c_str();
                info.display_name = name.c_str();
                if (gtk_file_filter_filter(filter, &info))
                    shown.push_back(name);
            }
            filters.emplace_back(gtk_file_filter_get_name(filter), shown);
        }
        g_slist_free(all);
    }
};

class PathsWindow : public testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeCaseFolder();
        ASSERT_FALSE(dir.empty());
        program = dir / "d\xc3\xbcr prog";
        media = dir / "M\xc3\xbasica \xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b";
        output = dir / "Vid\xc3\xa9os";
        fs::create_directories(program / "t\xc3\xa9mp \xd0\xb4");
        fs::create_directories(media);
        fs::create_directories(output);
        apConfig &c = wxGetApp().config;
        c.separator = "/";
        c.programDir = U(program);
        c.tempDir = U(program / "t\xc3\xa9mp \xd0\xb4");
        c.outputDir = U(output) + "/";
        c.soundFile = U(program / "klvre.res");
        c.soundOn = false;
        c.saveOnExit = true;
        answerer.Begin(40);
        frame = new apProgramFrame(apWindowTitle(), 300, 300);
        frame->config = &c;
        frame->outputText->SetValue(c.outputDir);
        wxGetApp().frame = frame;
        frame->Show(true);
        PumpFor(50);
    }

    void TearDown() override
    {
        CloseMainWindow(frame);
        answerer.End();
        fs::current_path(gRoot);
        fs::remove_all(dir);
    }

    void Convert(const wxString &input, const wxString &outputStem)
    {
        answerer.seen.clear();
        frame->inputText->SetValue(input);
        frame->outputText->SetValue(outputStem);
        Click(frame->convertButton, AP_ID_CONVERT);
        ASSERT_TRUE(Pump([&] { return !frame->IsConverting() && frame->progressDialog == nullptr; }));
        PumpFor(150); // a failure box follows the completion event
    }

    static bool Make(const std::string &args, const fs::path &file)
    {
        return kvtest::sh("ffmpeg -nostdin -v error -y " + args + " '" + file.string() + "'");
    }

    fs::path dir, program, media, output;
    Answerer answerer;
    wxWeakRef<apProgramFrame> frame;
};

// Non-ASCII folders everywhere: each conversion succeeds and ffprobe reads its output;
// at close klvre.cfg holds the folders as UTF-8, the next start reads them unchanged
// and a second close writes the same file.
TEST_F(PathsWindow, ConversionsAndSettingsWithNonAsciiFolders)
{
    struct Case {
        const char *name, *make, *extension, *codec;
    };
    const Case cases[] = {
        {"t\xc3\xb3n \xc3\xbc.wav", "-f lavfi -i sine=frequency=440:duration=1 -ac 1 -ar 22050", ".wav", "pcm_s16le"},
        {"cl\xc3\xadp \xd0\xb4.avi",
         "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=300:sample_rate=22050 -t 1 -c:v mjpeg "
         "-c:a pcm_s16le",
         ".avi", "mjpeg"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path in = media / k.name;
        if (!Make(k.make, in))
            GTEST_SKIP() << "ffmpeg cannot write the fixtures";
        const fs::path stem = output / ("\xc3\xa9t\xc3\xa9 " + std::string(k.extension + 1));
        Convert(U(in), U(stem));
        EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].message;
        const fs::path out = stem.string() + k.extension;
        ASSERT_TRUE(fs::exists(out));
        const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out.string() +
                                  "' | grep -qx " + k.codec;
        EXPECT_TRUE(kvtest::sh(probe)) << probe;
    }

    frame->Close(); // as from the title bar
    ASSERT_TRUE(Pump([&] { return !frame; }));
    const std::string written = kvtest::readText(program / "klvre.cfg");
    const std::string folders = (program / "t\xc3\xa9mp \xd0\xb4").string() + "\r\n" + output.string() + "/\r\n" +
                                (program / "klvre.res").string() + "\r\n";
    EXPECT_NE(written.find(folders), std::string::npos) << written;

    fs::current_path(program); // the next start, in the program folder
    apConfig next;
    EXPECT_EQ(PathBytes(next.outputDir), output.string() + "/");
    EXPECT_EQ(PathBytes(next.tempDir), (program / "t\xc3\xa9mp \xd0\xb4").string());
    EXPECT_EQ(PathBytes(next.programDir), program.string());
    next.Save();
    EXPECT_EQ(kvtest::readText(program / "klvre.cfg"), written);
}

// Every spelling of the input as output gives the same-file box, nothing else: no
// question, no conversion, and the input stays as it was.
TEST_F(PathsWindow, SameFileBoxForEverySpelling)
{
    const fs::path input = output / "v.avi";
    ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg", input) || (kvtest::writeText(input, "frames"), true));
    fs::create_directory_symlink(output, dir / "linked \xc3\xa9");
    fs::create_hard_link(input, media / "hard.avi");
    const std::string bytes = kvtest::readText(input);
    struct Case {
        const char *what;
        fs::path in;
        std::string stem; // the Output field
    };
    std::vector<Case> cases = {
        {"equal text", input, (output / "v").string()},
        {"dots and doubled separators", input, output.string() + "/././/v"},
        {"parent and back", input, (output / ".." / output.filename() / "v").string()},
        {"symlinked folder", input, (dir / "linked \xc3\xa9" / "v").string()},
        {"hard link", input, (media / "hard").string()},
    };
    kvpaths::CaseBlindStick stick;
    const bool haveStick = stick.Mount(dir / "fat");
    if (haveStick) {
        kvtest::writeText(stick.Root() / "CLIP.AVI", bytes);
        cases.push_back({"letter case on FAT", stick.Root() / "CLIP.AVI", (stick.Root() / "clip").string()});
    }
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string before = kvtest::readText(k.in);
        Convert(U(k.in), U(k.stem));
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].title, "Convert");
        EXPECT_EQ(answerer.seen[0].message, "\n  Input file is same as Output/Combine!");
        EXPECT_EQ(kvtest::readText(k.in), before);
        EXPECT_EQ(frame->request, nullptr);
    }
    if (!haveStick)
        GTEST_SKIP() << "letter case on FAT not tried: " << stick.Why();
}

// GTK counts letter case in its patterns; the chooser must still list camera files in
// capitals, under the labels as they stand.
TEST_F(PathsWindow, ChooserListsFilesInCapitals)
{
    answerer.probe = {"clip.avi", "CLIP.AVI", "Clip.Avi", "TAKE1.MOV", "take1.mov", "SONG.WAV", "song.wav",
                      "SOUND.AIFF", "sound.aiff", "SOUND.AIF", "NOTES.TXT", "avi"};
    Click(frame->inputBrowseButton, AP_ID_BROWSE_INPUT);
    ASSERT_TRUE(Pump([&] { return !answerer.filters.empty(); }));
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"AVI files (*.avi)", {"clip.avi", "CLIP.AVI", "Clip.Avi"}},
        {"WAV files (*.wav)", {"SONG.WAV", "song.wav"}},
        {"MOV files (*.mov)", {"TAKE1.MOV", "take1.mov"}},
        {"AIFF files (*.aiff)", {"SOUND.AIFF", "sound.aiff"}},
    };
    EXPECT_EQ(answerer.filters, expected);
    EXPECT_EQ(frame->inputText->GetValue(), ""); // cancelled: nothing changes
}

// An output path too long for the request is refused before the question whether to
// overwrite it: the user is never asked about a file that will not be written. The
// names are short in characters and long in bytes.
TEST_F(PathsWindow, TooLongPathIsRefusedBeforeTheOverwriteQuestion)
{
    const fs::path in = media / "in.wav";
    kvtest::writeText(in, "x");
    fs::path deep = output;
    while (deep.string().size() < 300)
        deep /= "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b \xc3\xa9";
    fs::create_directories(deep);
    ASSERT_LT(U(deep).length(), 255u); // in characters the path would fit
    kvtest::writeText(deep / "x.wav", "keep me");
    Convert(U(in), U(deep / "x"));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Convert");
    EXPECT_EQ(answerer.seen[0].message, "\n  Output path is too long.");
    EXPECT_EQ(kvtest::readText(deep / "x.wav"), "keep me");
    EXPECT_EQ(frame->request, nullptr);
}

} // namespace

int main(int argc, char **argv) { return RunGuiTests(argc, argv, {"kv_paths_gui \xc3\xa9", 60000, nullptr, nullptr}); }
