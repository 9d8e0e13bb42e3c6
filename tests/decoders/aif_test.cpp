#include "decoders/aif.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decodertest.h"
#include "decoders/formats.h"
#include "engine/memfile.h"
#include "player/songmemory.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace dectest;

namespace {
class AifTest : public DecoderTest {
 protected:
  // The override replaces the base SetUp, so that one has to be called by hand. base.wav then
  // holds 44100 frames of 4 bytes, 176400 bytes of samples, the figure many checks below rest on.
  void SetUp() override {
    DecoderTest::SetUp();
    // One second of a stereo sweep: every block differs, so a misplaced block shows.
    Sox("-n -r 44100 -c 2 -b 16 base.wav synth 1 sine 300-3000 sine 3000-300");
  }
};
}  // namespace

// The samples as interleaved 16-bit little-endian, read straight from libsndfile.
std::string SndfileShorts(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return "";
  std::vector<short> s(static_cast<size_t>(info.frames * info.channels));
  s.resize(static_cast<size_t>(sf_readf_short(f, s.data(), info.frames) * info.channels));
  sf_close(f);
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

int16_t S16(const std::string& pcm, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
}

// Each encoding reaches the chain, in blocks of the size the reader promises, from memory and from
// the file alike: encodings of up to 16 bits as the same samples sox decodes, wider ones dithered
// from the same samples.
TEST_F(AifTest, EncodingsDecodeToTheSameSamplesInTheirBlockSizes) {
  struct Case {
    const char* name;
    const char* make;  // sox arguments making the file from base.wav
    int block;         // bytes of a full block
    int channels;
    bool dithered;
  };
  const Case cases[] = {
      {"s16.wav", "base.wav s16.wav", 18816, 2, false},
      {"mono.wav", "base.wav -c 1 mono.wav", 9408, 1, false},
      {"u8.wav", "base.wav -b 8 u8.wav", 18816, 2, false},
      {"mono8.wav", "base.wav -b 8 -c 1 mono8.wav", 18816, 1, false},
      {"s24.wav", "base.wav -b 24 s24.wav", 12544, 2, true},  // extensible format tag
      {"s32.wav", "base.wav -b 32 s32.wav", 9408, 2, true},
      {"float.wav", "base.wav -e floating-point -b 32 float.wav", 9408, 2, true},
      {"double.wav", "base.wav -e floating-point -b 64 double.wav", 4704, 2, true},
      {"ulaw.wav", "base.wav -e u-law ulaw.wav", 18816, 2, false},
      {"be.aiff", "base.wav be.aiff", 18816, 2, false},
      {"c.aif", "base.wav -t aifc -e signed -b 16 c.aif", 18816, 2, false},
      {"c.aifc", "base.wav -t aifc -e floating-point c.aifc", 9408, 2, true},
      {"song.raw", "base.wav -t raw -e signed -b 16 -B song.raw", 18816, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sox(c.make);
    std::string inopts = EndsWithExt(c.name, ".raw") ? "-t raw -r 44100 -c 2 -e signed -b 16 -B" : "";
    std::string want = SoxPcm(c.name, inopts);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      ASSERT_FALSE(rec_.blocks.empty());
      EXPECT_EQ(rec_.blocks[0], c.block);
      for (size_t i = 0; i + 1 < rec_.blocks.size(); i++) ASSERT_EQ(rec_.blocks[i], c.block) << i;
      if (c.dithered) {
        // The 16-bit sweep in a wider word: the dither moves it by a few steps at most.
        ASSERT_EQ(rec_.pcm.size(), want.size());
        int worst = 0;
        for (size_t i = 0; i < want.size() / 2; i++) worst = std::max(worst, std::abs(S16(rec_.pcm, i) - S16(want, i)));
        EXPECT_LE(worst, 4);
      } else {
        EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
      }
      EXPECT_EQ(g_state.samplerate.load(), 44100);
      EXPECT_EQ(g_state.channels.load(), c.channels);
      EXPECT_EQ(g_state.lengthms.load(), 1000u);
      EXPECT_EQ(g_state.byteswap.load(), 0);
      EXPECT_EQ(g_state.ininterleaved.load(), 1);
    }
  }
  // Compressed encodings: the library's own samples, whole.
  Sox("base.wav -e ima-adpcm ima.wav");
  Sox("base.wav -c 1 -e gsm-full-rate gsm.wav");
  for (const char* name : {"ima.wav", "gsm.wav"}) {
    SCOPED_TRACE(name);
    rec_ = Recorded{};
    Play(name, 0);
    const std::string want = SndfileShorts(dir_ / name);
    ASSERT_GT(want.size(), 40000u);
    EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
  }
  EXPECT_FALSE(Logged("AifOpenFile")) << Log();
}

// 24-bit and float samples go through the dither FLAC's 24-bit songs get: unbiased where
// truncating would floor every sample, full scale kept without wrapping, and float samples beyond
// full scale clipped and counted.
TEST_F(AifTest, WideSamplesAreDitheredAsFlacIsAndFloatClipsAreCounted) {
  const int n = 30000;
  std::vector<int> s24(2 * n);
  for (int i = 0; i < n; i++) {
    const int v = (i % 3 == 0) ? 8388607 : (i % 3 == 1) ? -8388608 : static_cast<int>((i * 7919L) % 8000000) - 4000000;
    s24[2 * i] = v;
    s24[2 * i + 1] = static_cast<int>((i * 104729L) % 16000000) - 8000000;
  }
  const struct {
    const char* name;
    int format;
  } cases[] = {{"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
               {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
               {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = c.format;
    SNDFILE* f = sf_open((dir_ / c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      std::vector<double> x(s24.size());
      for (size_t i = 0; i < s24.size(); i++) x[i] = s24[i] / 8388608.0;
      ASSERT_EQ(sf_writef_double(f, x.data(), n), n);
    } else {
      std::vector<int> words(s24.size());
      for (size_t i = 0; i < s24.size(); i++) words[i] = static_cast<int>(static_cast<unsigned>(s24[i]) << 8);
      ASSERT_EQ(sf_writef_int(f, words.data(), n), n);
    }
    sf_close(f);
    rec_ = Recorded{};
    Play(c.name, 1);
    ASSERT_EQ(rec_.pcm.size(), static_cast<size_t>(n) * 4);
    int worst = 0;
    double bias = 0;
    for (int i = 0; i < n; i++) {
      const int l = S16(rec_.pcm, 2 * i);
      if (i % 3 == 0) {
        ASSERT_GE(l, 32764) << i;
      } else if (i % 3 == 1) {
        ASSERT_LE(l, -32765) << i;
      } else {
        worst = std::max(worst, std::abs(l - s24[2 * i] / 256));
      }
      bias += S16(rec_.pcm, 2 * i + 1) - s24[2 * i + 1] / 256.0;
    }
    EXPECT_LE(worst, 4);
    EXPECT_LT(std::abs(bias / n), 0.05) << "in 16-bit steps";
  }
  EXPECT_FALSE(Logged("clipped")) << Log();

  // Audacity's float exports may go beyond full scale.
  std::vector<float> loud(2 * 1000, 0.25f);
  for (int i = 0; i < 10; i++) loud[2 * i] = 1.5f;
  loud[1] = -3.0f;
  loud[3] = std::nanf("");
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open((dir_ / "loud.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, loud.data(), 1000);
  sf_close(f);
  rec_ = Recorded{};
  Play("loud.wav", 0);
  ASSERT_EQ(rec_.pcm.size(), 4000u);
  EXPECT_GE(S16(rec_.pcm, 0), 32764);
  EXPECT_LE(S16(rec_.pcm, 1), -32765);
  EXPECT_LE(std::abs(S16(rec_.pcm, 3)), 4);  // not a number: silence
  EXPECT_TRUE(Logged("ovPlayAif 11 samples clipped on '" + (dir_ / "loud.wav").string() + "'")) << Log();
}

TEST_F(AifTest, SixtySecondsOfStereoIsSixtyThousandMs) {
  Sox("-n -r 44100 -c 2 -b 16 long.wav synth 60 sine 440");
  // 60 x 44100 frames x 4 bytes = 10584000, after a 44-byte header. Divided by 18816 that is 562.5
  // blocks.
  ASSERT_EQ(fs::file_size(dir_ / "long.wav"), 44u + 10584000u);
  Play("long.wav", 1);
  EXPECT_EQ(g_state.lengthms.load(), 60000u);
  ASSERT_EQ(rec_.blocks.size(), 563u);  // 562 full blocks and a half one
  EXPECT_EQ(rec_.blocks[561], 18816);
  EXPECT_EQ(rec_.blocks[562], 9408);
  EXPECT_EQ(rec_.pcm.size(), 10584000u);
}

TEST_F(AifTest, SeekingToHalfTheLengthPlaysFromHalfTheFrames) {
  std::string want = SoxPcm("base.wav");
  uint64_t posatseek = 0;
  rec_.onblock = [&](int block) {
    if (block == 0) {
      EXPECT_EQ(SeekSong(FORMAT_WAV, 500), 1);
      EXPECT_EQ(SeekSong(FORMAT_WAV, 900), 0);  // a pending target is kept
    }
    if (block == 1) posatseek = g_state.posms;
    return 0;
  };
  Play("base.wav", 0);
  EXPECT_EQ(posatseek, 500u);
  // Block 0 from the start, then the second half of the 44100 frames.
  ASSERT_EQ(rec_.pcm.size(), 18816u + 22050u * 4);
  EXPECT_TRUE(rec_.pcm.substr(18816) == want.substr(22050 * 4));
  EXPECT_EQ(SeekSong(FORMAT_WAV, 100), 0);  // no file open: refused
}

TEST_F(AifTest, RepeatStartsAgainWithoutReopeningTheOutput) {
  std::string want = SoxPcm("base.wav");
  g_repeat = 1;
  rec_.onblock = [&](int) {
    // With repeat on, only the hook ends the play. It waits until the second pass has given more
    // than the 30000 bytes compared below.
    if (rec_.pcm.size() > want.size() + 30000) SetStopBits(STOP_REQUEST);
    return 0;
  };
  Play("base.wav", 0);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  ASSERT_GT(rec_.pcm.size(), want.size() + 30000);
  EXPECT_TRUE(rec_.pcm.substr(0, want.size()) == want);
  EXPECT_TRUE(rec_.pcm.substr(want.size(), 30000) == want.substr(0, 30000));
}

TEST_F(AifTest, RepeatFromTheLoopStartAndClampedLoopEnd) {
  std::string want = SoxPcm("base.wav");
  g_repeat = 1;
  g_loopstarton = 1;
  g_loopstart = 500;
  // Beyond the 1000 ms of the song on purpose: playing must pull it back to the song's length.
  g_loopend = 5000;
  g_loopendon = 1;
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() > want.size() + 1000) SetStopBits(STOP_SKIPPED);
    return 0;
  };
  Play("base.wav", 1);
  EXPECT_EQ(g_loopend.load(), 1000u);
  ASSERT_GT(rec_.pcm.size(), want.size() + 1000);
  // The first pass runs from the beginning in full; only the repeat starts at 500 ms, frame 22050.
  EXPECT_TRUE(rec_.pcm.substr(want.size(), 1000) == want.substr(22050 * 4, 1000));
}

// A raw file needs no header, so zero bytes still open as a song and the output starts. No block
// ever reaches a hook that could stop it, so the decoder itself must notice that a pass gave
// nothing.
TEST_F(AifTest, AnEmptySongWithRepeatEndsInsteadOfSpinning) {
  WriteAll(dir_ / "empty.raw", "");
  g_repeat = 1;
  Play("empty.raw", 1);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(rec_.pcm.empty());
}

TEST_F(AifTest, StopSkipAndARefusedBlockEndTheSong) {
  struct Case {
    int stopbits;  // set from the chain after the first block
    int result;    // what the chain answers for it
    const char* log;
  };
  const Case cases[] = {
      {STOP_REQUEST, 0, nullptr},
      {STOP_SKIPPED, 0, nullptr},
      {0, 1, "AifDecodeStream ovOutChain1 failed : len=18816 g_state.stop=x0"},
  };
  for (const Case& c : cases) {
    rec_ = Recorded{};
    // Each case begins without stop bits, so that just those set by its own hook can end the song.
    // The refused block must end it with none set, as x0 in its log line shows.
    g_state.stop = 0;
    rec_.onblock = [&](int) {
      SetStopBits(c.stopbits);
      return c.result;
    };
    Play("base.wav", 0);
    EXPECT_EQ(rec_.blocks.size(), 1u);
    EXPECT_EQ(rec_.ioends, 1);
    if (c.log) {
      EXPECT_TRUE(Logged(c.log));
    }
  }
  // ended (2) is the main thread's mark after the decoder returned: it does not stop decoding
  rec_ = Recorded{};
  // The fresh Recorded has removed the last case's hook, so nothing interferes and all 44100
  // frames must come out.
  g_state.stop = STOP_ENDED;
  Play("base.wav", 0);
  EXPECT_EQ(rec_.pcm.size(), 44100u * 4);
}

TEST_F(AifTest, PositionFollowsTheFramesRead) {
  std::vector<uint64_t> pos;
  rec_.onblock = [&](int) {
    pos.push_back(g_state.posms);
    return 0;
  };
  Play("base.wav", 0);
  ASSERT_GE(pos.size(), 3u);
  EXPECT_EQ(pos[0], 0u);
  // Position is that of the block's first frame, worked out from the total frames and cut to whole
  // ms: 106 here, then 213 for 9408 frames, where adding rounded steps would give 212.
  EXPECT_EQ(pos[1], 4704u * 1000 / 44100);
  EXPECT_EQ(pos[2], 2 * 4704u * 1000 / 44100);
}

TEST_F(AifTest, FailedOutputStartClosesWithoutEnding) {
  rec_.ioresult = -1;
  Play("base.wav", 0);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 0);
  EXPECT_TRUE(rec_.blocks.empty());
  EXPECT_TRUE(Logged("ovPlayAif ovIOStart failed"));
  EXPECT_EQ(SeekSong(FORMAT_WAV, 10), 0);
  // The memory handle was given back: all seven can be opened again.
  for (int i = 0; i < 7; i++) ASSERT_NE(memfopenfd(g_batchpaths[0]), -1);
  for (int i = 1; i < 8; i++) memfclose(reinterpret_cast<FILE*>(static_cast<uintptr_t>(i)));
}

// Songs the reader refuses: logged, no output opened, the play thread returns.
TEST_F(AifTest, RefusedSongsAreLoggedAndNeverStartTheOutput) {
  std::string garbage(5000, '\0');
  for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<char>((i * 7919) >> 3);
  WriteAll(dir_ / "garbage.wav", "RIFF" + garbage);
  WriteAll(dir_ / "empty.wav", "");
  WriteAll(dir_ / "header.aiff", ReadAll(dir_ / "base.wav").substr(0, 30));
  Sox("base.wav flac.wav.flac");
  fs::rename(dir_ / "flac.wav.flac", dir_ / "flac.wav");  // another container named .wav
  Sox("-n -r 44100 -c 6 -b 16 six.wav synth 0.1 sine 440");
  // A LIST chunk whose sub-chunk size reads as negative: the library would walk in a circle.
  std::string wav = ReadAll(dir_ / "base.wav");
  const std::string list("LIST\x0c\0\0\0INFOABCD\xf8\xff\xff\xff", 20);
  WriteAll(dir_ / "listloop.wav", wav.substr(0, 36) + list + wav.substr(36));
  // Encodings the library has no reader for.
  Sox("base.wav -t aifc -e floating-point fl32.aifc");
  std::string mac = ReadAll(dir_ / "fl32.aifc");
  ASSERT_NE(mac.find("fl32"), std::string::npos);
  mac.replace(mac.find("fl32"), 4, "MAC3");
  WriteAll(dir_ / "mac3.aif", mac);
  std::string yamaha = wav;
  ASSERT_EQ(yamaha.substr(20, 2), std::string("\x01\x00", 2));
  yamaha[20] = 0x20;  // WAVE_FORMAT_YAMAHA_ADPCM
  WriteAll(dir_ / "yamaha.wav", yamaha);
  // A LIST merely larger than the file: the library's open would never return.
  WriteAll(dir_ / "hang.wav", Hang97());
  const struct {
    const char* name;
    const char* why;
  } refused[] = {{"garbage.wav", "sf_open failed"},
                 {"empty.wav", "sf_open failed"},
                 {"header.aiff", "sf_open failed"},
                 {"flac.wav", "container FLAC (Free Lossless Audio Codec) is not supported"},
                 {"listloop.wav", "sf_open failed"},
                 {"mac3.aif", "encoding MAC3 is not supported"},
                 {"yamaha.wav", "encoding WAVE_FORMAT_YAMAHA_ADPCM is not supported"},
                 {"hang.wav", "sf_open failed"}};
  for (const auto& r : refused) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(r.name) + (direct ? " direct" : " memory"));
      rec_ = Recorded{};
      Play(r.name, direct);
      EXPECT_EQ(rec_.iostarts, 0);
      std::string path = (dir_ / r.name).string();
      EXPECT_TRUE(Logged("AifOpenFile " + std::string(r.why) + " on '" + path + "'")) << Log();
      EXPECT_TRUE(Logged("ovPlayAif AifOpenFile failed on '" + path + "'"));
    }
  }
  rec_ = Recorded{};
  Play("six.wav", 0);
  EXPECT_EQ(rec_.iostarts, 0);
  EXPECT_TRUE(Logged("ovPlayAif 6 channels not supported, mono or stereo only '"));
  // A song not in the batch, and a file deleted after the playlist was made.
  g_batchcount = 0;
  rec_ = Recorded{};
  snprintf(g_state.path, sizeof g_state.path, "%s", (dir_ / "base.wav").c_str());
  g_state.format = FORMAT_WAV;
  g_state.direct = 0;
  ChooseDecoder(FORMAT_WAV)();
  EXPECT_TRUE(Logged("ovCreateFile not loaded : '"));
  fs::remove(dir_ / "base.wav");
  g_state.direct = 1;
  ChooseDecoder(FORMAT_WAV)();
  EXPECT_EQ(rec_.iostarts, 0);
  EXPECT_TRUE(Logged("ovPlayAif ovCreateFile failed on '" + (dir_ / "base.wav").string() + "'"));
}

TEST_F(AifTest, ATruncatedSongPlaysWhatItHoldsFromMemoryAsFromDisk) {
  std::string whole = ReadAll(dir_ / "base.wav");
  WriteAll(dir_ / "cut.wav", whole.substr(0, 44 + 30001));  // a partial last frame too
  Sox("base.wav b.aiff");
  WriteAll(dir_ / "cut.aiff", ReadAll(dir_ / "b.aiff").substr(0, 20000));
  for (const char* name : {"cut.wav", "cut.aiff"}) {
    SCOPED_TRACE(name);
    rec_ = Recorded{};
    Play(name, 1);
    std::string fromdisk = rec_.pcm;
    // Guards against two empty results counting as equal.
    EXPECT_GT(fromdisk.size(), 10000u);
    rec_ = Recorded{};
    Play(name, 0);
    EXPECT_TRUE(rec_.pcm == fromdisk) << rec_.pcm.size() << " vs " << fromdisk.size();
    EXPECT_EQ(rec_.ioends, 1);
  }
  EXPECT_EQ(ReadAll(dir_ / "cut.wav").substr(44, 30000), whole.substr(44, 30000));
  rec_ = Recorded{};
  Play("cut.wav", 0);
  // 30001 bytes are 7500 whole frames and one byte over, which is not played.
  EXPECT_TRUE(rec_.pcm == whole.substr(44, 30000));
}

// The information lines through the format's record, from the file or from song memory alike.
std::vector<std::wstring> InfoLines(const FormatPlugin& plugin, const fs::path& path, int direct, int* result,
                                    SongFacts* facts) {
  std::vector<std::wstring> lines;
  SongSource song(path.c_str(), direct);
  EXPECT_TRUE(song.IsOpen());
  *result = plugin.info(song, [&](const std::wstring& text) { lines.push_back(text); }, facts);
  return lines;
}

TEST_F(AifTest, InfoShowsChannelsRateAndDuration) {
  Sox("-n -r 22050 -c 1 -b 16 short.aiff synth 0.2 sine 440");
  Sox("-n -r 48000 -c 6 -b 16 six.wav synth 1.5 sine 440");
  WriteAll(dir_ / "bad.wav", "RIFF....WAVEjunk");
  struct Case {
    const char* name;
    const FormatPlugin& plugin;
    int result;
    std::vector<std::wstring> want;
    SongFacts facts;
  };
  const Case cases[] = {
      {"base.wav", g_wavplugin, 0, {L"Channels : 2", L"SampleRate : 44100", L"Duration : 00:00:01.0"}, {44100, 2, 1000}},
      {"short.aiff", g_aifplugin, 0, {L"Channels : 1", L"SampleRate : 22050", L"Duration : 200 ms."}, {22050, 1, 200}},
      {"six.wav", g_wavplugin, 0, {L"Channels : 2", L"SampleRate : 48000", L"Duration : 00:00:01.5"}, {48000, 2, 1500}},
      {"bad.wav", g_wavplugin, 1, {}, {}},
  };
  for (const Case& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " direct" : " memory"));
      const fs::path path = dir_ / c.name;
      LoadIntoSongMemory(path);
      int result = -1;
      SongFacts facts;
      EXPECT_EQ(InfoLines(c.plugin, path, direct, &result, &facts), c.want);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(facts.samplerate, c.facts.samplerate);
      EXPECT_EQ(facts.channels, c.facts.channels);
      EXPECT_EQ(facts.lengthms, c.facts.lengthms);
    }
  }
  EXPECT_TRUE(Logged("DumpInfoWav AifOpenFile failed on '" + (dir_ / "bad.wav").string() + "'"));
  // Every memory handle was given back.
  for (int i = 0; i < 7; i++) ASSERT_NE(memfopenfd(g_batchpaths[0]), -1);
  for (int i = 1; i < 8; i++) memfclose(reinterpret_cast<FILE*>(static_cast<uintptr_t>(i)));

  // The library's header log joins the song information view.
  g_sets.windows[3].open = 1;
  g_sets.listboxmode = 16 | 128;
  int result = -1;
  SongFacts facts;
  const std::vector<std::wstring> lines = InfoLines(g_wavplugin, dir_ / "base.wav", 1, &result, &facts);
  g_sets.windows[3].open = 0;
  g_sets.listboxmode = 168;
  EXPECT_EQ(result, 0);
  ASSERT_GT(lines.size(), 3u);
  bool channels = false;
  for (const auto& l : lines) channels |= l == L"  Channels      : 2";
  EXPECT_TRUE(channels);
  EXPECT_EQ(lines.back(), L"Duration : 00:00:01.0");
}

