/*
 * Turns a WAV member of a ZIP archive into 16-bit samples and plays them on ALSA. SND_readMember
 * pulls the member's bytes, and SND_prepare checks the RIFF header and finds the first "fmt " and
 * "data" chunks with findChunks. It then decodes plain PCM itself or hands the two ADPCM tags to
 * the codec manager. SND_play passes the result to one process-wide Player, which starts a thread
 * per sound. Each thread opens its own device handle, writes in pieces and marks itself done under
 * the player's mutex, and the next play call or the exit joins it.
 */
#include "platform/sound_out.h"

#include "formats/riff_reader.h"
#include "platform/acm.h"
#include "platform/wintypes.h"

#include <alsa/asoundlib.h>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// RIFF WAVE layout.
constexpr size_t kRiffHeaderBytes = 12; // "RIFF", length, "WAVE"
// Records of 18 bytes or more carry cbSize at this offset, followed by that many codec bytes.
constexpr size_t kPcmFormatBytes = 16;  // WAVEFORMATEX without cbSize
constexpr int kMaxChannels = 8;
constexpr DWORD kMaxRate = 192000;
constexpr WORD kFormatMsAdpcm = 2;
constexpr WORD kFormatG721Adpcm = 64;

// The name as the archive reader compares it.
std::string memberKey(const wxString &name)
{
    // Only ASCII letters are lowered, so "Sounds\Intro" and "sounds/intro" give the same key,
    // while other UTF-8 bytes stay as they are.
    std::string key(name.utf8_str());
    for (char &c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return key;
}

// data points into the vector given to findChunks, so it is valid only while that vector lives
// unchanged.
struct WaveChunks {
    WAVEFORMATEX format{};
    std::vector<uint8_t> formatExtra; // cbSize codec bytes after the format record
    const uint8_t *data = nullptr;
    uint32_t dataBytes = 0;
};

// Walks the chunks after the RIFF header, to the member's end whatever the form's size
// says; a chunk longer than the member is cut to what is there.
bool findChunks(const std::vector<uint8_t> &bytes, WaveChunks &out)
{
    // Only the first chunk of each kind counts, and the loop stops once both are seen.
    bool haveFormat = false, haveData = false;
    const RiffSource source = riff_memorySource(bytes.data(), bytes.size());
    RiffChunk c;
    for (uint64_t pos = kRiffHeaderBytes; !(haveFormat && haveData) && riff_readChunk(source, pos, source.size, c);
         pos = c.next) {
        const uint8_t *body = bytes.data() + c.data;
        if (riff_isTag(c.tag, "fmt ") && !haveFormat) {
            // A short "fmt " fails the whole file; it is not skipped.
            if (c.size < kPcmFormatBytes)
                return false;
            out.format.wFormatTag = riff_get16(body);
            out.format.nChannels = riff_get16(body + 2);
            out.format.nSamplesPerSec = riff_get32(body + 4);
            out.format.nAvgBytesPerSec = riff_get32(body + 8);
            out.format.nBlockAlign = riff_get16(body + 12);
            out.format.wBitsPerSample = riff_get16(body + 14);
            out.format.cbSize = 0;
            // A record of exactly 16 bytes keeps cbSize 0; otherwise the extra bytes must fit in
            // the chunk, e.g. a 50-byte chunk allows cbSize up to 32.
            if (c.size >= sizeof(WAVEFORMATEX)) {
                WORD extra = riff_get16(body + kPcmFormatBytes);
                if (extra > c.size - sizeof(WAVEFORMATEX))
                    return false;
                out.format.cbSize = extra;
                const uint8_t *e = body + sizeof(WAVEFORMATEX);
                out.formatExtra.assign(e, e + extra);
            }
            haveFormat = true;
        } else if (riff_isTag(c.tag, "data") && !haveData) {
            out.data = body;
            out.dataBytes = c.size;
            haveData = true;
        }
    }
    return haveFormat && haveData;
}

bool decodePcm(const WaveChunks &w, SND_Sound &sound)
{
    const WAVEFORMATEX &f = w.format;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    size_t bytesPerSample = f.wBitsPerSample / 8;
    // Rounds down to whole frames: 1001 bytes of 16-bit stereo give 1001 / 4 = 250 frames, so 500
    // samples, and the last byte is dropped.
    size_t count = w.dataBytes / (bytesPerSample * f.nChannels) * f.nChannels;
    if (count * sizeof(int16_t) > SND_MAX_DECODED_BYTES)
        return false;
    sound.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = w.data + i * bytesPerSample;
        // 8-bit samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512; 16-bit
        // ones are read little-endian.
        sound.samples[i] = bytesPerSample == 1 ? (int16_t)((p[0] - 128) * 256) : (int16_t)riff_get16(p);
    }
    return true;
}

