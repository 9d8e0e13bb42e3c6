#include "decoders/mp4.h"

#include "avtest.h"
#include "platform/text.h"

using namespace dectest;

namespace {
class Mp4Test : public AvTest {
 protected:
  // Where output that begins at a seek lines up with the whole decode, in access units of 1024
  // stereo frames, and how far it is off there. The first unit after a seek overlaps with the
  // unit played before it, so the comparison starts with the second.
  static std::pair<int, int> LineUp(const std::string& from, const std::string& whole) {
    int best = -1, bestdiff = 1 << 20;
    for (int u = 0; (u + 12) * 4096 <= static_cast<int>(whole.size()); u++) {
      int d = MaxDiff(from.substr(4096, 10 * 4096), whole.substr((u + 1) * 4096, 10 * 4096));
      if (d >= 0 && d < bestdiff) bestdiff = d, best = u;
    }
    return {best, bestdiff};
  }
};
}  // namespace

// An M4A reaches the chain as the faad command line decodes it (gapless: the encoder delay of the
// first access unit is dropped), from memory and from the file. The configuration tells FAAD2
// there is no SBR, so the command line keeps 22.05 kHz here too.
TEST_F(Mp4Test, M4aDecodesLikeFaad) {
  struct Case {
    int rate, channels;
  };
  for (Case c : {Case{22050, 2}, Case{44100, 1}, Case{48000, 2}}) {
    SCOPED_TRACE(c.rate);
    const std::string name = "t" + std::to_string(c.rate) + ".m4a";
    Tone(name, "-c:a aac -b:a 96k", c.rate, c.channels, 2.5);
    const std::string want = FaadPcm(name);
    ASSERT_GT(want.size(), 10000u);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      // The container's durations end the song at its true length; the references put out the
      // whole last access unit.
      const size_t bytes = static_cast<size_t>(2.5 * c.rate) * 4;
      EXPECT_EQ(rec_.pcm.size(), bytes);
      ASSERT_GE(want.size(), bytes);
      EXPECT_EQ(MaxDiff(rec_.pcm, want.substr(0, rec_.pcm.size())), 0);
      EXPECT_EQ(g_state.samplerate.load(), c.rate);
      EXPECT_NEAR(static_cast<double>(g_state.lengthms.load()), 2500.0, 100.0);
    }
  }
  EXPECT_FALSE(Logged("Warning")) << Log();
}

// The first access unit gives no output when the time scale is the sample rate; a seek goes to
// the access unit of its time, and the song ends at the true length from there.
TEST_F(Mp4Test, GaplessStartAndSeekBySampleIndex) {
  Tone("s.m4a", "-c:a aac -b:a 128k", 44100, 2, 4.0);
  const std::string whole = FaadPcm("s.m4a");
  rec_ = Recorded{};
  rec_.onblock = [&](int block) {
    // The block count starts with the second access unit: the first has no output.
    if (block == 0) {
      EXPECT_EQ(g_state.posms.load(), 0u);
    }
    if (block == 2) {
      EXPECT_EQ(SeekSong(FORMAT_M4A, 2000), 1);
      EXPECT_EQ(SeekSong(FORMAT_M4A, 3000), 0);  // one target in flight
    }
    if (block == 3) {
      // The position counts on from the unit the seek landed on.
      EXPECT_GE(g_state.posms.load(), 1950u);
      EXPECT_LE(g_state.posms.load(), 2100u);
    }
    return 0;
  };
  Play("s.m4a", 0);
  ASSERT_GE(rec_.blocks.size(), 4u);
  EXPECT_EQ(rec_.blocks[0], 4096);
  EXPECT_TRUE(rec_.pcm.substr(0, 3 * 4096) == whole.substr(0, 3 * 4096));
  // Then a stretch of the whole decode that starts on an access-unit boundary near 2 s.
  const std::string rest = rec_.pcm.substr(3 * 4096);
  ASSERT_GT(rest.size(), 4096u * 12);
  auto [best, bestdiff] = LineUp(rest, whole);
  EXPECT_LE(bestdiff, 2);  // the state carried over in the filter bank
  EXPECT_NEAR(best * 1024.0 / 44100, 2.0, 0.05);
  // From there to the true length of the song.
  EXPECT_EQ(rest.size(), static_cast<size_t>(4.0 * 44100) * 4 - static_cast<size_t>(best) * 4096);
  EXPECT_EQ(SeekSong(FORMAT_M4A, 1000), 0);  // the song is over: nothing takes it
}

