// The play-timer phase machine and the play thread.
#pragma once

extern int g_playphase;
extern int g_order[128];

int OnPlayTimer();
void WaitPlayThread();
