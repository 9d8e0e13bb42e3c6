// The equalizer, the device volume and pitch/tempo/speed as a user hears them: songs play
// through the whole program into the private sound server, and the capture is checked against
// a filter written here from its formulas, the volume rule, or the length and pitch it must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "play_fixture.h"

namespace orvtest {
namespace {

// Settings fields beyond the ones the play fixture names.
namespace fx {
inline constexpr size_t kEffectFlags = 24, kEqPreset = 48, kEqLeft = 72, kEqRight = 5800,
                        kPresetSize = 160, kPreamp = 124, kPitchSemitones = 2632,
                        kPitchFine = 2636, kTempo = 2640, kSpeed = 2644;
}  // namespace fx

// Band-pass rows {beta, alpha, gamma}, designed for 44100 Hz.
const float kOctaves[10][3] = {
    {0.997231364f, 0.00138431019f, 1.99721158f}, {0.99406141f, 0.0029692892f, 1.99398232f},
    {0.987742782f, 0.00612861151f, 1.98742759f}, {0.975221097f, 0.0123894373f, 1.97396827f},
    {0.951056302f, 0.0244718567f, 1.94610775f},  {0.904508471f, 0.0477457792f, 1.88521099f},
    {0.817789733f, 0.0911051407f, 1.74448776f},  {0.66857183f, 0.16571407f, 1.40485919f},
    {0.448613346f, 0.275693327f, 0.605187178f},  {0.242012411f, 0.378993779f, -0.808471203f},
};
const float kThirds[31][3] = {
    {0.99939853f, 0.000300729444f, 1.99939048f},  {0.999405503f, 0.00029724426f, 1.99939287f},
    {0.999257207f, 0.000371406932f, 1.99923706f}, {0.998797596f, 0.000601206673f, 1.99876511f},
    {0.998497248f, 0.000751388783f, 1.99844646f}, {0.998201907f, 0.000899036415f, 1.99812138f},
    {0.997596622f, 0.00120168109f, 1.99746692f},  {0.996996701f, 0.00150164857f, 1.99679399f},
    {0.996088326f, 0.00195583608f, 1.99577177f},  {0.994881034f, 0.00255946978f, 1.99436271f},
    {0.993685067f, 0.0031574571f, 1.9928757f},    {0.99187386f, 0.00406306516f, 1.99061048f},
    {0.989778399f, 0.00511081284f, 1.98777485f},  {0.987093687f, 0.00645315088f, 1.98386765f},
    {0.983814538f, 0.00809272658f, 1.97878289f},  {0.979662776f, 0.0101686148f, 1.97169328f},
    {0.974043846f, 0.0129780658f, 1.96123481f},   {0.967585921f, 0.0162070412f, 1.94764936f},
    {0.959730864f, 0.0201345682f, 1.92873383f},   {0.948786318f, 0.0256068539f, 1.89836955f},
    {0.936270654f, 0.031864658f, 1.85819101f},    {0.921176016f, 0.0394119769f, 1.80058825f},
    {0.901729882f, 0.0491350666f, 1.71339941f},   {0.876972437f, 0.0615137927f, 1.58032274f},
    {0.849004388f, 0.075497821f, 1.39934278f},    {0.814262927f, 0.0928685442f, 1.13117445f},
    {0.771948695f, 0.11402566f, 0.740266979f},    {0.726273358f, 0.136863321f, 0.251205951f},
    {0.676900864f, 0.161549583f, -0.349815696f},  {0.624925315f, 0.187537342f, -1.05772316f},
    {0.617764592f, 0.191117689f, -1.54924953f},
};

using Bands = std::array<int32_t, 31>;

struct Curve {
  Bands left{}, right{};
  int preamp = 0;
};

Curve flatCurve() {
  Curve c;
  c.left.fill(32);
  c.right.fill(32);
  return c;
}

// Boosts and cuts all over the range, the right side mirrored: every band and the sample-rate
// shift of the sliders shows in the result.
Curve shapedCurve() {
  Curve c;
  for (int b = 0; b < 31; b++) {
    c.left[b] = (b * 11) % 65;
    c.right[b] = 64 - c.left[b];
  }
  c.preamp = -3;
  return c;
}

// Below about 39 kHz each fixed filter covers a lower band and takes that band's slider.
int sliderOf(int filter, int bands, int rate) {
  const int start = bands == 31 ? 0 : 2, step = bands == 31 ? 1 : 3;
  if (rate > 39289) return start + filter * step;
  const int shift = rate <= 9822    ? -7
                    : rate <= 12375 ? -6
                    : rate <= 15592 ? -5
                    : rate <= 19644 ? -4
                    : rate <= 24750 ? -3
                    : rate <= 31183 ? -2
                                    : -1;
  return std::min(30, std::max(start, start + shift + filter * step));
}

float gainOf(int32_t slider, int preamp) {
  const double db = static_cast<uint32_t>(slider) > 64 ? 0.0 : -16.0 + 0.5 * slider;
  const double a = std::pow(10.0, (db + preamp) / 20.0);
  return static_cast<float>(a) / 5.1259036f - 0.2f;
}

struct EqCase {
  const char* name;
  int rate;
  int bands;
  bool extra;
  bool shaped;
  bool separate;  // eqflags bit 16: the right channel has its own curve
};

// The equalizer of one song from a zero state: per channel, every filter sees the input sample
// (and in the extra pass the running sum), the weighted outputs are added to a quarter of the
// input, and the sum is rounded half away from zero and clamped.
pcm::Samples equalize(const pcm::Samples& in, const EqCase& c, const Curve& curve) {
  const float(*coef)[3] = c.bands == 31 ? kThirds : kOctaves;
  float gain[31][2];
  for (int f = 0; f < c.bands; f++) {
    const int s = sliderOf(f, c.bands, c.rate);
    gain[f][0] = gainOf(curve.left[s], curve.preamp);
    gain[f][1] = c.separate ? gainOf(curve.right[s], curve.preamp) : gain[f][0];
  }
  struct State {
    float x[3] = {}, y[3] = {};
  };
  State main[31][2], second[31][2];
  int i = 0, j = 2, k = 1;  // slots of n, n-1, n-2
  auto step = [&](State& h, const float* cf, float input) {
    h.x[i] = input;
    h.y[i] = cf[1] * (h.x[i] - h.x[k]) + cf[2] * h.y[j] - cf[0] * h.y[k];
    return h.y[i];
  };
  pcm::Samples out(in.size());
  for (size_t fr = 0; fr < in.size() / 2; fr++) {
    for (int ch = 0; ch < 2; ch++) {
      const int s = in[2 * fr + ch];
      float sum = 0.0f;
      for (int f = 0; f < c.bands; f++) sum += step(main[f][ch], coef[f], static_cast<float>(s)) * gain[f][ch];
      if (c.extra)
        for (int f = 0; f < c.bands; f++) sum += step(second[f][ch], coef[f], sum) * gain[f][ch];
      sum += static_cast<float>(s >> 2);
      const double v = sum;
      const double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
      out[2 * fr + ch] = static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
    }
    // The three names move one slot on: (0,2,1) -> (1,0,2) -> (2,1,0) -> (0,2,1).
    i = (i + 1) % 3;
    j = (j + 1) % 3;
    k = (k + 1) % 3;
  }
  return out;
}

// The device gain of a volume 0..1000 as a Q15 multiplier, and a sample through it.
int q15Of(int volume) {
  int thousandths = volume <= 0      ? 0
                    : volume >= 1000 ? 1000
                                     : static_cast<int>(std::exp((volume - 1000) / 200.0) * 1000.0 + 0.5);
  return thousandths * 32767 / 1000;
}
int16_t scaled(int16_t s, int q15) { return q15 == 32767 ? s : static_cast<int16_t>((s * q15) >> 15); }

void setCurve(SettingsRecord& s, const Curve& c) {
  for (int b = 0; b < 31; b++) {
    s.set(fx::kEqLeft + 4 * b, c.left[b]);
    s.set(fx::kEqRight + 4 * b, c.right[b]);
  }
  s.set(fx::kEqLeft + fx::kPreamp, c.preamp);
  s.set(fx::kEqRight + fx::kPreamp, 0);  // only the left preamp counts
}

// A tone of `seconds` at `hz`, the same on both channels.
void appendTone(pcm::Samples& s, int rate, double hz, double seconds) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  const size_t at = s.size() / 2;
  for (size_t f = 0; f < frames; f++) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(at + f) / rate));
    s.push_back(v);
    s.push_back(v);
  }
}

