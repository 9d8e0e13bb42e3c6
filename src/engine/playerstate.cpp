#include "engine/playerstate.h"

#include "base/errorlog.h"
#include "platform/text.h"

PlayerState g_state;

void PlayerState::SetPosition(uint64_t ms) {
  posclock.store(ovmsclock(), std::memory_order_relaxed);
  posms = ms;
}

// The log, below the player, stops the run when errors pile up.
[[maybe_unused]] static const bool l_logstopfilled = (g_logstopsrun = [] { SetStopBits(STOP_REQUEST); }, true);
