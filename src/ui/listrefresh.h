// The display refreshes the play engine and the playlist code ask for: the list views, the title
// and numbers lines and the windows (all in ui/textviews.cpp).
#pragma once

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