// The record driven directly: a target answered after the first block lands on its frame, from
// memory and from the file alike; one at the end leaves nothing to play; the end of the data asks
// the client once more, and a seek to 0 there plays the song again from its first frame.
TEST_F(AifTest, SeeksAnsweredByTheClientLandOnTheirFrame) {
  Sox("base.wav -t raw -e signed -b 16 -B song.raw");
  const std::string want = SoxPcm("base.wav");
  const struct {
    const FormatPlugin& plugin;
    const char* name;
  } songs[] = {{g_wavplugin, "base.wav"}, {g_rawplugin, "song.raw"}};
  const struct {
    uint64_t target;
    uint64_t done;  // where the decoder says it stands
    size_t frame;   // the first frame played after it
  } seeks[] = {{250, 250, 11025}, {999, 998, 44055}, {1000, 1000, 44100}};
  for (const auto& song : songs) {
    for (const auto& seek : seeks) {
      for (int direct = 0; direct < 2; direct++) {
        SCOPED_TRACE(std::string(song.name) + " " + std::to_string(seek.target) + (direct ? " direct" : " memory"));
        const fs::path path = dir_ / song.name;
        LoadIntoSongMemory(path);
        SongSource source(path.c_str(), direct);
        ASSERT_TRUE(source.IsOpen());
        RecordingClient client;
        client.onblock = [&](size_t block) {
          return block == 0 ? DecoderCommand::SeekTo(seek.target) : DecoderCommand::None();
        };
        client.onend = [](size_t end) { return end == 0 ? DecoderCommand::SeekTo(0) : DecoderCommand::Stop(); };
        song.plugin.decode(client, source);
        EXPECT_EQ(client.readies, 1);
        EXPECT_EQ(client.rate, 44100);
        EXPECT_EQ(client.channels, 2);
        EXPECT_EQ(client.lengthms, 1000u);
        EXPECT_TRUE(client.seekable);
        ASSERT_EQ(client.seeksdone, (std::vector<uint64_t>{seek.done, 0}));
        EXPECT_EQ(client.ends, 2u);
        // The first block, the rest from the target's frame, then the whole song again.
        const std::string first = want.substr(0, 18816);
        const std::string rest = want.substr(seek.frame * 4);
        const std::string got(reinterpret_cast<const char*>(client.pcm.data()), client.pcm.size() * 2);
        EXPECT_EQ(client.seekat, (std::vector<size_t>{18816 / 2, (18816 + rest.size()) / 2}));
        EXPECT_TRUE(got == first + rest + want) << got.size() << " vs " << (first + rest + want).size();
      }
    }
  }
}

