#include "effects/equalizer.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/errorlog.h"
#include "effects/eqlanes.h"
#include "engine/clipcount.h"
#include "engine/playerstate.h"
#include "persist/settings.h"

namespace {

constexpr float l_coeffs10[10][3] = {
    {0.997231364f, 0.00138431019f, 1.99721158f},  // 31.25 Hz
    {0.99406141f, 0.0029692892f, 1.99398232f},    // 62.5
    {0.987742782f, 0.00612861151f, 1.98742759f},  // 125
    {0.975221097f, 0.0123894373f, 1.97396827f},   // 250
    {0.951056302f, 0.0244718567f, 1.94610775f},   // 500
    {0.904508471f, 0.0477457792f, 1.88521099f},   // 1000
    {0.817789733f, 0.0911051407f, 1.74448776f},   // 2000
    {0.66857183f, 0.16571407f, 1.40485919f},      // 4000
    {0.448613346f, 0.275693327f, 0.605187178f},   // 8000
    {0.242012411f, 0.378993779f, -0.808471203f},  // 16000
};

constexpr float l_coeffs31[31][3] = {
    {0.99939853f, 0.000300729444f, 1.99939048f},   // 20 Hz
    {0.999405503f, 0.00029724426f, 1.99939287f},   // 25
    {0.999257207f, 0.000371406932f, 1.99923706f},  // 31.5
    {0.998797596f, 0.000601206673f, 1.99876511f},  // 40
    {0.998497248f, 0.000751388783f, 1.99844646f},  // 50
    {0.998201907f, 0.000899036415f, 1.99812138f},  // 63
    {0.997596622f, 0.00120168109f, 1.99746692f},   // 80
    {0.996996701f, 0.00150164857f, 1.99679399f},   // 100
    {0.996088326f, 0.00195583608f, 1.99577177f},   // 125
    {0.994881034f, 0.00255946978f, 1.99436271f},   // 160
    {0.993685067f, 0.0031574571f, 1.9928757f},     // 200
    {0.99187386f, 0.00406306516f, 1.99061048f},    // 250
    {0.989778399f, 0.00511081284f, 1.98777485f},   // 315
    {0.987093687f, 0.00645315088f, 1.98386765f},   // 400
    {0.983814538f, 0.00809272658f, 1.97878289f},   // 500
    {0.979662776f, 0.0101686148f, 1.97169328f},    // 630
    {0.974043846f, 0.0129780658f, 1.96123481f},    // 800
    {0.967585921f, 0.0162070412f, 1.94764936f},    // 1000
    {0.959730864f, 0.0201345682f, 1.92873383f},    // 1250
    {0.948786318f, 0.0256068539f, 1.89836955f},    // 1600
    {0.936270654f, 0.031864658f, 1.85819101f},     // 2000
    {0.921176016f, 0.0394119769f, 1.80058825f},    // 2500
    {0.901729882f, 0.0491350666f, 1.71339941f},    // 3150
    {0.876972437f, 0.0615137927f, 1.58032274f},    // 4000
    {0.849004388f, 0.075497821f, 1.39934278f},     // 5000
    {0.814262927f, 0.0928685442f, 1.13117445f},    // 6300
    {0.771948695f, 0.11402566f, 0.740266979f},     // 8000
    {0.726273358f, 0.136863321f, 0.251205951f},    // 10000
    {0.676900864f, 0.161549583f, -0.349815696f},   // 12500
    {0.624925315f, 0.187537342f, -1.05772316f},    // 16000
    {0.617764592f, 0.191117689f, -1.54924953f},    // 20000
};

// Filter state, touched only by the play thread inside EqProcess. Stage s of a channel is
// filter s of the first pass below EqLanesFirstStages(bandcount), else filter s minus that of
// the extra pass (see eqlanes.h).
struct EqEngine {
  int bandcount = 10;
  int initialized = 0;
  int enabled = 0;
  const float (*coeffs)[3] = l_coeffs10;
  float bandgain[OV_EQMAXBANDS][2]{};
  // Coefficients and gains per lane, rebuilt when the bank or the gains change.
  alignas(64) float beta[OV_EQLANEGROUPS][8]{}, alpha[OV_EQLANEGROUPS][8]{};
  alignas(64) float gamma[OV_EQLANEGROUPS][8]{}, gain[OV_EQLANEGROUPS][8]{};
  // Per channel: the last two input samples (the first pass's x history, the same for all its
  // filters), and per stage the history slots of its outputs and (extra pass) inputs. The slot
  // of the next frame turns on every frame, also while the extra pass is off, so a pass switched
  // back on finds its history in the slots the rotation has come to.
  float s1[2]{}, s2[2]{};
  float y[2][OV_EQLANESTAGES][3]{}, x[2][OV_EQLANESTAGES][3]{};
  int slot = 0;
  // Working buffers of one run.
  alignas(32) float d[2][OV_EQLANECHUNK + 2 * OV_EQLANEPAD]{};
  alignas(32) float sums[2 * OV_EQLANECHUNK]{};
};
EqEngine l_eq;

// The widest lanes the processor has (16 with AVX-512, 8 with AVX2, else 4); EqLimitLanes may
// narrow them.
int WidestLanes() {
  __builtin_cpu_init();  // may run before the library's own initialisation
  if (__builtin_cpu_supports("avx512f")) return 16;
  return __builtin_cpu_supports("avx2") ? 8 : 4;
}
std::atomic<int> l_lanes{WidestLanes()};

// What EqInit and EqDoParamChange hand over to the next block.
struct EqPending {
  bool init = false;
  int bandcount = 10;
  int enable = 0;
  bool gains = false;
  int32_t slidersleft[OV_EQMAXBANDS]{};
  int32_t slidersright[OV_EQMAXBANDS]{};
  float bandgain[OV_EQMAXBANDS][2]{};
};
EqPending l_pending;

// The pending slot's owner: a writer takes it from FREE or PUBLISHED (adding to what is already
// waiting), the play thread takes it only from PUBLISHED and gives it back FREE and empty.
enum : int { SLOT_FREE, SLOT_WRITING, SLOT_PUBLISHED, SLOT_READING };
std::atomic<int> l_slot{SLOT_FREE};

std::atomic<int> l_extra{0};
std::atomic<int> l_eqactive{0};


template <typename Fill>
void Publish(Fill fill) {
  for (;;) {
    int s = l_slot.load(std::memory_order_acquire);
    if ((s == SLOT_FREE || s == SLOT_PUBLISHED) &&
        l_slot.compare_exchange_weak(s, SLOT_WRITING, std::memory_order_acquire))
      break;
    std::this_thread::yield();  // the other side holds the slot for a copy only
  }
  fill(l_pending);
  l_slot.store(SLOT_PUBLISHED, std::memory_order_release);
}

// Stage s's lanes: left s % 4 and right 4 + s % 4 of group s / 4; padding stages are zero.
void FillLanes(float (&table)[OV_EQLANEGROUPS][8], int bands, float (*value)(int filter, int c)) {
  const int first = EqLanesFirstStages(bands);
  for (int s = 0; s < OV_EQLANESTAGES; s++) {
    const int f = s < first ? s : s - first;
    for (int c = 0; c < 2; c++) table[s / 4][s % 4 + 4 * c] = f < bands ? value(f, c) : 0.0f;
  }
}

void ResetState(int bands, int enable) {
  l_eq.bandcount = bands == 31 ? 31 : 10;
  l_eq.initialized = 1;
  l_eq.enabled = enable;
  l_eq.coeffs = EqCoefficients(bands);
  FillLanes(l_eq.beta, l_eq.bandcount, [](int f, int) { return l_eq.coeffs[f][0]; });
  FillLanes(l_eq.alpha, l_eq.bandcount, [](int f, int) { return l_eq.coeffs[f][1]; });
  FillLanes(l_eq.gamma, l_eq.bandcount, [](int f, int) { return l_eq.coeffs[f][2]; });
  memset(l_eq.s1, 0, sizeof l_eq.s1);
  memset(l_eq.s2, 0, sizeof l_eq.s2);
  memset(l_eq.y, 0, sizeof l_eq.y);
  memset(l_eq.x, 0, sizeof l_eq.x);
  l_eq.slot = 0;
}

void AdoptPending() {
  int s = SLOT_PUBLISHED;
  if (l_slot.load(std::memory_order_relaxed) != SLOT_PUBLISHED ||
      !l_slot.compare_exchange_strong(s, SLOT_READING, std::memory_order_acquire))
    return;
  if (l_pending.init) ResetState(l_pending.bandcount, l_pending.enable);
  if (l_pending.gains) memcpy(l_eq.bandgain, l_pending.bandgain, sizeof l_eq.bandgain);
  FillLanes(l_eq.gain, l_eq.bandcount, [](int f, int c) { return l_eq.bandgain[f][c]; });
  l_pending.init = l_pending.gains = false;
  l_slot.store(SLOT_FREE, std::memory_order_release);
}

int16_t ToSample(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lround(v));  // half away from zero
}