// Frames from the first to the last left sample above `level` (from sample `from` on).
struct Span {
  size_t first = 0, end = 0;  // sample indices, end exclusive
  double seconds(int rate) const { return static_cast<double>(end - first) / 2 / rate; }
};
std::optional<Span> loudSpan(const pcm::Samples& cap, size_t from, int level = 2000) {
  Span sp;
  bool any = false;
  for (size_t i = from - from % 2; i < cap.size(); i += 2) {
    if (std::abs(static_cast<int>(cap[i])) > level) {
      if (!any) sp.first = i;
      any = true;
      sp.end = i + 2;
    }
  }
  if (!any) return std::nullopt;
  return sp;
}

// Frequency of a tone in the left channel from its zero crossings, between sample indices.
double toneHz(const pcm::Samples& cap, size_t from, size_t to, int rate) {
  from -= from % 2;
  int crossings = 0;
  size_t firstX = 0, lastX = 0;
  for (size_t i = from + 2; i < to; i += 2) {
    if ((cap[i - 2] < 0) != (cap[i] < 0)) {
      if (crossings == 0) firstX = i;
      lastX = i;
      crossings++;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / 2.0 / (static_cast<double>(lastX - firstX) / 2 / rate);
}

// The pitch heard over a stretch: the median of 10 ms measurements, so that the splices of the
// time stretch (a phase jump now and then) do not count.
double dominantHz(const pcm::Samples& cap, size_t from, size_t to, int rate) {
  const size_t window = 2 * static_cast<size_t>(rate) / 100;
  std::vector<double> hz;
  for (size_t at = from; at + window <= to; at += window) hz.push_back(toneHz(cap, at, at + window, rate));
  if (hz.empty()) return 0;
  std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
  return hz[hz.size() / 2];
}

class EffectsTest : public ProgramTest {
 protected:
  static ::testing::AssertionResult allPlayed(PtyDriver& p) {
    return p.waitFor("All songs in the list have played");
  }

  // One run of the program on one song with the given settings, in a fresh home, to `server`.
  std::unique_ptr<PtyDriver> play(AudioServer& server, TempHome& h, const SettingsRecord& s,
                                  const fs::path& song) {
    fs::create_directories(h.orvaneDir() / "ovsettings");
    EXPECT_TRUE(writeFile(h.orvaneDir() / "ovsettings" / "ovdefault.ovs", s.bytes));
    ProcessOptions o = programOptions(h, {song.string()});
    EXPECT_TRUE(server.attach(o));
    auto p = std::make_unique<PtyDriver>(o);
    EXPECT_TRUE(ready(*p)) << p->tail();
    return p;
  }

  static pcm::Match waitFrom(AudioServer& server, const pcm::Samples& expected, size_t from) {
    pcm::Match m;
    server.waitRecording(
        [&](const pcm::Samples& cap) {
          m = pcm::matchSignal(cap, expected, 2, from);
          return m.offset && m.cmp.complete;
        },
        "the equalized song");
    return m;
  }

  // Runs every case of one sample rate against one server.
  void checkEqualizer(int rate, const std::vector<EqCase>& cases) {
    AudioServer server(rate);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startRecording());
    const size_t frames = rate == 44100 ? 24000 : 16000;  // several blocks of 4704 frames
    for (const EqCase& c : cases) {
      SCOPED_TRACE(c.name);
      TempHome h(c.name);
      const fs::path song = h / "song.wav";
      const pcm::Samples sig = pcm::testSignal(frames, 2, 7);
      ASSERT_TRUE(pcm::writeWav(song, sig, 2, rate));
      const Curve curve = c.shaped ? shapedCurve() : flatCurve();
      SettingsRecord s = playSettings();
      s.set(sets::kEqFlags, 1 | (c.bands == 31 ? 4 : 0) | (c.extra ? 8 : 0) | (c.separate ? 16 : 0));
      s.set(fx::kEqPreset, 0);
      setCurve(s, curve);
      const pcm::Samples expected = equalize(sig, c, curve);

      const size_t from = server.recordedBytes() / 2;
      auto p = play(server, h, s, song);
      EXPECT_TRUE(allPlayed(*p)) << p->tail();
      const pcm::Match m = waitFrom(server, expected, from);
      EXPECT_TRUE(m.exact()) << m.describe();
      quit(*p);
    }
  }
};

TEST_F(EffectsTest, EqualizerAt44100MatchesTheFilterFormulas) {
  checkEqualizer(44100, {{"flat10", 44100, 10, false, false, false},
                         {"flat10extra", 44100, 10, true, false, false},
                         {"flat31", 44100, 31, false, false, false},
                         {"flat31extra", 44100, 31, true, false, false},
                         {"shaped31extraRight", 44100, 31, true, true, true}});
}

// A 22.05 kHz song to a 22.05 kHz device: nothing resamples, and the sliders shift by three bands.
TEST_F(EffectsTest, EqualizerAt22050MatchesTheFilterFormulas) {
  checkEqualizer(22050, {{"flat10extra", 22050, 10, true, false, false},
                         {"flat31", 22050, 31, false, false, false},
                         {"shaped10Right", 22050, 10, false, true, true},
                         {"shaped31extra", 22050, 31, true, true, false}});
}

// Two steps down before playing, two steps up while it plays: the device receives each sample
// through the gain of the volume of the moment, and the level only ever rises.
TEST_F(EffectsTest, VolumeStepsChangeTheLevelAtTheDevice) {
  AudioServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startRecording());
  const fs::path song = home_ / "song.wav";
  const pcm::Samples sig = pcm::testSignal(44100 * 3, 2, 9);
  ASSERT_TRUE(pcm::writeWav(song, sig, 2, 44100));
  SettingsRecord s = playSettings();
  s.set(sets::kAutoplay, 0);
  auto p = play(server, home_, s, song);
  p->send(",");
  ASSERT_TRUE(p->waitFor("Volume 95%"));
  p->send(",");
  ASSERT_TRUE(p->waitFor("Volume 90%"));
  p->send("x");

  const int gains[] = {q15Of(900), q15Of(950), q15Of(1000)};
  ASSERT_EQ(gains[0], 607 * 32767 / 1000);
  // The first second at volume 900, then the steps up.
  pcm::Samples head(2 * 44100);
  for (size_t i = 0; i < head.size(); i++) head[i] = scaled(sig[i], gains[0]);
  std::optional<size_t> at;
  ASSERT_TRUE(server.waitRecording(
      [&](const pcm::Samples& cap) {
        at = pcm::findSignal(cap, head, 2);
        return at && cap.size() >= *at + head.size();
      },
      "a second at volume 900"));
  p->send(".");
  ASSERT_TRUE(p->waitFor("Volume 95%"));
  p->send(".");
  ASSERT_TRUE(p->waitFor("Volume 100%"));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  pcm::Samples cap;
  ASSERT_TRUE(server.waitRecording(
      [&](const pcm::Samples& c) {
        cap = c;
        return c.size() >= *at + sig.size();
      },
      "the whole song"));
  quit(*p);

  // Each frame must fit one of the three gains, never a lower one than an earlier frame needed.
  int level = 0;
  size_t rises[3] = {0, 0, 0};
  for (size_t f = 0; f < sig.size() / 2; f++) {
    int fits = -1;
    for (int g = level; g < 3 && fits < 0; g++)
      if (cap[*at + 2 * f] == scaled(sig[2 * f], gains[g]) &&
          cap[*at + 2 * f + 1] == scaled(sig[2 * f + 1], gains[g]))
        fits = g;
    ASSERT_GE(fits, 0) << "frame " << f << " fits no gain at or above volume step " << level;
    for (int g = level + 1; g <= fits; g++) rises[g] = f;
    level = fits;
  }
  EXPECT_EQ(level, 2) << "the end of the song is not at unity";
  EXPECT_GE(rises[2], 44100u) << "unity came before the steps up";
  EXPECT_LT(rises[2], sig.size() / 2 - 22050) << "too little of the song at unity";
}

