/*
 * Forwards play, playlist and quit requests to the main loop through g_mainloophooks; a request
 * whose hook is unset does nothing. The pending names and flags are plain globals, and these
 * functions neither set nor read them.
 */
#include "player/mainrequests.h"

MainLoopHooks g_mainloophooks = {};
char g_pendinglist[260];
char g_pendingplaylist[260];
int g_quitafterstop;
int g_scanstop;

void PostStartPlay(int ms) {
  if (g_mainloophooks.poststartplay) g_mainloophooks.poststartplay(ms);
}
void PostChangePlaylist(int ms) {
  if (g_mainloophooks.postchangeplaylist) g_mainloophooks.postchangeplaylist(ms);
}
void PostPlayPlaylist(int ms) {
  if (g_mainloophooks.postplayplaylist) g_mainloophooks.postplayplaylist(ms);
}
void StartPlay() {
  if (g_mainloophooks.startplay) g_mainloophooks.startplay();
}
void RequestQuit() {
  if (g_mainloophooks.requestquit) g_mainloophooks.requestquit();
}
void QuitApp() {
  if (g_mainloophooks.quitapp) g_mainloophooks.quitapp();
}
