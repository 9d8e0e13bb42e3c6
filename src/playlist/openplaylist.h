// Opening, changing and playing playlists; the recent list.
#pragma once

int ChangePlaylist(const char* path);
int ChangePlaylistAndPlay(const char* path);
void PlayArguments();
int OpenRecentPlaylist();
int MakeCdPlaylist();
void FreePlaylistText();
