// Synthesises the program's sound effects and writes them as the ZIP archive klvre.res:
// make_sounds <output file>. Members are complete WAV files named without extension.
#include <wx/datetime.h>
#include <wx/init.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// samples holds frames times channels values; main sends bits 4 to adpcmFile and any other value
// to wavFile.
struct Wave {
    int channels;
    int rate;
    int bits; // 8 or 16; 4 for Microsoft ADPCM (mono)
    std::vector<double> samples; // -1..1, channels interleaved
};

// RIFF WAVE header of a PCM file: "RIFF" size "WAVE", "fmt " 16 bytes, "data" size.
constexpr uint32_t kFmtBytes = 16;
// 12 bytes of RIFF header, 24 of the "fmt " chunk with its 16-byte body, 8 of the "data" chunk
// header.
constexpr uint32_t kHeaderBytes = 44;
constexpr uint16_t kFormatPcm = 1;

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, (uint16_t)v);
    put16(out, (uint16_t)(v >> 16));
}

void putId(std::vector<uint8_t> &out, const char *id)
{
    out.insert(out.end(), id, id + 4);
}

std::vector<uint8_t> wavFile(const Wave &w)
{
    const uint32_t bytesPerSample = (uint32_t)w.bits / 8;
    const uint32_t dataBytes = (uint32_t)w.samples.size() * bytesPerSample;
    std::vector<uint8_t> out;
    putId(out, "RIFF");
    // Counts everything after its own 8 bytes: 36 plus the data plus a pad byte when the data
    // length is odd, e.g. 1001 data bytes give 1038.
    put32(out, kHeaderBytes - 8 + dataBytes + (dataBytes & 1));
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, kFmtBytes);
    put16(out, kFormatPcm);
    put16(out, (uint16_t)w.channels);
    put32(out, (uint32_t)w.rate);
    put32(out, (uint32_t)w.rate * w.channels * bytesPerSample);
    put16(out, (uint16_t)(w.channels * bytesPerSample));
    put16(out, (uint16_t)w.bits);
    putId(out, "data");
    put32(out, dataBytes);
    for (double s : w.samples) {
        double v = std::fmax(-1.0, std::fmin(1.0, s));
        // Clamped to -1..1 first; 8-bit values then map to 1..255 around 128, 16-bit ones to
        // -32767..32767.
        if (w.bits == 8)
            out.push_back((uint8_t)std::lround(128 + v * 127));
        else
            put16(out, (uint16_t)(int16_t)std::lround(v * 32767));
    }
    // Chunks are padded to an even length; the pad byte is not counted in the data size.
    if (dataBytes & 1)
        out.push_back(0);
    return out;
}

// Microsoft ADPCM, mono: blocks of a 7-byte head (predictor, delta, two samples) and
// two 4-bit codes per byte. Every block uses the first predictor, (256, 0).
constexpr uint16_t kFormatMsAdpcm = 2;
constexpr uint16_t kAdpcmBlockAlign = 256;
constexpr uint16_t kAdpcmBlockHead = 7;
// 500 samples per block: two in the head plus two for each of the 249 code bytes, so 7 + 249 = 256
// bytes.
constexpr uint16_t kAdpcmSamplesPerBlock = 2 + (kAdpcmBlockAlign - kAdpcmBlockHead) * 2;
const int16_t kAdpcmCoefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                   {240, 0}, {460, -208}, {392, -232}};
const int kAdpcmAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                             768, 614, 512, 409, 307, 230, 230, 230};

