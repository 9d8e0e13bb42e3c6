// Live audio input: played like a song, it drains the input FIFO that the input (or duplex)
// callback fills into the output chain, from where it reaches the output file and, when
// monitoring or playing, the output device.
#pragma once
#include "decoders/plugin.h"

// What the reader takes from the input FIFO at a time: a record fragment of the sound server
// (1 s) in two pieces, one after the other.
constexpr int OV_INSCRATCHSIZE = 131072;
extern char g_inscratch[OV_INSCRATCHSIZE];

// No file, no end and no seek: the input stream the output's start opens is the song.
extern const FormatPlugin g_audioinplugin;
