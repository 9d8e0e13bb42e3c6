#include "decoders/flac.h"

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

std::vector<std::wstring> g_lines;
void CaptureLine(const std::wstring& text) { g_lines.push_back(text); }

std::string Describe(const std::vector<std::wstring>& lines) {
  std::string s;
  for (const auto& l : lines) s += ovNarrow(l) + "\n";
  return s;
}

class FlacPlayTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    g_state.paused = 0;
  }
  void Run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // A sweep of `seconds` at 44.1 kHz (every block differs), encoded by flac; `soxopts` chooses
  // channels and bits.
  void MakeFlac(const std::string& name, double seconds, const std::string& soxopts = "-c 2 -b 16",
                const std::string& flacopts = "") {
    Sox("-n -r 44100 " + soxopts + " " + name + ".wav synth " + std::to_string(seconds) +
        " sine 300-3000 sine 3000-300 gain -3");
    Run("flac -s -f " + flacopts + " " + name + ".wav -o " + name);
  }
  // Raw little-endian PCM of `bits` encoded as stereo 44.1 kHz FLAC.
  void RawFlac(const std::string& name, const std::string& pcm, int bits, int channels = 2) {
    WriteAll(dir_ / (name + ".pcm"), pcm);
    Run("flac -s -f --force-raw-format --endian=little --sign=signed --channels=" + std::to_string(channels) +
        " --bps=" + std::to_string(bits) + " --sample-rate=44100 " + name + ".pcm -o " + name);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // No song left open: a seek offered now is taken by nothing.
  static bool NothingOpen() { return SeekSong(FORMAT_FLAC, 100) == 0; }
};

std::string Le24(int v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff)};
}
int S16At(const std::string& pcm, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
}

}  // namespace

// 16-bit songs reach the chain bit-exact, one frame of 4096 samples a block, from song memory as
// from the file.
TEST_F(FlacPlayTest, SixtySecondsOfSixteenBitPlayBitExact) {
  MakeFlac("long.flac", 60);
  const std::string want = SoxPcm("long.flac.wav");
  ASSERT_EQ(want.size(), 10584000u);
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    rec_ = Recorded{};
    Play("long.flac", direct);
    EXPECT_EQ(rec_.iostarts, 1);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_EQ(g_state.lengthms.load(), 60000u);
    EXPECT_EQ(g_state.samplerate.load(), 44100);
    EXPECT_EQ(g_state.channels.load(), 2);
    ASSERT_EQ(rec_.blocks.size(), 646u);  // 2646000 / 4096, and a last partial frame
    for (size_t i = 0; i + 1 < rec_.blocks.size(); i++) ASSERT_EQ(rec_.blocks[i], 16384) << i;
    EXPECT_TRUE(rec_.pcm == want);
    EXPECT_TRUE(NothingOpen());
  }
  for (int i = 0; i < 7; i++) ASSERT_NE(memfopenfd(g_batchpaths[0]), -1);
  for (int i = 1; i < 8; i++) memfclose(reinterpret_cast<FILE*>(static_cast<uintptr_t>(i)));
}

// 24-bit samples come out dithered to 16 bits: close to the plain shift, full scale clipped.
// The sample-exact check of the dither is the whole-program one (a fresh dither state).
TEST_F(FlacPlayTest, TwentyFourBitIsDitheredDownAndClipsAtFullScale) {
  std::string pcm;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    int v = (i % 3 == 0) ? 8388607 : (i % 3 == 1) ? -8388608 : static_cast<int>((i * 7919L) % 8000000) - 4000000;
    pcm += Le24(v) + Le24(-v / 2);
  }
  RawFlac("s24.flac", pcm, 24);
  Play("s24.flac", 0);
  ASSERT_EQ(rec_.pcm.size(), static_cast<size_t>(n) * 4);
  int worst = 0;
  for (int i = 0; i < n; i++) {
    const int l = S16At(rec_.pcm, 2 * i);
    // Full scale stays at full scale: the dither never wraps round to the other sign.
    if (i % 3 == 0) {
      ASSERT_GE(l, 32764) << i;
    } else if (i % 3 == 1) {
      ASSERT_LE(l, -32765) << i;
    } else {
      worst = std::max(worst, std::abs(l - static_cast<int>((i * 7919L) % 8000000 - 4000000) / 256));
    }
  }
  EXPECT_LE(worst, 4);
  // The dither itself: rounding with a triangular offset, the error fed back.
  FlacDither d;
  EXPECT_EQ(FlacDitherSample(256 * 100, 24, 16, &d), 100);
  EXPECT_EQ(d.rnd, 1013904223u);
}