// ADPCM goes through the codec manager, to 16-bit PCM of the same channels and rate.
bool decodeWithCodec(const WaveChunks &w, SND_Sound &sound)
{
    const WAVEFORMATEX &f = w.format;
    // The codec manager gets the 18-byte record directly followed by its extra bytes, whose count
    // cbSize already holds.
    std::vector<uint8_t> source(sizeof(WAVEFORMATEX) + w.formatExtra.size());
    std::memcpy(source.data(), &f, sizeof(WAVEFORMATEX));
    std::copy(w.formatExtra.begin(), w.formatExtra.end(), source.begin() + sizeof(WAVEFORMATEX));
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = f.nChannels;
    pcm.nSamplesPerSec = f.nSamplesPerSec;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = (WORD)(f.nChannels * 2);
    pcm.nAvgBytesPerSec = f.nSamplesPerSec * pcm.nBlockAlign;

    HACMSTREAM stream = nullptr;
    if (w.dataBytes == 0 ||
        acmStreamOpen(&stream, nullptr, (const WAVEFORMATEX *)source.data(), &pcm, nullptr, 0, 0, 0) !=
            MMSYSERR_NOERROR)
        return false;
    bool ok = false;
    DWORD outBytes = 0;
    // The output size is asked of the codec first and checked against the decode limit before any
    // buffer is allocated.
    if (acmStreamSize(stream, w.dataBytes, &outBytes, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR &&
        outBytes <= SND_MAX_DECODED_BYTES) {
        std::vector<uint8_t> in(w.data, w.data + w.dataBytes);
        std::vector<uint8_t> out(outBytes);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = in.data();
        header.cbSrcLength = w.dataBytes;
        header.pbDst = out.data();
        header.cbDstLength = outBytes;
        if (acmStreamPrepareHeader(stream, &header, 0) == MMSYSERR_NOERROR) {
            // The whole data goes through in one conversion marked as both start and end; it
            // counts only if the codec reports no more output than the buffer holds.
            ok = acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) ==
                     MMSYSERR_NOERROR &&
                 header.cbDstLengthUsed <= outBytes;
            acmStreamUnprepareHeader(stream, &header, 0);
        }
        if (ok) {
            // Only whole frames are kept: 1001 output bytes of mono give 1001 / 2 * 1 = 500
            // samples.
            size_t count = header.cbDstLengthUsed / pcm.nBlockAlign * f.nChannels;
            sound.samples.resize(count);
            for (size_t i = 0; i < count; ++i)
                sound.samples[i] = (int16_t)riff_get16(out.data() + 2 * i);
            ok = count > 0;
        }
    }
    // Reached on every path once the stream was opened, whatever failed after that.
    acmStreamClose(stream, 0);
    return ok;
}

} // namespace

