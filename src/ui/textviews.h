// Lines on standard output: plain lines, the status line, the start-up display.
#pragma once
#include <string>

void PrintLine(const std::wstring& text);
void SetStatus(const std::wstring& text);
void ShowStartupDisplay();
void ApplySettingsToWindows();
// Closes every window at quit and marks the main window closed.
void CloseAllWindows();
extern bool g_mainwindowmade;
// Writes " No GUI" into the reserve at the end of the About text.
void MarkAboutTerminalBuild();
