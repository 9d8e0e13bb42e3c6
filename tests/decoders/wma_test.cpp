#include "decoders/wma.h"

#include "avtest.h"
#include "platform/text.h"

using namespace dectest;

namespace {
using WmaTest = AvTest;
}  // namespace

// WMA versions 1 and 2, mono and stereo, reach the chain as ffmpeg decodes them (within 1 LSB),
// from memory and from the file.
TEST_F(WmaTest, DecodesLikeFfmpeg) {
  struct Case {
    const char* codec;
    int rate, channels;
  };
  for (Case c : {Case{"wmav1", 44100, 2}, Case{"wmav2", 22050, 1}, Case{"wmav2", 48000, 2}}) {
    const std::string name = std::string(c.codec) + "_" + std::to_string(c.rate) + ".wma";
    SCOPED_TRACE(name);
    Tone(name, std::string("-c:a ") + c.codec + " -b:a 128k", c.rate, c.channels, 2.0);
    const std::string want = FfmpegPcm(name);
    // An empty recording would agree with an empty reference, so the reference must hold real
    // sound first.
    ASSERT_GT(want.size(), 10000u);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      EXPECT_EQ(rec_.pcm.size(), want.size());
      EXPECT_LE(MaxDiff(rec_.pcm, want), 1);
      EXPECT_EQ(g_state.samplerate.load(), c.rate);
      EXPECT_EQ(g_state.channels.load(), c.channels);
      EXPECT_NEAR(static_cast<double>(g_state.lengthms.load()), 2000.0, 100.0);
    }
  }
}

// With Repeat on the song plays again from its beginning, whatever the loop start.
TEST_F(WmaTest, RepeatReopensTheInput) {
  Tone("r.wma", "-c:a wmav2 -b:a 128k", 44100, 2, 1.0);
  const std::string once = FfmpegPcm("r.wma");
  g_repeat = 1;
  g_loopstart = 500;
  g_loopstarton = 1;
  uint64_t lastms = 0, againms = UINT64_MAX;  // the position at the end of the first pass, and after it
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() <= once.size()) lastms = g_state.posms.load();
    else if (againms == UINT64_MAX) againms = g_state.posms.load();
    if (rec_.pcm.size() >= 2 * once.size() + 8192) g_state.stop = STOP_REQUEST;
    return 0;
  };
  Play("r.wma", 0);
  EXPECT_NEAR(static_cast<double>(lastms), 1000.0, 100.0);
  EXPECT_LT(againms, 100u);
  ASSERT_GE(rec_.pcm.size(), 2 * once.size());
  EXPECT_LE(MaxDiff(rec_.pcm.substr(0, once.size()), once), 1);
  EXPECT_LE(MaxDiff(rec_.pcm.substr(once.size(), once.size()), once), 1);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
}

// The plugin reads the file and song memory through the one source alike. It cannot seek: the
// client's seek to 0 at the end of the data starts it again from its first byte; a stop in the
// middle, or an output that did not start, asks for nothing more.
TEST_F(WmaTest, PluginAnswersItsClientFromFileAndSongMemory) {
  Tone("p.wma", "-c:a wmav2 -b:a 128k", 44100, 2, 1.0);
  const std::string once = FfmpegPcm("p.wma");
  ASSERT_GT(once.size(), 8192u);
  struct Case {
    const char* name;
    bool ready;
    bool repeat;          // a seek to 0 at the first end
    size_t stopat;        // a stop after this block, SIZE_MAX never
    size_t passes, ends;  // whole passes heard, ends of data asked
  };
  const Case cases[] = {
      {"plays once", true, false, SIZE_MAX, 1, 1},
      {"repeats from the first byte", true, true, SIZE_MAX, 2, 2},
      {"a stop in the middle", true, false, 3, 0, 0},
      {"the output did not start", false, false, SIZE_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " from the file" : " from song memory"));
      RecordingClient client;
      client.answerready = c.ready;
      client.onblock = [&](size_t block) { return block == c.stopat ? DecoderCommand::Stop() : DecoderCommand::None(); };
      client.onend = [&](size_t end) { return c.repeat && end == 0 ? DecoderCommand::SeekTo(0) : DecoderCommand::Stop(); };
      Decode(g_wmaplugin, "p.wma", direct, client);
      EXPECT_EQ(client.readies, 1);
      EXPECT_EQ(client.rate, 44100);
      EXPECT_EQ(client.channels, 2);
      EXPECT_FALSE(client.seekable);
      EXPECT_EQ(client.ends, c.ends);
      const std::string got = Bytes(client.pcm);
      if (c.passes == 0) {
        EXPECT_EQ(client.blocks, c.ready ? c.stopat + 1 : 0u);
        continue;
      }
      ASSERT_EQ(got.size(), c.passes * once.size());
      for (size_t pass = 0; pass < c.passes; pass++)
        EXPECT_LE(MaxDiff(got.substr(pass * once.size(), once.size()), once), 1) << pass;
      if (c.repeat) {
        EXPECT_EQ(client.seeksdone, std::vector<uint64_t>{0});
        EXPECT_EQ(client.seekat, std::vector<size_t>{once.size() / 2});
      }
    }
  }
}

