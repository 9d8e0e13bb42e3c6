// Native FLAC through libFLAC's stream decoder, read from its song source.
#pragma once
#include <cstdint>

#include "decoders/plugin.h"

extern const FormatPlugin g_flacplugin;

// Per channel: the three error terms and the last random value of the 24-to-16-bit dither.
struct FlacDither {
  int32_t e0 = 0, e1 = 0, e2 = 0;
  uint32_t rnd = 0;
};

// One sample from `sbits` down to `tbits` with the channel's dither state.
int32_t FlacDitherSample(int32_t sample, int sbits, int tbits, FlacDither* d);
