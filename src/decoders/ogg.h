// Ogg Vorbis through libvorbisfile, read from its song source.
#pragma once
#include "decoders/plugin.h"

extern const FormatPlugin g_oggplugin;