// The technical lines and the seven tags the container carries; the title is not listed.
TEST_F(WmaTest, InfoListsTheContainersTags) {
  Tone("tags.wma", "-c:a wmav2 -b:a 128k", 44100, 2, 1.5,
       "-metadata title=Song -metadata artist=Band -metadata album=Record -metadata copyright=Them "
       "-metadata comment=Nice -metadata date=2001 -metadata track=7 -metadata genre=Rock");
  // Dropping the metadata and asking for bitexact output leaves no author in the file, so no
  // Author line may appear.
  Tone("bare.wma", "-c:a wmav1 -b:a 64k -map_metadata -1 -fflags +bitexact", 22050, 1, 0.5);
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    auto lines = Info("tags.wma", direct);
    const std::string text = Join(lines);
    for (const char* l : {"Samplerate : 44100", "Channels : 2", "Author : Band", "Copyright : Them",
                          "Comment : Nice", "Album : Record", "Year : 2001", "Track : 7", "Genre : Rock"})
      EXPECT_TRUE(Has(lines, l)) << l << "\n" << text;
    EXPECT_EQ(text.find("Song"), std::string::npos) << text;
    // The 1.5 seconds are listed as 00:00:01: the fraction is dropped, not rounded up.
    EXPECT_NE(text.find("Duration : 00:00:01"), std::string::npos) << text;
    EXPECT_NE(text.find("Bitrate : 1"), std::string::npos) << text;
    auto bare = Info("bare.wma", direct);
    EXPECT_TRUE(Has(bare, "Channels : 1")) << Join(bare);
    EXPECT_EQ(Join(bare).find("Author"), std::string::npos) << Join(bare);
  }
}

// Each bad file is skipped with its message; a cut file plays what it holds.
TEST_F(WmaTest, BadFilesAreSkippedWithTheirMessage) {
  Tone("good.wma", "-c:a wmav2 -b:a 128k", 44100, 2, 2.0);
  Ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame -f asf mp3.wma");
  WriteAll(dir_ / "junk.wma", std::string(6000, 'j'));
  WriteAll(dir_ / "empty.wma", "");
  struct Case {
    const char* name;
    const char* message;
    // Also the expected number of ends: a start must be paired with an end even when the song
    // fails. The MP3 stream sits in a readable ASF container, so that file gets as far as one
    // start before its codec is refused.
    int iostarts;
  };
  const Case cases[] = {
      {"junk.wma", "ovPlayWma av_open_input_file bad wma format '", 0},
      {"empty.wma", "ovPlayWma av_open_input_file bad wma format '", 0},
      {"mp3.wma", "ovPlayWma av_encode_output_open unsupported codec (id=", 1},
  };
  for (const Case& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(direct));
      rec_ = Recorded{};
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, c.iostarts);
      EXPECT_EQ(rec_.ioends, c.iostarts);
      EXPECT_TRUE(rec_.pcm.empty());
      EXPECT_TRUE(Logged(c.message)) << Log();
    }
  }
  EXPECT_TRUE(Logged("ovPlayWma wmamain Repeat opt_input_file failed")) << Log();
  auto info = Info("junk.wma", 1);
  EXPECT_TRUE(Has(info, "DumpInfoWma failed")) << Join(info);
  const std::string good = ReadAll(dir_ / "good.wma");
  WriteAll(dir_ / "cut.wma", good.substr(0, good.size() / 2));
  const std::string whole = FfmpegPcm("good.wma"), want = FfmpegPcm("cut.wma");
  for (int direct = 0; direct < 2; direct++) {
    rec_ = Recorded{};
    Play("cut.wma", direct);
    EXPECT_EQ(rec_.ioends, 1);
    // Half the file gives only roughly half the sound, so for this 2-second song about 0.67 to
    // 1.33 seconds are accepted.
    EXPECT_GT(rec_.pcm.size(), whole.size() / 3);
    EXPECT_LT(rec_.pcm.size(), whole.size() * 2 / 3);
    EXPECT_LE(MaxDiff(rec_.pcm, want), 1);
  }
}
