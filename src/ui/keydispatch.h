// Runs the command bound to a key read from the terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// key: the key text of one poll, at most 4 bytes and a NUL. 1 when it is absent or single-key
// commands are off, 0 otherwise (also when no command matched).
int DispatchKey(const char* key);
// Prints "key <g_lastkey> : <text>".
void ShowKeyStatus(const wchar_t* text);
inline void ShowKeyStatus(const std::wstring& text) { ShowKeyStatus(text.c_str()); }
struct KeyCommand;
// The characters of a key string as the bindings file writes them: a character typed, the
// arrow characters for the cursor keys, or what its key value stands for; empty for none.
void KeyText(const char* key, wchar_t* out, size_t size);
// The command bound to a key text, nullptr for none.
const KeyCommand* BoundCommand(const wchar_t* text);
// The bindings file's notation for the cursor keys.
constexpr wchar_t kKeyUp = L'\u2191', kKeyDown = L'\u2193', kKeyRight = L'\u2192', kKeyLeft = L'\u2190';
// Maps a key value to a Unicode code point, 0 when it stands for no character.
uint32_t KeysymToUnicode(uint32_t keysym);
// How messages name a command: its key from the bindings and its name, "P (ZeroList)".
std::wstring KeyHint(const wchar_t* name);
