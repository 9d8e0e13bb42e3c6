/*
 * Stores the high-quality path's hooks, null until start-up fills them, and a running flag whose
 * relaxed accesses order no other memory.
 */
#include "effects/stages.h"

#include <atomic>

namespace {
std::atomic<bool> l_hqrunning{false};
}

DecoderEntry g_hqentry = nullptr;
DecoderEntry g_hqdecoder = nullptr;
int (*g_hqcollect)(void* buf, int bytes) = nullptr;

bool HqEffectRunning() { return l_hqrunning.load(std::memory_order_relaxed); }
void SetHqEffectRunning(bool on) { l_hqrunning.store(on, std::memory_order_relaxed); }
