// The decoder entry of the high-quality pitch and tempo path: it runs the song's own decoder to
// collect the whole song, then has it processed and played by the high-quality effect.
#pragma once

// Plays the song of g_state through g_hqdecoder (effects/stages.h) and the effect.
void ovPlaySbsms();
