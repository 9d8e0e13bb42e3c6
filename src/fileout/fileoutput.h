// Output files: the chain hands its blocks here instead of the audio device when a file output
// format is chosen. One file at a time; the writers of each format keep their own state.
#pragma once
#include <cstdio>

extern char g_outfilepath[260];   // final name of the current output file
extern char g_tempfilepath[260];  // the file written: a hidden name beside the final one,
                                  // ".<name>.XXXXXX.part" (the template until the open makes it)
extern FILE* g_tempfilefp;        // the open output file, every format
extern int g_outfileerrno;        // errno of the first failed write of the current file, 0 none

// Main thread, before the song's play thread starts. Names the output file of the song at g_pos
// and takes the format and its slot options for the whole song. `copy` > 1 is the song's place
// among the songs of its name in the list: " (2)" and so on go before the extension. 0 ok;
// OV_OUTPUTKEPT the file exists and is kept (the song is passed over; the first of a run is
// told); 1 do not play on.
constexpr int OV_OUTPUTKEPT = 2;
int MakeOutputFileName(int copy = 1);
// The same for a given display name (what MakeOutputFileName does with g_batchnames[g_pos]).
int MakeOutputFileNameFor(const char* displayname, int copy = 1);
// A play run begins: the first existing output file of this run is told again.
void ovBeginOutputRun();

// 0 ok, 1 failure (logged).
int ovOpenOutputFile();
// frames = bytes / 4 (interleaved stereo 16-bit). 0 ok, 1 failure.
int ovOutputToFile(const void* block, int frames, int bytes);
// Runs the closing step of the format the file was opened with (headers patched, encoders
// drained); the argument is the chain's view of the format and only has to be nonzero. 0 ok.
int ovCloseWriteFormat(int fileoutformat);
// The file gets its final name only when the song is complete: it ended by itself (a live
// recording: also by Stop), gave samples and everything was written. A song stopped, skipped or
// without samples leaves nothing (a failed recording is kept as "<name>.part"). 0 ok or nothing
// to keep, 1 a failure (logged).
int ovCloseOutputFile();
bool ovOutputFileIsOpen();
// A write, header patch, close or copy of the current song's output failed. The song's
// incomplete file is removed at its close and the run is asked to stop.
bool ovOutputFailed();
// Main thread, once the play thread has ended: shows the user the one message of a failed
// output. True when there was one.
bool ovReportOutputFailure();
// Drops a file left open by an earlier song: its temporary file is removed and the writers
// released, so neither a descriptor nor an encoder leaks into the next song.
void ovForgetOutputFile();
// Removes this user's FLAC temporary files of earlier versions that no running writer holds
// from the temporary folder.
void RemoveStaleFlacTemporaries();

// The format and slot options the current output file was named with.
struct OutputFileOptions {
  int format = 0;        // fileoutformat 1..5, 0 none
  int bitrateindex = 8;  // Ogg
  int mono = 0;          // Ogg
};
extern OutputFileOptions g_outfileoptions;

// The FLAC temporary file: "<temporary folder>/ovtemp<instance>-" and a unique ending.
constexpr char OV_FLACTEMPNAME[] = "ovtemp";
// The program and version named by the ENCODER comment of FLAC and Ogg files.
constexpr char OV_ENCODERNAME[] = "orvane";
constexpr char OV_ENCODERVERSION[] = "0.1.29";
