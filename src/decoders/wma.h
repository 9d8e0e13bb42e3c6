// Windows Media Audio (WMA versions 1 and 2 in ASF) with libavformat and libavcodec, read from song
// memory or from the file. WMA songs do not seek; a repeat reopens the input.
#pragma once
#include <cstdint>

#include "decoders/ffmpegio.h"
#include "decoders/songinfo.h"

// An open song: its file, and the demuxer reading it.
struct WmaInput {
  SongAvio io;
  AVFormatContext* ctx = nullptr;
};

// 0 with the input open, its stream information read and channels/samplerate set from the first
// stream; 1 after logging the failure (nothing left open).
int WmaOpenInput(const char* path, int direct, WmaInput* input, int* channels, int* samplerate);
void WmaCloseInput(WmaInput* input);
// Plays the song of g_state: 0 when the output was started (the caller ends the song), 1 when it
// failed before.
int wmamain();
void ovPlayWma();
int DumpInfoWma(SongInfoRec* rec);
