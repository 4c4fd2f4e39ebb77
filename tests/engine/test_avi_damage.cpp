// AVI files as a crash, a power cut, a bad sector or a cut-short copy leaves them: zeros
// over chunk and list headers, recordings killed before their sizes were written, files
// joined with cat, OpenDML files whose later forms have odd sizes, idx1 entries that lie.
// Each row damages a copy of a small file an independent writer made in the test run and
// converts it; the output holds what ffmpeg decodes from the same copy (frames within one,
// each frame's columns, sound within 0.1 s and each 50 ms window of it), or the row's
// refusal where no reader finds anything.
#include "video_fixtures.h"

#include "tests/support/avi_forms.h"
#include "tests/support/columns.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

using namespace kvtest;

namespace {

// A sweep whose loudness changes, so that every 50 ms window differs from its neighbours
// and a lost or doubled stretch of sound shows.
const char kTone[] = "-f lavfi -i 'aevalsrc=(0.25+0.1*sin(2*PI*0.7*t))*sin(2*PI*(150*t+90*t*t))|"
                     "(0.2+0.1*sin(2*PI*1.3*t))*sin(2*PI*(500*t-40*t*t)):s=44100:d=120'";

// Small pictures: the faults are in the chunks, and every frame is compared.
const char kPictures[] = "-f lavfi -i testsrc2=s=160x120:r=25:d=120";
const int kW = 160, kH = 120;

// The conversion in a child process, bounded in time: a walk that loops is a failure,
// not a hung test.
struct Outcome {
    bool ended = false, converted = false;
    std::string errorText;
    long long read = 0; // bytes the conversion read
};

Outcome convertInChild(const std::string &in, const std::string &out)
{
    const std::string msg = answerOfChild([&] {
        alarm(300);
        const long long before = bytesRead();
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out, 100);
        const bool ok = convertVideo(in, out, &request);
        return std::to_string(bytesRead() - before) + " " + (ok ? "1" : "0") + request.errorText;
    });
    Outcome o;
    const size_t blank = msg.find(' ');
    o.ended = blank != std::string::npos && blank + 1 < msg.size();
    if (!o.ended)
        return o;
    o.read = std::atoll(msg.c_str());
    o.converted = msg[blank + 1] == '1';
    o.errorText = msg.substr(blank + 2);
    // Each byte of the file read a few times at most (the scan, the indexes, the picture
    // and sound readers: three times today), however its chunks lie.
    const long long size = fileSize(in);
    EXPECT_LT(o.read, 8 * size + (16 << 20)) << "bytes read for a file of " << size;
    return o;
}

std::vector<int16_t> stereoSound(const std::string &file) { return decodeSound(file, "-ac 2 -ar 44100"); }

