// AAC in MP4/M4A files: the first track with a decodable AAC configuration, decoded access unit by
// access unit with FAAD2, with gapless trimming, read from song memory or from the file.
#pragma once
#include <neaacdec.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "decoders/mp4reader.h"
#include "decoders/songinfo.h"

struct Mp4File {
  NeAACDecHandle decoder = nullptr;
  NeAACDecConfigurationPtr config = nullptr;
  int sampleid = 0;
  uint32_t numsamples = 0;
  std::vector<unsigned char> buffer;  // the access unit just read
  Mp4Reader* infile = nullptr;
  int track = -1;
  int initial = 1;
  unsigned long samplerate = 0;  // from the decoder's initialisation
  unsigned char channels = 0;
  int useaaclength = 0;          // 1 once the container's sample durations proved unreliable
  int framesize = 1024;
  uint32_t timescale = 0;
  int sbr = 0;
  unsigned long configrate = 0;  // the configuration's sampling frequency
  // The song: read by the open, its length written back.
  const char* path = nullptr;
  int direct = 0;
  uint64_t lengthms = 0;
};

// Pending seek in milliseconds (only the low 32 bits are kept), -1 when free.
extern std::atomic<int64_t> g_mp4seek;

// 0 when open and the decoder initialised, 1 after logging the failure (nothing left open).
int Mp4OpenFile(Mp4File* ctx);
void Mp4CloseFile(Mp4File* ctx);
void ovPlayMp4();
// Stores the target when the slot is free; returns the slot's value afterwards.
int64_t Mp4Seek(int64_t ms);
// The length from the access unit count: each unit holds 1024 samples, 2048 with SBR, less one.
uint64_t Mp4LengthMs(int sbr, uint32_t numsamples, unsigned long configrate);
int DumpInfoMp4(SongInfoRec* rec);
