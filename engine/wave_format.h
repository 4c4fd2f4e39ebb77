// What a WAVE format block stands for, shared by the WAV and AVI converters.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>

// The format tag that the block of size bytes really carries. Writers use the
// extensible form (0xFFFE) for more than two channels, more than 16 bits, rates
// above 48000 Hz or unpositioned channels, also for plain PCM; with a sub-format of
// the standard base its tag is the start of the sub-format; E-AC-3's sub-format
// gives AC-3's tag, whose decoder takes its frames. Any other block, or one
// too short for the extensible record, gives its own tag.
WORD CVT_waveFormatTag(const unsigned char *block, size_t size);
