// The equalizer against a straightforward double-precision version of the same filters, plus
// the gain and slider tables and the preset operations.
#include "effects/equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/playerstate.h"
#include "persist/settings.h"

namespace {

using Pcm = std::vector<int16_t>;

enum Curve { FLAT, SHAPED, LOUD };

// Preset 0 with the given curve; eqflags bit 1 on, 4 for 31 bands, 8 extra, 16 separate right.
void SetCurve(Curve curve, int bands, bool extra) {
  g_sets = Settings{};
  g_sets.eqflags = 1 | (bands == 31 ? 4 : 0) | (extra ? 8 : 0);
  EqPreset& l = g_sets.eqleft[0];
  EqPreset& r = g_sets.eqright[0];
  for (int b = 0; b < OV_EQBANDS; b++) {
    l.bands[b] = r.bands[b] = 32;
    if (curve == SHAPED) {
      l.bands[b] = (b * 13) % 65;  // a jagged curve over the whole range
      r.bands[b] = 64 - (b * 7) % 65;
    } else if (curve == LOUD) {
      l.bands[b] = r.bands[b] = 64;
    }
  }
  if (curve == SHAPED) {
    l.preamp = -3;
    r.preamp = 9;  // never used
    g_sets.eqflags |= 16;
  }
  if (curve == LOUD) l.preamp = 16;
  g_setssaved = g_sets;
}

// Low, middle and high tones plus noise, different on the two channels.
Pcm TestSignal(int frames, double amplitude) {
  Pcm pcm(2 * frames);
  uint32_t seed = 12345;
  for (int n = 0; n < frames; n++) {
    seed = seed * 1664525u + 1013904223u;
    double noise = ((seed >> 16) / 65536.0 - 0.5) * 0.2;
    double t = n / 44100.0;
    double l = 0.4 * sin(2 * M_PI * 45 * t) + 0.3 * sin(2 * M_PI * 1000 * t) +
               0.2 * sin(2 * M_PI * 9000 * t) + noise;
    double r = 0.5 * sin(2 * M_PI * 300 * t) + 0.3 * sin(2 * M_PI * 15000 * t) - noise;
    pcm[2 * n] = static_cast<int16_t>(std::clamp(amplitude * l, -32768.0, 32767.0));
    pcm[2 * n + 1] = static_cast<int16_t>(std::clamp(amplitude * r, -32768.0, 32767.0));
  }
  return pcm;
}

Pcm RunEngine(Pcm pcm, int bands, bool extra, int rate) {
  g_state.samplerate = rate;
  EqInit(bands, 1, extra ? 1 : 0);
  EXPECT_EQ(EqDoParamChange(), 0);
  int bytes = static_cast<int>(pcm.size() * 2);
  EXPECT_EQ(EqProcess(pcm.data(), bytes), bytes);
  return pcm;
}

// The slider each filter takes below 39290 Hz, written out from the rate thresholds.
int ReferenceShift(int rate) {
  const int limits[] = {9822, 12375, 15592, 19644, 24750, 31183, 39289};
  if (rate > 39289) return 0;
  int shift = -7;
  for (int limit : limits) {
    if (rate <= limit) return shift;
    shift++;
  }
  return 0;
}

// The filter bank in double precision, with the history shifted sample by sample; the sums
// before rounding and clamping.
std::vector<double> ReferenceSums(const Pcm& in, int bands, bool extra, int rate) {
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(const float* c, double x) {
      double y = c[1] * (x - x2) + c[2] * y1 - c[0] * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      return y;
    }
  };
  const float(*coeffs)[3] = EqCoefficients(bands);
  const int start = bands == 31 ? 0 : 2, step = bands == 31 ? 1 : 3;
  const EqPreset& l = g_sets.eqleft[g_sets.eqpreset];
  const EqPreset& r = g_sets.eqright[g_sets.eqpreset];
  const bool separate = g_sets.eqflags & 16;
  double gain[31][2];
  for (int f = 0; f < bands; f++) {
    int s = std::clamp(start + ReferenceShift(rate) + f * step, start, 30);
    auto db = [](int v) { return v >= 0 && v <= 64 ? (v - 32) / 2.0 : 0.0; };
    gain[f][0] = pow(10, (db(l.bands[s]) + l.preamp) / 20) / 5.1259036 - 0.2;
    double right = pow(10, (db(r.bands[s]) + l.preamp) / 20) / 5.1259036 - 0.2;
    gain[f][1] = separate ? right : gain[f][0];
  }
  State main[31][2], second[31][2];
  std::vector<double> out(in.size());
  for (size_t n = 0; n < in.size(); n++) {
    int c = n % 2;
    double sum = 0;
    for (int f = 0; f < bands; f++) sum += main[f][c].Step(coeffs[f], in[n]) * gain[f][c];
    if (extra)
      for (int f = 0; f < bands; f++) sum += second[f][c].Step(coeffs[f], sum) * gain[f][c];
    out[n] = sum + floor(in[n] / 4.0);
  }
  return out;
}

