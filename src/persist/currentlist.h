// The current playlist: its path, its song count and its loaded text.
#pragma once
#include <memory>
#include <string>

extern char g_playlistpath[260];
extern int g_songsnum;
// The songs of the current playlist as OpenPlaylist counted them, one a line (the playlist's
// comments and the files missing then left out); null when not loaded.
extern std::unique_ptr<std::wstring> g_playlisttext;

// Playlist identity is a comparison of full paths without regard to case.
bool IsCdPlaylist();
bool IsAudioInPlaylist();
bool IsDropPlaylist();

// Walks a playlist text one line at a time: copies the next line (at most max - 1 characters)
// into `line` and returns the position to continue from; nullptr when no line was left.
// Empty lines vanish; memgets' last-line position is turned into the end of the text here, so a
// final line without a line feed is read once.
const wchar_t* NextListLine(const wchar_t* pos, wchar_t* line, int max);
