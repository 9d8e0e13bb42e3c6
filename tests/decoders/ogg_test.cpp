#include "decoders/ogg.h"

#include <cstring>

#include "decodertest.h"
#include "decoders/formats.h"
#include "decoders/songinfo.h"
#include "decoders/source.h"
#include "engine/memfile.h"
#include "player/songmemory.h"
#include "platform/text.h"

using namespace dectest;

namespace {

// Filled by CaptureLine while it stands in for g_infoviewline, and cleared before each listing so
// that line indexes start at the size line.
std::vector<std::wstring> g_lines;
void CaptureLine(const std::wstring& text) { g_lines.push_back(text); }

class OggPlayTest : public DecoderTest {
 protected:
  // Runs a shell command inside the test directory, so plain file names are enough. A failed
  // ASSERT leaves only this helper: the test is marked failed, but its caller goes on.
  void Run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // A stereo sweep of `seconds` at 44.1 kHz, encoded by oggenc; every block differs.
  void MakeOgg(const std::string& name, int seconds, const std::string& soxopts = "-c 2") {
    // The intermediate WAV stays beside the song as name + ".wav"; the refused-songs test later
    // uses a.ogg.wav.
    Sox("-n -r 44100 " + soxopts + " -b 16 " + name + ".wav synth " + std::to_string(seconds) +
        " sine 300-3000 sine 3000-300 gain -3");
    Run("oggenc -Q -q 0 " + name + ".wav -o " + name);
  }
  // What an independent decoder makes of it: 16-bit signed little-endian interleaved.
  std::string OggdecPcm(const std::string& name) {
    // -R writes samples without a header, so a byte offset in the result is the sample number
    // times the frame size, 4 bytes for stereo.
    Run("oggdec -Q -R " + name + " -o " + name + ".raw");
    return ReadAll(dir_ / (name + ".raw"));
  }
};

}  // namespace

// 2,646,000 samples: 60000 ms, 2583 full blocks and one of 4032 bytes, the same samples oggdec
// makes, from song memory as from the file.
TEST_F(OggPlayTest, SixtySecondsPlayInBlocksAsOggdecDecodes) {
  MakeOgg("long.ogg", 60);
  const std::string want = OggdecPcm("long.ogg");
  ASSERT_EQ(want.size(), 10584000u);
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    rec_ = Recorded{};
    Play("long.ogg", direct);
    EXPECT_EQ(rec_.iostarts, 1);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_EQ(g_state.lengthms.load(), 60000u);
    EXPECT_EQ(g_state.samplerate.load(), 44100);
    EXPECT_EQ(g_state.channels.load(), 2);
    ASSERT_EQ(rec_.blocks.size(), 2584u);
    for (size_t i = 0; i < 2583; i++) ASSERT_EQ(rec_.blocks[i], 4096) << i;
    EXPECT_EQ(rec_.blocks[2583], 4032);
    EXPECT_TRUE(rec_.pcm == want);
    EXPECT_EQ(SeekSong(FORMAT_OGG, 1000), 0);  // the song is over: nothing takes it
  }
  // Every handle given back.
  for (int i = 0; i < 7; i++) ASSERT_NE(memfopenfd(g_batchpaths[0]), -1);
  for (int i = 1; i < 8; i++) memfclose(reinterpret_cast<FILE*>(static_cast<uintptr_t>(i)));
}

TEST_F(OggPlayTest, SeekToHalfLandsOnItsSampleAndPosition) {
  MakeOgg("long.ogg", 60);
  const std::string want = OggdecPcm("long.ogg");
  uint64_t posafter = 0;
  rec_.onblock = [&](int block) {
    if (block == 0) {
      EXPECT_EQ(SeekSong(FORMAT_OGG, 30000), 1);
      EXPECT_EQ(SeekSong(FORMAT_OGG, 50000), 0);  // a pending target is kept
    }
    if (block == 1) posafter = g_state.posms;
    return 0;
  };
  Play("long.ogg", 0);
  EXPECT_GE(posafter, 30000u);
  EXPECT_LT(posafter, 30000u + 24);  // within one block
  // Sample 1,323,000: half of the stream.
  ASSERT_EQ(rec_.pcm.size(), 4096u + (2646000u - 1323000u) * 4);
  EXPECT_TRUE(rec_.pcm.substr(4096) == want.substr(1323000u * 4));
  EXPECT_EQ(SeekSong(FORMAT_OGG, 1000), 0);  // no stream open: refused
}