bool CurrentPreset(int& preset) {
  uint32_t p = static_cast<uint32_t>(LoadSetting(g_sets.eqpreset));
  if (p >= static_cast<uint32_t>(OV_EQPRESETS)) return false;
  preset = static_cast<int>(p);
  return true;
}

// Toggles `bit` of eqflags and returns the new state.
int ToggleEqFlag(uint32_t bit) {
  uint32_t flags = LoadSetting(g_sets.eqflags) ^ bit;
  StoreSetting(g_sets.eqflags, flags);
  return (flags & bit) ? 1 : 0;
}

}  // namespace

const float (*EqCoefficients(int bands))[3] { return bands == 31 ? l_coeffs31 : l_coeffs10; }

double EqSliderDb(uint32_t v) { return v > 64 ? 0.0 : -16.0 + 0.5 * v; }

int EqSliderIndex(int filter, int bands, int samplerate) {
  const int start = bands == 31 ? 0 : 2, step = bands == 31 ? 1 : 3;
  if (samplerate > 39289) return start + filter * step;
  int shift;
  if (samplerate <= 9822) shift = -7;
  else if (samplerate <= 12375) shift = -6;
  else if (samplerate <= 15592) shift = -5;
  else if (samplerate <= 19644) shift = -4;
  else if (samplerate <= 24750) shift = -3;
  else if (samplerate <= 31183) shift = -2;
  else shift = -1;
  int s = start + shift + filter * step;
  if (s < start) return start;
  return s > 30 ? 30 : s;
}

