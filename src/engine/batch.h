// The batch of songs being played and the request words commands raise for the play engine.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int OV_BATCHMAX = 128;

// Main thread only: filled by FillSongBuffer, walked by RunPlay.
extern int g_batchcount;
extern char g_batchpaths[OV_BATCHMAX][260];
extern char g_batchnames[OV_BATCHMAX][260];
extern int g_order[OV_BATCHMAX];  // playlist index of each slot, -1 = free
// A slot whose song is larger than all the song memory (or virtual disk room): it is read from
// its own file, as in direct mode, in a batch of its own.
extern bool g_batchdirect[OV_BATCHMAX];
extern int g_pos;
// Song i of the batch occupies [g_songptr[i], g_songptr[i+1]) in song memory.
extern unsigned char* g_songptr[129];

// Requests from commands, read by the phase machine on the main thread.
extern int g_pendingpos;   // 1-based batch position to play next, 0 = none
extern int g_forcedsong;   // playlist index + 2; 1 marks a playlist just changed
extern int g_retrysong;    // song that did not fit into the last batch, -1 = none
extern int g_skipbyuser;
extern int g_reusebatch;
extern int g_singlestopped;
extern int g_prevdirect;
extern int g_nextdirect;
extern int g_seekbusy;
extern int g_seekrequest;
extern int g_seekpermille;

// Read by the decoder on the play thread.
extern std::atomic<int> g_skip;
extern std::atomic<int> g_repeat;
extern std::atomic<uint64_t> g_loopstart;
extern std::atomic<int> g_loopstarton;
extern std::atomic<uint64_t> g_loopend;
extern std::atomic<int> g_loopendon;
