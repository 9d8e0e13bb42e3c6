// Windows Media Audio (WMA versions 1 and 2 in ASF) with libavformat and libavcodec. WMA songs do
// not seek; a repeat reads the song again from its first byte.
#pragma once
#include "decoders/plugin.h"

extern const FormatPlugin g_wmaplugin;
