// The display refreshes the play engine and the playlist code ask for: the list views, the title
// and numbers lines and the windows. The views lie above them (ui/textviews.cpp) and fill
// g_viewhooks at start-up; these calls go through it.
#pragma once
#include <string>

struct ViewHooks {
  void (*printline)(const std::wstring& text);
  void (*updatelistwindowlist)(int flag);
  void (*refreshtitle)();
  void (*shownumbersline)();
  void (*dowindow)(int id, int on);
  void (*setstatus)(const std::wstring& text);
  void (*applysettingstowindows)();
  void (*showstartupdisplay)();
};
extern ViewHooks g_viewhooks;

// One line to the current text view.
void PrintLine(const std::wstring& text);
// The status line: the program name, the playlist's short name and the text.
void SetStatus(const std::wstring& text);
void ApplySettingsToWindows();
void ShowStartupDisplay();
extern bool g_mainwindowmade;  // window 2's marker

// Prints the list view chosen by listboxmode, whether the list window is shown or not.
void UpdateListWindowList(int flag);
// The title line of the current titlemode (without the texts shown while nothing plays).
void RefreshTitle();
void ShowNumbersLine();
// Shows (on = 1) or hides (on = 0) window `id`; printing windows print their text instead.
void DoWindow(int id, int on);
// The controls of the windowed build: playing, stopped, and the set for a song's format.
enum ControlsMode : int { CONTROLS_STOPPED = 0, CONTROLS_PLAYING = 1, CONTROLS_FORMAT = 2 };
// The terminal has no controls to refresh.
inline void RefreshControls(int /*mode*/) {}

// The current playlist's file name without ".ovf", set when a batch begins; the numbers line
// shows it.
extern wchar_t g_listname[260];
