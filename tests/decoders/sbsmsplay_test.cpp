// The high-quality path over the real WAV decoder: the song is collected whole, processed, and
// what reaches the output chain has the length and pitch the ratios give.
#include "decoders/sbsmsplay.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include <malloc.h>

#include "decodertest.h"
#include "effects/sbsms.h"
#include "effects/stages.h"
#include "engine/outputbuffers.h"
#include "player/chainclient.h"
#include "player/outputchain.h"

namespace dectest {
namespace {

class HqPlay : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    g_sets = Settings{};
    ASSERT_EQ(ovAllocBuffers(), 0);
  }
  void TearDown() override {
    ovFreeBuffers();
    g_sets = Settings{};
    DecoderTest::TearDown();
  }
  void Effects(int semitones, int tempo, int speed) {
    g_sets.effectflags = 1 | 2 | 4 | 8 | 16;
    g_sets.pitchsemitones = semitones;
    g_sets.pitchfine = 50;
    g_sets.tempo = tempo;
    g_sets.speed = speed;
  }
  // 1 s of 600 Hz then 1 s of 1500 Hz, stereo, at `rate`.
  void TwoTones(int rate = 44100, int channels = 2) {
    const std::string form = "-n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 ";
    Sox(form + "a.wav synth 1 sine 600 gain -6");
    Sox(form + "b.wav synth 1 sine 1500 gain -6");
    Sox("a.wav b.wav tones.wav");
  }
  void PlayHq(const std::string& name) {
    snprintf(g_state.path, sizeof g_state.path, "%s", (dir_ / name).c_str());
    g_state.format = GetFormatCode(g_state.path);
    g_state.direct = 1;
    g_state.expansion = ExpansionForFormat(g_state.format);
    ovPlaySbsms();
  }
  void Opus(const std::string& name) {
    const std::string cmd = "cd '" + dir_.string() + "' && opusenc --quiet " + name + ".wav " + name + ".opus >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  size_t Frames() const { return rec_.pcm.size() / 4; }
  // Left-channel frequency from zero crossings between two frame positions.
  double Hz(size_t from, size_t to, int rate) const {
    const int16_t* s = reinterpret_cast<const int16_t*>(rec_.pcm.data());
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t f = from + 1; f < to; f++)
      if ((s[2 * f - 2] < 0) != (s[2 * f] < 0)) {
        if (!crossings) first = f;
        last = f;
        crossings++;
      }
    return crossings < 3 ? 0 : (crossings - 1) / 2.0 / (static_cast<double>(last - first) / rate);
  }
};

struct Ratios {
  const char* name;
  int semitones, tempo, speed, rate;
  double length, pitch;
  int channels = 2;  // a mono song is collected as stereo
};

TEST_F(HqPlay, LengthAndPitchFollowTheRatios) {
  for (const Ratios& c : {Ratios{"tempo0", 24, 0, 26, 44100, 1 / 0.48, 1.0},
                          Ratios{"speed100", 24, 26, 100, 44100, 1 / 2.48, 2.48},
                          Ratios{"octave", 36, 26, 26, 44100, 1.0, 2.0},
                          Ratios{"tempo0 at 48 kHz", 24, 0, 26, 48000, 1 / 0.48, 1.0},
                          Ratios{"mono", 24, 0, 26, 44100, 1 / 0.48, 1.0, 1}}) {
    SCOPED_TRACE(c.name);
    rec_ = Recorded{};
    TwoTones(c.rate, c.channels);
    Effects(c.semitones, c.tempo, c.speed);
    PlayHq("tones.wav");
    EXPECT_EQ(rec_.iostarts, 1);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_EQ(g_state.samplerate, c.rate);
    EXPECT_NEAR(static_cast<double>(Frames()), 2.0 * c.rate * c.length, 2.0 * c.rate * c.length * 0.01);
    const size_t half = Frames() / 2, q = half / 4;
    EXPECT_NEAR(Hz(q, half - q, c.rate), 600 * c.pitch, 6 * c.pitch);
    EXPECT_NEAR(Hz(half + q, Frames() - q, c.rate), 1500 * c.pitch, 15 * c.pitch);
    EXPECT_EQ(g_state.hqstate, 0);
    EXPECT_FALSE(HqEffectRunning());
    // Played in blocks of at most 512 frames.
    for (int b : rec_.blocks) EXPECT_LE(b, 512 * 4);
  }
}

// Any format's decoder feeds the path: the processed length follows what the decoder gives.
TEST_F(HqPlay, Mp3SongsTakeThePathToo) {
  TwoTones();
  Sox("tones.wav -C 192 tones.mp3");
  Play("tones.mp3", 1);
  const double decoded = static_cast<double>(Frames());
  ASSERT_GT(decoded, 80000);
  rec_ = Recorded{};
  Effects(24, 0, 26);
  PlayHq("tones.mp3");
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_NEAR(static_cast<double>(Frames()), decoded / 0.48, decoded / 0.48 * 0.01);
  const size_t half = Frames() / 2, q = half / 4;
  EXPECT_NEAR(Hz(q, half - q, 44100), 600, 6);
}

