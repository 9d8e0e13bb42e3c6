// Audio buffers and FIFOs, allocated once at start-up and kept until quit.
#pragma once

#include <atomic>

#include "engine/fifo.h"

constexpr int OV_MP3INPBUFSIZE = 200000;  // compressed input shared by the decoders
constexpr int OV_MP3DECBUFSIZE = 13816;   // decoded output shared by the decoders
constexpr int OV_BLOCKSIZE = 18816;       // one block: 4704 stereo frames
constexpr int OV_DEVICEFIFOSIZE = 75264;  // four blocks
// Live input: two of the sound server's record fragments (2 s each; 4.3 s of CD-rate stereo in
// all), so a fragment that comes in pieces wakes its reader once. What does not fit waits in the
// server's queue until the reader has made room.
constexpr int OV_INPUTFIFOSIZE = 10 * 75264;

extern unsigned char* g_mp3inpbuf;
extern unsigned char* g_mp3decbuf;
// Set by a decoder before it fills the two above: a song start zeroes them only after such a use.
extern std::atomic<bool> g_mp3bufsused;
extern char* g_ovfifobuf;
extern ovFifoB* g_ovfifo;      // the block FIFO on g_ovfifobuf, play thread only
extern ovFifo* g_pafifoout;    // play thread -> output callback
extern ovFifo* g_pafifoin;     // input callback -> live input
// Bytes live input's reader has taken from g_pafifoin and not yet handed on.
extern std::atomic<int> g_inputinhand;

// 0 ok, 1 failure (logged). After a FIFO failure everything is freed again.
int ovAllocBuffers();
void ovFreeBuffers();
// The output chain, above these buffers, frees its own with them; it fills this at start-up.
extern void (*g_freechainbuffers)();