struct FxCase {
  const char* name;
  int tempo, speed;   // steps, 26 unchanged
  double duration;    // factor on the song's length
  double pitch;       // factor on its frequencies
};

// A 1 s tone at 1 kHz, then 0.25 s at 2.5 kHz: the length, both pitches, and the second tone
// whole at the end, which only the end-of-song flush delivers.
TEST_F(EffectsTest, TempoAndSpeedChangeLengthAndPitch) {
  AudioServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startRecording());
  const int rate = 44100;
  for (const FxCase& c : {FxCase{"tempo0", 0, 26, 1 / 0.48, 1.0},
                          FxCase{"speed100", 26, 100, 1 / 2.48, 2.48}}) {
    SCOPED_TRACE(c.name);
    TempHome h(c.name);
    const fs::path song = h / "tones.wav";
    pcm::Samples sig;
    appendTone(sig, rate, 1000, 1.0);
    appendTone(sig, rate, 2500, 0.25);
    ASSERT_TRUE(pcm::writeWav(song, sig, 2, rate));
    SettingsRecord s = playSettings();
    s.set(fx::kEffectFlags, 1 | 2 | 4 | 8);  // all on; only the changed one is away from neutral
    s.set(fx::kPitchSemitones, 24);
    s.set(fx::kPitchFine, 50);
    s.set(fx::kTempo, c.tempo);
    s.set(fx::kSpeed, c.speed);

    const size_t from = server.recordedBytes() / 2;
    auto p = play(server, h, s, song);
    EXPECT_TRUE(allPlayed(*p)) << p->tail();
    // Played out when half a second of silence follows the sound.
    pcm::Samples cap;
    std::optional<Span> span;
    ASSERT_TRUE(server.waitRecording(
        [&](const pcm::Samples& got) {
          cap = got;
          span = loudSpan(got, from);
          return span && got.size() >= span->end + rate;
        },
        "the song and silence after it"));
    quit(*p);

    const double length = span->seconds(rate), want = 1.25 * c.duration;
    EXPECT_NEAR(length, want, want * 0.02) << "length";
    // The first tone, away from its ends.
    const size_t firstEnd = span->first + static_cast<size_t>(2 * rate * 1.0 * c.duration);
    const size_t quarter = (firstEnd - span->first) / 4;
    EXPECT_NEAR(dominantHz(cap, span->first + quarter, firstEnd - quarter, rate), 1000 * c.pitch,
                10 * c.pitch);
    // The second tone: how long the sound stays at its pitch, counted in 10 ms windows back
    // from the end.
    const size_t window = 2 * rate / 100;
    size_t high = 0;
    for (size_t end = span->end; end >= span->first + window; end -= window) {
      const double hz = toneHz(cap, end - window, end, rate);
      if (hz < 1750 * c.pitch) break;
      high++;
    }
    const double tail = high / 100.0, wantTail = 0.25 * c.duration;
    EXPECT_NEAR(tail, wantTail, 0.03 + wantTail * 0.05) << "the tail of the song";
    EXPECT_NEAR(dominantHz(cap, span->end - high * window, span->end, rate), 2500 * c.pitch,
                25 * c.pitch);
  }
}

}  // namespace
}  // namespace orvtest

