// MPEG audio layers I, II and III through libmad, as a format plugin (decoders/plugin.h).
#pragma once
#include <mad.h>

#include <atomic>
#include <cstdint>

#include "decoders/plugin.h"
#include "decoders/source.h"

extern const FormatPlugin g_mp3plugin;

// What the first frame's "Xing" header tells; flags 0 when the frame has none.
struct Mp3Xing {
  enum : uint32_t { FRAMES = 1, BYTES = 2, TOC = 4, SCALE = 8 };
  uint32_t flags = 0;
  uint32_t frames = 0;
  uint32_t bytes = 0;
  uint8_t toc[100] = {};
  uint32_t scale = 0;
};

// What an encoder recorded for gapless playback in the first frame: a "Xing" or "Info" header
// (the frame carries no audio) and the LAME tag behind it (encoder delay and end padding, in
// samples per channel).
struct Mp3Gapless {
  bool infoframe = false;
  bool lame = false;
  uint32_t frames = 0;  // audio frames after the info frame, 0 when not recorded
  int delay = 0;
  int padding = 0;
};
// Reads it from a frame's ancillary data; false when the frame has no Xing or Info header.
bool Mp3ParseGapless(mad_bitptr ptr, unsigned bitlen, Mp3Gapless* g);
// A libmad-style synthesis puts out 528 + 1 samples before the encoder's first.
constexpr int OV_MP3DECODERDELAY = 529;

constexpr int32_t OV_MP3UNITY = 0x10000000;  // 1.0 with 28 fraction bits

// Gain state: the automatic attenuation, a copy of the setting gainmode (2: count clipping and
// attenuate, 4: apply the user gain) and the user gain, fixed point with 28 fraction bits.
extern std::atomic<int32_t> g_mp3attgain;
extern std::atomic<int> g_mp3gainflags;
extern std::atomic<int32_t> g_mp3usergain;

// Finds the first audio frame (past tags and garbage). 0 with its header and Xing data, -1 when
// the data holds no MPEG audio. `path` (may be nullptr) only names the song in messages.
int madscanheader(SongSource& song, mad_header* header_out, Mp3Xing* xing_out, const char* path);

// Where a song's audio lies: `bytes` from `start`, without its ID3 tags. Leaves the song at its
// start.
struct Mp3AudioSpan {
  uint64_t start;
  uint64_t bytes;
};
Mp3AudioSpan Mp3FindAudioSpan(SongSource& song);

// Copies the settings gainmode and gain into the gain state; at every song start and whenever a
// command changes either setting.
void Mp3SetGain();

