// MPEG audio layers I, II and III through the MP3 decoder entry. The first byte chooses song
// memory or the file (bit 0) and the extension; the rest is the song.
#include "decoders/mp3.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.mp3", "song.mp2", "song.mp1"};
  fuzz::Reset();
  fuzz::PlaySong(kExts[(data[0] >> 1) % 3], data + 1, size - 1, data[0] & 1);
  return 0;
}
