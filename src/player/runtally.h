// What a play run made of its songs: the songs that could not be played (counted, logged, not
// marked and not chosen again in the run), and the songs passed since the last one that gave
// sound, so that a pass over the whole list that gave nothing ends the run instead of starting
// the list again. Main thread only.
#pragma once
#include <string>

// A run begins (the first play-timer tick).
void BeginRunTally();
// The song at g_pos starts; `marked` when this start gave it its played mark.
void TallySongStart(int song, bool marked);
// The song's play thread has ended (the main thread has seen it go): a song that gave nothing,
// neither stopped nor skipped, could not be played.
void TallySongEnd();
// The song did not start (its output file exists and is kept, or its thread did not start).
void TallySongKept();
void TallySongFailed();

bool SongFailedThisRun(int song);
int FailedSongCount();
// Every song of the list has passed since the last one that gave sound (or since the run began).
bool ListGaveNothing();
// As many songs as the batch holds have passed without sound: replaying it would give nothing.
bool BatchGaveNothing();
// Counts the runs begun: what is taken once a run keys on it.
int RunNumber();

// "All songs in the list have played", with the count of those that could not be when any (then
// told).
std::wstring AllPlayedLine();
// The end of a run: the failures not yet told, and the samples the conversion clipped.
void ReportRunEnd();
