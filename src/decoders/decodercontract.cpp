#include "decoders/decodercontract.h"

#include "base/errorlog.h"
#include "engine/batch.h"
#include "platform/text.h"

// The output chain lies above the decoders and fills this at start-up.
DecoderOutput g_decoderoutput = {nullptr, nullptr, nullptr};
bool g_gaplessjoin = false;

void BeginDecoding() {
  g_state.byteswap = 0;
  g_state.ininterleaved = 1;
  g_state.SetPosition(0);
}

void ClampLoopEnd() {
  uint64_t len = g_state.lengthms.load();
  if (!g_loopendon.load() || g_loopend.load() > len) g_loopend = len;
}

bool SongShouldRepeat() {
  return g_state.stop.load() == 0 && !g_skip.load() && g_repeat.load();
}

int64_t RepeatStartMs() { return g_loopstarton.load() ? static_cast<int64_t>(g_loopstart.load()) : 0; }

int64_t OfferSeek(std::atomic<int64_t>& slot, int64_t ms) {
  int64_t prev = slot.load();
  if (prev >= 0) return prev;
  // The main thread and a repeating decoder may both offer: only one target is ever in flight.
  slot.compare_exchange_strong(prev, ms);
  return prev;
}

bool TakeSeek(std::atomic<int64_t>& slot, int64_t* target) {
  int64_t t = slot.load();
  if (t < 0) return false;
  slot.store(-1);
  *target = t;
  return true;
}

uint64_t PositionMs(uint64_t lengthms, uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(lengthms) * done / total);
}

void LogDamagedFrames(const wchar_t* who, int count, const char* path) {
  if (count > 0) ovLogf(L"%ls damaged frames passed over : %d in '%ls'", who, count, ovWiden(path).c_str());
}

void EndOfSong(std::atomic<int64_t>& slot) {
  slot.store(-1);
  g_decoderoutput.ioend();
}
