// The song information listing of every format, written to a text file as the info command does.
// The first byte chooses song memory or the file (bit 0) and the extension; the rest is the song.
#include "decoders/songinfo.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.mp3", "song.mp2", "song.mp1", "song.wav", "song.aif", "song.aiff",
                                      "song.raw", "song.aac", "song.m4a", "song.wma", "song.ogg", "song.flac"};
  constexpr int kCount = sizeof kExts / sizeof kExts[0];
  fuzz::Reset();
  const std::filesystem::path path = fuzz::LoadSong(kExts[(data[0] >> 1) % kCount], data + 1, size - 1);
  const int direct = data[0] & 1;
  FILE* out = fopen("/dev/null", "w");
  const uint64_t got = DumpSongInfo(path.c_str(), out, direct);
  fclose(out);
  fuzz::Check(got == 0 || got == size - 1, "song information names a size other than the song's");
  g_batchcount = 0;
  return 0;
}
