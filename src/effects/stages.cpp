#include "effects/stages.h"

bool HqEffectRunning() { return false; }