// The plugin driven by a client of its own: a seek answered after a block, and one answered at the
// end of the data, land where a seek through the play thread lands, from memory as from the file.
TEST_F(OggPlayTest, SeeksAnsweredByTheClientLandOnTheirSamples) {
  MakeOgg("long.ogg", 60);
  const std::string want = OggdecPcm("long.ogg");
  const std::string path = (dir_ / "long.ogg").string();
  ExpectSeeksLandOnTheirSamples(g_oggplugin, path, want, 2048);
}

TEST_F(OggPlayTest, RepeatRestartsAtTheLoopStartSample) {
  MakeOgg("a.ogg", 1);
  const std::string want = OggdecPcm("a.ogg");
  // Without a loop start the song starts again from its first sample.
  g_repeat = 1;
  rec_.onblock = [&](int) {
    // Repeat would go on without end, so the callback stops the song once the second pass is long
    // enough to compare.
    if (rec_.pcm.size() > want.size() + 20000) SetStopBits(STOP_REQUEST);
    return 0;
  };
  Play("a.ogg", 1);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  ASSERT_GT(rec_.pcm.size(), want.size() + 20000);
  EXPECT_TRUE(rec_.pcm.substr(0, want.size()) == want);
  EXPECT_TRUE(rec_.pcm.substr(want.size(), 20000) == want.substr(0, 20000));
  // With a loop start at 500 ms: sample 22050.
  rec_ = Recorded{};
  // The stop bit set by the first play must not carry over into the second; g_repeat stays on.
  g_state.stop = 0;
  g_loopstarton = 1;
  g_loopstart = 500;
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() > want.size() + 20000) SetStopBits(STOP_SKIPPED);
    return 0;
  };
  Play("a.ogg", 0);
  EXPECT_EQ(g_loopend.load(), 1000u);  // clamped to the length
  ASSERT_GT(rec_.pcm.size(), want.size() + 20000);
  // 500 ms is sample 22050, which is byte 88200 of the stereo decode.
  EXPECT_TRUE(rec_.pcm.substr(want.size(), 20000) == want.substr(22050 * 4, 20000));
}

TEST_F(OggPlayTest, MonoStreamsAndARefusedBlock) {
  MakeOgg("mono.ogg", 1, "-c 1");
  const std::string want = OggdecPcm("mono.ogg");
  Play("mono.ogg", 0);
  EXPECT_EQ(g_state.channels.load(), 1);
  // Mono is passed on as it is, 2 bytes a frame, and not widened to stereo.
  EXPECT_TRUE(rec_.pcm == want);
  rec_ = Recorded{};
  // A nonzero return refuses the block. Playback ends after that one, and the output is still
  // closed once.
  rec_.onblock = [](int) { return 1; };
  Play("mono.ogg", 1);
  EXPECT_EQ(rec_.blocks.size(), 1u);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(Logged("OggDecodeStream ovOutChain1 failed : len=4096 g_state.stop=x0"));
}

