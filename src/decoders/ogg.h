// Ogg Vorbis through libvorbisfile, read from song memory or from the file.
#pragma once
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "decoders/songinfo.h"

// A song being read. The play path keeps one global instance; the information routine its own.
struct OggFile {
  FILE* file = nullptr;  // a real FILE (direct) or a song memory handle; nullptr when closed
  uint64_t lengthms = 0;
  int bitrate = 0;       // average, kbit/s
  int samplerate = 0;
  int stereo = 0;
  int open = 0;          // 1 once the stream was accepted
  OggVorbis_File vf = {};
  int section = 0;
  char path[260] = {};
  int direct = 0;
};

// Pending seek as a PCM sample number, -1 when free.
extern std::atomic<int64_t> g_oggseek;

int OggOpenFile(OggFile* ctx);
void OggClose(OggFile* ctx);
void OggDecodeStream();
void ovPlayOgg();
// Offers ms / lengthms of the stream's samples; returns the slot's previous content.
int64_t OggSeek(int64_t ms, uint64_t lengthms);
int DumpInfoOgg(SongInfoRec* rec);
