/*
 * Keeps one atomic flag; its relaxed order publishes no other data with it.
 */
#include "effects/stages.h"

#include <atomic>

namespace {
std::atomic<bool> l_hqrunning{false};
}

bool HqEffectRunning() { return l_hqrunning.load(std::memory_order_relaxed); }
void SetHqEffectRunning(bool on) { l_hqrunning.store(on, std::memory_order_relaxed); }