// A format played through its plugin takes the path the same way; the processed song cannot seek.
TEST_F(HqPlay, OpusSongsTakeThePathToo) {
  TwoTones(48000);
  Opus("tones");
  Effects(24, 0, 26);
  int refused = 0;
  rec_.onblock = [&](int) {
    refused += HqEffectRunning() && SeekSong(FORMAT_OPUS, 500) == 0;
    return 0;
  };
  PlayHq("tones.opus");
  EXPECT_EQ(refused, static_cast<int>(rec_.blocks.size())) << "a seek was taken while the effect played";
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_EQ(g_state.samplerate, 48000);
  EXPECT_NEAR(static_cast<double>(Frames()), 96000 / 0.48, 96000 / 0.48 * 0.01);
  const size_t half = Frames() / 2, q = half / 4;
  EXPECT_NEAR(Hz(q, half - q, 48000), 600, 6);
}

TEST_F(HqPlay, RepeatProcessesAgainWithTheNewSettings) {
  TwoTones();
  Effects(24, 0, 26);
  g_repeat = 1;
  const size_t first = static_cast<size_t>(2.0 * 44100 / 0.48) * 4, second = 2 * 44100 * 4;
  // The tempo goes back to normal during the first pass, which keeps its own; the second pass
  // takes it, and Repeat goes off during that one.
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() > first / 2) g_sets.tempo = 26;
    if (rec_.pcm.size() > first + second / 2) g_repeat = 0;
    return 0;
  };
  PlayHq("tones.wav");
  EXPECT_NEAR(static_cast<double>(rec_.pcm.size()), static_cast<double>(first + second),
              (first + second) * 0.01);
  EXPECT_EQ(rec_.ioends, 1);
}

TEST_F(HqPlay, StopEndsWithinABlock) {
  TwoTones();
  Effects(24, 0, 26);
  rec_.onblock = [](int block) {
    if (block == 3) g_state.stop = STOP_REQUEST;
    return 0;
  };
  PlayHq("tones.wav");
  EXPECT_EQ(rec_.blocks.size(), 4u);
  EXPECT_EQ(rec_.ioends, 1);
}

// Bytes the allocator has handed out and not had back. The resident size would also count what
// the allocator keeps for later after a free, which swings by megabytes from song to song.
size_t HeldBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Ten songs in a row hold no more memory than one did: the collected song and the working
// buffers go with each song (a leak of either would be about 1 MB a song).
TEST_F(HqPlay, SongsLeaveNoMemoryBehind) {
  Sox("-n -r 44100 -c 2 -b 16 long.wav synth 5 sine 440 gain -6");
  Effects(24, 0, 26);
  size_t first = 0;
  for (int song = 0; song < 10; song++) {
    rec_ = Recorded{};
    PlayHq("long.wav");
    ASSERT_GT(rec_.pcm.size(), 0u);
    rec_ = Recorded{};  // the recording itself is no leak
    if (song == 0) first = HeldBytes();
  }
  const long grown = static_cast<long>(HeldBytes()) - static_cast<long>(first);
  EXPECT_LT(grown, 256 * 1024) << "bytes more held after ten songs than after one";
}

// A song its decoder cannot start opens no output (and so leaves no empty output file), on
// either path.
TEST_F(HqPlay, UnplayableSongEndsQuietly) {
  Effects(24, 0, 26);
  for (const char* name : {"bad.wav", "bad.opus"}) {
    SCOPED_TRACE(name);
    rec_ = Recorded{};
    WriteAll(dir_ / name, "not a song at all, whatever its name says");
    PlayHq(name);
    EXPECT_EQ(rec_.iostarts, 0);
    EXPECT_EQ(rec_.ioends, 0);
    EXPECT_FALSE(HqEffectRunning());
    EXPECT_EQ(g_state.hqstate, 0);
  }
}

// Hands each call on to the collecting client and lets a case act at the decoder's block n.
struct Tap : DecoderClient {
  DecoderClient& to;
  std::function<void(size_t block)> atblock;
  size_t blocks = 0;
  size_t stopsat = SIZE_MAX;  // the block answered with a stop
  size_t framesbefore = 0;    // the frames handed on before that block
  size_t frames = 0;
  explicit Tap(DecoderClient& c) : to(c) {}
  bool Ready(int r, int ch, uint64_t len, bool seek) override { return to.Ready(r, ch, len, seek); }
  DecoderCommand Submit(int16_t* p, size_t n) override {
    if (atblock) atblock(blocks);
    const DecoderCommand next = to.Submit(p, n);
    if (next.kind == DecoderCommand::kStop && stopsat == SIZE_MAX) {
      stopsat = blocks;
      framesbefore = frames;
    }
    blocks++;
    frames += n;
    return next;
  }
  DecoderCommand SubmitTail(int16_t* p, size_t frames) override { return Submit(p, frames); }
  void SeekDone(uint64_t ms) override { to.SeekDone(ms); }
  DecoderCommand EndOfData() override { return to.EndOfData(); }
  bool GaplessJoin() const override { return to.GaplessJoin(); }
};