// Correlation of got's stereo frames [from, to) with want's lag frames on.
double correlation(const std::vector<int16_t> &got, const std::vector<int16_t> &want, long from, long to, long lag)
{
    double ab = 0, aa = 0, bb = 0;
    for (long i = 2 * std::max(from, -lag); i < 2 * to; ++i) {
        const long j = i + 2 * lag;
        if (i >= long(got.size()) || j >= long(want.size()))
            break;
        ab += double(got[i]) * want[j], aa += double(got[i]) * got[i], bb += double(want[j]) * want[j];
    }
    const double hush = 50.0 * 50.0 * 2 * double(to - from);
    if (aa < hush && bb < hush)
        return 1.0;
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The best lag within reach of around for got's frames [from, to), and its correlation.
std::pair<long, double> bestLag(const std::vector<int16_t> &got, const std::vector<int16_t> &want, long from,
                                long to, long around, long reach)
{
    std::pair<long, double> best{around, -2.0};
    for (long lag = around - reach; lag <= around + reach; ++lag) {
        const double c = correlation(got, want, from, to, lag);
        if (c > best.second)
            best = {lag, c};
    }
    return best;
}

// Our sound against ffmpeg's decode of the input, window by window (the first and last
// 100 ms left out). One lag for the start; where a window parts from it, the next
// window may take up a new lag within 0.1 s, as where ffmpeg and we lose a different
// stretch of a damaged chunk; a window that matches at no lag is a fault.
std::string soundOff(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
    const long window = 44100 / 20, edge = 44100 / 10, reach = 44100 / 10;
    const long frames = long(std::min(got.size(), want.size())) / 2;
    if (frames < 2 * edge + window)
        return {};
    long lag = bestLag(got, want, 0, std::min(frames, 44100L * 2), 0, 220).first;
    std::string wrong;
    int faults = 0;
    for (long at = edge; at + window <= frames - edge && faults < 8; at += window) {
        if (bestLag(got, want, at, at + window, lag, 8).second > 0.99)
            continue;
        const long next = at + window;
        std::pair<long, double> moved{0, 0.0};
        if (next + window <= frames - edge)
            moved = bestLag(got, want, next, next + window, 0, reach);
        if (moved.second > 0.99 && std::abs(moved.first) <= reach) {
            lag = moved.first;
            continue;
        }
        ++faults;
        wrong += "\n  window at " + std::to_string(double(at) / 44100) + " s";
    }
    return wrong;
}

bool framesAlike(const Bytes &a, size_t i, const Bytes &b, size_t j, int w, int h)
{
    const size_t n = size_t(w) * h * 3;
    return columnsAbove(meanErrors(a.data() + n * i, b.data() + n * j, w, h, Along::Columns), 12.0).empty();
}

// Our frames against ffmpeg's in order; one frame more on either side may be passed over
// (the frame count may differ by one). A frame ffmpeg decodes otherwise on one thread
// (unsettled) is no reference: a picture that refers to a damaged one is concealed one
// way or another by the decoder's threads, ffmpeg's own among them, up to the next
// keyframe.
std::string framesOffInOrder(const Bytes &ours, const Bytes &want, const std::vector<bool> &unsettled, int w, int h)
{
    const size_t n = size_t(w) * h * 3, no = ours.size() / n, nw = want.size() / n;
    std::string wrong;
    int faults = 0;
    bool skipped = false;
    for (size_t i = 0, j = 0; i < no && j < nw && faults < 8;) {
        if ((j < unsettled.size() && unsettled[j]) || framesAlike(ours, i, want, j, w, h)) {
            ++i, ++j;
        } else if (!skipped && j + 1 < nw && framesAlike(ours, i, want, j + 1, w, h)) {
            skipped = true, ++j;
        } else if (!skipped && i + 1 < no && framesAlike(ours, i + 1, want, j, w, h)) {
            skipped = true, ++i;
        } else {
            ++faults;
            wrong += "\n  our frame " + std::to_string(i) + " against ffmpeg's " + std::to_string(j);
            ++i, ++j;
        }
    }
    return wrong;
}

// How frames are compared: their size, and the filters of ffmpeg's decode of the
// reference and of ours (none: as decoded).
struct View {
    int w = kW, h = kH;
    std::string want, ours;
};

// Every frame of file as ffmpeg decodes it through filter, on its own choice of threads
// or on one.
Bytes framesOf(const std::string &file, const std::string &raw, const std::string &filter, bool oneThread = false)
{
    if (!sh("ffmpeg -nostdin -v error -y" + std::string(oneThread ? " -threads 1" : "") + " -i " + shellQuoted(file) +
            " -map 0:v:0 -fps_mode passthrough" + (filter.empty() ? "" : " -vf " + filter) +
            " -f rawvideo -pix_fmt bgr24 " + shellQuoted(raw) + " 2>/dev/null"))
        return {};
    // Read in one go: byte by byte, 100 MB of pictures take seconds under the sanitizers.
    Bytes b(size_t(std::max(0LL, fileSize(raw))));
    std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char *>(b.data()), std::streamsize(b.size()));
    std::remove(raw.c_str());
    return b;
}

