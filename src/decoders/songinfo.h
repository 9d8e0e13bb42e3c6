// The song information text: the size line, then the format's own lines and tags, written to the
// song information view or to a text file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Where lines go when no file is given: the current text view (PrintLine). Tests catch them here.
extern void (*g_infoviewline)(const std::wstring& text);

// One line: nothing for an empty text; to the view when `out` is nullptr, else cut at 520
// characters and written to `out` as UTF-8 with a line feed.
void InfoLine(FILE* out, const std::wstring& text);

// The song being described; the per-format routines read it and fill it in.
struct SongInfoRec {
  char path[260] = {};
  int direct = 0;
  FILE* file = nullptr;     // open on the song: a real file (direct 1) or a song memory handle
  int mp3a = 0, mp3b = 0;   // the file size, low and high 32 bits
  int samplerate = 0;
  int channels = 0;
  uint64_t lengthms = 0;
  FILE* infoout = nullptr;  // nullptr: the view

  uint64_t FileSize() const {
    return static_cast<uint32_t>(mp3a) | static_cast<uint64_t>(static_cast<uint32_t>(mp3b)) << 32;
  }
  void SetFileSize(uint64_t size) {
    mp3a = static_cast<int>(static_cast<uint32_t>(size));
    mp3b = static_cast<int>(static_cast<uint32_t>(size >> 32));
  }
  void Line(const std::wstring& text) const { InfoLine(infoout, text); }
};

// The song's size in bytes, or 0 when the path has no playable extension or the song could not be
// opened. direct 1 reads the file on disk, 0 the song's copy in song memory.
uint64_t DumpSongInfo(const char* path, FILE* out, int direct);
