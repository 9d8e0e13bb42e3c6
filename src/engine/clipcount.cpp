/*
 * Holds the single total that CountClipped adds to from its callers.
 */
#include "engine/clipcount.h"

std::atomic<uint64_t> g_clippedsamples{0};