// Takes the first non-directory entry whose key matches; later entries with the same key are never
// looked at. bytes holds data only when true is returned.
bool SND_readMember(const wxString &archive, const wxString &name, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    // A damaged archive must not pop up the toolkit's log window.
    wxLogNull quiet;
    wxFFileInputStream file(archive);
    if (!file.IsOk())
        return false;
    wxZipInputStream zip(file);
    const std::string wanted = memberKey(name);
    std::unique_ptr<wxZipEntry> entry;
    for (entry.reset(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        if (entry->IsDir() || memberKey(entry->GetInternalName()) != wanted)
            continue;
        uint8_t buffer[16384];
        for (;;) {
            zip.Read(buffer, sizeof buffer);
            size_t got = zip.LastRead();
            if (got == 0)
                break;
            // Checked before appending, so bytes never grows past the limit.
            if (bytes.size() + got > SND_MAX_MEMBER_BYTES) {
                bytes.clear();
                return false;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        // A read error here is a damaged member (bad data or checksum), not its end.
        if (zip.GetLastError() == wxSTREAM_READ_ERROR) {
            bytes.clear();
            return false;
        }
        return true;
    }
    return false;
}

bool SND_isWave(const std::vector<uint8_t> &bytes)
{
    return bytes.size() >= kRiffHeaderBytes && riff_isTag(bytes.data(), "RIFF") &&
           riff_isTag(bytes.data() + 8, "WAVE");
}

bool SND_prepare(const std::vector<uint8_t> &bytes, SND_Sound &sound)
{
    // Both failure paths leave sound at its defaults, with nothing kept from a partial decode.
    sound = SND_Sound();
    WaveChunks w;
    if (!SND_isWave(bytes) || !findChunks(bytes, w))
        return false;
    const WAVEFORMATEX &f = w.format;
    if (f.nChannels < 1 || f.nChannels > kMaxChannels || f.nSamplesPerSec < 1 ||
        f.nSamplesPerSec > kMaxRate)
        return false;

    bool decoded = false;
    switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
        decoded = decodePcm(w, sound);
        break;
    case kFormatMsAdpcm:
    case kFormatG721Adpcm:
        decoded = decodeWithCodec(w, sound);
        break;
    default:
        break;
    }
    if (!decoded) {
        sound = SND_Sound();
        return false;
    }
    sound.channels = f.nChannels;
    sound.rate = (int)f.nSamplesPerSec;
    sound.dataBytes = w.dataBytes;
    // Truncated: 83790 samples of stereo at 44100 Hz are 41895 frames, so 0 seconds.
    sound.seconds = (int)(sound.samples.size() / (size_t)f.nChannels / f.nSamplesPerSec);
    return true;
}

namespace {

// Each effect plays on its own thread with its own handle on the device, so effects that
// meet (the About box's "intro" and the box of its web button) sound together: the default
// device of a desktop (PipeWire, PulseAudio, dmix) mixes its streams and converts their
// rates itself. A device that opens only once plays the first effect; a later one that
// finds it busy is silent.
class Player {
public:
    Player()
    {
        // Without a sound card ALSA would print its complaints on every open.
        snd_lib_error_set_handler(&Player::quietAlsa);
    }

    // The list is moved out under the lock and joined outside it, since each thread takes the
    // mutex in run() before it can end.
    ~Player()
    {
        std::list<std::unique_ptr<Voice>> voices;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &v : voices_)
                v->cut = true;
            voices.swap(voices_);
        }
        for (auto &v : voices)
            v->thread.join();
    }

    // Finished voices are joined first, so the limit counts only sounds not yet marked done.
    void play(SND_Sound sound)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reapLocked();
        if (voices_.size() >= kMaxVoices)
            return; // a burst of effects: the later ones stay silent
        // The voice is listed before its thread starts; held by unique_ptr, it keeps its address
        // until reapLocked erases it.
        voices_.emplace_back(new Voice);
        Voice *v = voices_.back().get();
        v->sound = std::move(sound);
        // The device name is taken now, so setDevice changes only sounds started later.
        v->device = device_;
        try {
            v->thread = std::thread([this, v] { run(*v); });
        } catch (const std::system_error &) {
            voices_.pop_back(); // no thread to spare: this effect stays silent
            return;
        }
        // Raised while the lock is still held; run() needs the same lock to lower it, so the count
        // never goes below zero.
        ++playing_;
    }

    // Only flags are set; each thread notices between pieces and ends itself, and its entry stays
    // until the next reap.
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &v : voices_)
            v->cut = true;
    }

    bool waitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // True at once when nothing plays; a sound counts until run() lowers playing_, after its
        // device was drained or dropped.
        return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return playing_ == 0; });
    }

    void setDevice(const char *name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = name;
    }

    uint64_t framesPlayed() const { return frames_; }
    int openOutputs() const { return open_; }