// Converts in and checks the output against ffmpeg's decode of reference (in itself
// unless a row says why not).
void expectAsFfmpeg(const std::string &in, const std::string &reference, const std::string &out, const View &v = View())
{
    const int w = v.w, h = v.h;
    const Bytes want = framesOf(reference, out + ".want.raw", v.want);
    const size_t n = size_t(w) * h * 3;
    ASSERT_GT(want.size(), 0u) << "ffmpeg reads no frames: this row is a refusal";
    std::vector<bool> unsettled(want.size() / n);
    const std::string codec = run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                                  shellQuoted(reference) + " 2>/dev/null");
    if (codec.rfind("mjpeg", 0) != 0 && codec.rfind("rawvideo", 0) != 0) {
        const Bytes alone = framesOf(reference, out + ".want.raw", v.want, true);
        for (size_t j = 0; j < unsettled.size(); ++j)
            unsettled[j] = alone.size() < (j + 1) * n || !std::equal(want.begin() + long(j * n),
                                                                   want.begin() + long((j + 1) * n),
                                                                   alone.begin() + long(j * n));
    }
    const Outcome o = convertInChild(in, out);
    ASSERT_TRUE(o.ended) << "the conversion crashed or did not end";
    ASSERT_TRUE(o.converted) << "refused: " << o.errorText << " (ffmpeg reads " << want.size() / n << " frames)";
    const Bytes ours = framesOf(out, out + ".ours.raw", v.ours);
    EXPECT_NEAR(double(ours.size() / n), double(want.size() / n), 1.0) << "frames: ours, ffmpeg's";
    const std::string frames = framesOffInOrder(ours, want, unsettled, w, h);
    EXPECT_TRUE(frames.empty()) << "frames unlike ffmpeg's:" << frames;

    const std::vector<int16_t> gotSound = stereoSound(out), wantSound = stereoSound(reference);
    EXPECT_NEAR(gotSound.size() / 2 / 44100.0, wantSound.size() / 2 / 44100.0, 0.1)
        << "seconds of sound: ours, ffmpeg's";
    const std::string sound = soundOff(gotSound, wantSound);
    EXPECT_TRUE(sound.empty()) << "sound unlike ffmpeg's:" << sound;
}

void expectRefused(const std::string &in, const std::string &out, const std::string &text)
{
    const Outcome o = convertInChild(in, out);
    ASSERT_TRUE(o.ended) << "the conversion crashed or did not end";
    EXPECT_FALSE(o.converted) << "converted what no reader finds";
    EXPECT_EQ(o.errorText, text);
    EXPECT_FALSE(exists(out));
}

