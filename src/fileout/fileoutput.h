// Output files: the chain hands its blocks here instead of the audio device when a file output
// format is chosen.
#pragma once

// 0 ok, 1 failure (logged).
int ovOpenOutputFile();
// frames = bytes / 4 (interleaved stereo 16-bit). 0 ok, 1 failure.
int ovOutputToFile(const void* block, int frames, int bytes);
// Runs the closing step of the chosen format, then closes the file. 0 ok.
int ovCloseWriteFormat(int fileoutformat);
int ovCloseOutputFile();
bool ovOutputFileIsOpen();
// Drops a file left open by an earlier song without closing it.
void ovForgetOutputFile();
