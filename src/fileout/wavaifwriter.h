// WAV and AIF writers (headers with sizes patched at the end) and raw sample data. They write to
// g_tempfilefp; the sizes are patched also when a song stops early, so a partial song is valid.
#pragma once
#include <cstdint>

// The largest value a 32-bit RIFF or AIFF size field holds; tests lower it. A WAV whose RIFF size
// would pass it is finished as RF64; an AIFF stops at it (the rest of the song is left out, the
// file stays valid); raw output has no limit.
extern uint64_t g_chunksizelimit;

// mode 0: WAV header; 1: raw (no header). 0 ok, 1 failure (logged).
int OpenWriteWav(int mode);
// WAV and raw data: the block as it is (interleaved stereo, little-endian).
int WriteWav(const void* block, int bytes);
int CloseWriteWav();

int OpenWriteAif();
// Big-endian samples; the caller's block is left unchanged.
int WriteAif(const void* block, int frames, int bytes);
int CloseWriteAif();

// Write a 32-bit value at `offset` from the start of the output file (big-endian / little-endian),
// then return to its end. 0 ok, 1 failure (logged).
int patch_int32(long offset, uint32_t value);
int patch_int32w(long offset, uint32_t value);

// The sample rate as an 80-bit IEEE 754 extended number, as AIF's COMM chunk holds it.
void ovRateToExtended(uint32_t rate, unsigned char out[10]);