namespace orvtest {
namespace {

// The high-quality path: the whole song is collected, processed and then played or written.
namespace hq {
inline constexpr int kFlag = 16;
inline constexpr size_t kFileOutFormat = 2912, kSlots = 2932, kSlotSize = 280, kSlotFolder = 20,
                        kRepeat = 2924;
}  // namespace hq

class HqEffectsTest : public EffectsTest {
 protected:
  // Settings that write WAV files into the home's output folder.
  static SettingsRecord toWav(const TempHome& h, SettingsRecord s) {
    s.set(hq::kFileOutFormat, 3);
    s.setText(hq::kSlots + 7 * hq::kSlotSize + hq::kSlotFolder, 260, (h.orvaneDir() / "ovfileout").string());
    return s;
  }
  static SettingsRecord hqSettings(int semitones, int tempo, int speed) {
    SettingsRecord s = playSettings();
    s.set(fx::kEffectFlags, 1 | 2 | 4 | 8 | hq::kFlag);
    s.set(fx::kPitchSemitones, semitones);
    s.set(fx::kPitchFine, 50);
    s.set(fx::kTempo, tempo);
    s.set(fx::kSpeed, speed);
    return s;
  }
  // Two tones of 1 s: 600 Hz, then 1500 Hz.
  static fs::path twoTones(const TempHome& h, int rate = 44100) {
    pcm::Samples sig;
    appendTone(sig, rate, 600, 1.0);
    appendTone(sig, rate, 1500, 1.0);
    const fs::path song = h / "tones.wav";
    EXPECT_TRUE(pcm::writeWav(song, sig, 2, rate));
    return song;
  }
  static std::optional<pcm::Wav> output(const TempHome& h) {
    return pcm::readWav(h.orvaneDir() / "ovfileout" / "tones.wav.wav");
  }
};

struct HqCase {
  const char* name;
  int semitones, tempo, speed;
  double duration, pitch;  // factors on the song's length and frequencies
};

// Converted to WAV: the file holds the processed song.
TEST_F(HqEffectsTest, ConversionFollowsTheRatios) {
  AudioServer server;
  ASSERT_TRUE(server.start());
  for (const HqCase& c : {HqCase{"tempo0", 24, 0, 26, 1 / 0.48, 1.0},
                          HqCase{"speed100", 24, 26, 100, 1 / 2.48, 2.48}}) {
    SCOPED_TRACE(c.name);
    TempHome h(std::string("hq") + c.name);
    const fs::path song = twoTones(h);
    auto p = play(server, h, toWav(h, hqSettings(c.semitones, c.tempo, c.speed)), song);
    p->send("x");
    EXPECT_TRUE(p->waitFor("loading sbsms...")) << "the collection is shown";
    EXPECT_TRUE(allPlayed(*p)) << p->tail();
    quit(*p);
    const auto wav = output(h);
    ASSERT_TRUE(wav) << "no output file";
    const pcm::Samples& got = wav->samples;
    const double seconds = static_cast<double>(got.size()) / 2 / 44100;
    EXPECT_NEAR(seconds, 2.0 * c.duration, 2.0 * c.duration * 0.01) << "length";
    const size_t half = got.size() / 2 - got.size() / 2 % 2, q = half / 4;
    EXPECT_NEAR(dominantHz(got, q, half - q, 44100), 600 * c.pitch, 6 * c.pitch);
    EXPECT_NEAR(dominantHz(got, half + q, got.size() - q, 44100), 1500 * c.pitch, 15 * c.pitch);
  }
}

// A song of a format played through its plugin takes the same path: collected, processed, written.
TEST_F(HqEffectsTest, OpusSongsAreCollectedThenProcessed) {
  AudioServer server;
  ASSERT_TRUE(server.start());
  TempHome h("hqopus");
  twoTones(h, 48000);
  const std::string cmd = "cd '" + h.path().string() + "' && opusenc --quiet tones.wav tones.opus >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto p = play(server, h, toWav(h, hqSettings(24, 0, 26)), h / "tones.opus");
  p->send("x");
  EXPECT_TRUE(p->waitFor("loading sbsms...")) << "the collection is shown";
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  quit(*p);
  const auto wav = pcm::readWav(h.orvaneDir() / "ovfileout" / "tones.opus.wav");
  ASSERT_TRUE(wav) << "no output file";
  EXPECT_EQ(wav->rate, 48000);
  const pcm::Samples& got = wav->samples;
  EXPECT_NEAR(static_cast<double>(got.size()) / 2 / 48000, 2.0 / 0.48, 2.0 / 0.48 * 0.01) << "length";
  const size_t half = got.size() / 2 - got.size() / 2 % 2, q = half / 4;
  EXPECT_NEAR(dominantHz(got, q, half - q, 48000), 600, 6);
  EXPECT_NEAR(dominantHz(got, half + q, got.size() - q, 48000), 1500, 15);
}

// At the device, for a song at another rate than the processing rate.
TEST_F(HqEffectsTest, PlaysAt48kHzWithTheTempoLength) {
  AudioServer server(48000);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startRecording());
  TempHome h("hq48k");
  const fs::path song = twoTones(h, 48000);
  const size_t from = server.recordedBytes() / 2;
  auto p = play(server, h, hqSettings(24, 0, 26), song);
  EXPECT_TRUE(p->waitFor("loading sbsms...")) << "the collection is shown";
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  pcm::Samples cap;
  std::optional<Span> span;
  ASSERT_TRUE(server.waitRecording(
      [&](const pcm::Samples& got) {
        cap = got;
        span = loudSpan(got, from);
        return span && got.size() >= span->end + 48000;
      },
      "the song and silence after it"));
  // Stop while the processed song plays: the program answers and the run ends.
  p->send("x");
  ASSERT_TRUE(p->waitFor("key x : Play")) << p->tail();
  p->send("v");
  EXPECT_TRUE(p->waitFor("key v : Stop")) << p->tail();
  p->send("m");
  EXPECT_TRUE(p->waitFor("key m : About")) << p->tail();
  quit(*p);
  EXPECT_NEAR(span->seconds(48000), 2.0 / 0.48, 2.0 / 0.48 * 0.01);
  const size_t q = static_cast<size_t>(2 * 48000 * 0.5);
  EXPECT_NEAR(dominantHz(cap, span->first + q, span->first + 5 * q, 48000), 600, 6);
}

}  // namespace
}  // namespace orvtest
