// The current playlist: its path, its song count and its loaded text.
#pragma once

extern char g_playlistpath[260];
extern int g_songsnum;

// Playlist identity is a comparison of full paths without regard to case.
bool IsCdPlaylist();
bool IsAudioInPlaylist();
bool IsDropPlaylist();