struct Collection {
  const char* name;
  long maxbytes;
  int stopbits;       // set at the decoder's block 3
  bool played;        // the processed song reached the client
  bool opened;        // the client's output started
  const char* logged;
};

// What the decoder gave is played only once it is whole: nothing reaches the real client while the
// song is collected, a song too large for the collection is not played at all, and a stop or skip
// ends the decoder at its next block.
TEST_F(HqPlay, TheSongIsCollectedWholeBeforeAnythingPlays) {
  TwoTones(48000);
  Opus("tones");
  Effects(24, 0, 26);
  const FormatPlugin* plugin = PluginForFormat(FORMAT_OPUS);
  ASSERT_NE(plugin, nullptr);
  for (const Collection& c :
       {Collection{"whole", OV_HQMAXBYTES, 0, true, true, nullptr},
        Collection{"too long", 64 * 1024, 0, false, false, "song too long for the high-quality effect, more than 65536 bytes"},
        Collection{"stopped", OV_HQMAXBYTES, STOP_REQUEST, false, true, nullptr},
        Collection{"skipped", OV_HQMAXBYTES, STOP_SKIPPED, false, true, nullptr}}) {
    SCOPED_TRACE(c.name);
    g_state.stop = 0;
    snprintf(g_state.path, sizeof g_state.path, "%s", (dir_ / "tones.opus").c_str());
    g_state.format = FORMAT_OPUS;
    g_state.direct = 1;
    g_state.expansion = ExpansionForFormat(FORMAT_OPUS);
    RecordingClient out;
    size_t whilecollecting = 0;
    {
      HqCollectClient collect(out, c.maxbytes);
      Tap tap(collect);
      tap.atblock = [&](size_t block) {
        whilecollecting += out.readies + out.pcm.size();
        EXPECT_TRUE(HqEffectRunning());
        EXPECT_EQ(g_state.hqstate, 1);
        if (block == 3 && c.stopbits) g_state.stop = c.stopbits;
      };
      {
        SongSource song(g_state.path, 1);
        plugin->decode(tap, song);
      }
      EXPECT_EQ(whilecollecting, 0u) << "the real client was used while the song was collected";
      if (c.stopbits) {
        EXPECT_EQ(tap.stopsat, 3u);
      } else if (c.logged) {
        // Stopped at the first block that did not fit.
        EXPECT_LE(tap.framesbefore * 4, static_cast<size_t>(c.maxbytes));
        EXPECT_GT(tap.framesbefore * 4 + 11520 * 2, static_cast<size_t>(c.maxbytes));
      } else {
        EXPECT_EQ(tap.stopsat, SIZE_MAX);
      }
      collect.PlayCollected();
    }
    EXPECT_FALSE(HqEffectRunning());
    EXPECT_EQ(out.readies, c.opened ? 1 : 0);
    if (c.opened) {
      EXPECT_EQ(out.rate, 48000);
      EXPECT_EQ(out.channels, 2);
      EXPECT_FALSE(out.seekable) << "a song read whole cannot seek";
    }
    const double frames = static_cast<double>(out.pcm.size()) / 2;
    if (c.played) {
      EXPECT_NEAR(static_cast<double>(out.lengthms), 2000, 25) << "the length of what was collected";
      EXPECT_NEAR(frames, 96000 / 0.48, 96000 / 0.48 * 0.01);
    } else {
      EXPECT_EQ(frames, 0);
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << Log();
      EXPECT_TRUE(Logged("' could not be collected, not played")) << Log();
    }
  }
  g_state.stop = 0;
}

TEST(HqRatios, FromTheSettings) {
  g_sets = Settings{};
  g_sets.effectflags = 1 | 2 | 4 | 8 | 16;
  g_sets.pitchsemitones = 36;
  g_sets.pitchfine = 50;
  g_sets.tempo = 0;
  g_sets.speed = 100;
  ASSERT_EQ(SetupEffectsSBSMS(), 0);
  EXPECT_NEAR(g_sbsmsparams->ratestart, 0.48 * 2.48, 1e-9);
  EXPECT_NEAR(g_sbsmsparams->pitchstart, 2.0 * 2.48, 1e-6);
  EXPECT_EQ(g_sbsmsparams->ratestart, g_sbsmsparams->rateend);
  g_sets.effectflags = 1 | 2 | 16;  // tempo and speed off: their ratios are 1
  ASSERT_EQ(SetupEffectsSBSMS(), 0);
  EXPECT_NEAR(g_sbsmsparams->ratestart, 1.0, 1e-12);
  ReleaseSbsms();
  EXPECT_EQ(g_sbsmsparams, nullptr);
  g_sets = Settings{};
}

}  // namespace
}  // namespace dectest
