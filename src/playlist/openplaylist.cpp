#include "playlist/openplaylist.h"

// Playlists arrive with playback; until then nothing opens and start-up uses the default settings.
int ChangePlaylist(const char*) { return 1; }
int ChangePlaylistAndPlay(const char*) { return 1; }
void PlayArguments() {}
int OpenRecentPlaylist() { return 1; }
int MakeCdPlaylist() { return 1; }
void FreePlaylistText() {}
