// Raw AAC (ADTS and ADIF) through its plugin: as the play thread plays it, then driven by a
// checking client that asks for one repeat when bit 3 is set. The first byte chooses song memory
// or the file (bit 0) and the extension; the rest is the song.
#include "decoders/aac.h"

#include "decoders/source.h"
#include "fuzzcommon.h"
#include "pluginclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.aac", "song.m2a"};
  constexpr int kCount = sizeof kExts / sizeof kExts[0];
  const char* name = kExts[(data[0] >> 1) % kCount];
  const int direct = data[0] & 1;
  fuzz::Reset();
  fuzz::PlaySong(name, data + 1, size - 1, direct);
  const fuzz::fs::path path = fuzz::LoadSong(name, data + 1, size - 1);
  {
    SongSource song(path.c_str(), direct);
    fuzz::CheckingClient client(false, 0, (data[0] & 8) != 0);
    g_aacplugin.decode(client, song);
  }
  g_batchcount = 0;
  return 0;
}
