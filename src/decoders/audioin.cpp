#include "decoders/audioin.h"

#include <cstring>

#include "audio/streams.h"
#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"

char g_inscratch[OV_INSCRATCHSIZE];

namespace {
// Each delivery posts (PortAudio's every period, the sound server's every record fragment), and so
// does every stop, skip or end the play thread is waited for: the timeout only bounds a wait where
// nothing posts any more. It is well past a fragment's time: a timeout just before each fragment
// would wake the reader twice for it.
constexpr int OV_INPUTWAITMS = 2 * OV_INPUTFRAGMENTMS + 1000;

void DecodeAudioIn(DecoderClient& client, SongSource&) {
  ovFifo* fifo = g_pafifoin;
  if (!fifo) {
    ovLog(L"ovPlayAudioIn null g_ppafifoin");
    return;
  }
  // The rate and channels are the input stream's: the start sets them again when it opens it.
  if (!client.Ready(g_state.samplerate, g_state.channels, 0, false)) return;
  memset(g_inscratch, 0, sizeof g_inscratch);
  const int frame = g_state.channels.load(std::memory_order_relaxed) == 1 ? 2 : 4;
  for (;;) {
    int n = ovFifoFill(fifo);
    const bool more = n > OV_INSCRATCHSIZE;
    if (more) n = OV_INSCRATCHSIZE;
    // Whole frames only: a frame split between two reads would be fed as two halves.
    n -= n % frame;
    // Counted before it leaves the FIFO: a stop collecting the input sees it somewhere.
    g_inputinhand.store(n);
    if (n > 0) n = ovFifoRead(fifo, g_inscratch, n);
    // Nothing read still asks the client, which may stop.
    const DecoderCommand next =
        client.Submit(n > 0 ? reinterpret_cast<int16_t*>(g_inscratch) : nullptr, static_cast<size_t>(n / frame));
    g_inputinhand.store(0);
    if (next.kind == DecoderCommand::kStop) {
      // The chain refused the input: it has no end to reach, so it stops as if asked.
      if (!DecoderMustStop()) SetStopBits(STOP_REQUEST);
      break;
    }
    // A fragment longer than the scratch buffer is taken whole before the next wait.
    if (!more) ovSemaphoreTimedWait(fifo->sem, OV_INPUTWAITMS);
  }
}

const char* const l_exts[] = {".ova", nullptr};

}  // namespace

const FormatPlugin g_audioinplugin = {
    "AudioIn", L"ovPlayAudioIn", l_exts, nullptr, 0, false, DecodeAudioIn, nullptr, nullptr, false, nullptr, true,
};
