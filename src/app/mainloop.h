// Start-up, the main loop, deferred actions and quitting.
#pragma once
#include "player/mainrequests.h"

extern int g_playtimer;
extern int g_poststartplay;
extern int g_postchangelist;
extern int g_postplaylist;
extern int g_nokeyboard;
extern volatile int g_quit;
extern int g_initdone;

int OnInit_();
int RunMainLoop();
void SetPlayTimer(int ms);