std::vector<uint8_t> adpcmFile(const Wave &w)
{
    std::vector<int16_t> pcm;
    for (double v : w.samples)
        pcm.push_back((int16_t)std::lround(std::fmax(-1.0, std::fmin(1.0, v)) * 32767));
    // Padded with silence to whole blocks: 1000 samples stay 1000, 1001 become 1500.
    pcm.resize((pcm.size() + kAdpcmSamplesPerBlock - 1) / kAdpcmSamplesPerBlock * kAdpcmSamplesPerBlock);

    std::vector<uint8_t> data;
    for (size_t b = 0; b < pcm.size(); b += kAdpcmSamplesPerBlock) {
        const int16_t *x = &pcm[b];
        // Each block starts from its first two real samples at the smallest delta; the head stores
        // the newer x[1] before the older x[0].
        int delta = 16, s2 = x[0], s1 = x[1];
        data.push_back(0);
        put16(data, (uint16_t)delta);
        put16(data, (uint16_t)s1);
        put16(data, (uint16_t)s2);
        uint8_t pending = 0;
        for (int i = 2; i < kAdpcmSamplesPerBlock; ++i) {
            // With predictor (256, 0) the prediction is just the previous sample.
            int predicted = (s1 * kAdpcmCoefs[0][0] + s2 * kAdpcmCoefs[0][1]) / 256;
            // The code is the rounded step count from prediction to target, cut to -8..7; the
            // encoder then follows the sample a decoder rebuilds, not the original, so errors do
            // not add up.
            int code = (int)std::lround((double)(x[i] - predicted) / delta);
            code = code < -8 ? -8 : code > 7 ? 7 : code;
            int sample = predicted + code * delta;
            sample = sample < -32768 ? -32768 : sample > 32767 ? 32767 : sample;
            s2 = s1;
            s1 = sample;
            // code & 15 turns -8..-1 into 8..15, the table index and the nibble stored; delta
            // never drops below 16, e.g. code 7 from delta 16 gives 614 * 16 / 256 = 38.
            delta = std::max(16, kAdpcmAdapt[code & 15] * delta / 256);
            // Even positions fill the high nibble and odd ones complete the byte; 498 codes per
            // block end on a whole byte.
            if (i % 2 == 0)
                pending = (uint8_t)((code & 15) << 4);
            else
                data.push_back((uint8_t)(pending | (code & 15)));
        }
    }

    // A 50-byte format: 18 of the record with cbSize, 4 for samples per block and coefficient
    // count, 28 for the seven pairs.
    const uint32_t extraBytes = 4 + 4 * 7; // samples per block, count, coefficient pairs
    const uint32_t fmtBytes = 18 + extraBytes;
    std::vector<uint8_t> out;
    putId(out, "RIFF");
    put32(out, 4 + 8 + fmtBytes + 8 + (uint32_t)data.size());
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, fmtBytes);
    put16(out, kFormatMsAdpcm);
    put16(out, 1);
    put32(out, (uint32_t)w.rate);
    // Average bytes per second from whole blocks, e.g. 22050 * 256 / 500 = 11289 after truncation.
    put32(out, (uint32_t)((uint64_t)w.rate * kAdpcmBlockAlign / kAdpcmSamplesPerBlock));
    put16(out, kAdpcmBlockAlign);
    put16(out, 4);
    put16(out, (uint16_t)extraBytes);
    put16(out, kAdpcmSamplesPerBlock);
    put16(out, 7);
    for (const auto &c : kAdpcmCoefs) {
        put16(out, (uint16_t)c[0]);
        put16(out, (uint16_t)c[1]);
    }
    putId(out, "data");
    put32(out, (uint32_t)data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Fills seconds of sound from voice(t) -> one value per channel.
Wave render(int channels, int rate, int bits, double seconds,
            const std::function<void(double t, double *frame)> &voice)
{
    Wave w{channels, rate, bits, {}};
    // Rounded from seconds times rate, e.g. 0.95 * 44100 = 41895 frames, 83790 samples in stereo;
    // the frame is zeroed before each call, so voices add to it.
    const long frames = std::lround(seconds * rate);
    std::vector<double> frame(channels);
    for (long i = 0; i < frames; ++i) {
        std::fill(frame.begin(), frame.end(), 0.0);
        voice((double)i / rate, frame.data());
        w.samples.insert(w.samples.end(), frame.begin(), frame.end());
    }
    return w;
}

// A struck note: quick attack, exponential decay, a soft second harmonic.
double note(double t, double start, double freq, double decay)
{
    double u = t - start;
    if (u < 0)
        return 0;
    // Rises linearly over 5 ms; dividing by 1.3 keeps the two partials within -1..1.
    double attack = std::fmin(1.0, u / 0.005);
    return attack * std::exp(-u / decay) *
           (std::sin(2 * kPi * freq * u) + 0.3 * std::sin(4 * kPi * freq * u)) / 1.3;
}

// Fades the last milliseconds so no sound ends in a click.
double fadeOut(double t, double length)
{
    // Ramps over the last 20 ms: 10 ms before length it gives 0.5.
    return std::fmin(1.0, (length - t) / 0.02);
}

// One state for the whole program with a fixed seed, so every run gives the same noise; the order
// of members in main decides which values dicy and play receive.
uint32_t noiseState = 12345;
double noise()
{
    noiseState = noiseState * 1103515245u + 12345u;
    // Takes 16 bits from the middle of the state, giving -1 up to just below 1.
    return ((noiseState >> 9) & 0xFFFF) / 32768.0 - 1.0;
}

Wave intro()
{
    const double freqs[] = {523.25, 659.25, 783.99, 1046.5};
    const double pan[] = {0.3, 0.45, 0.6, 0.5};
    return render(2, 44100, 16, 0.95, [&](double t, double *f) {
        for (int i = 0; i < 4; ++i) {
            // Notes begin 0.14 s apart and the last rings twice as long; the left channel gets 1 -
            // pan of each note, the right pan.
            double v = 0.4 * note(t, i * 0.14, freqs[i], i == 3 ? 0.3 : 0.15);
            f[0] += v * (1 - pan[i]);
            f[1] += v * pan[i];
        }
        f[0] *= fadeOut(t, 0.95);
        f[1] *= fadeOut(t, 0.95);
    });
}

Wave quest()
{
    return render(1, 44100, 16, 0.5, [](double t, double *f) {
        f[0] = 0.45 * (note(t, 0, 880, 0.08) + note(t, 0.15, 1174.7, 0.14)) * fadeOut(t, 0.5);
    });
}

Wave info()
{
    return render(1, 44100, 16, 0.4, [](double t, double *f) {
        f[0] = 0.5 * note(t, 0, 987.8, 0.12) * fadeOut(t, 0.4);
    });
}

Wave warn()
{
    return render(1, 22050, 8, 0.4, [](double t, double *f) {
        for (double start : {0.0, 0.2}) {
            double u = t - start;
            if (u >= 0 && u < 0.12) {
                double s = std::sin(2 * kPi * 440 * u);
                // Two 120 ms beeps 0.2 s apart, a sine plus a third of its third harmonic,
                // released over their last 10 ms.
                f[0] += 0.5 * (s + std::sin(6 * kPi * 440 * u) / 3) * std::fmin(1.0, (0.12 - u) / 0.01);
            }
        }
    });
}

Wave check()
{
    return render(1, 44100, 16, 0.28, [](double t, double *f) {
        // The frequency is the phase's rate over 2π: 600 + 3200 t, 1496 Hz at t = 0.28.
        double phase = 2 * kPi * (600 * t + 0.5 * 3200 * t * t); // 600 Hz rising to 1500 Hz
        f[0] = 0.45 * std::sin(phase) * std::fmin(1.0, t / 0.01) * fadeOut(t, 0.28);
    });
}

Wave dicy()
{
    return render(2, 22050, 8, 0.45, [](double t, double *f) {
        const double hits[] = {0.0, 0.07, 0.13, 0.2, 0.26, 0.33};
        double v = 0;
        for (int i = 0; i < 6; ++i) {
            double u = t - hits[i];
            if (u >= 0 && u < 0.05)
                v += (0.6 - 0.07 * i) * std::exp(-u / 0.008) * (noise() * 0.6 + std::sin(2 * kPi * 2400 * u) * 0.4);
        }
        f[0] = v * (0.7 + 0.3 * std::sin(t * 20));
        f[1] = v * (0.7 - 0.3 * std::sin(t * 20));
    });
}

Wave play()
{
    // Bits 4 sends this sound to adpcmFile; a click every 1/24 s over a 110 Hz hum.
    return render(1, 22050, 4, 0.6, [](double t, double *f) {
        double click = std::fmod(t, 1.0 / 24);
        double v = 0.25 * std::sin(2 * kPi * 110 * t) + 0.5 * std::exp(-click / 0.002) * noise();
        f[0] = 0.6 * v * std::fmin(1.0, t / 0.03) * fadeOut(t, 0.6);
    });
}

Wave error()
{
    return render(1, 44100, 16, 0.42, [](double t, double *f) {
        double phase = 2 * kPi * (400 * t - 0.5 * 450 * t * t); // 400 Hz falling to about 210 Hz
        double s = std::sin(phase);
        // A square wave whose edges are softened where the sine is below 0.25 in size.
        f[0] = 0.4 * (s > 0 ? 1 : -1) * std::fmin(1.0, std::fabs(s) * 4) * fadeOut(t, 0.42);
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <archive>\n");
        return 2;
    }
    wxInitializer init;
    if (!init.IsOk())
        return 1;

    struct Member {
        const char *name;
        Wave (*make)();
    };
    const Member members[] = {{"intro", intro}, {"quest", quest}, {"info", info},
                              {"warn", warn},   {"check", check}, {"dicy", dicy},
                              {"play", play},   {"error", error}};

    wxFFileOutputStream file(argv[1]);
    if (!file.IsOk())
        return 1;
    wxZipOutputStream zip(file);
    // A fixed date keeps the archive the same from build to build.
    const wxDateTime stamp(1, wxDateTime::Jan, 2024);
    for (const Member &m : members) {
        Wave wave = m.make();
        // Each member is a whole WAV file; a failed entry or write ends the program with 1.
        std::vector<uint8_t> bytes = wave.bits == 4 ? adpcmFile(wave) : wavFile(wave);
        if (!zip.PutNextEntry(new wxZipEntry(m.name, stamp)) ||
            !zip.WriteAll(bytes.data(), bytes.size()))
            return 1;
    }
    if (!zip.Close() || !file.Close())
        return 1;
    return 0;
}
