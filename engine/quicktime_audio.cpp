/*
 * Reads a QuickTime audio track through libquicktime's raw decoder and returns its samples as the
 * track stores them: unsigned for "raw ", signed for "twos", with 16-bit samples big-endian.
 * quicktime_audio_frame_bytes decides which tracks qualify, and quicktime_read_audio returns 0
 * bytes for any track it refuses, then rewrites the decoded samples in place.
 */
#include "engine/quicktime_audio.h"

#include <strings.h>

#include <cstdint>

namespace {

enum StoredSign { STORED_UNSIGNED, STORED_SIGNED, STORED_UNKNOWN };

// Any compressor code other than these two, or no code at all, is unknown, and every caller treats
// it as a refused track.
StoredSign storedSign(quicktime_t *file, int track)
{
    const char *code = quicktime_audio_compressor(file, track);
    if (code == nullptr)
        return STORED_UNKNOWN;
    if (strncasecmp(code, "raw ", 4) == 0)
        return STORED_UNSIGNED;
    if (strncasecmp(code, "twos", 4) == 0)
        return STORED_SIGNED;
    return STORED_UNKNOWN;
}

// Bytes per sample the decoder hands back for the track, 0 for formats we don't take.
int decodedBytes(quicktime_t *file, int track)
{
    switch (lqt_get_sample_format(file, track)) {
    case LQT_SAMPLE_INT8:
    case LQT_SAMPLE_UINT8:
        return 1;
    case LQT_SAMPLE_INT16:
        return 2;
    default:
        return 0;
    }
}

} // namespace

int quicktime_audio_frame_bytes(quicktime_t *file, int track)
{
    if (file == nullptr || track < 0 || track >= quicktime_audio_tracks(file))
        return 0;
    if (storedSign(file, track) == STORED_UNKNOWN)
        return 0;
    const int bytes = decodedBytes(file, track);
    const int bits = quicktime_audio_bits(file, track);
    const int channels = quicktime_track_channels(file, track);
    // The decoder's sample width must match the track's stored bits: for example, a stereo 16-bit
    // track decoded as INT16 gives 2 × 2 = 4 bytes per frame.
    if (bytes == 0 || bits != bytes * 8 || channels < 1)
        return 0;
    return bytes * channels;
}

long quicktime_read_audio(quicktime_t *file, char *audio_buffer, long samples, int track)
{
    const int frameBytes = quicktime_audio_frame_bytes(file, track);
    if (frameBytes == 0 || audio_buffer == nullptr || samples <= 0)
        return 0;
    const int decoded = lqt_decode_audio_raw(file, audio_buffer, samples, track);
    if (decoded <= 0)
        return 0;
    // The count is clamped to what was asked, so the bytes rewritten never pass the samples ×
    // frameBytes the caller's buffer was sized for.
    const long frames = decoded > samples ? samples : decoded;
    const long bytes = frames * frameBytes;
    const bool wantSigned = storedSign(file, track) == STORED_SIGNED;
    unsigned char *p = reinterpret_cast<unsigned char *>(audio_buffer);

    if (decodedBytes(file, track) == 1) {
        const bool isSigned = lqt_get_sample_format(file, track) == LQT_SAMPLE_INT8;
        // Flipping the top bit converts between signed and unsigned 8-bit: signed -1 (0xFF)
        // becomes unsigned 127 (0x7F).
        if (isSigned != wantSigned)
            for (long i = 0; i < bytes; ++i)
                p[i] ^= 0x80;
        return bytes;
    }
    // Native signed 16-bit samples back to big-endian, unsigned for "raw ".
    const unsigned char flip = wantSigned ? 0x00 : 0x80;
    // For example, native -1 (0xFFFF) is written as 0xFF 0xFF for "twos" and as 0x7F 0xFF for "raw
    // ", high byte first.
    for (long i = 0; i + 1 < bytes; i += 2) {
        uint16_t v;
        __builtin_memcpy(&v, p + i, 2);
        p[i] = static_cast<unsigned char>((v >> 8) ^ flip);
        p[i + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    return bytes;
}
