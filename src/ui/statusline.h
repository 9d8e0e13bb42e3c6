// The status line on the terminal's last line: state, the song's "Artist - Title", elapsed and
// total time, a progress bar, the volume and the play-mode flags. Off where standard output is
// not a terminal or TERM is dumb; then the lines are printed as they always were.
#pragma once
#include <string>

// Decides once whether the terminal gets a status line.
void StatusLineInit();
bool StatusLineEnabled();
// Draws the line when something in it changed (the main loop calls it after each step).
void StatusLineUpdate();
// Hides the line (a prompt reads a line, the program stops or quits) or shows it again.
void StatusLineHide(bool hidden);

// The line's text for a width, without drawing: exposed for the views and the tests.
std::wstring StatusLineText(int width);
