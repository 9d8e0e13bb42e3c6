// FLAC through libFLAC, through the decoder entry. The first byte chooses song memory or the file
// (bit 0) and the extension; the rest is the song.
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.flac", "song.fla"};
  constexpr int kCount = sizeof kExts / sizeof kExts[0];
  fuzz::Reset();
  fuzz::PlaySong(kExts[(data[0] >> 1) % kCount], data + 1, size - 1, data[0] & 1);
  return 0;
}
