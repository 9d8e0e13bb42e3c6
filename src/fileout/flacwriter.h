// FLAC writer: libFLAC's stream encoder into the temporary file, which the file output copies to
// its final name once the encoder has finished.
#pragma once

// Creates g_tempfilepath (exclusively: it is in a shared folder) and starts the encoder at the
// song's rate. A failed start releases the encoder. 0 ok, 1 failure (logged).
int OpenWriteFlac();
int WriteFlac(const void* block, int bytes);
// Finishes and releases the encoder and closes the temporary file. 0 ok, 1 when the encoder or
// the file reported an error (logged): the temporary file is then incomplete.
int CloseWriteFlac();
// False once a write, the finish or the close failed since the start.
bool FlacOutputComplete();
// Releases the encoder without finishing it (a file left open by an earlier song).
void ReleaseFlacWriter();
// The temporary file's own descriptor, open from its creation until CloseFlacTemp (-1: none).
// Reading it gives what the encoder wrote even when the name was taken away.
int FlacTempDescriptor();
void CloseFlacTemp();
