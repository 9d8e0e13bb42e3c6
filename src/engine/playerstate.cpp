#include "engine/playerstate.h"

#include "base/errorlog.h"

PlayerState g_state;

// The log, below the player, stops the run when errors pile up.
[[maybe_unused]] static const bool l_logstopfilled = (g_logstopsrun = [] { SetStopBits(STOP_REQUEST); }, true);
