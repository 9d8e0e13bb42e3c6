// Native FLAC through libFLAC's stream decoder, read from song memory or from the file.
#pragma once
#include <FLAC/stream_decoder.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// The song playing; all fields start at zero for every song.
struct FlacCtx {
  const char* path = nullptr;
  int direct = 0;
  FLAC__StreamDecoder* decoder = nullptr;
  std::atomic<int> ended{0};      // the stream's end was reached; a seek or a repeat clears it
  uint64_t totalsamples = 0;      // per channel, from STREAMINFO or estimated from the file size
  int bps = 0;
  int channels = 0;
  int samplerate = 0;
  uint64_t lengthms = 0;
  uint64_t cursample = 0;         // first sample of the frame last delivered
  int outbytes = 0;               // bytes per output sample
  int running = 0;                // the callbacks clear it to stop
  std::atomic<int64_t> seekms{-1};
  FILE* file = nullptr;           // a real FILE (direct) or a song memory handle
  uint64_t framesout = 0;         // frames delivered since the song (re)started
  int badframes = 0;              // damaged frames decoded past, logged once at the end
};

// Per channel: the three error terms and the last random value of the 24-to-16-bit dither.
struct FlacDither {
  int32_t e0 = 0, e1 = 0, e2 = 0;
  uint32_t rnd = 0;
};

// nullptr outside a FLAC song.
extern std::atomic<FlacCtx*> g_flacctx;

int FlacOpenFile(FlacCtx* ctx);
void FlacCloseFile(FlacCtx* ctx);
void ovPlayFlac();
// Offers a target and waits until the play thread has taken it.
void FlacSeek(int64_t ms);

// One sample from `sbits` down to `tbits` with the channel's dither state.
int32_t FlacDitherSample(int32_t sample, int sbits, int tbits, FlacDither* d);