private:
    static constexpr size_t kMaxVoices = 8;

    // cut is read by the playing thread without the lock, hence atomic; done is set by run() and
    // read by reapLocked, both under mutex_.
    struct Voice {
        SND_Sound sound;
        std::string device;
        std::atomic<bool> cut{false};
        bool done = false; // under the player's mutex
        std::thread thread;
    };

    static void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

    // Joins the threads of effects that have ended.
    void reapLocked()
    {
        // Must be called with mutex_ held. done is the last thing run() sets, so each join only
        // waits for the thread to return.
        for (auto it = voices_.begin(); it != voices_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = voices_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run(Voice &v)
    {
        output(v);
        // Frees the samples now, not when the voice is reaped, which may be much later.
        v.sound = SND_Sound();
        std::lock_guard<std::mutex> lock(mutex_);
        v.done = true;
        --playing_;
        idle_.notify_all();
    }

    void output(Voice &v)
    {
        const SND_Sound &sound = v.sound;
        snd_pcm_t *pcm = nullptr;
        // Opened without blocking: a device held by another program must not stall us.
        if (snd_pcm_open(&pcm, v.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return;
        ++open_;
        const unsigned kLatencyUs = 200000;
        // Back to blocking so writes wait for room; set_params asks for 16-bit interleaved at the
        // sound's own channels and rate, resampling allowed, 200 ms latency.
        if (snd_pcm_nonblock(pcm, 0) < 0 ||
            snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                               (unsigned)sound.channels, (unsigned)sound.rate, 1, kLatencyUs) < 0) {
            snd_pcm_close(pcm);
            --open_;
            return;
        }
        // Small pieces, so that a cut-off takes effect at once.
        const snd_pcm_uframes_t kPiece = 1024;
        const snd_pcm_uframes_t total = sound.samples.size() / (size_t)sound.channels;
        snd_pcm_uframes_t done = 0;
        while (done < total && !v.cut) {
            // At most 1024 frames per write, about 23 ms at 44100 Hz, so a cut is seen within that
            // much sound.
            snd_pcm_uframes_t n = std::min(kPiece, total - done);
            snd_pcm_sframes_t written =
                snd_pcm_writei(pcm, sound.samples.data() + done * (size_t)sound.channels, n);
            if (written < 0) {
                // Errors such as an underrun are recovered silently and the same frames retried;
                // one that cannot be recovered ends the sound.
                if (snd_pcm_recover(pcm, (int)written, 1) < 0)
                    break;
                continue;
            }
            done += (snd_pcm_uframes_t)written;
            frames_ += (uint64_t)written;
        }
        // A cut discards what is queued; otherwise drain blocks until all is played, so the
        // thread, and waitIdle, last as long as the sound.
        if (v.cut)
            snd_pcm_drop(pcm);
        else
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
        --open_;
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<std::unique_ptr<Voice>> voices_;
    std::string device_ = "default";
    int playing_ = 0; // effects started and not yet ended, under mutex_
    std::atomic<uint64_t> frames_{0};
    std::atomic<int> open_{0};
};

Player &player()
{
    // Built on first use; at exit its destructor cuts every sound and joins the threads.
    static Player instance;
    return instance;
}

} // namespace

void SND_play(SND_Sound sound)
{
    if (sound.channels < 1 || sound.rate < 1 || sound.samples.empty())
        return;
    player().play(std::move(sound));
}

void SND_stop()
{
    player().stop();
}

bool SND_waitIdle(int timeoutMs)
{
    return player().waitIdle(timeoutMs);
}

void SND_setDevice(const char *name)
{
    player().setDevice(name);
}

uint64_t SND_framesPlayed()
{
    return player().framesPlayed();
}

int SND_openOutputs()
{
    return player().openOutputs();
}