// Refused songs never start the output; damaged ones play what they hold and end.
TEST_F(OggPlayTest, BadSongsAreRefusedOrPlayWhatTheyHold) {
  MakeOgg("a.ogg", 1);
  MakeOgg("b.ogg", 1);
  const std::string a = ReadAll(dir_ / "a.ogg");
  // Two complete streams joined end to end, each playable alone.
  WriteAll(dir_ / "chained.ogg", a + ReadAll(dir_ / "b.ogg"));
  Sox("-n -r 44100 -c 6 -b 16 six.wav synth 0.2 sine 440");
  Run("oggenc -Q six.wav -o six.ogg");
  WriteAll(dir_ / "empty.ogg", "");
  WriteAll(dir_ / "text.ogg", std::string(3000, 'x'));
  // A valid WAV under an Ogg name: the content decides, not the extension.
  WriteAll(dir_ / "wav.ogg", ReadAll(dir_ / "a.ogg.wav"));
  for (const char* name : {"chained.ogg", "six.ogg", "empty.ogg", "text.ogg", "wav.ogg"}) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(name) + (direct ? " direct" : " memory"));
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 0);
      EXPECT_TRUE(Logged("ovPlayOgg OggOpenFile failed on '" + (dir_ / name).string() + "'"));
    }
  }
  EXPECT_TRUE(Logged("OggOpenFile input does not appear to be an Ogg bitstream."));
  // Five seconds hold several audio pages.
  MakeOgg("five.ogg", 5);
  const std::string five = ReadAll(dir_ / "five.ogg");
  const std::string want = OggdecPcm("five.ogg");
  WriteAll(dir_ / "cut.ogg", five.substr(0, five.size() * 2 / 3));
  std::string damaged = five;
  // The overwritten bytes follow a fixed pattern, so every run damages the song in the same way.
  for (size_t i = five.size() / 3; i < five.size() / 3 + 600; i++) damaged[i] = static_cast<char>(i * 31);
  WriteAll(dir_ / "damaged.ogg", damaged);
  for (const char* name : {"cut.ogg", "damaged.ogg"}) {
    // The damaged pages are passed over as the library's own tool passes them over.
    const std::string held = OggdecPcm(name);
    ASSERT_GT(held.size(), 0u);
    // Proves that the damage really cost samples; otherwise the comparison below would show
    // nothing about passing over pages.
    ASSERT_LT(held.size(), want.size());
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(name) + (direct ? " direct" : " memory"));
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      EXPECT_TRUE(rec_.pcm == held) << rec_.pcm.size() << " vs " << held.size();
    }
  }
  const std::string cut = OggdecPcm("cut.ogg");
  // Checked for the cut song only, since the damaged one has its gap in the middle.
  EXPECT_TRUE(cut == want.substr(0, cut.size()));  // a cut song is the start of the whole one
}

TEST_F(OggPlayTest, SongInformationFromMemoryAndDisk) {
  MakeOgg("a.ogg", 2);
  const std::string longtext(600, 'c');
  Run("vorbiscomment -w -t 'TITLE=Song' -t 'ARTIST=Band' -t 'COMMENT=" + longtext + "' a.ogg");
  auto saved = g_infoviewline;
  g_infoviewline = CaptureLine;
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    std::string path = (dir_ / "a.ogg").string();
    if (!direct) {
      LoadIntoSongMemory(path);
    }
    g_lines.clear();
    EXPECT_EQ(DumpSongInfo(path.c_str(), nullptr, direct), fs::file_size(path));
    std::string all;
    for (const auto& l : g_lines) all += ovNarrow(l) + "\n";
    ASSERT_GE(g_lines.size(), 10u) << all;
    EXPECT_EQ(g_lines[1], ovFormat(L"Duration : %ls", ovFormatMs(2000).c_str()));
    EXPECT_EQ(g_lines[2], L"Channels=2");
    EXPECT_EQ(g_lines[3], L"Samplerate=44100 Hz");
    EXPECT_NE(all.find("Bitrate_nominal="), std::string::npos) << all;
    EXPECT_NE(all.find("Decoded length=88200 samples\nogg tags:\nTITLE=Song\nARTIST=Band\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\nCOMMENT=" + longtext.substr(0, 519 - 8) + "\n"), std::string::npos) << all;
    EXPECT_EQ(ovNarrow(g_lines.back()).rfind("Encoded by: Xiph.Org libVorbis", 0), 0u) << all;
    for (int i = 0; i < 7; i++) ASSERT_NE(memfopenfd(g_batchpaths[0]), -1);
    for (int i = 1; i < 8; i++) memfclose(reinterpret_cast<FILE*>(static_cast<uintptr_t>(i)));
  }
  g_infoviewline = saved;
}