// The seek is offered and the caller goes on: the target is taken after the block, and one
// offered while it is pending is refused.
TEST_F(FlacPlayTest, SeekLandsOnTheSampleAndAPendingTargetIsRefused) {
  MakeFlac("long.flac", 60);
  const std::string want = SoxPcm("long.flac.wav");
  uint64_t posafter = 0;
  rec_.onblock = [&](int block) {
    if (block == 0) {
      EXPECT_EQ(SeekSong(FORMAT_FLAC, 30000), 1);
      EXPECT_EQ(SeekSong(FORMAT_FLAC, 50000), 0);
    }
    if (block == 2) posafter = g_state.posms;
    return 0;
  };
  Play("long.flac", 1);
  EXPECT_EQ(posafter, 30000u);
  ASSERT_EQ(rec_.pcm.size(), 16384u + 1323000u * 4);
  EXPECT_TRUE(rec_.pcm.substr(16384) == want.substr(1323000u * 4));
  // At or past the end: the last sample.
  rec_ = Recorded{};
  rec_.onblock = [&](int block) {
    if (block == 0) {
      EXPECT_EQ(SeekSong(FORMAT_FLAC, 60000), 1);
    }
    return 0;
  };
  Play("long.flac", 0);
  ASSERT_EQ(rec_.blocks.size(), 2u);
  EXPECT_EQ(rec_.blocks[1], 4);
  EXPECT_TRUE(rec_.pcm.substr(16384) == want.substr(want.size() - 4));
  EXPECT_TRUE(NothingOpen());
}

TEST_F(FlacPlayTest, ASeekWhilePausedDoesNotHoldTheCaller) {
  MakeFlac("a.flac", 1);
  const std::string want = SoxPcm("a.flac.wav");
  rec_.onblock = [&](int block) {
    if (block == 0) {
      // The decoder is held in the output chain, as a pause holds it; the offer returns at once.
      g_state.paused = 1;
      EXPECT_EQ(SeekSong(FORMAT_FLAC, 500), 1);
      g_state.paused = 0;
    }
    return 0;
  };
  Play("a.flac", 0);
  ASSERT_EQ(rec_.pcm.size(), 16384u + 22050u * 4);
  EXPECT_TRUE(rec_.pcm.substr(16384) == want.substr(22050 * 4));
}

// The plugin driven by a client of its own: the seek it is answered lands on the sample the play
// thread's seek lands on, SeekDone comes before the first block from there, and the end of the
// data plays on from where the client says, from memory as from the file.
TEST_F(FlacPlayTest, SeeksAnsweredByTheClientLandOnTheirSamples) {
  MakeFlac("long.flac", 60);
  const std::string want = SoxPcm("long.flac.wav");
  const std::string path = Path("long.flac");
  ExpectSeeksLandOnTheirSamples(g_flacplugin, path, want, 8192);
  // Refused by the client: nothing is decoded.
  SongSource song(path.c_str(), 1);
  RecordingClient refusing;
  refusing.answerready = false;
  g_flacplugin.decode(refusing, song);
  EXPECT_EQ(refusing.readies, 1);
  EXPECT_EQ(refusing.blocks, 0u);
  EXPECT_EQ(refusing.ends, 0u);
}

