// The chunk tree of a RIFF (WAV) or IFF (AIFF, AIFC) file, walked before libsndfile reads it:
// libsndfile never returns from some trees whose sizes claim more than their parent holds.
#pragma once
#include <cstdint>
#include <functional>

// Reads n bytes at offset `at` of the song; the count read.
using ChunkReadAt = std::function<int64_t(int64_t at, unsigned char* out, int n)>;

// False when a chunk's size runs past its parent or the file: a LIST chunk or one of its
// sub-chunks anywhere, and any other chunk before the sound data. The sound data chunk itself may
// run past the end (a song cut short plays what it holds), and so may whatever follows it at the
// top (trailing bytes, which libsndfile passes over too). Files of other kinds are not walked.
bool ChunkTreeSound(int64_t length, const ChunkReadAt& readat);
