// Raw AAC streams (ADTS or ADIF) with FAAD2, as a format plugin (decoders/plugin.h). Raw streams
// cannot seek; a repeat starts again from the song's first byte.
#pragma once
#include "decoders/plugin.h"

extern const FormatPlugin g_aacplugin;
