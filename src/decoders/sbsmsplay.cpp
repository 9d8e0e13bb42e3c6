#include "decoders/sbsmsplay.h"

#include <algorithm>
#include <cstdlib>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "effects/sbsms.h"
#include "effects/stages.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// The output chain while the song is collected: its first stage makes the data interleaved
// stereo and collects it; the decoder's start and end of output are the effect's, so the
// stream or output file opens once, for the processed sound.
int CollectStart() { return 1; }
int CollectChain(void* buf, int bytes) {
  return g_state.hqbytes < 0 || !g_hqcollect ? 1 : g_hqcollect(buf, bytes);
}
void CollectEnd() {}

void FreeCollection() {
  free(g_state.hqbuffer);
  g_state.hqbuffer = g_state.hqwrite = nullptr;
}

}  // namespace

void ovPlaySbsms() {
  const int loopstarton = g_loopstarton, loopendon = g_loopendon, repeat = g_repeat;
  g_loopstarton = 0;
  g_loopendon = 0;
  g_repeat = 0;
  FreeCollection();
  g_state.hqstate = 1;
  g_state.hqbytes = 1;
  const long size = ovfilereadraw(nullptr, g_state.path, 1);
  const long capacity = std::min(static_cast<long>(g_state.expansion) * std::max(size, 0L), OV_HQMAXBYTES);
  g_state.expansion = static_cast<int>(capacity);
  SetHqEffectRunning(true);

  const DecoderOutput chain = g_decoderoutput;
  g_decoderoutput = {CollectStart, CollectChain, CollectEnd};
  if (g_hqdecoder) g_hqdecoder();
  g_decoderoutput = chain;

  const bool collected = g_state.hqbytes >= 0;
  g_state.hqstate = 2;
  g_state.byteswap = 0;
  g_state.ininterleaved = 1;
  g_state.channels = 2;
  g_state.posms = 0;
  g_loopstarton = loopstarton;
  g_loopendon = loopendon;
  g_repeat = repeat;
  const long bytes = g_state.hqbuffer ? (g_state.hqwrite - g_state.hqbuffer) & ~3L : 0;
  const int rate = g_state.samplerate;

  if (!collected) {
    ovLogf(L"ovPlaySbsms '%ls' could not be collected, not played", ovWiden(g_state.path).c_str());
  } else if (DecoderIOStart() < 0) {
    ovLog(L"ovPlaySbsms ovIOStart failed");
  } else {
    g_state.lengthms = rate > 0 ? static_cast<uint64_t>(bytes) * 250 / static_cast<uint64_t>(rate) : 0;
    g_loopend = g_state.lengthms.load();
    for (;;) {
      if (SetupEffectsSBSMS() == 1) {
        ovLog(L"ovPlaySbsms SetupEffectsSBSMS failed");
        break;
      }
      g_state.hqbytes = 0;
      long produced = 0;
      const bool done = EffectSBSMS::Process(g_sbsmsparams.get(),
                                             reinterpret_cast<const int16_t*>(g_state.hqbuffer),
                                             bytes, g_decoderoutput.outchain1, &produced);
      // A pass that could not run or gave nothing would repeat for ever.
      if (!done || produced == 0 || !SongShouldRepeat()) break;
    }
    g_decoderoutput.ioend();
  }
  ReleaseSbsms();
  FreeCollection();
  g_state.hqbytes = 0;
  g_state.hqstate = 0;
  SetHqEffectRunning(false);
}
