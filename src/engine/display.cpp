/*
 * Forwards each display request of the engine to the view function registered in g_viewhooks. The
 * table starts zeroed, so a request made before the views register, or for a hook left null, does
 * nothing. A hook runs on the caller's thread, which waits until it returns.
 */
#include "engine/display.h"

ViewHooks g_viewhooks = {};
bool g_mainwindowmade = false;
wchar_t g_listname[260];

void PrintLine(const std::wstring& text) {
  if (g_viewhooks.printline) g_viewhooks.printline(text);
}
void UpdateListWindowList(int flag) {
  if (g_viewhooks.updatelistwindowlist) g_viewhooks.updatelistwindowlist(flag);
}
void RefreshTitle() {
  if (g_viewhooks.refreshtitle) g_viewhooks.refreshtitle();
}
void ShowNumbersLine() {
  if (g_viewhooks.shownumbersline) g_viewhooks.shownumbersline();
}
void DoWindow(int id, int on) {
  if (g_viewhooks.dowindow) g_viewhooks.dowindow(id, on);
}
void SetStatus(const std::wstring& text) {
  if (g_viewhooks.setstatus) g_viewhooks.setstatus(text);
}
void ApplySettingsToWindows() {
  if (g_viewhooks.applysettingstowindows) g_viewhooks.applysettingstowindows();
}
void ShowStartupDisplay() {
  if (g_viewhooks.showstartupdisplay) g_viewhooks.showstartupdisplay();
}
