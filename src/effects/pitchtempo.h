// Pitch, tempo and speed through SoundTouch, on interleaved stereo 16-bit samples.
//
// Threads: EffectsMode may be called anywhere; SetupEffects and ApplyEffects run on the play
// thread only. The commands (main thread) change the settings and raise g_fxchanged; the play
// thread reconfigures the engine at its next block.
#pragma once
#include <atomic>

struct RunParameters {
  float tempodelta = 0;  // percent
  float pitchdelta = 0;  // semitones
  float ratedelta = 0;   // percent
  int quick = 0;
  int noantialias = 0;
};

extern RunParameters g_runparams;  // the parameters last applied (play thread)
extern std::atomic<int> g_fxchanged;  // nonzero: reconfigure before the next block

constexpr int OV_FXPIECEFRAMES = 4704;  // frames fed or received at a time

// 0 inactive, 1 SoundTouch, 16 high-quality engine: nonzero only when effects are on and a
// switched-on effect is away from its neutral value.
int EffectsMode();
// Applies the settings to the engine, creating it on first use. 0 done (or nothing to do),
// 1 busy.
int SetupEffects();
// Runs `bytes` of input through the engine; bytes = 0 flushes it at the end of a song. *capacity
// is the room in `output` on entry and the bytes produced on return. 0 ok, 1 bad parameters or
// busy. A flush whose output fills the room keeps the rest for the next flush call; the call that
// leaves the engine empty also clears it for the next song (call until less than the room comes).
int ApplyEffects(const void* input, int bytes, void* output, int* capacity);
// Drops whatever the engine holds and starts its counts again: at every song's end, also when the
// effects went off during the song, so nothing of it sounds in the next.
void ClearEffects();
// Deletes the engine; at quit, after the play thread has ended.
void ReleaseEffects();

// Step operations of the commands: change the value by one within its range and raise
// g_fxchanged when the effects and this effect are on. They print nothing.
void PitchDown();   // semitone, 0..48
void PitchUp();
void PitchDown2();  // fine step, 0..100
void PitchUp2();
void PitchReset();  // both pitch values from the saved settings
void TempoDown();   // 0..100
void TempoUp();
void TempoReset();
void SpeedDown();   // 0..100
void SpeedUp();
void SpeedReset();
// Switches: toggle effectflags bit 1 (all effects), 2 (pitch), 4 (tempo) or 8 (speed) and return
// the new state, 1 on or 0 off. EffectsToggle does not open the effects window.
int EffectsToggle();
int PitchToggle();
int TempoToggle();
int SpeedToggle();

// The SoundTouch parameters of the step values: semitones, and percent of tempo or rate change
// (2 % a step, 26 unchanged).
float PitchSemitonesOf(int semitones, int fine);
float StepPercentOf(int step);
