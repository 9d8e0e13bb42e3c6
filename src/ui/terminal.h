// Raw keyboard input on the terminal.
#pragma once
#include <cstddef>

extern int g_ttyraw;

int ovttyinit();
void ovttyrestore();
// 1 to 4 key bytes of one burst, NUL-terminated, or nullptr; never blocks.
const char* ovGetChar();
// Reads one line (at most 61 characters and its line feed) with echo; returns its length.
size_t ovReadLine(wchar_t* buf /*63*/, size_t* len_out);
