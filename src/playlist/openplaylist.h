// Opening, changing and playing playlists; the list of recently used playlists.
#pragma once

constexpr int OV_RECENTMAX = 10;

// 0 opened (also with no songs, and when the song records failed), 1 failure.
int OpenPlaylist();
// 0 changed and opened; 1 refused, deferred (a run was playing) or failed.
int ChangePlaylist(const char* path);
int ChangePlaylistAndPlay(const char* path);
// 1 when the request was posted or refused, else the result of ChangePlaylistAndPlay.
int PlayPlaylist(const char* path);
// Makes the program's arguments into the drop playlist and plays it.
void PlayArguments();
// The same for songs, folders and playlists named at a prompt.
void PlayItems(int count, const char* const* items);
int OpenRecentPlaylist();
// 0 read into g_playlistpath, 1 unreadable, 2 first line empty.
int GetRecentPlaylistName();
// The recent playlists that still exist, most recent first; 0 ok (also without a file), 1 unreadable.
int GetRecent(char list[OV_RECENTMAX][260]);
int UpdateRecent(const char* path);
int MakeCdPlaylist();
void FreePlaylistText();
