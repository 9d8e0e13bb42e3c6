// Whether the play thread runs the high-quality path, for the output chain and the controls.
#pragma once

// The most the high-quality effect collects of one song (about 100 minutes of CD audio).
constexpr long OV_HQMAXBYTES = 1L << 30;

// True while the play thread drives the high-quality effect: it collects the song, then feeds the
// chain what the effect made of it.
bool HqEffectRunning();
void SetHqEffectRunning(bool on);
