// Runs the command bound to a key read from the terminal.
#pragma once
#include <cstdint>
#include <string>

// key: the key text of one poll, at most 4 bytes and a NUL. 1 when it is absent or single-key
// commands are off, 0 otherwise (also when no command matched).
int DispatchKey(const char* key);
// Prints "key <g_lastkey> : <text>".
void ShowKeyStatus(const wchar_t* text);
inline void ShowKeyStatus(const std::wstring& text) { ShowKeyStatus(text.c_str()); }
// Maps a key value to a Unicode code point, 0 when it stands for no character.
uint32_t KeysymToUnicode(uint32_t keysym);
