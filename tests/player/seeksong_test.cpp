// Seeking is the same for every format: a target in milliseconds lands there, a target offered
// while one is still pending is refused, one past the end ends the song, and one offered while
// the song is paused is taken when it plays on. Each row is a song of its format, made at test
// time, played through the play thread's choice of decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/decodertest.h"
#include "engine/outputbuffers.h"

namespace dectest {
namespace {

struct FormatRow {
  const char* name;  // the song's file name; its extension chooses the decoder
  // The shell command that makes it from tone.wav (2 s, 44.1 kHz, stereo) in the scratch folder.
  const char* make;
  bool seekable;
};

const FormatRow kFormats[] = {
    {"tone.opus", "opusenc --quiet tone.wav tone.opus", true},
    {"tone.mp3", "lame --quiet -b 128 tone.wav tone.mp3", true},
    {"tone.mp2", "ffmpeg -v quiet -i tone.wav -c:a mp2 -b:a 192k tone.mp2", true},
    {"tone.ogg", "oggenc -Q tone.wav -o tone.ogg", true},
    {"tone.flac", "flac -s tone.wav -o tone.flac", true},
    {"tone.wav", "true", true},
    {"tone.aif", "sox tone.wav tone.aif", true},
    {"tone.raw", "sox tone.wav -t raw -e signed -b 16 -B tone.raw", true},
    {"tone.m4a", "ffmpeg -v quiet -i tone.wav -c:a aac -b:a 128k tone.m4a", true},
    {"tone.aac", "ffmpeg -v quiet -i tone.wav -c:a aac -b:a 128k -f adts tone.aac", false},
    {"tone.wma", "ffmpeg -v quiet -i tone.wav -c:a wmav2 -b:a 128k tone.wma", false},
};

// Decoders land within a few of their frames of a target; lossy encoders add some padding.
constexpr double kSlackMs = 100;

struct SeekCase {
  const char* name;
  std::vector<int64_t> targets;  // offered one after another while the first block plays
  bool paused;                   // the song is paused while they are offered
  int64_t landsms;               // where the song goes on from (a seekable format)
};

const SeekCase kCases[] = {
    {"a target in ms", {1000}, false, 1000},
    {"a target while one is pending is refused", {1500, 400}, false, 1500},
    {"past the end: the song ends there", {5000}, false, 2000},
    {"while paused: taken when the song plays on", {800}, true, 800},
};

class SeekSongTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    ASSERT_EQ(ovAllocBuffers(), 0);
  }
  void TearDown() override {
    ovFreeBuffers();
    g_state.paused = 0;
    DecoderTest::TearDown();
  }
};

TEST_F(SeekSongTest, EveryFormatSeeksAlike) {
  Sox("-n -r 44100 -c 2 -b 16 tone.wav synth 2 sine 440 gain -6");
  for (const FormatRow& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string cmd = "cd '" + dir_.string() + "' && " + f.make + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const int code = GetFormatCode(f.name);
    EXPECT_EQ(SeekSong(code, 500), 0) << "no song plays: nothing takes it";
    for (const SeekCase& c : kCases) {
      SCOPED_TRACE(c.name);
      rec_ = Recorded{};
      std::vector<int> taken;
      size_t firstblock = 0;
      uint64_t lengthms = 0, posafter = UINT64_MAX;
      int rate = 0;
      rec_.onblock = [&](int block) {
        if (block == 0) {
          firstblock = rec_.pcm.size();
          lengthms = g_state.lengthms;
          rate = g_state.samplerate;
          g_state.paused = c.paused;
          for (int64_t t : c.targets) taken.push_back(SeekSong(code, std::min<int64_t>(t, lengthms)));
          g_state.paused = 0;
        } else if (posafter == UINT64_MAX && rec_.pcm.size() - firstblock > 4 * static_cast<size_t>(rate) / 10) {
          posafter = g_state.posms;  // some 100 ms on
        }
        return 0;
      };
      Play(f.name, 1);
      EXPECT_GT(rate, 0) << "the song did not play";
      if (rate <= 0) continue;
      EXPECT_NEAR(static_cast<double>(lengthms), 2000, kSlackMs);
      const double afterms = static_cast<double>(rec_.pcm.size() - firstblock) / 4 * 1000 / rate;
      if (!f.seekable) {
        EXPECT_EQ(taken, std::vector<int>(c.targets.size(), 0)) << "a song that cannot seek took a target";
        EXPECT_NEAR(afterms + static_cast<double>(firstblock) / 4 * 1000 / rate, static_cast<double>(lengthms), kSlackMs);
        continue;
      }
      std::vector<int> want(c.targets.size(), 0);
      want[0] = 1;
      EXPECT_EQ(taken, want);
      const double lands = static_cast<double>(std::min<int64_t>(c.landsms, static_cast<int64_t>(lengthms)));
      EXPECT_NEAR(afterms, static_cast<double>(lengthms) - lands, kSlackMs) << "the song did not go on from the target";
      if (lands < static_cast<double>(lengthms) - 200) {
        EXPECT_GE(static_cast<double>(posafter), lands - kSlackMs);
        EXPECT_LE(static_cast<double>(posafter), lands + 250) << "the position does not count from the target";
      }
    }
    EXPECT_EQ(SeekSong(code, 500), 0) << "the song is over";
  }
}

}  // namespace
}  // namespace dectest
