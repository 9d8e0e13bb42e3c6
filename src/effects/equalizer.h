// The graphic equalizer: a bank of 10 or 31 band-pass filters run in parallel on interleaved
// stereo 16-bit blocks, each scaled by its band's gain and added to a quarter of the dry signal.
//
// Threads: EqProcess runs on the play thread and owns the filter state. EqInit and
// EqDoParamChange may be called from any thread (the commands call them mid-song); they publish
// their result into a pending slot that EqProcess adopts at the start of its next block, so a
// block is never filtered with half-changed gains and the audio path takes no lock.
#pragma once
#include <cstdint>

constexpr int OV_EQMAXBANDS = 31;

// Resets the filter state (effective from the next block) and selects the 31- or 10-band table.
void EqInit(int bands, int enable, int extra);
// Recomputes the gains from the current preset. 0 ok, 1 bad preset (logged, nothing changes).
int EqDoParamChange();
// Filters whole stereo frames in place while initialised and enabled; returns `bytes`
// (0 for a NULL block).
int EqProcess(void* block, int bytes);

// The widest vector lanes the filter may use: 16 (AVX-512), 8 (AVX2), where the processor has
// them, or 4 (SSE2); the samples are the same either way. Returns the width now in use.
int EqLimitLanes(int lanes);

// Sets the extra pass on or off without resetting the filter history.
void EqSetExtra(int extra);
// 1 while the equalizer is on, as last seen by EqDoParamChange.
int EqActive();

// Preset selection: nothing when n is the current preset; n above 15 is logged and ignored.
void OnPopupEqPreset(int n);
// The command operations; they change the settings and the engine and print nothing.
// EqReset restores the left curve and preamp of the current preset from the saved settings;
// EqInvert mirrors both curves around 32. 0 ok, 1 bad preset index.
int EqReset();
int EqInvert();
// Toggle eqflags bit 1 (on), 4 (31 bands) or 8 (extra pass) and update the engine; return the
// new state, 1 on or 0 off.
int EqualizerToggle();
int Eq31BandsToggle();
int EqExtraToggle();

// Rows of {beta, alpha, gamma}, designed for 44100 Hz; `bands` 31 gives the third-octave table,
// anything else the octave table.
const float (*EqCoefficients(int bands))[3];
// -16 dB at 0 to +16 dB at 64 in half-dB steps; anything above 64 (as unsigned) is 0 dB.
double EqSliderDb(uint32_t v);
// The slider (0..30 of the 31 preset values) that filter `filter` of a `bands`-band bank takes
// at `samplerate`: below about 39 kHz the fixed filters sit lower, so each takes a lower band.
int EqSliderIndex(int filter, int bands, int samplerate);
// The gains of every filter for the left (0) and right (1) channel from the two curves, the
// preamp (left preset's, in dB) and eqflags (bit 4: 31 bands, bit 16: separate right curve).
void EqComputeGains(const int32_t left[OV_EQMAXBANDS], const int32_t right[OV_EQMAXBANDS],
                    int preamp, uint32_t eqflags, int samplerate,
                    float gains[OV_EQMAXBANDS][2]);
