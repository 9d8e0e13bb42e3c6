#pragma once
#include "effects/pitchtempo.h"  // ReleaseEffects
