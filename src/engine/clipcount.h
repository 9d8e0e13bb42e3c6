// Samples that a stage of the chain had to clip to fit 16 bits (the equalizer, the effects):
// counted on the play thread, one addition per block, and told at the end of a run of file output.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_clippedsamples;

inline void CountClipped(uint64_t n) {
  if (n) g_clippedsamples.fetch_add(n, std::memory_order_relaxed);
}