void EqComputeGains(const int32_t left[OV_EQMAXBANDS], const int32_t right[OV_EQMAXBANDS],
                    int preamp, uint32_t eqflags, int samplerate,
                    float gains[OV_EQMAXBANDS][2]) {
  const int n = (eqflags & 4) ? 31 : 10;
  const bool separate = (eqflags & 16) != 0;
  for (int f = 0; f < n; f++) {
    int s = EqSliderIndex(f, n, samplerate);
    double a = std::pow(10.0, (EqSliderDb(static_cast<uint32_t>(left[s])) + preamp) / 20.0);
    double b = std::pow(10.0, (EqSliderDb(static_cast<uint32_t>(right[s])) + preamp) / 20.0);
    gains[f][0] = static_cast<float>(a) / 5.1259036f - 0.2f;
    gains[f][1] = separate ? static_cast<float>(b) / 5.1259036f - 0.2f : gains[f][0];
  }
}

void EqInit(int bands, int enable, int extra) {
  l_extra.store(extra, std::memory_order_relaxed);
  Publish([&](EqPending& p) {
    p.init = true;
    p.bandcount = bands;
    p.enable = enable;
  });
}

void EqSetExtra(int extra) { l_extra.store(extra, std::memory_order_relaxed); }

int EqActive() { return l_eqactive.load(std::memory_order_relaxed); }

int EqDoParamChange() {
  int preset;
  if (!CurrentPreset(preset)) {
    ovLogf(L"EqDoParamChange eqpreset=%d",
           static_cast<int>(static_cast<uint32_t>(LoadSetting(g_sets.eqpreset)) + 1u));
    return 1;
  }
  uint32_t flags = LoadSetting(g_sets.eqflags);
  if (!(flags & 1)) {
    l_eqactive.store(0, std::memory_order_relaxed);
    return 0;
  }
  const int samplerate = g_state.samplerate.load(std::memory_order_relaxed);
  const int preamp = LoadSetting(g_sets.eqleft[preset].preamp);
  Publish([&](EqPending& p) {
    for (int b = 0; b < OV_EQMAXBANDS; b++) {
      p.slidersleft[b] = LoadSetting(g_sets.eqleft[preset].bands[b]);
      p.slidersright[b] = LoadSetting(g_sets.eqright[preset].bands[b]);
    }
    EqComputeGains(p.slidersleft, p.slidersright, preamp, flags, samplerate, p.bandgain);
    p.gains = true;
  });
  l_eqactive.store(1, std::memory_order_relaxed);
  return 0;
}