// The fixtures the rows start from, each made once.
class Fixtures {
public:
    const std::string &of(const std::string &name)
    {
        auto it = files_.find(name);
        if (it != files_.end())
            return it->second;
        const std::string file = dir_.file("base " + name + " é.avi");
        const std::string ten = " -t 10 -map 0:v -map 1:a -ac 2 ";
        if (name == "mjpeg_pcm")
            makeMedia(std::string(kPictures) + " " + kTone, ten + "-c:v mjpeg -q:v 3 -c:a pcm_s16le", file);
        else if (name == "mjpeg_pcm_later") // the ten seconds after mjpeg_pcm's
            makeMedia(std::string("-ss 10 ") + kPictures + " -ss 10 " + kTone, ten + "-c:v mjpeg -q:v 3 -c:a pcm_s16le",
                      file);
        else if (name == "mpeg4_mp3")
            makeMedia(std::string(kPictures) + " " + kTone, ten + "-c:v mpeg4 -q:v 4 -g 25 -c:a libmp3lame -b:a 128k",
                      file);
        else if (name == "h264_mp3")
            makeMedia(std::string(kPictures) + " " + kTone,
                      ten + "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k", file);
        return files_[name] = file;
    }
    // A fresh copy of a fixture for one row.
    std::string copy(const std::string &name, const std::string &row)
    {
        const std::string to = dir_.file(row + " à.avi");
        std::filesystem::copy_file(of(name), to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    const ScratchDir &dir() const { return dir_; }

private:
    ScratchDir dir_{"kv_damage", true};
    std::map<std::string, std::string> files_;
};

// A row: a fixture, the damage done to a copy of it, and a refusal where nothing reads it.
struct Row {
    std::string name;
    const char *fixture;
    std::function<void(const std::string &)> damage;
    const char *refusal = nullptr;
};

void runRows(const std::vector<Row> &rows, const std::function<void(const std::string &)> &prepare = nullptr)
{
    Fixtures fixtures;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = fixtures.copy(r.fixture, r.name), out = fixtures.dir().file(r.name + " ô.avi");
        if (prepare)
            prepare(in);
        r.damage(in);
        if (r.refusal)
            expectRefused(in, out, r.refusal);
        else
            expectAsFfmpeg(in, in, out);
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

// Zeros over the data from the middle of the "movi" list on, n bytes.
std::function<void(const std::string &)> zerosInTheMiddle(size_t n)
{
    return [n](const std::string &f) {
        const AviMap m = mapAvi(f);
        const AviChunkAt &mid = m.chunks[m.chunks.size() / 2];
        zeroFile(f, mid.at + 100, n);
    };
}

void zerosOverAVideoChunkHeader(const std::string &f)
{
    const AviChunkAt c = mapAvi(f).nth("dc", 124);
    ASSERT_NE(c.at, kNowhere);
    zeroFile(f, c.at, 8);
}

} // namespace

// Eight zero bytes over one chunk's header in the middle of "movi" ended the walk there:
// half the frames and sound, with success, where the intact idx1 holds every chunk.
TEST(AviDamage, ABadSectorOverAChunkHeaderCutTheFileInHalf)
{
    std::vector<Row> rows;
    for (const char *f : {"mjpeg_pcm", "mpeg4_mp3", "h264_mp3"}) {
        const std::string k = f;
        rows.push_back({"zeros_over_a_video_chunk_header_" + k, f, zerosOverAVideoChunkHeader});
        rows.push_back({"4_KB_of_zeros_" + k, f, zerosInTheMiddle(4096)});
        rows.push_back({"64_KB_of_zeros_" + k, f, zerosInTheMiddle(65536)});
    }
    runRows(rows);
}

// Without an idx1 the walk finds its step again at the next chunk of a known stream
// whose size fits: only the damaged chunks are lost.
TEST(AviDamage, ZerosOverChunksWithoutAnIndexLoseOnlyThoseChunks)
{
    runRows({{"no_index_zeros_over_a_video_chunk_header", "mjpeg_pcm", zerosOverAVideoChunkHeader},
             {"no_index_4_KB_of_zeros", "mjpeg_pcm", zerosInTheMiddle(4096)},
             {"no_index_64_KB_of_zeros", "mjpeg_pcm", zerosInTheMiddle(65536)},
             {"no_index_zeros_over_the_movi_header", "mjpeg_pcm",
              [](const std::string &f) { zeroFile(f, mapAvi(f).forms[0].movi, 12); }},
             // Zeros from the first chunk to the end are a writer's filling, not damage: no
             // picture is left, as for ffmpeg.
             {"no_index_zeros_over_every_chunk", "mjpeg_pcm",
              [](const std::string &f) {
                  const AviMap m = mapAvi(f);
                  const uint64_t from = m.forms[0].movi + 12;
                  zeroFile(f, from, size_t(fileSize(f) - int64_t(from)));
              },
              "Can't get video stream."}},
            dropIndex);
}

// One bad sector over idx1's or the "movi" list's header refused the file; sizes of the
// lists and the form that are too long or short refused it or cut it short with success.
TEST(AviDamage, ListHeadersAndSizesOfOneFormRefusedIt)
{
    auto moviEndsInto = [](uint32_t k) {
        return [k](const std::string &f) {
            const AviMap m = mapAvi(f);
            const uint64_t movi = m.forms[0].movi;
            put32File(f, movi + 4, uint32_t(m.chunks[m.chunks.size() / 2].at + k - movi - 8));
        };
    };
    auto moviLonger = [](uint32_t k) {
        return [k](const std::string &f) {
            const uint64_t movi = mapAvi(f).forms[0].movi;
            put32File(f, movi + 4, get32File(f, movi + 4) + k);
        };
    };
    runRows({{"zeros_over_the_idx1_header", "mjpeg_pcm",
              [](const std::string &f) { zeroFile(f, mapAvi(f).forms[0].idx1, 8); }},
             {"zeros_over_the_movi_header", "mjpeg_pcm",
              [](const std::string &f) { zeroFile(f, mapAvi(f).forms[0].movi, 12); }},
             {"movi_size_8_too_long", "mjpeg_pcm", moviLonger(8)},
             {"movi_size_1001_too_long", "mjpeg_pcm", moviLonger(1001)},
             {"movi_ends_2_bytes_into_a_chunk_header", "mjpeg_pcm", moviEndsInto(2)},
             {"movi_ends_4_bytes_into_a_chunk_header", "mjpeg_pcm", moviEndsInto(4)},
             {"movi_ends_6_bytes_into_a_chunk_header", "mjpeg_pcm", moviEndsInto(6)},
             {"riff_size_halved", "mjpeg_pcm", [](const std::string &f) { put32File(f, 4, get32File(f, 4) / 2); }}});
}

// Two AVIs joined with cat lost the second part, with success: its form is read on as an
// "AVIX" form is, its streams being the first one's.
TEST(AviDamage, TwoFilesJoinedWithCatLostTheSecond)
{
    Fixtures fixtures;
    const std::string joined = fixtures.dir().file("joined é.avi"), out = fixtures.dir().file("joined ô.avi");
    ASSERT_TRUE(sh("cat " + shellQuoted(fixtures.of("mjpeg_pcm")) + " " + shellQuoted(fixtures.of("mjpeg_pcm_later")) +
                   " > " + shellQuoted(joined)));
    expectAsFfmpeg(joined, joined, out);
}

// A small file rewritten in two or three forms as OpenDML writers leave it past 1 GB: a
// later form's odd sizes refused the whole file or cut it short, the first form's idx1
// being the only index tried.
TEST(AviDamage, OddSizesInALaterFormRefusedTheWholeFile)
{
    auto inForms = [](size_t n) {
        return [n](const std::string &f) { layOutForms(f, FormsLayout{n, true}); };
    };
    auto sizes = [](size_t n, std::function<uint32_t(uint32_t)> set, bool riff, bool movi, size_t from, size_t to) {
        return [=](const std::string &f) {
            layOutForms(f, FormsLayout{n, true});
            const AviMap m = mapAvi(f);
            ASSERT_EQ(m.forms.size(), n);
            for (size_t i = from; i <= to; ++i) {
                if (riff)
                    put32File(f, m.forms[i].at + 4, set(get32File(f, m.forms[i].at + 4)));
                if (movi)
                    put32File(f, m.forms[i].movi + 4, set(get32File(f, m.forms[i].movi + 4)));
            }
        };
    };
    auto half = [](uint32_t v) { return v / 2; };
    auto zero = [](uint32_t) { return 0u; };
    auto unset = [](uint32_t) { return 0xFFFFFFFFu; };
    runRows({{"two_forms", "mjpeg_pcm", inForms(2)},
             {"three_forms", "mjpeg_pcm", inForms(3)},
             {"second_forms_movi_size_halved", "mjpeg_pcm", sizes(2, half, false, true, 1, 1)},
             {"second_forms_riff_size_halved", "mjpeg_pcm", sizes(2, half, true, false, 1, 1)},
             {"first_forms_riff_size_0", "mjpeg_pcm", sizes(2, zero, true, false, 0, 0)},
             {"later_forms_sizes_unset", "mjpeg_pcm", sizes(3, unset, true, true, 1, 2)},
             {"later_forms_sizes_0", "mjpeg_pcm", sizes(3, zero, true, true, 1, 2)},
             {"zeros_over_a_chunk_header_in_the_second_form", "mjpeg_pcm", [](const std::string &f) {
                  layOutForms(f, FormsLayout{2, true});
                  const AviMap m = mapAvi(f);
                  const auto c = std::find_if(m.chunks.begin(), m.chunks.end(),
                                              [](const AviChunkAt &x) { return x.form == 1 && x.id == "00dc"; });
                  ASSERT_NE(c, m.chunks.end());
                  zeroFile(f, (c + 10)->at, 8);
              }}});
}

// Where idx1 is used, its entries were trusted as written. A file whose walk fails (odd
// chunks without their pad byte), its idx1 edited; ffmpeg trusts the entries too, so the
// reference is its decode of the copy before the edit: the same chunks.
TEST(AviDamage, IndexEntriesWereTrustedAsWritten)
{
    Fixtures fixtures;
    const std::string base = fixtures.copy("mjpeg_pcm", "unpadded");
    layOutForms(base, FormsLayout{1, false});
    const AviMap m = mapAvi(fixtures.of("mjpeg_pcm"));
    ASSERT_TRUE(std::any_of(m.chunks.begin(), m.chunks.end(), [](const AviChunkAt &c) { return c.size & 1; }))
        << "no odd chunk: the walk would not fail";
    const struct {
        const char *name;
        std::function<void(std::vector<IndexEntry> &)> edit;
    } rows[] = {
        {"entry_sizes_0x7FFFFFFF", [](std::vector<IndexEntry> &e) { for (IndexEntry &x : e) x.size = 0x7FFFFFFF; }},
        {"entry_sizes_1", [](std::vector<IndexEntry> &e) { for (IndexEntry &x : e) x.size = 1; }},
        {"sorted_by_stream", [](std::vector<IndexEntry> &e) {
             std::stable_sort(e.begin(), e.end(), [](const IndexEntry &a, const IndexEntry &b) { return a.id < b.id; });
         }},
        {"reversed", [](std::vector<IndexEntry> &e) { std::reverse(e.begin(), e.end()); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = fixtures.dir().file(std::string(r.name) + " à.avi"),
                          out = fixtures.dir().file(std::string(r.name) + " ô.avi");
        std::filesystem::copy_file(base, in, std::filesystem::copy_options::overwrite_existing);
        editIndex(in, r.edit);
        expectAsFfmpeg(in, base, out);
    }
}

// mencoder killed outright leaves a RIFF size over the headers and the first sound
// chunks, a "movi" size of 0xFFFFEFF8 and no idx1: refused with "Can't get video stream.".
// It is killed once its file has grown to a size, not after a time: on a busy machine
// x264 has written nothing in a second.
TEST(AviDamage, AKilledMencoderRecordingWasRefused)
{
    KV_NEED_PROGRAM("mencoder");
    ScratchDir dir("kv_killed", true);
    const std::string src = dir.file("source é.avi");
    makeMedia(std::string(kPictures) + " " + kTone, "-t 30 -map 0:v -map 1:a -c:v mpeg4 -q:v 8 -c:a pcm_s16le", src);
    const struct {
        const char *name, *options;
        long long killAt; // bytes
    } rows[] = {
        {"lavc_mpeg4_mp3lame", "-ovc lavc -lavcopts vcodec=mpeg4:vbitrate=1500 -oac mp3lame -lameopts cbr:br=128",
         1 << 20},
        {"lavc_mpeg4_mp3lame_soon_after_start",
         "-ovc lavc -lavcopts vcodec=mpeg4:vbitrate=1500 -oac mp3lame -lameopts cbr:br=128", 100000},
        {"x264_pcm", "-ovc x264 -x264encopts preset=veryfast -oac pcm", 1 << 20},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string rec = dir.file(std::string("rec ") + r.name + " à.avi"), out = dir.file("out ô.avi");
        const std::string size = "$(wc -c 2>/dev/null < " + shellQuoted(rec) + " || echo 0)";
        sh("mencoder -really-quiet " + shellQuoted(src) + " -o " + shellQuoted(rec) + " " + r.options +
           " >/dev/null 2>&1 & p=$!; i=0; while [ $i -lt 1200 ] && [ " + size + " -lt " + std::to_string(r.killAt) +
           " ]; do sleep 0.02; i=$((i+1)); done; kill -KILL $p; wait $p");
        const Bytes head = readFile(rec);
        const size_t movi = findTag(head, "movi");
        ASSERT_NE(movi, std::string::npos) << "mencoder wrote no movi list";
        ASSERT_EQ(le32At(head, movi - 4), 0xFFFFEFF8u) << "mencoder ended before it was killed";
        ASSERT_EQ(findTag(head, "idx1"), std::string::npos);
        expectAsFfmpeg(rec, rec, out);
        std::remove(out.c_str());
    }
}

// ffmpeg's own OpenDML file past 1 GB (two forms, "indx" and "ix##"), made in the run and
// deleted after it: a halved size in the second form refused it, the first form's RIFF
// size 0 (a recorder stopped before its sizes) cut it short. The frames are compared at
// a quarter of their size: 1.1 GB of pictures twice over would not fit a test.
TEST(AviDamage, OdmlFileFromFfmpegWithALaterFormsSizeHalved)
{
    ScratchDir dir("kv_odml", true);
    const std::string big = dir.file("grand fichier é.avi"), out = dir.file("out ô.avi");
    makeMedia("-f lavfi -i testsrc2=s=1280x720:r=25:d=16 " + std::string(kTone),
              "-t 16 -map 0:v -map 1:a -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le", big);
    ASSERT_GT(fileSize(big), 1LL << 30);
    const AviMap m = mapAvi(big);
    ASSERT_EQ(m.forms.size(), 2u);
    // The reference's colours through the 4:2:0 chroma our output keeps: at the sharp
    // colour edges of RGB pictures a column is far off without it.
    View quarter;
    quarter.w = 320, quarter.h = 180;
    quarter.ours = "scale=320:180:flags=area";
    quarter.want = "format=yuvj420p," + quarter.ours;
    // Each row's sizes set in place and put back after it: a copy of 1.1 GB a row costs more
    // than the row. Two rows, as each conversion takes a while under the sanitizers; the
    // sizes apart are rows of OddSizesInALaterFormRefusedTheWholeFile.
    struct Size {
        uint64_t at;
        uint32_t to;
    };
    const uint32_t moviSize = get32File(big, m.forms[1].movi + 4), riffSize = get32File(big, m.forms[1].at + 4);
    const struct {
        const char *name;
        std::vector<Size> sizes;
    } rows[] = {
        {"second_forms_movi_size_halved", {{m.forms[1].movi + 4, moviSize / 2}}},
        {"second_forms_riff_size_halved_first_forms_0", {{m.forms[1].at + 4, riffSize / 2}, {m.forms[0].at + 4, 0}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<Size> were;
        for (const Size &s : r.sizes) {
            were.push_back({s.at, get32File(big, s.at)});
            put32File(big, s.at, s.to);
        }
        expectAsFfmpeg(big, big, out, quarter);
        std::remove(out.c_str());
        for (const Size &s : were)
            put32File(big, s.at, s.to);
    }
}
