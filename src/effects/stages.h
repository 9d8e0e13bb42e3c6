// Stage hooks the output chain calls, and the hand-over of the high-quality path.
#pragma once
#include "engine/playerstate.h"

// The most the high-quality effect collects of one song (about 100 minutes of CD audio).
constexpr long OV_HQMAXBYTES = 1L << 30;

// True while the play thread drives the high-quality effect (it feeds the chain itself).
bool HqEffectRunning();
void SetHqEffectRunning(bool on);

// The high-quality effect's entry (filled at start-up) and the decoder it runs for the song.
extern DecoderEntry g_hqentry;
extern DecoderEntry g_hqdecoder;
// The chain's first stage, which collects while the effect runs (filled at start-up).
extern int (*g_hqcollect)(void* buf, int bytes);
