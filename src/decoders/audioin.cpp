#include "decoders/audioin.h"

#include <cstring>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"

char g_inscratch[OV_INSCRATCHSIZE];

namespace {
// The callback posts every period (about 46 ms); the timeout only matters when it stops calling.
constexpr int OV_INPUTWAITMS = 100;
}  // namespace

void ovPlayAudioIn() {
  ovFifo* fifo = g_pafifoin;
  if (!fifo) {
    ovLog(L"ovPlayAudioIn null g_ppafifoin");
    return;
  }
  g_state.byteswap = 0;
  if (DecoderIOStart() < 0) {
    ovLog(L"ovPlayAudioIn ovIOStart failed");
    return;
  }
  memset(g_inscratch, 0, sizeof g_inscratch);
  while (!DecoderMustStop()) {
    int n = ovFifoFill(fifo);
    if (n > OV_INSCRATCHSIZE) n = OV_INSCRATCHSIZE;
    // Whole frames only: a frame split between two reads would be fed as two halves.
    const int frame = g_state.channels.load(std::memory_order_relaxed) == 1 ? 2 : 4;
    n -= n % frame;
    if (n > 0) {
      n = ovFifoRead(fifo, g_inscratch, n);
      if (DecoderOutChain1(g_inscratch, n) != 0) {
        SetStopBits(STOP_REQUEST);
        break;
      }
    }
    ovSemaphoreTimedWait(fifo->sem, OV_INPUTWAITMS);
  }
  g_decoderoutput.ioend();
}