Pcm Reference(const Pcm& in, int bands, bool extra, int rate) {
  Pcm out;
  for (double sum : ReferenceSums(in, bands, extra, rate))
    out.push_back(static_cast<int16_t>(std::clamp(std::round(sum), -32768.0, 32767.0)));
  return out;
}

// Single against double precision: at most a rounding step apart.
int MaxDiff(const Pcm& a, const Pcm& b) {
  if (a.size() != b.size()) return 65536;
  int worst = 0;
  for (size_t n = 0; n < a.size(); n++) worst = std::max(worst, std::abs(a[n] - b[n]));
  return worst;
}

double RmsDb(const Pcm& out, const Pcm& in, size_t from) {
  double a = 0, b = 0;
  for (size_t n = from; n < in.size(); n++) {
    a += double(out[n]) * out[n];
    b += double(in[n]) * in[n];
  }
  return 10 * log10(a / b);
}

class EqCase : public ::testing::TestWithParam<std::tuple<int, bool, int, Curve>> {};

TEST_P(EqCase, MatchesDoublePrecisionReference) {
  auto [bands, extra, rate, curve] = GetParam();
  SetCurve(curve, bands, extra);
  Pcm in = TestSignal(2 * 4704, 9000);
  Pcm got = RunEngine(in, bands, extra, rate);
  EXPECT_LE(MaxDiff(got, Reference(in, bands, extra, rate)), 1);
  if (curve == FLAT) {
    double db = RmsDb(got, in, in.size() / 2);
    EXPECT_NEAR(db, -12.0, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(BandsExtraRates, EqCase,
                         ::testing::Combine(::testing::Values(10, 31), ::testing::Bool(),
                                            ::testing::Values(44100, 22050),
                                            ::testing::Values(FLAT, SHAPED)));

// Every band and the preamp at +16 dB on a full-scale signal: far out of range, clamped with the
// right sign. (Gains this large magnify the single-precision rounding, hence the wider margin.)
TEST(Equalizer, FullScaleBoostClampsNeverWraps) {
  for (int bands : {10, 31}) {
    SetCurve(LOUD, bands, false);
    Pcm in = TestSignal(4704, 32767);
    Pcm got = RunEngine(in, bands, false, 44100);
    std::vector<double> sums = ReferenceSums(in, bands, false, 44100);
    int clamped = 0;
    for (size_t n = 0; n < in.size(); n++) {
      if (sums[n] > 33000) {
        EXPECT_EQ(got[n], 32767) << n;
        clamped++;
      } else if (sums[n] < -33000) {
        EXPECT_EQ(got[n], -32768) << n;
        clamped++;
      } else if (std::abs(sums[n]) < 32000) {
        EXPECT_NEAR(got[n], sums[n], 64) << n;
      }
    }
    EXPECT_GT(clamped, 1000) << bands;
  }
}

// The bank computed one filter and one sample after the other in single precision, as the
// filters are defined: the engine may reorder independent work but must give these very samples.
// With `offFrom` <= frame < `offTo` the extra pass is switched off (its history kept).
Pcm SerialFloatReference(const Pcm& in, int bands, bool extra, const float gains[31][2],
                         size_t offFrom = 0, size_t offTo = 0) {
  const float(*coeffs)[3] = EqCoefficients(bands);
  struct H { float x[3] = {}, y[3] = {}; };
  H main[31][2], second[31][2];
  Pcm out = in;
  int i = 0, j = 2, k = 1;
  for (size_t fr = 0; fr < in.size() / 2; fr++) {
    for (int c = 0; c < 2; c++) {
      const float s = in[2 * fr + c];
      float sum = 0.0f;
      for (int f = 0; f < bands; f++) {
        H& h = main[f][c];
        h.x[i] = s;
        h.y[i] = coeffs[f][1] * (h.x[i] - h.x[k]) + coeffs[f][2] * h.y[j] - coeffs[f][0] * h.y[k];
        sum += h.y[i] * gains[f][c];
      }
      if (extra && (fr < offFrom || fr >= offTo))
        for (int f = 0; f < bands; f++) {
          H& h = second[f][c];
          h.x[i] = sum;
          h.y[i] = coeffs[f][1] * (h.x[i] - h.x[k]) + coeffs[f][2] * h.y[j] - coeffs[f][0] * h.y[k];
          sum += h.y[i] * gains[f][c];
        }
      sum += static_cast<float>(in[2 * fr + c] >> 2);
      out[2 * fr + c] = std::isnan(sum) ? 0 : sum >= 32767.0f ? 32767 : sum <= -32768.0f ? -32768
                        : static_cast<int16_t>(std::lround(sum));
    }
    i++, j++, k++;
    if (i == 3) i = 0;
    else if (j == 3) j = 0;
    else k = 0;
  }
  return out;
}

// Every lane width the processor offers gives the serial bank's samples, over blocks of odd
// frame counts, single frames and full blocks (every boundary of the vector work falls somewhere
// inside the signal), and with the extra pass switched off and on again mid-song.
TEST(Equalizer, SampleExactToTheSerialFilterBankInBlocksOfAnySize) {
  struct Case {
    int bands, extra;  // extra 2: on, off for a while, on again
    Curve curve;       // LOUD at full scale: mostly clamped
  };
  std::vector<Case> cases;
  for (int bands : {10, 31})
    for (int extra : {0, 1, 2})
      for (Curve curve : {SHAPED, LOUD}) cases.push_back({bands, extra, curve});
  const int widest = EqLimitLanes(16);
  for (int lanes : {4, 8, 16}) {
    if (EqLimitLanes(lanes) != lanes) continue;  // not on this processor
    for (const Case& c : cases) {
      SetCurve(c.curve, c.bands, c.extra != 0);
      float gains[31][2];
      const EqPreset& l = g_sets.eqleft[0];
      EqComputeGains(l.bands, g_sets.eqright[0].bands, l.preamp, g_sets.eqflags, 44100, gains);
      Pcm in = TestSignal(3 * 4704 + 7, c.curve == LOUD ? 32767 : 12000);
      Pcm got = in;
      g_state.samplerate = 44100;
      EqInit(c.bands, 1, c.extra ? 1 : 0);
      ASSERT_EQ(EqDoParamChange(), 0);
      const int sizes[] = {1, 3, 4704, 17, 2, 1000, 5, 4704, 33, 4704};
      size_t at = 0;
      for (int n = 0; at < got.size(); n++) {
        if (c.extra == 2 && n == 4) EqSetExtra(0);  // from frame 4725 ...
        if (c.extra == 2 && n == 7) EqSetExtra(1);  // ... to 5732
        int frames = std::min<int>(sizes[n % 10], static_cast<int>((got.size() - at) / 2));
        EqProcess(got.data() + at, frames * 4);
        at += 2 * frames;
      }
      Pcm want = c.extra == 2 ? SerialFloatReference(in, c.bands, true, gains, 4725, 5732)
                              : SerialFloatReference(in, c.bands, c.extra != 0, gains);
      EXPECT_EQ(got, want) << lanes << " lanes, " << c.bands << " bands, extra " << c.extra
                           << (c.curve == LOUD ? ", loud" : "");
    }
  }
  EqLimitLanes(widest);
}

TEST(Equalizer, StateCarriesAcrossBlocks) {
  SetCurve(SHAPED, 31, true);
  Pcm in = TestSignal(4704, 9000);
  Pcm whole = RunEngine(in, 31, true, 44100);
  Pcm parts = in;
  EqInit(31, 1, 1);
  const int split = 1001;  // frames; the rotation is mid-cycle there
  EqProcess(parts.data(), split * 4);
  EqProcess(parts.data() + 2 * split, static_cast<int>(parts.size() * 2) - split * 4);
  EXPECT_EQ(parts, whole);
}

TEST(Equalizer, UnfilteredWhenDisabledOrNull) {
  SetCurve(SHAPED, 10, false);
  Pcm in = TestSignal(100, 9000), pcm = in;
  g_state.samplerate = 44100;
  EqInit(10, 0, 0);
  EqDoParamChange();
  EXPECT_EQ(EqProcess(pcm.data(), 400), 400);
  EXPECT_EQ(pcm, in);
  EXPECT_EQ(EqProcess(nullptr, 400), 0);
  // A trailing half frame is left alone.
  EqInit(10, 1, 0);
  pcm = in;
  EqProcess(pcm.data(), 6);
  EXPECT_NE(pcm[0], in[0]);
  EXPECT_EQ(pcm[2], in[2]);
  EXPECT_EQ(pcm[3], in[3]);
}

TEST(Equalizer, SliderDb) {
  const std::pair<uint32_t, double> cases[] = {
      {0, -16.0}, {1, -15.5}, {31, -0.5}, {32, 0.0}, {33, 0.5}, {64, 16.0}, {65, 0.0}, {200, 0.0},
      {0xffffffffu, 0.0}};
  for (auto [v, db] : cases) EXPECT_EQ(EqSliderDb(v), db) << v;
}

TEST(Equalizer, SliderIndexFollowsSampleRate) {
  struct Case {
    int filter, bands, rate, slider;
  } cases[] = {
      {0, 31, 44100, 0},  {30, 31, 44100, 30}, {0, 10, 44100, 2},  {9, 10, 44100, 29},
      {0, 31, 48000, 0},  {17, 31, 48000, 17}, {5, 31, 39290, 5},  {5, 31, 39289, 4},
      {0, 31, 22050, 0},  {3, 31, 22050, 0},   {4, 31, 22050, 1},  {30, 31, 22050, 27},
      {0, 10, 22050, 2},  {1, 10, 22050, 2},   {2, 10, 22050, 5},  {9, 10, 22050, 26},
      {10, 31, 31184, 9}, {10, 31, 31183, 8},  {10, 31, 24750, 7}, {10, 31, 19644, 6},
      {10, 31, 15592, 5}, {10, 31, 12375, 4},  {10, 31, 9823, 4},  {10, 31, 9822, 3},
      {0, 10, 8000, 2},   {2, 10, 8000, 2},    {3, 10, 8000, 4},   {9, 10, 8000, 22},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EqSliderIndex(c.filter, c.bands, c.rate), c.slider)
        << "filter " << c.filter << " of " << c.bands << " at " << c.rate;
}

// Typing errors in the tables show as a wrong centre or an alpha off (1 - beta) / 2.
TEST(Equalizer, CoefficientTablesAreTheirBandPasses) {
  const double octaves[] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  const double thirds[] = {20,   25,   31.5, 40,   50,   63,   80,   100,   125,   160,   200,
                           250,  315,  400,  500,  630,  800,  1000, 1250,  1600,  2000,  2500,
                           3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
  for (int bands : {10, 31}) {
    const float(*c)[3] = EqCoefficients(bands);
    for (int f = 0; f < bands; f++) {
      double centre = acos(c[f][2] / (1 + c[f][0])) * 44100 / (2 * M_PI);
      double nominal = bands == 31 ? thirds[f] : octaves[f];
      EXPECT_NEAR(centre / nominal, 1.0, 0.01) << bands << " bands, filter " << f;
      EXPECT_NEAR(c[f][1], (1 - c[f][0]) / 2, 1e-7) << bands << " bands, filter " << f;
    }
  }
}

TEST(Equalizer, Gains) {
  int32_t left[31], right[31];
  std::fill(left, left + 31, 32);
  std::fill(right, right + 31, 32);
  float g[31][2];
  EqComputeGains(left, right, 0, 1 | 4, 44100, g);
  for (int f = 0; f < 31; f++) EXPECT_NEAR(g[f][0], -0.0049, 0.0001);

  struct Case {
    int32_t v, preamp;
    float gain;
  } cases[] = {{32, 0, -0.0049124f}, {64, 0, 1.030919f},  {0, 0, -0.169081f},
               {32, 16, 1.030919f},  {48, -8, -0.0049124f}, {99, 0, -0.0049124f}};
  for (const Case& c : cases) {
    left[5] = c.v;
    EqComputeGains(left, right, c.preamp, 1 | 4, 44100, g);
    EXPECT_NEAR(g[5][0], c.gain, 1e-5) << c.v << " " << c.preamp;
  }

  // The right curve counts only with bit 16; the preamp is the left one in both cases.
  std::fill(left, left + 31, 32);
  right[8] = 0;
  EqComputeGains(left, right, 2, 1 | 4, 44100, g);
  EXPECT_EQ(g[8][1], g[8][0]);
  EqComputeGains(left, right, 2, 1 | 4 | 16, 44100, g);
  EXPECT_NEAR(g[8][1], pow(10, -14 / 20.0) / 5.1259036 - 0.2, 1e-6);
  EXPECT_EQ(g[7][1], g[7][0]);

  // Ten bands read only indices 2, 5, ..., 29.
  float before[31][2];
  std::fill(right, right + 31, 32);
  EqComputeGains(left, right, 0, 1, 44100, before);
  for (int b = 0; b < 31; b++)
    if (b % 3 != 2) left[b] = 64;
  EqComputeGains(left, right, 0, 1, 44100, g);
  for (int f = 0; f < 10; f++) EXPECT_EQ(g[f][0], before[f][0]) << f;
}

TEST(Equalizer, InvertAndReset) {
  SetCurve(SHAPED, 31, false);
  const Settings shaped = g_sets;
  EXPECT_EQ(EqInvert(), 0);
  for (int b = 0; b < OV_EQBANDS; b++) {
    EXPECT_EQ(g_sets.eqleft[0].bands[b], 64 - shaped.eqleft[0].bands[b]);
    EXPECT_EQ(g_sets.eqright[0].bands[b], 64 - shaped.eqright[0].bands[b]);
  }
  EqInvert();
  EXPECT_EQ(memcmp(&g_sets, &shaped, sizeof g_sets), 0);

  // Reset returns the left curve and preamp as saved; the right one stays inverted.
  EqInvert();
  g_sets.eqleft[0].preamp = 12;
  EXPECT_EQ(EqReset(), 0);
  EXPECT_EQ(memcmp(&g_sets.eqleft[0], &shaped.eqleft[0], 128), 0);
  EXPECT_EQ(g_sets.eqright[0].bands[3], 64 - shaped.eqright[0].bands[3]);

  SetCurve(FLAT, 31, false);
  const Settings flat = g_sets;
  EqInvert();
  EXPECT_EQ(memcmp(&g_sets, &flat, sizeof g_sets), 0);

  g_sets.eqpreset = 16;
  EXPECT_EQ(EqInvert(), 1);
  EXPECT_EQ(EqReset(), 1);
  EXPECT_EQ(EqDoParamChange(), 1);
  EXPECT_EQ(memcmp(g_sets.eqleft, flat.eqleft, sizeof flat.eqleft), 0);
}

TEST(Equalizer, PresetSelection) {
  SetCurve(FLAT, 10, false);
  g_sets.eqleft[1] = g_sets.eqleft[0];
  for (int b = 0; b < OV_EQBANDS; b++) g_sets.eqleft[1].bands[b] = 60;
  Pcm in = TestSignal(2000, 9000);
  Pcm flat = RunEngine(in, 10, false, 44100);

  // Reselecting the current preset recomputes nothing, even with its curve changed meanwhile.
  g_sets.eqleft[0] = g_sets.eqleft[1];
  OnPopupEqPreset(0);
  Pcm pcm = in;
  EqInit(10, 1, 0);
  EqProcess(pcm.data(), static_cast<int>(pcm.size() * 2));
  EXPECT_EQ(pcm, flat);

  OnPopupEqPreset(16);
  OnPopupEqPreset(-1);
  EXPECT_EQ(g_sets.eqpreset, 0);
  OnPopupEqPreset(1);
  EXPECT_EQ(g_sets.eqpreset, 1);
  pcm = in;
  EqInit(10, 1, 0);
  EqProcess(pcm.data(), static_cast<int>(pcm.size() * 2));
  EXPECT_LE(MaxDiff(pcm, Reference(in, 10, false, 44100)), 1);
}

TEST(Equalizer, OffKeepsGainsAndOnTogglesUpdateFlags) {
  SetCurve(SHAPED, 10, false);
  Pcm in = TestSignal(2000, 9000);
  Pcm shaped = RunEngine(in, 10, false, 44100);
  EXPECT_EQ(EqualizerToggle(), 0);
  EXPECT_EQ(EqActive(), 0);
  g_sets.eqleft[0].preamp = 1;  // ignored while off
  EqDoParamChange();
  Pcm pcm = in;
  EqInit(10, 1, 0);
  EqProcess(pcm.data(), static_cast<int>(pcm.size() * 2));
  EXPECT_EQ(pcm, shaped);

  EXPECT_EQ(EqualizerToggle(), 1);
  EXPECT_EQ(EqActive(), 1);
  EXPECT_EQ(Eq31BandsToggle(), 1);
  EXPECT_EQ(EqExtraToggle(), 1);
  EXPECT_EQ(g_sets.eqflags & 13u, 13u);
  pcm = in;
  EqProcess(pcm.data(), static_cast<int>(pcm.size() * 2));
  EXPECT_LE(MaxDiff(pcm, Reference(in, 31, true, 44100)), 1);
}

// Commands change the curve and the band count while the play thread filters (run under the
// thread sanitizer build to check the hand-over).
TEST(Equalizer, ChangesWhileFiltering) {
  SetCurve(SHAPED, 31, true);
  g_state.samplerate = 44100;
  EqInit(31, 1, 1);
  EqDoParamChange();
  std::atomic<bool> done{false};
  std::thread play([&] {
    Pcm block = TestSignal(4704, 20000);
    for (int n = 0; n < 200; n++) EqProcess(block.data(), static_cast<int>(block.size() * 2));
    done = true;
  });
  for (int n = 0; n < 200 || !done; n++) {
    EqInvert();
    if (n % 10 == 0) Eq31BandsToggle();
    if (n % 7 == 0) EqExtraToggle();
    EqDoParamChange();
  }
  play.join();
  SUCCEED();
}

}  // namespace
