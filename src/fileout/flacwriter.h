// FLAC writer: libFLAC's stream encoder into the song's output file (g_tempfilefp).
#pragma once

// Starts the encoder at the song's rate on the open output file. A failed start releases the
// encoder. 0 ok, 1 failure (logged).
int OpenWriteFlac();
int WriteFlac(const void* block, int bytes);
// Finishes and releases the encoder and flushes the file. 0 ok, 1 when the encoder or the file
// reported an error (logged): the file is then incomplete.
int CloseWriteFlac();
// False once a write, the finish or the flush failed since the start.
bool FlacOutputComplete();
// Releases the encoder without finishing it (a file left open by an earlier song).
void ReleaseFlacWriter();