TEST_F(FlacPlayTest, RepeatRestartsAtTheLoopStartSample) {
  MakeFlac("a.flac", 1);
  const std::string want = SoxPcm("a.flac.wav");
  g_repeat = 1;
  g_loopstarton = 1;
  g_loopstart = 500;
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() > want.size() + 30000) SetStopBits(STOP_REQUEST);
    return 0;
  };
  Play("a.flac", 1);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_EQ(g_loopend.load(), 1000u);
  ASSERT_GT(rec_.pcm.size(), want.size() + 30000);
  EXPECT_TRUE(rec_.pcm.substr(0, want.size()) == want);
  EXPECT_TRUE(rec_.pcm.substr(want.size(), 30000) == want.substr(22050 * 4, 30000));
}

TEST_F(FlacPlayTest, AnUnrecordedLengthIsEstimatedFromTheFileSize) {
  MakeFlac("a.flac", 2);
  std::string bytes = ReadAll(dir_ / "a.flac");
  // STREAMINFO's 36-bit total: the low nibble of data byte 13 and bytes 14 to 17.
  bytes[8 + 13] = static_cast<char>(bytes[8 + 13] & 0xf0);
  for (int i = 14; i < 18; i++) bytes[8 + i] = 0;
  WriteAll(dir_ / "nolen.flac", bytes);
  Play("nolen.flac", 0);
  const uint64_t total = bytes.size() * 12 / 32;
  EXPECT_EQ(g_state.lengthms.load(), static_cast<uint64_t>(static_cast<double>(total) / 44100 * 1000 + 0.5));
  EXPECT_TRUE(rec_.pcm == SoxPcm("a.flac.wav"));
}

// Refused songs never start the output; damaged ones end where the damage is.
TEST_F(FlacPlayTest, BadSongsAreRefusedOrEndAtTheDamage) {
  MakeFlac("a.flac", 2);
  const std::string a = ReadAll(dir_ / "a.flac");
  const std::string want = SoxPcm("a.flac.wav");
  std::string noise(8000, '\0');
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<char>((i * 7919) >> 3);
  RawFlac("s8.flac", noise, 8);
  RawFlac("s32.flac", noise, 32);
  Sox("-n -r 44100 -c 3 -b 16 c3.wav synth 0.2 sine 440");
  Run("flac -s -f --channel-map=none c3.wav -o c3.flac");
  WriteAll(dir_ / "empty.flac", "");
  WriteAll(dir_ / "text.flac", std::string(5000, 'x'));
  std::string badheader = a;
  badheader[3] = 'X';  // no "fLaC": the frames are found, but no STREAMINFO
  WriteAll(dir_ / "badheader.flac", badheader);
  struct Refused {
    const char* name;
    const char* log;  // nullptr: refused without a message
  };
  const Refused refused[] = {
      {"s8.flac", "ovPlayFlac failed, only 16-bit or 24-bit mono or stereo is supported, on file:"},
      {"c3.flac", "ovPlayFlac failed, only 16-bit or 24-bit mono or stereo is supported, on file:"},
      {"s32.flac", nullptr},
      {"empty.flac", "ovPlayFlac FlacOpenFile failed on '"},
      {"text.flac", "ovPlayFlac FlacOpenFile failed on '"},
      {"badheader.flac", "ovPlayFlac FlacOpenFile null channels  on '"},
  };
  for (const Refused& r : refused) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(r.name) + (direct ? " direct" : " memory"));
      fs::remove(g_logpath);
      rec_ = Recorded{};
      g_state.stop = 0;
      Play(r.name, direct);
      EXPECT_EQ(rec_.iostarts, 0);
      if (r.log) {
        EXPECT_TRUE(Logged(r.log)) << Log();
        EXPECT_TRUE(Logged("'" + Path(r.name) + "'")) << Log();
      } else {
        EXPECT_EQ(Log().find("ovPlayFlac"), std::string::npos) << Log();
      }
      EXPECT_TRUE(NothingOpen());
    }
  }
  // A CRC error (in the last frame's footer) and a cut file end the song with what came before;
  // damage in the middle is passed over or ends the song, never more.
  std::string crc = a;
  crc.back() = static_cast<char>(crc.back() ^ 0x55);
  WriteAll(dir_ / "crc.flac", crc);
  WriteAll(dir_ / "cut.flac", a.substr(0, a.size() / 2));
  std::string middle = a;
  for (size_t i = a.size() / 2; i < a.size() / 2 + 50; i++) middle[i] = static_cast<char>(i * 13);
  WriteAll(dir_ / "middle.flac", middle);
  for (const char* name : {"crc.flac", "cut.flac", "middle.flac"}) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(name) + (direct ? " direct" : " memory"));
      rec_ = Recorded{};
      g_state.stop = 0;
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      EXPECT_GT(rec_.pcm.size(), want.size() / 3);
      EXPECT_LE(rec_.pcm.size(), want.size());
      if (std::string(name) != "middle.flac") {
        EXPECT_LT(rec_.pcm.size(), want.size());
        EXPECT_TRUE(rec_.pcm == want.substr(0, rec_.pcm.size()));
      }
      EXPECT_TRUE(NothingOpen());
    }
  }
  // The next song plays whole.
  rec_ = Recorded{};
  g_state.stop = 0;
  Play("a.flac", 0);
  EXPECT_TRUE(rec_.pcm == want);
}