namespace {

// sample = the rounded, clamped sum + (sample >> 2), four at a time as ToSample does it.
void FinishSamples(int16_t* samples, const float* sums, int count) {
  int n = 0;
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f), minushalf = _mm_set1_ps(-0.5f);
  // Beyond these the rounded sample would not fit: it is clipped, and counted.
  const __m128 cliplo = _mm_set1_ps(-32768.5f), cliphi = _mm_set1_ps(32767.5f);
  int clipped = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + n));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
    const __m128 v = _mm_add_ps(_mm_loadu_ps(sums + n), _mm_cvtepi32_ps(_mm_srai_epi32(wide, 2)));
    const __m128 nan = _mm_cmpunord_ps(v, v);
    clipped += __builtin_popcount(static_cast<unsigned>(
        _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(v, cliphi), _mm_cmple_ps(v, cliplo)))));
    const __m128 c = _mm_min_ps(_mm_max_ps(v, lo), hi);
    // Half away from zero: the fraction left by truncation is exact.
    __m128i r = _mm_cvttps_epi32(c);
    const __m128 frac = _mm_sub_ps(c, _mm_cvtepi32_ps(r));
    r = _mm_sub_epi32(r, _mm_castps_si128(_mm_cmpge_ps(frac, half)));
    r = _mm_add_epi32(r, _mm_castps_si128(_mm_cmple_ps(frac, minushalf)));
    r = _mm_andnot_si128(_mm_castps_si128(nan), r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + n), _mm_packs_epi32(r, r));
  }
  for (; n < count; n++) {
    const float v = sums[n] + static_cast<float>(samples[n] >> 2);
    clipped += v >= 32767.5f || v <= -32768.5f;
    samples[n] = ToSample(v);
  }
  CountClipped(static_cast<uint64_t>(clipped));
}

// The input differences x[n] - x[n-2] of a run, newest first between zero pads (eqlanes.h),
// and the input history moved on to the run's last two samples.
void PrepareRun(const int16_t* samples, int frames) {
  float* dl = l_eq.d[0] + OV_EQLANEPAD + frames - 1;
  float* dr = l_eq.d[1] + OV_EQLANEPAD + frames - 1;
  for (int c = 0; c < 2; c++) {
    std::fill(l_eq.d[c], l_eq.d[c] + OV_EQLANEPAD, 0.0f);
    std::fill(l_eq.d[c] + OV_EQLANEPAD + frames, l_eq.d[c] + 2 * OV_EQLANEPAD + frames, 0.0f);
  }
  // The first two frames reach into the history.
  int n = 0;
  for (; n < frames && n < 2; n++) {
    const float l = samples[2 * n], r = samples[2 * n + 1];
    dl[-n] = l - (n == 0 ? l_eq.s2[0] : l_eq.s1[0]);
    dr[-n] = r - (n == 0 ? l_eq.s2[1] : l_eq.s1[1]);
  }
  // Four frames at a time: a frame is a 32-bit word, left in its low half.
  for (; n + 4 <= frames; n += 4) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * n));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * n - 4));
    const __m128 l = _mm_sub_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(now, 16), 16)),
                                _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(back, 16), 16)));
    const __m128 r = _mm_sub_ps(_mm_cvtepi32_ps(_mm_srai_epi32(now, 16)),
                                _mm_cvtepi32_ps(_mm_srai_epi32(back, 16)));
    _mm_storeu_ps(dl - n - 3, _mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_storeu_ps(dr - n - 3, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; n < frames; n++) {
    dl[-n] = static_cast<float>(samples[2 * n]) - static_cast<float>(samples[2 * n - 4]);
    dr[-n] = static_cast<float>(samples[2 * n + 1]) - static_cast<float>(samples[2 * n - 3]);
  }
  for (int c = 0; c < 2; c++) {
    l_eq.s2[c] = frames >= 2 ? samples[2 * (frames - 2) + c] : l_eq.s1[c];
    l_eq.s1[c] = samples[2 * (frames - 1) + c];
  }
}

}  // namespace

