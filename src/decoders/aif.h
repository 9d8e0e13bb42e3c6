// AIFF/AIFC, WAV and headerless PCM through libsndfile, read from song memory or from the file.
#pragma once
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Where information lines go: the song information view when `out` is nullptr, else a text file.
using InfoLineFn = void (*)(FILE* out, const std::wstring& text);

// Where libsndfile reads a song from: a song-memory number or a plain descriptor.
struct AifIo {
  int fd = -1;
  bool memory = false;
};

// A song being read. The play path keeps its own; the information routines fill one of theirs.
struct AifSong {
  int format = 0;
  char path[260] = {};
  int direct = 0;
  FILE* infoout = nullptr;
  InfoLineFn infoline = nullptr;  // nullptr: lines of the current view
  int aif1 = 0;                   // 1: keep the library's header log quiet
  SNDFILE* aif2 = nullptr;        // the open handle, nullptr when closed
  SF_INFO aif3 = {};              // what the library found: rate, channels, frames, encoding
  AifIo io;
  int samplerate = 0;
  int channels = 0;
  uint64_t lengthms = 0;
  uint64_t posms = 0;
};

// Pending seek in milliseconds, -1 when free.
extern std::atomic<int64_t> g_aifseek;

int AifOpenFile(AifSong* rec);
void AifClose(AifSong* rec);
int AifDecodeStream();
void ovPlayAif();
int64_t AifSeek(int64_t ms);
int DumpInfoWav(AifSong* rec);
int DumpInfoAif(AifSong* rec);
