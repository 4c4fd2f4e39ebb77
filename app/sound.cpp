/*
 * Loads a WAV member from an archive, checks and prepares it, then hands it to the player; a
 * non-WAV member, a failed preparation or exhausted memory ends silently with at most a log line.
 */
#include "app/sound.h"

#include "common/logger.h"
#include "platform/sound_out.h"

#include <new>

void PlaySoundEffect(wxString soundFile, wxString soundName)
{
    std::vector<uint8_t> member;
    SND_Sound sound;
    try {
        // A missing archive or member reads as no bytes, which is no WAV file.
        SND_readMember(soundFile, soundName, member);
        if (!SND_isWave(member)) {
            LOG_print(LVL_ERR, "**problem loading sound effect file.");
            return;
        }
        if (!SND_prepare(member, sound))
            return;
    } catch (const std::bad_alloc &) {
        LOG_print(LVL_ERR, "**could not set up sound input");
        return;
    }
    LOG_print(LVL_GFL, "length %d, sec %d", (int)sound.dataBytes, sound.seconds);
    SND_play(std::move(sound));
}
