// Pitch, tempo and speed: the activity rule, the parameters, what SoundTouch makes of a tone
// (length and frequency) and the step commands.
#include "effects/pitchtempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/playerstate.h"
#include "persist/settings.h"
#include "testdir.h"

namespace {

using Pcm = std::vector<int16_t>;

constexpr int ROOM = 75264;  // what the output chain gives

class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = LoggedTestDir();
    ReleaseEffects();
    g_sets = Settings{};
    g_sets.pitchsemitones = 24;
    g_sets.pitchfine = 50;
    g_sets.tempo = 26;
    g_sets.speed = 26;
    g_setssaved = g_sets;
    g_state.samplerate = 44100;
    g_fxchanged = 0;
  }
  std::string Log() const {
    std::ifstream in(g_logpath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::filesystem::path dir_;
};

Pcm Tone(int frames, double hz) {
  Pcm pcm(2 * frames);
  for (int n = 0; n < frames; n++)
    pcm[2 * n] = pcm[2 * n + 1] = static_cast<int16_t>(12000 * sin(2 * M_PI * hz * n / 44100));
  return pcm;
}

// Feeds the song in the chain's pieces, then flushes; `beforeflush` gets the frames made
// until then.
Pcm Process(const Pcm& in, size_t* beforeflush = nullptr) {
  Pcm out;
  std::vector<int16_t> buf(ROOM / 2);
  auto take = [&](const void* p, int bytes) {
    int produced = ROOM;
    EXPECT_EQ(ApplyEffects(p, bytes, buf.data(), &produced), 0);
    EXPECT_LE(produced, ROOM);
    out.insert(out.end(), buf.begin(), buf.begin() + produced / 2);
  };
  for (size_t at = 0; at < in.size(); at += 18816 / 2)
    take(in.data() + at, static_cast<int>(std::min<size_t>(18816 / 2, in.size() - at) * 2));
  if (beforeflush) *beforeflush = out.size() / 2;
  // As the chain does: until less than the room comes.
  size_t before;
  int calls = 0;
  do {
    before = out.size();
    take(nullptr, 0);
  } while ((out.size() - before) * 2 == ROOM && ++calls < 16);
  return out;
}

// Frequency from the upward zero crossings of the left channel, away from the ends.
double Frequency(const Pcm& pcm) {
  size_t frames = pcm.size() / 2, from = frames / 10, to = frames - frames / 10;
  int crossings = 0;
  for (size_t n = from + 1; n < to; n++) crossings += pcm[2 * (n - 1)] < 0 && pcm[2 * n] >= 0;
  return crossings * 44100.0 / (to - from);
}

TEST_F(Effects, ModeNeedsTheGroupAndAnEffectAwayFromNeutral) {
  struct Case {
    uint32_t flags;
    int semitones, fine, tempo, speed, mode;
  } cases[] = {
      {1 | 2 | 4 | 8, 24, 50, 26, 26, 0},  // all on, all neutral: bypass
      {2 | 4 | 8, 30, 50, 0, 100, 0},      // group off
      {1 | 2, 24, 51, 26, 26, 1},          {1 | 2, 23, 50, 26, 26, 1},
      {1 | 4, 30, 40, 26, 90, 0},          // tempo on and neutral, the others off
      {1 | 4, 24, 50, 25, 26, 1},          {1 | 8, 24, 50, 26, 27, 1},
      {1 | 8 | 16, 24, 50, 26, 27, 16},    {1 | 16, 24, 50, 0, 0, 0},
  };
  for (const Case& c : cases) {
    g_sets.effectflags = c.flags;
    g_sets.pitchsemitones = c.semitones;
    g_sets.pitchfine = c.fine;
    g_sets.tempo = c.tempo;
    g_sets.speed = c.speed;
    EXPECT_EQ(EffectsMode(), c.mode) << "flags " << c.flags;
  }
}

TEST_F(Effects, Parameters) {
  EXPECT_FLOAT_EQ(PitchSemitonesOf(36, 75), 12.5f);
  EXPECT_FLOAT_EQ(PitchSemitonesOf(0, 0), -25.0f);
  EXPECT_FLOAT_EQ(PitchSemitonesOf(48, 100), 25.0f);
  EXPECT_NEAR(StepPercentOf(26), 0.0f, 1e-5);
  EXPECT_FLOAT_EQ(StepPercentOf(0), -52.0f);
  EXPECT_FLOAT_EQ(StepPercentOf(100), 148.0f);

  // Only switched-on effects count.
  g_sets.effectflags = 1 | 2 | 8;
  g_sets.pitchsemitones = 36;
  g_sets.pitchfine = 75;
  g_sets.tempo = 0;
  g_sets.speed = 27;
  EXPECT_EQ(SetupEffects(), 0);
  EXPECT_FLOAT_EQ(g_runparams.pitchdelta, 12.5f);
  EXPECT_FLOAT_EQ(g_runparams.tempodelta, 0.0f);
  EXPECT_NEAR(g_runparams.ratedelta, 2.0f, 1e-5);
}

struct Shape {
  const char* name;
  uint32_t flags;
  int semitones, tempo, speed;
  double length, pitch;  // factors on the input's
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class EffectsShape : public Effects, public ::testing::WithParamInterface<Shape> {};

TEST_P(EffectsShape, LengthAndPitch) {
  const Shape& s = GetParam();
  g_sets.effectflags = s.flags;
  g_sets.pitchsemitones = s.semitones;
  g_sets.tempo = s.tempo;
  g_sets.speed = s.speed;
  g_fxchanged = EffectsMode();  // as at the start of a song
  const int frames = 3 * 44100;
  Pcm in = Tone(frames, 440);
  size_t beforeflush = 0;
  Pcm out = Process(in, &beforeflush);
  double frames_out = out.size() / 2.0;
  EXPECT_NEAR(frames_out / (frames * s.length), 1.0, 0.01) << s.name;
  EXPECT_NEAR(Frequency(out) / (440 * s.pitch), 1.0, 0.02) << s.name;
  // The flush delivered the tail still inside the engine.
  EXPECT_GT(frames_out, beforeflush + 100.0) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, EffectsShape,
                         ::testing::Values(Shape{"tempo0", 1 | 4, 24, 0, 26, 1 / 0.48, 1.0},
                                           Shape{"speed100", 1 | 8, 24, 26, 100, 1 / 2.48, 2.48},
                                           Shape{"octave", 1 | 2, 36, 26, 26, 1.0, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Song after song through one engine, as a run does: each comes out at its own length.
TEST_F(Effects, EverySongHasItsOwnLength) {
  struct Case {
    const char* name;
    uint32_t flags;
    int semitones, tempo;
    double length;
  } cases[] = {{"tempo0", 1 | 4, 24, 0, 1 / 0.48}, {"pitch+6", 1 | 2, 30, 26, 1.0}};
  for (const Case& c : cases) {
    ReleaseEffects();
    g_sets.effectflags = c.flags;
    g_sets.pitchsemitones = c.semitones;
    g_sets.tempo = c.tempo;
    const Pcm in = Tone(44100, 440);
    std::vector<size_t> lengths;
    for (int song = 0; song < 4; song++) {
      g_fxchanged = EffectsMode();  // as at the start of a song
      lengths.push_back(Process(in).size() / 2);
    }
    EXPECT_NEAR(lengths[0] / (44100 * c.length), 1.0, 0.01) << c.name;
    for (size_t n = 1; n < lengths.size(); n++) EXPECT_EQ(lengths[n], lengths[0]) << c.name << " song " << n;
  }
  EXPECT_EQ(Log().find("overrun"), std::string::npos) << Log();
}

// Effects switched off during a song leave their samples inside; the end of the song drops them.
TEST_F(Effects, ClearingTheEngineKeepsOneSongOutOfTheNext) {
  g_sets.effectflags = 1 | 4;
  g_sets.tempo = 0;
  g_fxchanged = 1;
  const Pcm loud = Tone(4704, 1000);
  std::vector<int16_t> out(ROOM / 2);
  int room = ROOM;
  ASSERT_EQ(ApplyEffects(loud.data(), 18816, out.data(), &room), 0);
  ClearEffects();
  const Pcm silence(2 * 44100, 0);
  Pcm next = Process(silence);
  ASSERT_GT(next.size(), 44100u);
  EXPECT_EQ(*std::max_element(next.begin(), next.end()), 0);
  EXPECT_EQ(*std::min_element(next.begin(), next.end()), 0);
}

// Beyond the engine's rates the song plays as it is, with one line in the log.
TEST_F(Effects, RefusedRatePlaysWithoutTheEffect) {
  g_sets.effectflags = 1 | 4;
  g_sets.tempo = 0;
  snprintf(g_state.path, sizeof g_state.path, "%s", "/songs/hi.wav");
  const Pcm in = Tone(3 * 4704, 440);
  for (int rate : {384000, 384000, 44100}) {
    g_state.samplerate = rate;
    g_fxchanged = EffectsMode();
    std::vector<int16_t> buf(ROOM / 2);
    Pcm out;
    for (int half = 0; half < 2; half++) {
      int produced = ROOM;
      ASSERT_EQ(ApplyEffects(in.data() + half * in.size() / 2, static_cast<int>(in.size()), buf.data(), &produced), 0);
      out.insert(out.end(), buf.begin(), buf.begin() + produced / 2);
      g_fxchanged = 1;  // a step changed during the song: no second line for it
    }
    Pcm tail = Process({});  // the end of the song
    out.insert(out.end(), tail.begin(), tail.end());
    if (rate == 384000)
      EXPECT_EQ(out, in);
    else
      EXPECT_NEAR(out.size() / (in.size() / 0.48), 1.0, 0.05) << "the next song has the effect again";
  }
  const std::string log = Log();
  const std::string line = "SetupEffects SoundTouch refused the parameters at 384000 Hz, '/songs/hi.wav' plays without the effect";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) lines++;
  EXPECT_EQ(lines, 2u) << "one line for each refused song\n" << log;
}

TEST_F(Effects, OutputStaysWithinTheRoomGiven) {
  g_sets.effectflags = 1 | 4;
  g_sets.tempo = 0;
  Pcm in = Tone(4704, 440);
  std::vector<int16_t> out(4000);
  int room = 4000;  // far less than a slowed block needs
  EXPECT_EQ(ApplyEffects(in.data(), 18816, out.data(), &room), 0);
  EXPECT_LE(room, 4000);
  for (int n = 0; n < 3; n++) {
    room = 4000;
    ApplyEffects(in.data(), 18816, out.data(), &room);
    EXPECT_LE(room, 4000);
  }
}

TEST_F(Effects, BadParametersAndNoEngine) {
  Pcm in = Tone(100, 440), out(200, 0);
  int room = 800;
  EXPECT_EQ(ApplyEffects(in.data(), 400, nullptr, &room), 1);
  EXPECT_EQ(room, 0);
  room = 800;
  EXPECT_EQ(ApplyEffects(nullptr, 400, out.data(), &room), 1);
  EXPECT_EQ(room, 0);
  // Effects went off before the engine was made: the block goes on as it is.
  room = 800;
  EXPECT_EQ(ApplyEffects(in.data(), 400, out.data(), &room), 0);
  EXPECT_EQ(room, 400);
  EXPECT_EQ(out, in);
  room = 800;
  EXPECT_EQ(ApplyEffects(nullptr, 0, out.data(), &room), 0);
  EXPECT_EQ(room, 0);
}

TEST_F(Effects, StepsClampAndNotify) {
  struct Case {
    const char* name;
    void (*step)();
    int32_t Settings::*field;
    int32_t from, to;
    uint32_t bit;
  } cases[] = {
      {"PitchUp", PitchUp, &Settings::pitchsemitones, 24, 25, 2},
      {"PitchUp", PitchUp, &Settings::pitchsemitones, 48, 48, 2},
      {"PitchDown", PitchDown, &Settings::pitchsemitones, 0, 0, 2},
      {"PitchDown", PitchDown, &Settings::pitchsemitones, 60, 48, 2},
      {"PitchUp2", PitchUp2, &Settings::pitchfine, 50, 51, 2},
      {"PitchUp2", PitchUp2, &Settings::pitchfine, 100, 100, 2},
      {"PitchDown2", PitchDown2, &Settings::pitchfine, 50, 49, 2},
      {"PitchDown2", PitchDown2, &Settings::pitchfine, 0, 0, 2},
      {"TempoDown", TempoDown, &Settings::tempo, 0, 0, 4},
      {"TempoUp", TempoUp, &Settings::tempo, 26, 27, 4},
      {"TempoUp", TempoUp, &Settings::tempo, 100, 100, 4},
      {"SpeedDown", SpeedDown, &Settings::speed, 1, 0, 8},
      {"SpeedDown", SpeedDown, &Settings::speed, 0, 0, 8},
      {"SpeedUp", SpeedUp, &Settings::speed, 26, 27, 8},
      {"SpeedUp", SpeedUp, &Settings::speed, 100, 100, 8},
  };
  for (const Case& c : cases) {
    // The engine hears of a change only with the group and this effect on.
    for (uint32_t flags : {1u | c.bit, c.bit, 1u | (14u & ~c.bit)}) {
      g_sets.effectflags = flags;
      g_sets.*c.field = c.from;
      g_fxchanged = 0;
      c.step();
      EXPECT_EQ(g_sets.*c.field, c.to) << c.name << " from " << c.from;
      EXPECT_EQ(g_fxchanged != 0, flags == (1u | c.bit) && c.to != c.from)
          << c.name << " flags " << flags;
    }
  }
}

TEST_F(Effects, ResetsReturnToTheSavedValues) {
  g_setssaved.pitchsemitones = 30;
  g_setssaved.pitchfine = 60;
  g_setssaved.tempo = 10;
  g_setssaved.speed = 90;
  g_sets.effectflags = 1 | 2 | 4 | 8;
  PitchReset();
  EXPECT_EQ(g_sets.pitchsemitones, 30);
  EXPECT_EQ(g_sets.pitchfine, 60);
  EXPECT_NE(g_fxchanged, 0);
  TempoReset();
  SpeedReset();
  EXPECT_EQ(g_sets.tempo, 10);
  EXPECT_EQ(g_sets.speed, 90);
}

TEST_F(Effects, Switches) {
  EXPECT_EQ(EffectsToggle(), 1);  // no effect switched on: nothing to reconfigure
  EXPECT_EQ(g_fxchanged, 0);
  EXPECT_EQ(EffectsToggle(), 0);
  EXPECT_EQ(TempoToggle(), 1);  // group off
  EXPECT_EQ(g_fxchanged, 0);
  EXPECT_EQ(EffectsToggle(), 1);
  EXPECT_NE(g_fxchanged, 0);
  g_fxchanged = 0;
  EXPECT_EQ(SpeedToggle(), 1);
  EXPECT_NE(g_fxchanged, 0);
  g_fxchanged = 0;
  EXPECT_EQ(PitchToggle(), 1);
  EXPECT_EQ(PitchToggle(), 0);
  EXPECT_NE(g_fxchanged, 0);
  EXPECT_EQ(g_sets.effectflags, 1u | 4u | 8u);
}

}  // namespace
