// The player state shared by the main thread, the play thread and the audio callbacks.
#pragma once
#include <atomic>
#include <cstdint>

using DecoderEntry = void (*)();

enum StopBits : int { STOP_REQUEST = 1, STOP_ENDED = 2, STOP_SKIPPED = 4, STOP_QUITTING = 8 };

constexpr int FORMAT_NONE = 22;

// Fields another thread reads or writes are atomics; relaxed order suffices for the polled flags,
// `decoder` (the play thread's alive marker) is handed over with release/acquire.
struct PlayerState {
  std::atomic<int> format{FORMAT_NONE};
  char path[260]{};
  std::atomic<int> direct{0};
  std::atomic<DecoderEntry> decoder{nullptr};
  int mp3a = 0, mp3b = 0;
  std::atomic<uint64_t> lengthms{0};
  std::atomic<uint64_t> posms{0};
  std::atomic<uint32_t> posclock{0};  // ovmsclock() when posms was counted
  std::atomic<double> level{1.0};
  std::atomic<int> stop{0};
  std::atomic<int> playing{0};
  std::atomic<int> paused{0};
  std::atomic<int> scanning{0};
  std::atomic<int> userstop{0};
  std::atomic<int> samplerate{0};
  std::atomic<int> outsamplerate{0};
  std::atomic<int> channels{0};
  std::atomic<int> outchannels{0};
  std::atomic<int> byteswap{0};
  std::atomic<int> ininterleaved{0};
  std::atomic<int> streamopened{0};
  int aif1 = 0, aif2 = 0, aif3 = 0;
  std::atomic<int> expansion{0};
  // The high-quality effect's loading: 1 collecting (shown at the next refresh, which sets 3),
  // 2 collected (the next refresh clears the line and sets 0).
  std::atomic<int> hqstate{0};

  // A position counted now: a clock may run on from it until the next.
  void SetPosition(uint64_t ms);
};

extern PlayerState g_state;

inline void SetStopBits(int bits) { g_state.stop.fetch_or(bits, std::memory_order_relaxed); }
