#pragma once
#include "effects/pitchtempo.h"  // ReleaseEffects
#include "effects/sbsms.h"       // ReleaseSbsms
