/*
 * Checks that a source's format code, channels and rate can become 16-bit signed stereo 44100 Hz
 * and builds the chain, turning each refusal into the converter's own text or, where that text is
 * null, a dropped sound.
 */
#include "engine/audio_chain.h"

#include "common/logger.h"

#include <climits>

namespace {

constexpr uint8_t kOutChannels = 2;
constexpr uint32_t kOutRate = 44100;

int refuse(const char *text, CVT_Request *request)
{
    if (text == nullptr)
        return CVT_CHAIN_DROPPED;
    CVT_setError(request, text);
    return CVT_CHAIN_FAILED;
}

} // namespace

int CVT_audioChainSetup(ACV_Chain *chain, uint16_t format, unsigned channels, uint32_t rate,
                        const CVT_ChainTexts &texts, CVT_Request *request)
{
    // The chain counts channels in a byte; a count it cannot halve or double to stereo
    // would be written unconverted under the stereo header.
    if (channels == 0 || channels > UINT8_MAX ||
        !ACV_can_build(format, static_cast<uint8_t>(channels), kOutRate, ACV_FMT_S16LSB, kOutChannels, kOutRate)) {
        LOG_print(LVL_FLW, "**%u channels unsupported..", channels);
        return refuse(texts.channels, request);
    }
    // Channels were already tested at the output rate, so a refusal here is the rate's alone.
    if (!ACV_can_build(format, static_cast<uint8_t>(channels), rate, ACV_FMT_S16LSB, kOutChannels, kOutRate)) {
        LOG_print(LVL_FLW, "**sample rate %u unsupported..", rate);
        return refuse(texts.rate, request);
    }
    const int built =
        ACV_build_filters(chain, format, static_cast<uint8_t>(channels), rate, ACV_FMT_S16LSB, kOutChannels, kOutRate);
    if (built < 0)
        return refuse(texts.build, request);
    if (built == 1)
        LOG_print(LVL_FLW, "audio conversion needed!");
    // The builder's 1 means the chain must run over every chunk; 0 means the sound passes as it
    // is.
    return built == 1 ? CVT_CHAIN_RUN : CVT_CHAIN_PASS;
}
