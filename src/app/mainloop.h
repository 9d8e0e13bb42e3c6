// Start-up, the main loop, deferred actions and quitting.
#pragma once

extern int g_playtimer;
extern int g_poststartplay;
extern int g_postchangelist;
extern int g_postplaylist;
extern char g_pendinglist[260];
extern char g_pendingplaylist[260];
extern int g_nokeyboard;
extern volatile int g_quit;
extern int g_quitafterstop;
extern int g_initdone;
extern wchar_t g_progname[32];

int OnInit_();
int RunMainLoop();
void SetPlayTimer(int ms);
void PostStartPlay(int ms);
void PostChangePlaylist(int ms);
void PostPlayPlaylist(int ms);
void StartPlay();
void RequestQuit();
void QuitApp();
