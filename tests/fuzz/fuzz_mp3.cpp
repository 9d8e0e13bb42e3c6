// MPEG audio layers I, II and III through the MP3 plugin: as the play thread plays it, then driven
// by a checking client. The first byte chooses song memory or the file (bit 0), the extension,
// whether the client asks for a seek after the first block (bit 3) and for one repeat (bit 4), and
// the seek target (bits 5 to 7, in half seconds); the rest is the song.
#include "decoders/mp3.h"

#include "decoders/source.h"
#include "engine/outputbuffers.h"
#include "fuzzcommon.h"
#include "pluginclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool buffers = ovAllocBuffers() == 0;  // the decoder's input and output buffers
  fuzz::Check(buffers, "no decoder buffers");
  static const char* const kExts[] = {"song.mp3", "song.mp2", "song.mp1"};
  const char* name = kExts[(data[0] >> 1) % 3];
  const int direct = data[0] & 1;
  fuzz::Reset();
  fuzz::PlaySong(name, data + 1, size - 1, direct);
  const fuzz::fs::path path = fuzz::LoadSong(name, data + 1, size - 1);
  {
    SongSource song(path.c_str(), direct);
    fuzz::CheckingClient client((data[0] & 8) != 0, (data[0] >> 5) * 500u, (data[0] & 16) != 0);
    g_mp3plugin.decode(client, song);
  }
  g_batchcount = 0;
  return 0;
}
