#include "engine/playerstate.h"

PlayerState g_state;
