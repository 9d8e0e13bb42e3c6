// Raw AAC streams (ADTS or ADIF) with FAAD2, read from song memory or from the file through a
// refillable buffer. Raw streams cannot seek; a repeat reopens the file.
#pragma once
#include <neaacdec.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "decoders/songinfo.h"

constexpr int OV_AACBUFFER = 4608;  // FAAD2's minimum stream size of 768 bytes for each of 6 channels

struct AacStream {
  NeAACDecHandle decoder = nullptr;
  int bytes_into_buffer = 0;
  int bytes_consumed = 0;
  int64_t file_offset = 0;
  int64_t filesize = 0;
  unsigned char* buffer = nullptr;
  int at_eof = 0;
  FILE* file = nullptr;
  NeAACDecFrameInfo frameinfo{};
  NeAACDecConfigurationPtr config = nullptr;
  unsigned char oldadts = 0;
  // The song: read by the open, its findings written back.
  const char* path = nullptr;
  int direct = 0;
  const wchar_t* who = L"AacOpenFile";  // names the routine in open messages
  uint64_t lengthms = 0;
  unsigned long samplerate = 0;
  unsigned char channels = 0;       // what the decoder puts out (mono may come out as stereo)
  unsigned char streamchannels = 0;  // what the first ADTS header says, 0 when it says nothing
  int bitrate = 0;  // kbit/s
};

// Pending seek in milliseconds, -1 when free; the decoder drops it.
extern std::atomic<int64_t> g_aacseek;
extern std::atomic<AacStream*> g_aacstream;

int AacOpenFile(AacStream* stream);
void AacCloseFile(AacStream* stream);
void ovPlayAac();
int64_t AacSeek(int64_t ms);
int DumpInfoAac(SongInfoRec* rec);
