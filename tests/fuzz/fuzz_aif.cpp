// AIFF, AIFC, WAV and headerless PCM through the libsndfile decoder entry. The first byte chooses
// song memory or the file (bit 0) and the extension; the rest is the song.
#include "decoders/aif.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.wav", "song.aif", "song.aiff", "song.raw"};
  fuzz::Reset();
  fuzz::PlaySong(kExts[(data[0] >> 1) % 4], data + 1, size - 1, data[0] & 1);
  return 0;
}
