// Ogg Opus through libopusfile: the first format written as a plugin (decoders/plugin.h).
#pragma once
#include "decoders/plugin.h"

extern const FormatPlugin g_opusplugin;