TEST_F(FlacPlayTest, FailedOutputStartAndARefusedBlock) {
  MakeFlac("a.flac", 1);
  rec_.ioresult = -1;
  Play("a.flac", 0);
  EXPECT_EQ(rec_.ioends, 0);
  EXPECT_TRUE(Logged("ovPlayFlac ovIOStart failed"));
  EXPECT_TRUE(NothingOpen());
  rec_ = Recorded{};
  rec_.onblock = [](int) { return 1; };
  Play("a.flac", 1);
  EXPECT_EQ(rec_.blocks.size(), 1u);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(Logged("ovPlayFlac ovwrite_callback ovOutChain1 failed"));
}

namespace {
// A metadata block by hand, for the kinds no tool writes: inserted after STREAMINFO (never last).
std::string WithBlock(const std::string& flac, int type, const std::string& body) {
  std::string head{static_cast<char>(type), static_cast<char>(body.size() >> 16), static_cast<char>(body.size() >> 8),
                   static_cast<char>(body.size())};
  std::string out = flac;
  out.insert(42, head + body);
  return out;
}
}  // namespace

TEST_F(FlacPlayTest, TheListingShowsEveryKindOfBlock) {
  // The cue sheet adds a seek point for its second track: 0, 16384 and a placeholder.
  MakeFlac("a.flac", 1, "-c 2 -b 16", "--no-seektable --no-padding");
  WriteAll(dir_ / "cd.cue",
           "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    ISRC ABCDE1234567\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n");
  WriteAll(dir_ / "pic.bin", std::string(10, 'p'));
  Run("metaflac --set-tag=TITLE=Song --set-tag=ARTIST=Band --add-seekpoint=0"
      " --add-seekpoint=X --add-padding=16 --import-cuesheet-from=cd.cue '--import-picture-from=3|image/png|c|1x1x24|pic.bin'"
      " a.flac");
  std::string bytes = ReadAll(dir_ / "a.flac");
  ASSERT_EQ(bytes[42 - 38], '\x00');  // STREAMINFO first, not last
  bytes = WithBlock(bytes, 2, "ovtsDATA");
  bytes = WithBlock(bytes, 9, "zz");
  WriteAll(dir_ / "b.flac", bytes);
  auto saved = g_infoviewline;
  g_infoviewline = CaptureLine;
  std::vector<std::wstring> lines[2];
  for (int direct = 0; direct < 2; direct++) {
    std::string path = Path("b.flac");
    if (!direct) {
      LoadIntoSongMemory(path, bytes);
    }
    g_lines.clear();
    EXPECT_EQ(DumpSongInfo(path.c_str(), nullptr, direct), bytes.size());
    lines[direct] = g_lines;
  }
  g_infoviewline = saved;
  EXPECT_EQ(lines[0], lines[1]);
  const std::string all = Describe(lines[1]);
  const char* const expected[] = {
      "Duration : 00:00:01.0\nflac comments:\nMETADATA block #0\n  type: 0 (STREAMINFO)\n  is last: false\n"
      "  length: 34\n  minumum blocksize: 4096 samples\n  maximum blocksize: 4096 samples\n",
      "  sample_rate: 44100 Hz\n  channels: 2\n  bits-per-sample: 16\n  total samples: 44100\n  MD5 signature: ",
      "METADATA block #1\n  type: 9 (UNKNOWN)\n  is last: false\n  length: 2\n  data contents length = 2:\n",
      "METADATA block #2\n  type: 2 (APPLICATION)\n  is last: false\n  length: 8\n  application ID: \n6f 76 74 73 \n"
      "  data contents:\n  application data length : 4\n",
      "  type: 4 (VORBIS_COMMENT)\n",
      "  comments: 2\n    comment[0]: TITLE=Song\n    comment[1]: ARTIST=Band\n",
      "  type: 3 (SEEKTABLE)\n  is last: false\n  length: 54\n  seek points: 3\n"
      "    point 0: sample_number=0, stream_offset=0, frame_samples=4096\n"
      "    point 1: sample_number=16384, stream_offset=",
      ", frame_samples=4096\n    point 2: PLACEHOLDER\nMETADATA block #4\n",
      "  type: 5 (CUESHEET)\n",
      "  media catalog number: \n  lead-in: 88200\n  is CD: true\n  number of tracks: 3\n    track[0]\n"
      "      offset: 0\n      number: 1\n      ISRC: ABCDE1234567\n      type: AUDIO\n      pre-emphasis: false\n"
      "      number of index points: 1\n        index[0]\n          offset: 0\n          number: 1\n    track[1]\n"
      "      offset: 17640\n      number: 2\n      ISRC: \n",
      "    track[2]\n      offset: 44100\n      number: 170 (LEAD-OUT)\n",
      "  type: 1 (PADDING)\n  is last: false\n  length: 16\nMETADATA block #6\n",
      "  type: 6 (PICTURE)\n  is last: true\n  length: 52\n  data contents length = 52:\n",
  };
  for (const char* e : expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\n---\n" << all;
  // 16 bytes of MD5 in lower-case hex.
  size_t md5 = all.find("  MD5 signature: ");
  ASSERT_NE(md5, std::string::npos);
  const std::string hex = all.substr(md5 + 17, all.find('\n', md5) - md5 - 17);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

TEST_F(FlacPlayTest, AGuessedLengthAndAnUnreadableChainInTheListing) {
  MakeFlac("a.flac", 2);
  std::string bytes = ReadAll(dir_ / "a.flac");
  bytes[8 + 13] = static_cast<char>(bytes[8 + 13] & 0xf0);
  for (int i = 14; i < 18; i++) bytes[8 + i] = 0;
  WriteAll(dir_ / "nolen.flac", bytes);
  WriteAll(dir_ / "bad.flac", "fLaC" + std::string(100, '\xff'));
  auto saved = g_infoviewline;
  g_infoviewline = CaptureLine;
  g_lines.clear();
  DumpSongInfo(Path("nolen.flac").c_str(), nullptr, 1);
  const uint64_t ms = bytes.size() * 12 / 32 * 1000 / 44100;
  ASSERT_GE(g_lines.size(), 2u);
  ASSERT_LT(ms, 1000u);  // the sweep packs well: less than the 1.5 the guess assumes
  EXPECT_EQ(g_lines[1], ovFormat(L"Duration : %d ms. (guess from file size)", static_cast<int>(ms)));
  g_lines.clear();
  DumpSongInfo(Path("bad.flac").c_str(), nullptr, 1);
  g_infoviewline = saved;
  EXPECT_EQ(g_lines, (std::vector<std::wstring>{L"Size : 104 bytes", L"flac comments:", L"DumpInfoFlac failed"}));
  EXPECT_TRUE(Logged("Flac error reading metadata '" + Path("bad.flac") + "'"));
  EXPECT_TRUE(Logged("DumpTagsFlac do_major_operation_on_file failed on '" + Path("bad.flac") + "'"));
}
