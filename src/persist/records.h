// Song records: one played mark per song of the current playlist, and the paths of the
// playlist's settings and records files.
#pragma once
#include <cstdint>
#include <memory>

using SongRec = uint16_t;

// One mark per playlist song (0 = not played); null when no playlist is open. Main thread only.
extern std::unique_ptr<SongRec[]> g_played;
extern int g_playedcount;
extern char g_recordspath[260];

// Settings file and records file named after the current playlist; 0 ok, 1 failure (path empty).
int SetSettingsPaths();
int SetRecordsPaths();

int ZeroRecords(SongRec* array, int count);
// (Re)allocates a cleared array: 0 ok, 1 or 2 failure.
int AllocSongRec(std::unique_ptr<SongRec[]>* array, int count);
int LoadRecords();
// 0 ok, 3 cannot write, 4 incomplete write, 6 no records path.
int SaveRecords();

// Saves the marks when they changed since they were loaded or saved (a run stopped, the program
// quits); the fixed playlists keep none. 0 ok or nothing to do, else SaveRecords' result.
int SavePlayedMarks();

// The marks cleared in memory (start-up with endquit, ZeroList before it saves).
void ClearPlayedMarks();
void FreePlayedMarks();