// The chunk tags under their chunk ids, as stored, from memory and from the file alike: RIFF INFO
// and AIFF NAME/AUTH, whatever the name says; texts that are no UTF-8 are the reader's to take for
// Latin-1.
TEST_F(AifTest, ChunkTagsComeUnderTheirIdsAsStored) {
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  const std::string info = "INAM" + le(5) + "Odd\xe9 " + '\0' + "IART" + le(4) + "Abcd" + "IPRD" + le(2) + "Al";
  WriteAll(dir_ / "info.wav", ReadAll(dir_ / "base.wav") + "LIST" + le(uint32_t(info.size() + 4)) + "INFO" + info);
  Sox("base.wav plain.aiff");
  const std::string aiff = ReadAll(dir_ / "plain.aiff");
  const std::string chunks = "NAME" + be(3) + "Nam" + '\0' + "AUTH" + be(2) + "Au" + "ANNO" + be(2) + "no";
  const uint32_t form = uint32_t(aiff.size() - 8 + chunks.size());
  WriteAll(dir_ / "named.aiff", "FORM" + be(form) + aiff.substr(8) + chunks);
  fs::copy_file(dir_ / "named.aiff", dir_ / "aiff.wav");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    const FormatPlugin& plugin;
    Fields want;
  } cases[] = {
      {"info.wav", g_wavplugin, {{"INAM", std::string("Odd\xe9 ", 5)}, {"IART", "Abcd"}, {"IPRD", "Al"}}},
      {"named.aiff", g_aifplugin, {{"NAME", "Nam"}, {"AUTH", "Au"}}},
      {"aiff.wav", g_wavplugin, {{"NAME", "Nam"}, {"AUTH", "Au"}}},
      {"base.wav", g_wavplugin, {}},
  };
  for (const auto& c : cases) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " direct" : " memory"));
      const fs::path path = dir_ / c.name;
      LoadIntoSongMemory(path);
      SongSource song(path.c_str(), direct);
      Fields got;
      const bool any = c.plugin.tags(song, [&](std::string_view key, std::string_view value) {
        got.emplace_back(std::string(key), std::string(value));
      });
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(any, !c.want.empty());
    }
  }
  EXPECT_TRUE(g_wavplugin.latin1tags);
  EXPECT_TRUE(g_aifplugin.latin1tags);
  EXPECT_EQ(g_rawplugin.tags, nullptr);
  EXPECT_EQ(g_rawplugin.info, nullptr);
}
