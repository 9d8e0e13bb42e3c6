// AIFF/AIFC, WAV and headerless PCM through libsndfile, read through the song source.
#pragma once
#include "decoders/plugin.h"

extern const FormatPlugin g_aifplugin;  // AIFF and AIFC
extern const FormatPlugin g_wavplugin;  // WAV (and RF64)
// Headerless: 16-bit big-endian stereo at 44100 Hz, as CD tracks are copied.
extern const FormatPlugin g_rawplugin;
