// AAC in MP4/M4A files: the first track with a decodable AAC configuration, decoded access unit by
// access unit with FAAD2, with gapless trimming.
#pragma once
#include <cstdint>

#include "decoders/plugin.h"

extern const FormatPlugin g_mp4plugin;

// The length from the access unit count: each unit holds 1024 samples, 2048 with SBR, less one.
uint64_t Mp4LengthMs(int sbr, uint32_t numsamples, unsigned long configrate);