// The plugin reads the file and song memory through the one source alike: the same samples as
// through the play thread, a seek answered after the third block lands on the same sample, a
// target beyond 32 bits of milliseconds ends the song instead of wrapping round to an early unit,
// and a stop ends it without asking for more.
TEST_F(Mp4Test, PluginAnswersItsClientFromFileAndSongMemory) {
  Tone("p.m4a", "-c:a aac -b:a 128k", 44100, 2, 4.0);
  const size_t three = 3 * 2048;  // samples of the first three blocks
  Play("p.m4a", 1);
  const std::string whole = rec_.pcm;
  rec_ = Recorded{};
  rec_.onblock = [&](int block) { return block == 2 ? (SeekSong(FORMAT_M4A, 2000), 0) : 0; };
  Play("p.m4a", 1);
  const std::string sought = rec_.pcm;
  ASSERT_GT(sought.size(), three * 2);
  struct Case {
    const char* name;
    DecoderCommand answer;  // after the third block
    const std::string* want;
    size_t ends;
  };
  const Case cases[] = {
      {"plays through", DecoderCommand::None(), &whole, 1},
      {"a seek to 2 s", DecoderCommand::SeekTo(2000), &sought, 1},
      {"a seek past 32 bits of ms", DecoderCommand::SeekTo((1ull << 32) + 2000), nullptr, 1},
      {"a stop", DecoderCommand::Stop(), nullptr, 0},
  };
  for (const Case& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " from the file" : " from song memory"));
      RecordingClient client;
      client.onblock = [&](size_t) { return client.pcm.size() == three ? c.answer : DecoderCommand::None(); };
      Decode(g_mp4plugin, "p.m4a", direct, client);
      EXPECT_EQ(client.readies, 1);
      EXPECT_EQ(client.rate, 44100);
      EXPECT_EQ(client.channels, 2);
      EXPECT_NEAR(static_cast<double>(client.lengthms), 4000.0, 100.0);
      EXPECT_TRUE(client.seekable);
      EXPECT_EQ(client.ends, c.ends);
      if (c.want) {
        EXPECT_TRUE(Bytes(client.pcm) == *c.want) << client.pcm.size() * 2 << " " << c.want->size();
      } else {
        EXPECT_EQ(client.pcm.size(), three);
      }
      if (c.answer.kind == DecoderCommand::kSeek) {
        ASSERT_EQ(client.seeksdone.size(), 1u);
        EXPECT_EQ(client.seekat[0], three);
        if (c.answer.ms < client.lengthms) {
          EXPECT_NEAR(static_cast<double>(client.seeksdone[0]), 2000.0, 30.0);
        } else {
          EXPECT_EQ(client.seeksdone[0], client.lengthms);
        }
      }
    }
  }
}

// With Repeat on the song plays again from the loop start.
TEST_F(Mp4Test, RepeatGoesBackToTheLoopStart) {
  Tone("r.m4a", "-c:a aac -b:a 128k", 44100, 2, 2.0);
  const std::string whole = FaadPcm("r.m4a");
  const size_t once = static_cast<size_t>(2.0 * 44100) * 4;
  g_repeat = 1;
  g_loopstart = 1000;
  g_loopstarton = 1;
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() > once + 20 * 4096) g_state.stop = STOP_REQUEST;
    return 0;
  };
  Play("r.m4a", 1);
  ASSERT_GT(rec_.pcm.size(), once + 20 * 4096);
  EXPECT_TRUE(rec_.pcm.substr(0, once) == whole.substr(0, once));
  // The second pass starts at the access unit of 1 s.
  auto [best, bestdiff] = LineUp(rec_.pcm.substr(once), whole);
  EXPECT_LE(bestdiff, 2);
  EXPECT_NEAR(best * 1024.0 / 44100, 1.0, 0.05);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
}

// The SBR length rule: 2047 samples an access unit with SBR, 1023 without.
TEST(Mp4Length, FromAccessUnitsAndTheConfiguredRate) {
  EXPECT_EQ(Mp4LengthMs(1, 2584, 44100), 119942u);  // 1000 x 2047 x 2584 / 44100 = 119942.1
  EXPECT_EQ(Mp4LengthMs(0, 2584, 44100), 59941u);
  EXPECT_EQ(Mp4LengthMs(0, 2584, 0), 0u);
}

