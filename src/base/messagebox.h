// User messages: one line on standard output, no answer needed in the terminal.
#pragma once
#include <string>

// Declared with platform's report table, whose message box this fills.
#include "platform/report.h"

void ovMessageBox(const std::wstring& text);
void ovMessageBoxf(const wchar_t* fmt, ...);
