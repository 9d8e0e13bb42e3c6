// Ogg Opus through its plugin over the song source. The first byte chooses song memory or the file
// (bit 0), whether the client asks for a seek after the first block (bit 1) and for one repeat at
// the end (bit 2), and the seek target (the rest, in tenths of a second); the rest is the song.
// The client checks the plugin's promises; song information and tags read the same bytes.
#include "fuzzcommon.h"

#include "decoders/opus.h"
#include "pluginclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  const fuzz::fs::path path = fuzz::LoadSong("song.opus", data + 1, size - 1);
  // Always 48 kHz, and at most 120 ms a block.
  fuzz::DrivePlugin(g_opusplugin, path.c_str(), data[0] & 1, data[0] >> 1, size - 1, 48000, 5760);
  g_batchcount = 0;
  return 0;
}