int EqLimitLanes(int lanes) {
  const int widest = WidestLanes();
  l_lanes.store(lanes >= widest ? widest : lanes >= 8 ? 8 : 4, std::memory_order_relaxed);
  return l_lanes.load(std::memory_order_relaxed);
}

int EqProcess(void* block, int bytes) {
  if (!block) return 0;
  AdoptPending();
  if (!l_eq.initialized || !l_eq.enabled || bytes <= 0) return bytes;
  // Each filter is the band-pass biquad
  //   y[n] = alpha (x[n] - x[n-2]) + gamma y[n-1] - beta y[n-2]
  // whose peak gain is 1 at its centre. The filter outputs, weighted by the band gains, are
  // summed in filter order and added to a quarter of the dry signal: with gains of
  // 1 / 5.1259036 - 0.2 (a flat curve) that leaves about -12 dB. The extra pass runs the same
  // bank over the running sum, each filter seeing the sum of those before it.
  EqLanesJob job;
  job.bands = l_eq.bandcount;
  job.extra = l_extra.load(std::memory_order_relaxed) != 0;
  job.d[0] = l_eq.d[0];
  job.d[1] = l_eq.d[1];
  job.sums = l_eq.sums;
  job.alpha = &l_eq.alpha[0][0];
  job.beta = &l_eq.beta[0][0];
  job.gamma = &l_eq.gamma[0][0];
  job.gain = &l_eq.gain[0][0];
  job.y = l_eq.y;
  job.x = l_eq.x;
  const int lanes = l_lanes.load(std::memory_order_relaxed);
  void (*run)(const EqLanesJob&) = lanes == 16 ? EqLanesAvx512 : lanes == 8 ? EqLanesAvx2 : EqLanesSse2;
  int16_t* samples = static_cast<int16_t*>(block);
  // A trailing odd sample is no whole frame and is left alone.
  const int frames = (bytes >> 1) / 2;
  for (int at = 0; at < frames; at += OV_EQLANECHUNK) {
    job.frames = std::min(OV_EQLANECHUNK, frames - at);
    PrepareRun(samples + 2 * at, job.frames);
    job.slot = l_eq.slot;
    run(job);
    l_eq.slot = (l_eq.slot + job.frames) % 3;
    FinishSamples(samples + 2 * at, l_eq.sums, 2 * job.frames);
  }
  return bytes;
}

void OnPopupEqPreset(int n) {
  if (n == LoadSetting(g_sets.eqpreset)) return;
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(OV_EQPRESETS)) {
    ovLogf(L"OnPopupEqPreset preset %d >= max %d", n, OV_EQPRESETS);
    return;
  }
  StoreSetting(g_sets.eqpreset, static_cast<int32_t>(n));
  if (LoadSetting(g_sets.eqflags) & 1) EqDoParamChange();
}

int EqReset() {
  int preset;
  if (!CurrentPreset(preset)) return 1;
  EqPreset& to = g_sets.eqleft[preset];
  const EqPreset& from = g_setssaved.eqleft[preset];
  for (int b = 0; b < OV_EQBANDS; b++) StoreSetting(to.bands[b], from.bands[b]);
  StoreSetting(to.preamp, from.preamp);
  if (LoadSetting(g_sets.eqflags) & 1) EqDoParamChange();
  return 0;
}

int EqInvert() {
  int preset;
  if (!CurrentPreset(preset)) return 1;
  for (EqPreset* side : {&g_sets.eqleft[preset], &g_sets.eqright[preset]})
    for (int b = 0; b < OV_EQBANDS; b++) StoreSetting(side->bands[b], 64 - LoadSetting(side->bands[b]));
  if (LoadSetting(g_sets.eqflags) & 1) EqDoParamChange();
  return 0;
}

int EqualizerToggle() {
  int on = ToggleEqFlag(1);
  EqDoParamChange();
  return on;
}

int Eq31BandsToggle() {
  int on = ToggleEqFlag(4);
  EqInit(on ? 31 : 10, 1, (LoadSetting(g_sets.eqflags) & 8) ? 1 : 0);
  EqDoParamChange();
  return on;
}

int EqExtraToggle() {
  int on = ToggleEqFlag(8);
  EqSetExtra(on);
  EqDoParamChange();
  return on;
}
