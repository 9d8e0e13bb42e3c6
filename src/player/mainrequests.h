// What the play engine, the playlist code and the commands ask of the main loop. The main loop
// lies above them (app/) and fills g_mainloophooks at start-up; these calls go through it.
#pragma once

struct MainLoopHooks {
  void (*poststartplay)(int ms);
  void (*postchangeplaylist)(int ms);
  void (*postplayplaylist)(int ms);
  void (*startplay)();
  void (*requestquit)();
  void (*quitapp)();
};
extern MainLoopHooks g_mainloophooks;

void PostStartPlay(int ms);
void PostChangePlaylist(int ms);
void PostPlayPlaylist(int ms);
void StartPlay();
void RequestQuit();
void QuitApp();

// The playlist the main loop opens at its next change or play request.
extern char g_pendinglist[260];
extern char g_pendingplaylist[260];
// Quit once the run has stopped.
extern int g_quitafterstop;
// Set to interrupt a running playlist make.
extern int g_scanstop;
