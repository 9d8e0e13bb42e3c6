// The effect stages of the play chain on a decoded song, without the audio device: the song is
// decoded by the program's own decoder and cut into 18816-byte blocks as the output chain does.
//   effects_bench plain IN          blocks through the output mode only (playing, no equalizer)
//   effects_bench eq IN             the same with the 31-band equalizer and its extra pass
//   effects_bench eq8|eq4 IN        the same on at most 8 lanes (AVX2) or on 4 (SSE2)
//   effects_bench eq10 IN           the 10-band equalizer and its extra pass
//   effects_bench tempo IN OUT.wav  tempo -20 % through SoundTouch, written to a WAV file
//   effects_bench hq IN OUT.wav     the same through the high-quality path (whole song)
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "player/chainclient.h"
#include "effects/equalizer.h"
#include "effects/pitchtempo.h"
#include "effects/sbsms.h"
#include "effects/stages.h"
#include "engine/outputbuffers.h"
#include "player/chainclient.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "persist/settings.h"

namespace {

bool l_eq = false;
SNDFILE* l_out = nullptr;
char l_block[OV_BLOCKSIZE];
int l_fill = 0;
char l_fxout[OV_FXOUTSIZE];
long l_frames = 0;

void Block(int bytes) {
  ApplyOutputMode(reinterpret_cast<int16_t*>(l_block), bytes / 4, OV_OUTSTEREO, 0);
  if (l_eq) EqProcess(l_block, bytes);
  l_frames += bytes / 4;
  l_fill = 0;
}

void ToBlocks(const char* p, int bytes) {
  while (bytes > 0) {
    int n = std::min(bytes, OV_BLOCKSIZE - l_fill);
    memcpy(l_block + l_fill, p, n);
    l_fill += n;
    p += n;
    bytes -= n;
    if (l_fill == OV_BLOCKSIZE) Block(l_fill);
  }
}

int Start() {
  EqInit((LoadSetting(g_sets.eqflags) & 4) ? 31 : 10, 1, 1);
  EqDoParamChange();
  return 1;
}

bool l_hq = false;

int Out(void* buf, int bytes) {
  if (l_hq) {
    sf_write_short(l_out, static_cast<short*>(buf), bytes / 2);
    l_frames += bytes / 4;
    return 0;
  }
  if (!l_out) {
    ToBlocks(static_cast<const char*>(buf), bytes);
    return 0;
  }
  int produced = OV_FXOUTSIZE;
  ApplyEffects(buf, bytes, l_fxout, &produced);
  sf_write_short(l_out, reinterpret_cast<short*>(l_fxout), produced / 2);
  l_frames += produced / 4;
  return 0;
}

void End() {
  if (l_hq) return;
  if (l_out) {
    int produced = OV_FXOUTSIZE;
    ApplyEffects(nullptr, 0, l_fxout, &produced);
    sf_write_short(l_out, reinterpret_cast<short*>(l_fxout), produced / 2);
    l_frames += produced / 4;
  } else if (l_fill > 0) {
    Block(l_fill);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (!(mode == "plain" || mode == "eq" || mode == "eq8" || mode == "eq4" || mode == "eq10" || ((mode == "tempo" || mode == "hq") && argc == 4))) {
    fprintf(stderr, "usage: %s plain|eq|eq8|eq4|eq10 IN | tempo|hq IN OUT.wav\n", argv[0]);
    return 2;
  }
  LoadFactorySettings(g_sets);
  g_sets.logflags = 1;  // no error log
  g_sets.eqflags = 1 | 4 | 8;
  g_sets.eqpreset = 0;  // "Rock": a real curve
  g_sets.effectflags = 1 | 4;
  g_sets.tempo = 16;  // 16 / 100 x 200 - 52 = -20 %
  l_eq = mode == "eq" || mode == "eq8" || mode == "eq4" || mode == "eq10";
  if (mode == "eq10") g_sets.eqflags = 1 | 8;
  if (mode == "eq8") EqLimitLanes(8);
  if (mode == "eq4") EqLimitLanes(4);
  l_hq = mode == "hq";
  if (l_hq) g_sets.effectflags |= 16;
  if (ovAllocBuffers() != 0) return 1;
  g_decoderoutput = {Start, Out, End};

  snprintf(g_state.path, sizeof g_state.path, "%s", argv[2]);
  g_state.format = GetFormatCode(g_state.path);
  g_state.direct = 1;
  g_state.stop = 0;
  DecoderEntry play = ChooseDecoder(g_state.format);
  if (!play) return 1;
  if (mode == "tempo" || l_hq) {
    // The decoder sets the rate before the first block; the engine is set up at that block.
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &info);
    if (!in) return 1;
    sf_close(in);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    l_out = sf_open(argv[3], SFM_WRITE, &info);
    if (!l_out) return 1;
    g_fxchanged = 1;
  }
  if (l_hq) {
    g_state.expansion = ExpansionForFormat(g_state.format);
    play = ovPlaySbsms;
  }
  play();
  if (l_out) sf_close(l_out);
  ReleaseSbsms();
  ReleaseEffects();
  ovFreeBuffers();
  // Process CPU time at full resolution: the plain run is too short for /usr/bin/time.
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  fprintf(stderr, "%ld frames, cpu %.6f\n", l_frames, cpu.tv_sec + cpu.tv_nsec / 1e9);
  return l_frames > 0 ? 0 : 1;
}
