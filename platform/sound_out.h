// Sound output for the sound effects: WAV members of a ZIP archive, decoded to 16-bit
// samples and played in the background on the default ALSA device.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

// Sound effects are short; a member or its decoded samples beyond these sizes are refused.
enum { SND_MAX_MEMBER_BYTES = 16 * 1024 * 1024, SND_MAX_DECODED_BYTES = 64 * 1024 * 1024 };

// Reads the member `name` of the ZIP archive file `archive` whole. Names compare without
// regard to the case of ASCII letters, a backslash counting as a slash. False when the
// archive cannot be read, has no such member, the member is damaged or too large.
bool SND_readMember(const wxString &archive, const wxString &name, std::vector<uint8_t> &bytes);

// True when the bytes begin with "RIFF", a 32-bit length and "WAVE".
bool SND_isWave(const std::vector<uint8_t> &bytes);

// A member made ready to play.
struct SND_Sound {
    int channels = 0;
    int rate = 0;
    uint32_t dataBytes = 0;       // length of the sound data as stored (within the member)
    int seconds = 0;              // duration in whole seconds
    std::vector<int16_t> samples; // signed 16-bit, channels interleaved
};

// Reads the "fmt " and "data" chunks of a WAV file and decodes PCM (8 or 16 bits),
// Microsoft ADPCM and G.721 ADPCM. False for another encoding, a missing or damaged chunk
// or parameters no sound card plays (channels 1..8, 1..192000 samples per second).
bool SND_prepare(const std::vector<uint8_t> &bytes, SND_Sound &sound);

// Starts playing in the background and returns at once; sounds already playing go on,
// each on its own handle of the device. Without a usable device nothing is heard and
// nothing is reported.
void SND_play(SND_Sound sound);

// Cuts off every sound now playing.
void SND_stop();

// Waits until nothing plays or waits; false when timeoutMs ran out first.
bool SND_waitIdle(int timeoutMs);

// The ALSA device sounds go to: "default" unless changed (tests use "null").
void SND_setDevice(const char *name);

// Sample frames handed to devices since the program started (tests).
uint64_t SND_framesPlayed();

// Device handles open at this moment, one for each sound playing (tests).
int SND_openOutputs();
