// Making playlist files from songs, folders, links, other playlists, m3u lists and Audio CDs.
#pragma once
#include <cstdio>

// g_scanstop: set by Stop while a make runs; every step of a make gives up when it is set.
#include "player/mainrequests.h"
// Regular files examined by the current make.
extern int g_scancount;
// Called now and then while a make runs (every 256 steps), so the keyboard is read
// during a long scan and its Stop key can end it; filled at start-up, null in tests.
extern void (*g_scanpollhook)();

struct PlaylistCounters {
  int songs = 0;      // song lines written for song files, directly or through m3u lists
  int cdtracks = 0;   // CD track lines written for CD items named directly
  int lists = 0;      // .ovf playlists met, the fixed ones excluded
  int listsongs = 0;  // song lines copied from those playlists
  int explained = 0;  // items the user was told about in a plain line (missing, no songs)
  char firstlist[260] = "";
};

// Makes the drop playlist (or the CD playlist) from `count` items. 0 ok, with the resulting
// playlist's path copied into `outpath` (260 bytes, empty on entry) when given; 1 failure,
// refused or interrupted.
int ovPlaylistMake(int count, const char* const* items, char* outpath);
// After a make that failed: true when it listed nothing and a line told the user why for each name.
bool ovPlaylistMakeToldWhy();
// Makes the playlist file `target` (a new file) of the songs in `folder` and the folders below
// it. 0 made, with the count of songs; 1 no songs (nothing written), a failure or interrupted.
int ovPlaylistMakeAt(const char* folder, const char* target, int* songs);
int ovPlaylistAddItems(FILE* file, int count, const char* const* items, PlaylistCounters& counters);
// 0 resolved (also when nothing was added), 1 error or interrupted, -1 not a file, folder or link.
int ovPlaylistResolveItem(FILE* file, const char* path, PlaylistCounters& counters);
int ovPlaylistResolveFolder(FILE* file, const char* folder, PlaylistCounters& counters);
int ovPlaylistAddFromPlaylist(FILE* file, const char* listpath, int& listsongs);
int ovPlaylistAddFromPlaylistm3u(FILE* file, const char* m3upath, int& songs, int& listsongs);
int ovPlaylistMakeCda();
// The audio-in playlist (one line: the live-input song), made when missing or empty; written to a
// temporary file and renamed, so it is never left cut or empty. 0 ok, 1 failure (logged).
int ovPlaylistMakeAudioIn();
