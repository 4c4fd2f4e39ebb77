// Arbitrary bytes as a member of the sound archive: preparing it must give a sound
// that fits what was stored, or false, never a crash or an unbounded allocation.
#include "platform/sound_out.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    SND_Sound sound;
    if (!SND_prepare(bytes, sound)) {
        if (!sound.samples.empty() || sound.channels != 0)
            std::abort();
        return 0;
    }
    if (!SND_isWave(bytes) || sound.channels < 1 || sound.channels > 8 || sound.rate < 1 ||
        sound.rate > 192000 || sound.dataBytes > size ||
        sound.samples.size() % static_cast<size_t>(sound.channels) != 0 ||
        sound.samples.size() * sizeof(int16_t) > SND_MAX_DECODED_BYTES)
        std::abort();
    return 0;
}
