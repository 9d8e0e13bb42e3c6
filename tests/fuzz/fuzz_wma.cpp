// WMA through libavformat and libavcodec. The first byte chooses song memory or the file (bit 0)
// and whether the client asks for one repeat at the end (bit 3: a WMA song cannot seek, so bit 2
// asks for nothing); the rest is the song. It plays through the play thread's client, then through
// a client that checks the plugin's promises; song information and tags read the same bytes.
#include "fuzzcommon.h"

#include "decoders/wma.h"
#include "pluginclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  fuzz::PlaySong("song.wma", data + 1, size - 1, data[0] & 1);
  const fuzz::fs::path path = fuzz::LoadSong("song.wma", data + 1, size - 1);
  fuzz::DrivePlugin(g_wmaplugin, path.c_str(), data[0] & 1, data[0] >> 2, size - 1);
  g_batchcount = 0;
  return 0;
}
