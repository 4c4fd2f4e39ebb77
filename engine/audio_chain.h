// The setting up of the audio chain that every converter runs its sound through: the
// checks that the sound can become 16-bit signed stereo 44100 Hz PCM and the build,
// with each converter's own texts for sound it cannot take.
#pragma once

#include "engine/request.h"
#include "formats/acv.h"

#include <cstdint>

// What a converter says of sound its chain cannot take. A null text drops the sound
// instead: the converter goes on without it.
struct CVT_ChainTexts {
    const char *channels; // a channel count the chain cannot halve or double to stereo
    const char *rate;     // no rate, or one too low for the chain's filters
    const char *build;    // the builder refused
};

enum {
    CVT_CHAIN_RUN = 1,       // the chain must run over every chunk
    CVT_CHAIN_PASS = 0,      // the sound already has the output form, or close enough
    CVT_CHAIN_FAILED = -1,   // refused; the user's text is set
    CVT_CHAIN_DROPPED = -2   // refused where the converter's text is null
};

// Sets up chain from the source (a chain format code, channels, rate) to 16-bit
// signed stereo 44100 Hz. Returns one of the CVT_CHAIN_ values.
int CVT_audioChainSetup(ACV_Chain *chain, uint16_t format, unsigned channels, uint32_t rate,
                        const CVT_ChainTexts &texts, CVT_Request *request);