// Per track the duration and the track lines, then the tags; long names are cut to 15
// characters.
TEST_F(Mp4Test, InfoListsTracksAndTags) {
  Tone("tags.m4a", "-c:a aac -b:a 96k -movflags use_metadata_tags", 48000, 2, 1.5,
       "-metadata title=Song -metadata artist=Band -metadata album=Record -metadata abcdefghijklmnopqrst=long");
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    auto lines = Info("tags.m4a", direct);
    const std::string text = Join(lines);
    EXPECT_TRUE(Has(lines, "channels : 2")) << text;
    EXPECT_TRUE(Has(lines, "samplerate : 48000")) << text;
    EXPECT_TRUE(Has(lines, "tracktype : 1")) << text;
    EXPECT_TRUE(Has(lines, "audiotype : 64")) << text;
    EXPECT_TRUE(Has(lines, "title : Song")) << text;
    EXPECT_TRUE(Has(lines, "artist : Band")) << text;
    EXPECT_TRUE(Has(lines, "album : Record")) << text;
    EXPECT_TRUE(Has(lines, "abcdefghijklmno : long")) << text;
    EXPECT_FALSE(text.find("major_brand") != std::string::npos) << text;
    EXPECT_EQ(text.find("Duration : "), text.find("\n") + 1) << text;  // right after the size
  }
}

// Each bad file is skipped with its message; the output never starts.
TEST_F(Mp4Test, BadFilesAreSkippedWithTheirMessage) {
  Tone("good.m4a", "-c:a aac -b:a 96k", 44100, 2, 1.0);
  Tone("fast.m4a", "-c:a aac -b:a 96k -movflags +faststart", 44100, 2, 1.0);
  Ffmpeg("-f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4 video.mp4");
  Ffmpeg("-f lavfi -i sine=d=1 -c:a alac alac.m4a");
  Ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame -f mp4 mp3.m4a");
  const std::string good = ReadAll(dir_ / "good.m4a");
  WriteAll(dir_ / "cut.m4a", good.substr(0, good.size() / 2));  // the index is at the end
  WriteAll(dir_ / "junk.m4a", std::string(5000, 'j'));
  WriteAll(dir_ / "empty.mp4", "");
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"junk.m4a", "Mp4OpenFile not an MP4 file '"},
      {"empty.mp4", "Mp4OpenFile "},
      {"video.mp4", "Mp4OpenFile unable to find correct AAC sound track in MP4 file '"},
      {"alac.m4a", "Mp4OpenFile unable to find correct AAC sound track in MP4 file '"},
      {"mp3.m4a", "Mp4OpenFile unable to find correct AAC sound track in MP4 file '"},
      {"cut.m4a", "Mp4OpenFile error opening file '"},
  };
  for (const Case& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(direct));
      rec_ = Recorded{};
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, 0);
      EXPECT_TRUE(Logged(c.message + std::string(c.name == std::string("empty.mp4") ? "" : ""))) << Log();
      EXPECT_TRUE(Logged("ovPlayMp4 Mp4OpenFile failed on '" + (dir_ / c.name).string())) << Log();
      auto info = Info(c.name, direct);
      EXPECT_TRUE(Has(info, "DumpInfoMp4 failed")) << Join(info);
    }
  }
  EXPECT_TRUE(Logged("Mp4OpenFile empty file '")) << Log();
  // With the index first, a cut file opens and plays up to where its data ends.
  const std::string fast = ReadAll(dir_ / "fast.m4a");
  WriteAll(dir_ / "fastcut.m4a", fast.substr(0, fast.size() * 2 / 3));
  for (int direct = 0; direct < 2; direct++) {
    rec_ = Recorded{};
    Play("fastcut.m4a", direct);
    EXPECT_EQ(rec_.iostarts, 1);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_GT(rec_.pcm.size(), 44100u);
    EXPECT_LT(rec_.pcm.size(), 44100u * 4);
  }
  EXPECT_TRUE(Logged("ovPlayMp4 mp4ff_read_sample failed '")) << Log();
}
