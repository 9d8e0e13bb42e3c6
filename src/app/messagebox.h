// User messages: one line on standard output, no answer needed in the terminal.
#pragma once
#include <string>

void ovMessageBox(const std::wstring& text);
void ovMessageBoxf(const wchar_t* fmt, ...);
