// Decodes songs with the decoder their extension chooses (the MP3 plugin for MPEG audio) into a null
// output, read from the file itself: what is left is the decoder. Usage: mp3_decode_bench FILE...
#include <cstdio>

#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "player/chainclient.h"

static long l_bytes;

static int NullStart() { return 1; }
static int NullOut(void*, int bytes) {
  l_bytes += bytes;
  return 0;
}
static void NullEnd() {}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  g_sets.logflags = 1;  // no error log
  g_sets.gainmode = 0;
  g_sets.gain = 32;
  if (ovAllocBuffers() != 0) return 1;
  g_decoderoutput = {NullStart, NullOut, NullEnd};
  for (int i = 1; i < argc; i++) {
    snprintf(g_state.path, sizeof g_state.path, "%s", argv[i]);
    g_state.format = GetFormatCode(g_state.path);
    g_state.direct = 1;
    g_state.stop = 0;
    DecoderEntry play = ChooseDecoder(g_state.format);
    if (!play) return 1;
    play();
  }
  ovFreeBuffers();
  fprintf(stderr, "%ld PCM bytes\n", l_bytes);
  return l_bytes > 0 ? 0 : 1;
}
