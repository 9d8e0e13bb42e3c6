// The play-timer phase machine and the play thread.
#pragma once

extern int g_playphase;
#include "engine/batch.h"

int OnPlayTimer();
void WaitPlayThread();
