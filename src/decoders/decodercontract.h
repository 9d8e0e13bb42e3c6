// The steps every decoder entry shares: stream set-up, loop-end clamp, the repeat decision, the
// seek slot hand-over and the end of a song.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/playerstate.h"

// The output chain as decoders reach it: ovIOStart, ovOutChain1, ovIOEnd. Tests put a recorder in
// its place to see exactly what a decoder delivers.
struct DecoderOutput {
  int (*iostart)();
  int (*outchain1)(void* buf, int bytes);
  void (*ioend)();
  // The song's recorded end padding: played like the rest, unless the next song follows without a
  // gap, which takes it back. Without one it goes to outchain1.
  int (*outtail)(void* buf, int bytes) = nullptr;
};
extern DecoderOutput g_decoderoutput;
inline int DecoderIOStart() { return g_decoderoutput.iostart(); }
inline int DecoderOutChain1(void* buf, int bytes) { return g_decoderoutput.outchain1(buf, bytes); }
inline int DecoderOutTail(void* buf, int bytes) {
  return g_decoderoutput.outtail ? g_decoderoutput.outtail(buf, bytes) : g_decoderoutput.outchain1(buf, bytes);
}

// Set by ovIOStart when this song's first sample follows the last song's last sample at the device
// with nothing between (same rate and channels, the stream kept running). Play thread only.
extern bool g_gaplessjoin;

// Native byte order, interleaved, position 0: what a decoder promises before ovIOStart.
void BeginDecoding();

// Stop and skip end a song; "ended" is only set by the main thread after the decoder returned.
inline bool DecoderMustStop() {
  return (g_state.stop.load(std::memory_order_relaxed) & (STOP_REQUEST | STOP_SKIPPED)) != 0;
}

// Without an active loop end the loop end follows the song length.
void ClampLoopEnd();

// At the end of the data: play again only when nothing stopped or skipped the song and Repeat is on.
bool SongShouldRepeat();
// Where a repeat starts: the loop start, or 0 when none is set.
int64_t RepeatStartMs();

// Stores a target into a free slot (-1); returns the slot's previous content.
int64_t OfferSeek(std::atomic<int64_t>& slot, int64_t ms);
// Takes a pending target and frees the slot; false when none is pending.
bool TakeSeek(std::atomic<int64_t>& slot, int64_t* target);

// lengthms x done / total rounded down, without overflowing for long songs; 0 when total is 0.
uint64_t PositionMs(uint64_t lengthms, uint64_t done, uint64_t total);

// A song decoded on past damaged frames (dropped or played as silence) says so once, at its end:
// "<who> damaged frames passed over : <count> in '<path>'". Nothing when there were none.
void LogDamagedFrames(const wchar_t* who, int count, const char* path);

// Frees the seek slot and ends the output (flush, drain, close). The decoder has closed its
// file and released its library decoder before.
void EndOfSong(std::atomic<int64_t>& slot);
