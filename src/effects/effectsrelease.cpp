#include "effects/effectsrelease.h"

// No effect engine is created yet.
void ReleaseEffects() {}
