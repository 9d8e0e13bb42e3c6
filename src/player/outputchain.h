// The output chain: every decoder, live input and the high-quality effect push signed 16-bit
// PCM here. It converts to interleaved stereo, runs the effects, cuts fixed blocks, applies the
// output mode and the equalizer, and hands each block to the device FIFO or the file writer.
#pragma once
#include <atomic>
#include <cstdint>

// Channel transform in the low byte; OV_OUTMODESWAP swaps the channels afterwards (stereo only).
enum OutputMode : int {
  OV_OUTSTEREO = 1,
  OV_OUTMONOMIX = 2,
  OV_OUTLEFT = 4,
  OV_OUTRIGHT = 8,
  OV_OUTMONODIFF = 16,
  OV_OUTMODESWAP = 0x200,
};
extern std::atomic<int> g_outmode;

// Gains of the output mode: separation c and 1 - c, pan p/100 and (100 - p)/100.
extern std::atomic<float> g_sepgain, g_sepgain2, g_pangain, g_pangain2;
extern std::atomic<int> g_separation;
// Computes the gains above from `separation` (0..100, 100 = unchanged) and `pan` (0..100).
void ovSetOutputGains(int separation, int pan);

extern char* g_fxoutbuffer;  // the effects stage's output, 75264 bytes, allocated on first use
constexpr int OV_FXOUTSIZE = 75264;

// 1 started, -1 failure (the decoder ends the song).
int ovIOStart();
// 0 accepted, 1 a NULL buffer with a nonzero length. (NULL, 0) flushes the chain.
int ovOutChain1(void* buf, int bytes);
int ovOutChain2(const void* buf, int bytes);
// A song's recorded end padding: ovOutChain1, counted so that a song following without a gap can
// take it back from the device FIFO.
int ovOutChainTail(void* buf, int bytes);
// End of a song's output: flush, clear the position, drain the device FIFO, close the output. A
// song played to the device that ended by itself (not stopped, skipped or seeked) is not drained:
// its output is held, the stream runs on, and the next song's ovIOStart either follows it without
// a gap (same rate and channels) or drains and closes it first.
void ovIOEnd();
// Drains (or, stopped, empties) and closes held output; the end of a run, and before the run
// stops after a song. Nothing when none is held.
void ovEndHeldOutput();
bool ovOutputHeld();
// The end of a run (and before a stop that follows a song's end): held output ends, then the
// streams close, after the device has played the last sample unless playback was stopped (what
// is queued is dropped then). The sound server and the device may go idle.
void ovFinishOutput();
// Set by ovIOEnd: where the song's last byte lies in the bytes through the output FIFO (compare
// ovOutputHeardPosition), 0 for a song written to a file, UINT64_MAX for one cut short (stopped or
// skipped), whose end is never heard.
extern std::atomic<uint64_t> g_songendposition;
// Set when a seek was handed to the current song's decoder; cleared at each song's start.
extern std::atomic<bool> g_songseeked;
// Set by ovIOEnd: the song of this play thread opened its output and has closed it (read and
// cleared on the play thread only).
extern bool g_songoutputclosed;

// Frames the current song handed to the device or the output file; cleared as its play thread
// starts, read by the main thread once the thread has ended.
extern std::atomic<int64_t> g_songframesout;

// Empties the block FIFO and both device FIFOs, zeroes the mono buffer and the decoder buffers.
void ovResetBuffers();
// Frees the chain's own buffers (the mono buffer and g_fxoutbuffer).
void ovFreeChainBuffers();

// The steps of the chain, exposed for the tests.
int WriteBlockFifo(const void* buf, int bytes);
int FlushBlock();
int WriteDeviceFifo(const void* block, int bytes);
// Output mode transform of one block of interleaved stereo frames, in place.
void ApplyOutputMode(int16_t* block, int frames, int mode, int invertright);
// Q15 device gain from a volume setting 0..1000 (1000 is unity).
int ovVolumeToGain(int volume);
