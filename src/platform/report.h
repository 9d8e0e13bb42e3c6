// Reporting a failure: a line for the error log, or a message for the user. The log and the
// message box live above platform (base/) and fill g_platformreport at start-up; every layer,
// platform included, reports through these calls.
#pragma once
#include <string>

struct PlatformReport {
  void (*log)(const wchar_t* text);
  void (*messagebox)(const std::wstring& text);
};
extern PlatformReport g_platformreport;

void ovLog(const wchar_t* text);
inline void ovLog(const std::wstring& text) { ovLog(text.c_str()); }
// Printf-style shorthand: ovLogf(L"SaveSettings ovfopen failed on '%ls'", path).
void ovLogf(const wchar_t* fmt, ...);

// User messages: one line on standard output, no answer needed in the terminal.
void ovMessageBox(const std::wstring& text);
void ovMessageBoxf(const wchar_t* fmt, ...);
