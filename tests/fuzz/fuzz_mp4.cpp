// MP4 and M4A through the MP4 reader and FAAD2. The first byte chooses song memory or the file
// (bit 0), the extension (bit 1), whether the client asks for a seek after the first block (bit 2)
// and for one repeat at the end (bit 3), and the seek target (the rest, in tenths of a second); the
// rest is the song. It plays through the play thread's client, then through a client that checks
// the plugin's promises; song information and tags read the same bytes.
#include "fuzzcommon.h"

#include "decoders/mp4.h"
#include "pluginclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.m4a", "song.mp4"};
  const char* name = kExts[(data[0] >> 1) & 1];
  fuzz::Reset();
  fuzz::PlaySong(name, data + 1, size - 1, data[0] & 1);
  const fuzz::fs::path path = fuzz::LoadSong(name, data + 1, size - 1);
  fuzz::DrivePlugin(g_mp4plugin, path.c_str(), data[0] & 1, data[0] >> 2, size - 1);
  g_batchcount = 0;
  return 0;
}
