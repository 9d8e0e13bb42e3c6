// The song information text: the size line, then the format's own lines and tags, written to the
// song information view or to a text file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Where lines go when no file is given: the current text view (PrintLine). Tests catch them here.
extern void (*g_infoviewline)(const std::wstring& text);

// One line: nothing for an empty text; to the view when `out` is nullptr, else cut at 520
// characters and written to `out` as UTF-8 with a line feed.
void InfoLine(FILE* out, const std::wstring& text);

// The song's size in bytes, or 0 when the path has no playable extension or the song could not be
// opened. direct 1 reads the file on disk, 0 the song's copy in song memory.
uint64_t DumpSongInfo(const char* path, FILE* out, int direct);
