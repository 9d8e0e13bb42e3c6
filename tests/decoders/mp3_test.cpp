#include "decoders/mp3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decodertest.h"
#include "decoders/formats.h"
#include "decoders/songtags.h"
#include "decoders/source.h"
#include "engine/memfile.h"
#include "engine/outputbuffers.h"
#include "player/songmemory.h"
#include "platform/paths.h"

using namespace dectest;

namespace {

using Samples = std::vector<int16_t>;

Samples ToSamples(const std::string& bytes) {
  Samples s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

double Rms(const Samples& s, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < s.size(); i++) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(count));
}

// Where `part` lies in `whole`: the offset (in samples, whole frames of `step` samples) with the
// smallest mean absolute difference over a window of `part`, searched in [lo, hi].
size_t BestOffset(const Samples& whole, const Samples& part, size_t partfrom, size_t window,
                  size_t lo, size_t hi, double* meandiff, size_t step = 2) {
  size_t best = lo;
  double bestdiff = 1e300;
  for (size_t off = lo; off <= hi && off + window <= whole.size(); off += step) {
    double d = 0;
    for (size_t i = 0; i < window; i++) d += std::abs(whole[off + i] - part[partfrom + i]);
    if (d < bestdiff) {
      bestdiff = d;
      best = off;
    }
  }
  *meandiff = bestdiff / double(window);
  return best;
}

class Mp3Test : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    ASSERT_EQ(ovAllocBuffers(), 0);
    g_sets.gainmode = 0;
    g_sets.gain = 32;
    g_state.level = 1.0;
  }
  void TearDown() override {
    ovFreeBuffers();
    DecoderTest::TearDown();
  }
  void Run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // A stereo sweep at -3 dBFS: every stretch differs, so a misplaced frame shows.
  void MakeSweep(const std::string& wav, double seconds) {
    Sox("-n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) +
        " sine 300-3000 sine 3000-300 gain -3");
  }
  void Lame(const std::string& args) { Run("lame --quiet " + args); }
  // madplay's own decode of the file, 16-bit little-endian, without its dither.
  Samples Madplay(const std::string& name) {
    Run("madplay -Q -d -b 16 -o raw:" + name + ".mad " + name);
    return ToSamples(ReadAll(dir_ / (name + ".mad")));
  }
  // Plays only far enough to learn the length.
  uint64_t LengthOf(const std::string& name) {
    rec_ = Recorded{};
    rec_.onblock = [](int) {
      SetStopBits(STOP_REQUEST);
      return 0;
    };
    g_state.lengthms = 0;
    Play(name, 1);
    g_state.stop = 0;
    return g_state.lengthms;
  }
};

// Compares a decode with madplay's, which keeps the encoder's delay and padding: ours is a
// stretch of it (from `lead` samples on), differences within the dither.
void ExpectLikeMadplay(const Samples& ours, const Samples& ref, int channels, size_t* lead = nullptr) {
  ASSERT_GT(ref.size(), 20000u);
  ASSERT_GT(ours.size(), 20000u);
  double diff = 0;
  const size_t step = static_cast<size_t>(channels);
  size_t off = BestOffset(ref, ours, 4000, 8000, 4000, 4000 + 2400 * step, &diff, step);
  ASSERT_LE(diff, 1.5) << "no alignment found";
  size_t lag = off - 4000;
  if (lead) *lead = lag / step;
  ASSERT_LE(ours.size() + lag, ref.size());
  int maxdiff = 0;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < ours.size(); i++) {
    int a = ours[i], b = ref[i + lag];
    maxdiff = std::max(maxdiff, std::abs(a - b));
    sxy += double(a) * b;
    sxx += double(a) * a;
    syy += double(b) * b;
  }
  // madplay -d rounds; the difference is our shaped dither alone: unbiased, about 1 LSB RMS, and
  // bounded by the error feedback (three terms of at most 1.5 LSB) plus the rounding.
  double sum = 0, sumsq = 0;
  for (size_t i = 0; i < ours.size(); i++) {
    double d = ours[i] - ref[i + lag];
    sum += d;
    sumsq += d * d;
  }
  EXPECT_LE(maxdiff, 6);
  EXPECT_LT(std::abs(sum / double(ours.size())), 0.01);
  EXPECT_NEAR(std::sqrt(sumsq / double(ours.size())), 1.0, 0.05);
  EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.99999);
}

}  // namespace

// Layer III (CBR, VBR with a Xing header, mono, MPEG-2 low rates) and layer II decode to what
// madplay decodes, from song memory and from the file; songs with a LAME header at the length
// that was encoded.
TEST_F(Mp3Test, DecodesLikeMadplay) {
  MakeSweep("base.wav", 3);
  Sox("base.wav -r 22050 low.wav");
  struct Case {
    const char* name;
    const char* make;
    int rate;
    int channels;
    size_t frames;  // what came out of the encoder, 0: as madplay decodes it
  };
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 base.wav cbr.mp3", 44100, 2, 132300},
      {"vbr.mp3", "lame --quiet -V 4 base.wav vbr.mp3", 44100, 2, 132300},
      {"mono.mp3", "lame --quiet -m m -b 64 base.wav mono.mp3", 44100, 1, 132300},
      {"low.mp3", "lame --quiet -b 64 low.wav low.mp3", 22050, 2, 66150},
      {"song.mp2", "ffmpeg -v quiet -i base.wav -c:a mp2 -b:a 192k -f mp2 song.mp2", 44100, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.make);
    Samples ref = Madplay(c.name);
    std::string first;
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      EXPECT_EQ(g_state.samplerate.load(), c.rate);
      EXPECT_EQ(g_state.channels.load(), c.channels);
      EXPECT_EQ(g_state.byteswap.load(), 0);
      EXPECT_EQ(g_state.ininterleaved.load(), 1);
      ASSERT_FALSE(rec_.blocks.empty());
      for (int b : rec_.blocks) ASSERT_LE(b, 4608);
      ExpectLikeMadplay(ToSamples(rec_.pcm), ref, c.channels);
      EXPECT_EQ(rec_.pcm.size() / 2 / c.channels, c.frames ? c.frames : ref.size() / c.channels);
      if (direct) {
        EXPECT_EQ(first.size(), rec_.pcm.size());
      }
      first = rec_.pcm;
    }
    EXPECT_FALSE(Logged("ovPlayMp3"));
  }
}

// Signal to error ratio in dB of `ours` from frame `at` on against `ref`, over its frames [from, to).
double Snr(const Samples& ours, size_t at, const Samples& ref, size_t from, size_t to) {
  double sig = 0, err = 0;
  for (size_t i = from * 2; i < to * 2; i++) {
    const double e = double(ours[at * 2 + i]) - ref[i];
    sig += double(ref[i]) * ref[i];
    err += e * e;
  }
  return 10 * std::log10(sig / std::max(err, 1.0));
}

// A LAME MP3 of N frames decodes to exactly N samples, from its first sample encoded to its last:
// the silent Info frame, the encoder's and decoder's delay and the padding are left out.
TEST_F(Mp3Test, LameSongsDecodeToTheSamplesEncoded) {
  const struct {
    const char* name;
    size_t frames;
    int rate;
    const char* encoder;  // lame's options, or ffmpeg's (its LAME library writes the header too)
    bool ffmpeg;
    double minsnr;
  } cases[] = {
      {"cbr.mp3", 57331, 44100, "-b 256", false, 40},   // an Info frame
      {"vbr.mp3", 57331, 44100, "-V 2", false, 30},     // a Xing frame
      {"lsf.mp3", 57331, 22050, "-b 96", false, 22},    // MPEG-2: frames of 576 samples
      {"short.mp3", 1000, 44100, "-b 128", false, 15},  // less than a frame of sound
      {"even.mp3", 1152 * 40, 44100, "-b 192", false, 25},
      {"lavc.mp3", 30011, 44100, "-b:a 192k", true, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string r = std::to_string(c.rate), wav = std::string(c.name) + ".wav";
    Sox("-r " + r + " -n -r " + r + " -c 2 -b 16 " + wav + " synth 3 sine 300-3000 sine 3000-300 gain -3 trim 0 " +
        std::to_string(c.frames) + "s");
    const Samples original = ToSamples(SoxPcm(wav));
    ASSERT_EQ(original.size(), c.frames * 2);
    if (c.ffmpeg)
      Run("ffmpeg -v quiet -i " + wav + " -c:a libmp3lame " + c.encoder + " " + c.name);
    else
      Lame(std::string(c.encoder) + " " + wav + " " + c.name);
    rec_ = Recorded{};
    Play(c.name, 0);
    const Samples ours = ToSamples(rec_.pcm);
    ASSERT_EQ(ours.size() / 2, c.frames);
    // The signal starts at the first sample, to the sample.
    const size_t edge = std::min<size_t>(256, c.frames / 8);
    EXPECT_GT(Snr(ours, 0, original, edge, c.frames - edge), c.minsnr);
    EXPECT_LT(Snr(ours, 1, original, edge, c.frames - edge - 1), 15.0);
  }
  EXPECT_FALSE(Logged("ovPlayMp3"));
}

// libmad decodes a frame only with MAD_BUFFER_GUARD bytes behind it: the last frame of a song,
// and a song of a single frame, play too.
TEST_F(Mp3Test, TheLastFrameDecodes) {
  MakeSweep("base.wav", 1);
  Run("ffmpeg -v quiet -i base.wav -c:a mp2 -b:a 192k -f mp2 song.mp2");
  Lame("-b 128 -t base.wav song.mp3");
  const struct {
    const char* from;
    const char* name;
    int kbps;
  } cases[] = {{"song.mp2", "one.mp2", 192}, {"song.mp3", "one.mp3", 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string song = ReadAll(dir_ / c.from);
    ASSERT_GT(song.size(), 4u);
    const size_t padbit = (static_cast<unsigned char>(song[2]) >> 1) & 1;
    const size_t framebytes = 144 * c.kbps * 1000 / 44100 + padbit;
    ASSERT_EQ(static_cast<unsigned char>(song[framebytes]), 0xff) << "not a frame length";
    WriteAll(dir_ / c.name, song.substr(0, framebytes));
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.pcm.size(), 1152u * 4);
    }
    // A whole song: as many frames out as madplay decodes (its Info frame aside, none here).
    rec_ = Recorded{};
    Play(c.from, 1);
    EXPECT_EQ(rec_.pcm.size() / 2, Madplay(c.from).size());
  }
  EXPECT_FALSE(Logged("madscanheader")) << Log();
}

// Lengths come from the Xing frame count, else from the bitrate and the file size.
TEST_F(Mp3Test, LengthFromXingFramesOrFromTheBitrate) {
  MakeSweep("base.wav", 1);
  Lame("-b 128 -t base.wav cbr.mp3");  // -t: no Info frame
  Lame("-V 4 base.wav vbr.mp3");
  std::string cbr = ReadAll(dir_ / "cbr.mp3");
  std::string big = cbr;
  big.resize(4800000, '\0');
  WriteAll(dir_ / "big.mp3", big);
  // The frames field follows "Xing" and the flags word, big-endian.
  auto withframes = [&](uint32_t frames) {
    std::string v = ReadAll(dir_ / "vbr.mp3");
    size_t at = v.find("Xing");
    EXPECT_NE(at, std::string::npos);
    EXPECT_TRUE(static_cast<unsigned char>(v[at + 7]) & 1);
    for (int i = 0; i < 4; i++) v[at + 8 + i] = static_cast<char>(frames >> (24 - 8 * i));
    return v;
  };
  WriteAll(dir_ / "x10000.mp3", withframes(10000));
  WriteAll(dir_ / "x0.mp3", withframes(0));
  const uint64_t vbrsize = ReadAll(dir_ / "vbr.mp3").size();
  struct Case {
    const char* name;
    uint64_t lengthms;
  };
  // x0: a Xing header claiming no frames leaves the estimate to the first audio frame's bitrate
  // (lame -V 4 starts its audio at a rate of its choosing), so only its order is checked below.
  const Case cases[] = {
      {"big.mp3", 300000},
      {"x10000.mp3", 261224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LengthOf(c.name), c.lengthms);
  }
  uint64_t x0 = LengthOf("x0.mp3");
  EXPECT_GT(x0, 0u);
  EXPECT_LT(x0, vbrsize * 8 / 32);  // at most the 32 kbit/s floor
}

// An ID3v2 tag in front and one inside the stream are skipped: the audio is the same.
TEST_F(Mp3Test, Id3TagsBeforeAndInsideTheStreamAreSkipped) {
  MakeSweep("base.wav", 2);
  Lame("-b 128 -t base.wav plain.mp3");
  Lame("-b 128 -t --id3v2-only --tt Title --ta Artist base.wav tagged.mp3");
  std::string plain = ReadAll(dir_ / "plain.mp3");
  // A whole tag between two frames: the frame boundary found by the sync word near the middle.
  size_t mid = plain.find("\xff\xfb", plain.size() / 2);
  ASSERT_NE(mid, std::string::npos);
  std::string tagged = ReadAll(dir_ / "tagged.mp3");
  ASSERT_EQ(tagged.compare(0, 3, "ID3"), 0);
  size_t taglen = tagged.size() - plain.size();
  WriteAll(dir_ / "inner.mp3", plain.substr(0, mid) + tagged.substr(0, taglen) + plain.substr(mid));
  rec_ = Recorded{};
  Play("plain.mp3", 1);
  const size_t plainbytes = rec_.pcm.size();
  for (const char* name : {"tagged.mp3", "inner.mp3"}) {
    SCOPED_TRACE(name);
    rec_ = Recorded{};
    Play(name, 0);
    ExpectLikeMadplay(ToSamples(rec_.pcm), Madplay(name), 2);
    // The frames right behind an inner tag lose their bit reservoir: libmad drops up to two.
    EXPECT_LE(rec_.pcm.size(), plainbytes);
    EXPECT_GE(rec_.pcm.size(), plainbytes - (name[0] == 't' ? 0 : 2 * 4608));
  }
}

// Of frames with a bad CRC in a row the first plays as decoded and the following ones are
// silenced; the next good frame plays again. The CRC words are spoiled, the audio data is intact.
TEST_F(Mp3Test, BadCrcFramesAfterTheFirstAreSilenced) {
  MakeSweep("base.wav", 3);
  Lame("-b 128 -t -p base.wav crc.mp3");
  std::string bytes = ReadAll(dir_ / "crc.mp3");
  // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 417 bytes a frame, one more when padded.
  std::vector<size_t> frames;
  for (size_t at = 0; at + 4 < bytes.size();) {
    ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0xff) << at;
    frames.push_back(at);
    at += 417 + ((static_cast<unsigned char>(bytes[at + 2]) >> 1) & 1);
  }
  ASSERT_GT(frames.size(), 110u);
  for (size_t f = 100; f < 104; f++) bytes[frames[f] + 4] = static_cast<char>(bytes[frames[f] + 4] ^ 0x5a);
  WriteAll(dir_ / "bad.mp3", bytes);
  rec_ = Recorded{};
  Play("crc.mp3", 1);
  const Samples clean = ToSamples(rec_.pcm);
  rec_ = Recorded{};
  Play("bad.mp3", 1);
  const Samples bad = ToSamples(rec_.pcm);
  ASSERT_EQ(bad.size(), clean.size());
  auto frame_rms = [](const Samples& s, size_t f) { return Rms(s, f * 2304, 2304); };
  EXPECT_GT(frame_rms(bad, 100), 0.9 * frame_rms(clean, 100));  // the first plays
  for (size_t f = 102; f < 104; f++) {
    EXPECT_GT(frame_rms(clean, f), 1000.0);
    EXPECT_LT(frame_rms(bad, f), 5.0) << f;  // dither alone
  }
  EXPECT_NEAR(frame_rms(bad, 106), frame_rms(clean, 106), 5.0);
}

// +6 dB of user gain doubles the level; without the gain bit the setting does nothing.
TEST_F(Mp3Test, UserGainOnTheSubbandSamples) {
  Sox("-n -r 44100 -c 2 -b 16 quiet.wav synth 2 sine 1000 gain -20");
  Lame("-b 192 quiet.wav quiet.mp3");
  auto levelwith = [&](int gainmode, int gain) {
    g_sets.gainmode = gainmode;
    g_sets.gain = gain;
    rec_ = Recorded{};
    Play("quiet.mp3", 1);
    Samples s = ToSamples(rec_.pcm);
    return Rms(s, 20000, 100000);
  };
  const double unity = levelwith(0, 32);
  EXPECT_NEAR(levelwith(4, 44) / unity, std::pow(10.0, 6.0 / 20.0), 0.01);   // 44 x 0.5 - 16 = +6 dB
  EXPECT_NEAR(levelwith(4, 20) / unity, std::pow(10.0, -6.0 / 20.0), 0.01);  // -6 dB
  EXPECT_NEAR(levelwith(0, 44) / unity, 1.0, 0.001);
  EXPECT_NEAR(levelwith(4, 32) / unity, 1.0, 0.001);
  EXPECT_NEAR(levelwith(4, 200) / unity, std::pow(10.0, 16.0 / 20.0), 0.02);  // held at +16 dB
}

TEST_F(Mp3Test, SetGainTable) {
  struct Case {
    int gainmode, gain;
    int32_t usergain;
  };
  const Case cases[] = {
      {4, 32, OV_MP3UNITY},
      {0, 60, OV_MP3UNITY},
      {4, 64, static_cast<int32_t>(std::pow(10.0, 0.8) * OV_MP3UNITY + 0.5)},
      {4, 0, static_cast<int32_t>(std::pow(10.0, -0.8) * OV_MP3UNITY + 0.5)},
      {4, 33, static_cast<int32_t>(std::pow(10.0, 0.025) * OV_MP3UNITY + 0.5)},
  };
  for (const Case& c : cases) {
    g_sets.gainmode = c.gainmode;
    g_sets.gain = c.gain;
    Mp3SetGain();
    EXPECT_EQ(g_mp3usergain.load(), c.usergain) << c.gain;
    EXPECT_EQ(g_mp3gainflags.load(), c.gainmode);
  }
  // The automatic attenuation is lifted when its bit is cleared, kept while it is set.
  g_mp3attgain = OV_MP3UNITY / 2;
  g_sets.gainmode = 2;
  Mp3SetGain();
  EXPECT_EQ(g_mp3attgain.load(), OV_MP3UNITY / 2);
  g_sets.gainmode = 0;
  Mp3SetGain();
  EXPECT_EQ(g_mp3attgain.load(), OV_MP3UNITY);
}

// A full-scale square wave at +16 dB clips. Counting on: the level falls frame by frame until the
// clipping stops, and the main thread's reset request lifts it again. Counting off: the samples
// are held at full scale and the level stays 1.0.
TEST_F(Mp3Test, ClippingLowersTheLevelOnlyWithAutomaticAttenuation) {
  Sox("-n -r 44100 -c 2 -b 16 square.wav synth 3 square 200");
  Lame("-b 192 square.wav square.mp3");
  std::vector<double> levels;
  bool requested = false;
  size_t resetat = 0;
  rec_.onblock = [&](int block) {
    levels.push_back(g_state.level.load());
    if (block == 80) {
      g_state.level = 0.00123;
      requested = true;
      resetat = levels.size();
    }
    return 0;
  };
  g_sets.gainmode = 4 | 2;
  g_sets.gain = 64;
  Play("square.mp3", 0);
  ASSERT_TRUE(requested);
  ASSERT_GT(levels.size(), 100u);
  EXPECT_LT(levels[5], 1.0);
  for (size_t i = 1; i < resetat; i++) ASSERT_LE(levels[i], levels[i - 1]) << i;
  const double settled = levels[resetat - 1];
  EXPECT_LT(settled, 0.3);  // +16 dB is 6.3 times full scale
  // After the request a frame without clipping lifts the attenuation; the next clips again.
  auto lifted = std::find(levels.begin() + static_cast<long>(resetat), levels.end(), 1.0);
  ASSERT_NE(lifted, levels.end());
  ASSERT_NE(lifted + 1, levels.end());
  EXPECT_LT(*(lifted + 1), 1.0);

  levels.clear();
  rec_ = Recorded{};
  rec_.onblock = [&](int) {
    levels.push_back(g_state.level.load());
    return 0;
  };
  g_state.level = 1.0;
  g_sets.gainmode = 4;
  Play("square.mp3", 0);
  for (double l : levels) ASSERT_EQ(l, 1.0);
  Samples s = ToSamples(rec_.pcm);
  size_t pinned = std::count_if(s.begin(), s.end(), [](int16_t v) { return v == 32767 || v == -32768; });
  EXPECT_GT(pinned, s.size() / 2);
}

// Seeking to half the length jumps to half of the bytes; the position counts on from the target
// plus the two priming frames. A target offered while one is pending is refused.
TEST_F(Mp3Test, SeekToHalfContinuesFromHalfTheBytes) {
  MakeSweep("base.wav", 4);
  Lame("-b 128 -t base.wav song.mp3");
  rec_ = Recorded{};
  Play("song.mp3", 1);
  const Samples whole = ToSamples(rec_.pcm);
  const uint64_t len = g_state.lengthms;
  ASSERT_EQ(len, ReadAll(dir_ / "song.mp3").size() * 8 / 128);
  uint64_t posafter = 0;
  rec_ = Recorded{};
  rec_.onblock = [&](int block) {
    if (block == 2) {
      EXPECT_EQ(SeekSong(FORMAT_MP3, static_cast<int64_t>(len / 2)), 1);
      EXPECT_EQ(SeekSong(FORMAT_MP3, 100), 0);  // refused: len / 2 still pending
    }
    if (block == 4) posafter = g_state.posms;  // counts block 3, the first one past the seek
    return 0;
  };
  Play("song.mp3", 0);
  const double frame = 1152.0 / 44.1;  // ms
  EXPECT_NEAR(double(posafter), double(len / 2) + 3 * frame, 1.0);
  // The first block after the seek lies near the middle of the whole decode.
  Samples got = ToSamples(rec_.pcm);
  ASSERT_GT(got.size(), 3u * 2304 + 20000);
  const size_t half = whole.size() / 2;
  double diff = 0;
  size_t at = BestOffset(whole, got, 3 * 2304, 8000, half - 20 * 2304, half + 20 * 2304, &diff);
  EXPECT_LE(diff, 4.0);
  // Past the target come the frame sync, the frames whose bit reservoir lies before the target
  // (libmad drops them) and the two priming frames.
  const double atms = double(at / 2) / 44.1;
  EXPECT_GE(atms, double(len / 2) + 2 * frame);
  EXPECT_LE(atms, double(len / 2) + 6 * frame);
  EXPECT_EQ(SeekSong(FORMAT_MP3, 100), 0);  // the song is over: nothing takes a target
}

// Tags are no audio: a 200 KB ID3v2 tag in front and an ID3v1 tag at the end change neither the
// length nor where a seek by proportion lands.
TEST_F(Mp3Test, BigTagsCountNeitherInTheLengthNorInSeeking) {
  MakeSweep("base.wav", 4);
  Lame("-b 128 -t base.wav plain.mp3");
  const std::string plain = ReadAll(dir_ / "plain.mp3");
  const uint32_t body = 200000;
  std::string v2 = std::string("ID3\x03\x00\x00", 6);
  for (int shift : {21, 14, 7, 0}) v2 += static_cast<char>((body >> shift) & 0x7f);  // syncsafe
  v2 += std::string("TIT2\x00\x00\x00\x06\x00\x00\x00Title", 15);
  v2.resize(10 + body, '\0');  // the rest is padding, as a picture would be
  std::string v1 = "TAG" + std::string(125, ' ');
  WriteAll(dir_ / "tagged.mp3", v2 + plain + v1);
  const uint64_t len = plain.size() * 8 / 128;
  EXPECT_EQ(LengthOf("plain.mp3"), len);
  EXPECT_EQ(LengthOf("tagged.mp3"), len);

  rec_ = Recorded{};
  Play("plain.mp3", 1);
  const Samples whole = ToSamples(rec_.pcm);
  rec_ = Recorded{};
  rec_.onblock = [&](int block) {
    if (block == 2) SeekSong(FORMAT_MP3, static_cast<int64_t>(len / 2));
    return 0;
  };
  Play("tagged.mp3", 0);
  const Samples got = ToSamples(rec_.pcm);
  ASSERT_GT(got.size(), 3u * 2304 + 20000);
  const size_t half = whole.size() / 2;
  double diff = 0;
  const size_t at = BestOffset(whole, got, 3 * 2304, 8000, half - 20 * 2304, half + 20 * 2304, &diff);
  EXPECT_LE(diff, 4.0) << "the seek did not land near the middle of the audio";
  const double frame = 1152.0 / 44.1, atms = double(at / 2) / 44.1;
  EXPECT_GE(atms, double(len / 2) + 2 * frame);
  EXPECT_LE(atms, double(len / 2) + 6 * frame);
}

// Repeat plays the song again from the loop start without reopening the output.
TEST_F(Mp3Test, RepeatFromTheLoopStart) {
  MakeSweep("base.wav", 2);
  Lame("-b 128 -t base.wav song.mp3");
  rec_ = Recorded{};
  Play("song.mp3", 1);
  const size_t once = rec_.pcm.size();
  std::vector<uint64_t> pos;
  rec_ = Recorded{};
  g_repeat = 1;
  g_loopstarton = 1;
  g_loopstart = 1000;
  rec_.onblock = [&](int) {
    pos.push_back(g_state.posms);
    if (rec_.pcm.size() > 2 * once) SetStopBits(STOP_REQUEST);
    return 0;
  };
  Play("song.mp3", 0);
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  // Starts at the loop start, and every wrap goes back to it.
  ASSERT_FALSE(pos.empty());
  EXPECT_GE(pos[0], 1000u);
  EXPECT_LT(pos[0], 1100u);
  int wraps = 0;
  for (size_t i = 1; i < pos.size(); i++) {
    if (pos[i] < pos[i - 1]) {
      wraps++;
      EXPECT_GE(pos[i], 1000u);
      EXPECT_LT(pos[i], 1100u);
    }
  }
  EXPECT_GE(wraps, 2);
}

TEST_F(Mp3Test, StopSkipAndARefusedBlockEndTheSong) {
  MakeSweep("base.wav", 1);
  Lame("-b 128 base.wav song.mp3");
  for (int stopbits : {int(STOP_REQUEST), int(STOP_SKIPPED), 0}) {
    rec_ = Recorded{};
    g_state.stop = 0;
    rec_.onblock = [&](int) {
      SetStopBits(stopbits);
      return stopbits ? 0 : 1;
    };
    Play("song.mp3", 0);
    EXPECT_EQ(rec_.blocks.size(), 1u);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_EQ(SeekSong(FORMAT_MP3, 100), 0);
  }
  // A refused start: nothing is decoded and the output is not ended.
  rec_ = Recorded{};
  g_state.stop = 0;
  rec_.ioresult = -1;
  Play("song.mp3", 1);
  EXPECT_TRUE(rec_.blocks.empty());
  EXPECT_EQ(rec_.ioends, 0);
  EXPECT_TRUE(Logged("ovPlayMp3 ovIOStart failed"));
}

// Damaged and hostile files: the song is refused with its messages or plays as far as it
// decodes; nothing crashes or hangs.
TEST_F(Mp3Test, BadInputIsRefusedOrPlayedAsFarAsItDecodes) {
  MakeSweep("base.wav", 2);
  Lame("-b 128 -t base.wav good.mp3");
  Lame("-b 128 -t --id3v2-only --tt T base.wav tagged.mp3");
  Lame("--quiet --freeformat -b 320 base.wav free.mp3");
  const std::string good = ReadAll(dir_ / "good.mp3");
  const std::string tagged = ReadAll(dir_ / "tagged.mp3");
  const std::string tag = tagged.substr(0, tagged.size() - good.size());
  std::string noise(65536, '\0');
  uint32_t r = 12345;
  for (char& c : noise) c = static_cast<char>((r = r * 1664525u + 1013904223u) >> 24);
  // A tag header claiming 256 MB: its skip runs past the end of the audio behind it.
  std::string hugetag = std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + good.substr(0, 20000);
  std::string beyond = tag;  // a tag claiming more than the file holds
  beyond[6] = 0x00, beyond[7] = 0x7f, beyond[8] = 0x7f, beyond[9] = 0x7f;
  beyond += good.substr(0, 4000);
  const size_t mid = good.find("\xff\xfb", good.size() / 2);
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;        // nullptr: plays
    size_t minbytes;        // at least this much PCM when it plays
  };
  const std::vector<Case> cases = {
      {"empty.mp3", "", "ovPlayMp3 madscanheader failed on", 0},
      {"tagonly.mp3", tag, "ovPlayMp3 madscanheader failed on", 0},
      {"beyond.mp3", beyond, "ovPlayMp3 madscanheader failed on", 0},
      {"hugetag.mp3", hugetag, "ovPlayMp3 madscanheader failed on", 0},
      {"free.mp3", ReadAll(dir_ / "free.mp3"), "ovPlayMp3 zero bitrate on", 0},
      {"truncated.mp3", good.substr(0, good.size() / 2 + 77), nullptr, 44100 * 4 * 9 / 10},
      {"garbage.mp3", good.substr(0, mid) + noise.substr(0, 3000) + good.substr(mid), nullptr, 44100 * 4 * 2 - 6 * 4608},
      {"noise.mp3", noise, "", 0},  // may hold false frames: either outcome, no crash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir_ / c.name, c.bytes);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      g_repeat = 1;  // must not spin on what does not decode
      rec_.onblock = [&](int) {
        if (rec_.pcm.size() > 3 * c.bytes.size() * 12 + 1000000) SetStopBits(STOP_REQUEST);
        return 0;
      };
      g_state.stop = 0;
      Play(c.name, direct);
      g_repeat = 0;
      EXPECT_EQ(rec_.iostarts, rec_.ioends);
      if (c.log && *c.log) {
        EXPECT_EQ(rec_.iostarts, 0);
        EXPECT_TRUE(Logged(std::string(c.log) + " '" + (dir_ / c.name).string() + "'")) << Log();
      } else if (!c.log) {
        EXPECT_EQ(rec_.iostarts, 1);
        EXPECT_GE(rec_.pcm.size(), c.minbytes);
      }
    }
  }
  EXPECT_TRUE(Logged("madscanheader ovReadFile 3 failed on '" + (dir_ / "empty.mp3").string() + "'"));
}

TEST_F(Mp3Test, EmptyPathAndMissingSong) {
  g_state.format = FORMAT_MP3;
  g_state.path[0] = '\0';
  ChooseDecoder(FORMAT_MP3)();
  EXPECT_TRUE(Logged("ovPlayMp3 error null filename"));
  g_batchcount = 0;
  snprintf(g_state.path, sizeof g_state.path, "%s", (dir_ / "missing.mp3").c_str());
  for (int direct = 0; direct < 2; direct++) {
    g_state.direct = direct;
    ChooseDecoder(FORMAT_MP3)();
  }
  EXPECT_TRUE(Logged("ovCreateFile not loaded : '" + (dir_ / "missing.mp3").string() + "'"));
  EXPECT_TRUE(Logged("ovPlayMp3 ovCreateFile failed on '" + (dir_ / "missing.mp3").string() + "'"));
  EXPECT_EQ(rec_.iostarts, 0);
}

// Driven by a client of its own: the plugin tells where a seek really landed (the target and the
// two priming frames behind it), and a seek to 0 asked at the end of the data plays the song again
// from its first frame, without priming.
TEST_F(Mp3Test, ThePluginTellsItsClientWhereItStands) {
  MakeSweep("base.wav", 4);
  Lame("-b 128 -t base.wav song.mp3");
  rec_ = Recorded{};
  Play("song.mp3", 1);
  const size_t whole = rec_.pcm.size() / 2;
  RecordingClient client;
  client.onblock = [&](size_t block) {
    return block == 2 ? DecoderCommand::SeekTo(client.lengthms / 2) : DecoderCommand::None();
  };
  client.onend = [](size_t end) { return end == 0 ? DecoderCommand::SeekTo(0) : DecoderCommand::Stop(); };
  SongSource song((dir_ / "song.mp3").c_str(), 1);
  g_mp3plugin.decode(client, song);
  EXPECT_EQ(client.readies, 1);
  EXPECT_EQ(client.rate, 44100);
  EXPECT_EQ(client.channels, 2);
  EXPECT_TRUE(client.seekable);
  EXPECT_EQ(client.lengthms, ReadAll(dir_ / "song.mp3").size() * 8 / 128);
  ASSERT_EQ(client.seeksdone.size(), 2u);
  const double frame = 1152.0 / 44.1;
  EXPECT_NEAR(double(client.seeksdone[0]), double(client.lengthms / 2) + 2 * frame, 1.0);
  EXPECT_EQ(client.seekat[0], 3u * 2304);
  EXPECT_EQ(client.seeksdone[1], 0u);
  EXPECT_EQ(client.ends, 2u);
  EXPECT_EQ(client.pcm.size() - client.seekat[1], whole);
}

// Tags come under their frame ids whatever the tag's version: libid3tag names ID3v2.2 and ID3v1
// frames as v2.4 does, which the song's title, artist and album are read by.
TEST_F(Mp3Test, TagsComeUnderTheirV24FrameIds) {
  MakeSweep("base.wav", 1);
  Lame("-b 128 -t base.wav plain.mp3");
  auto frame22 = [](const char* id, const std::string& text) {
    const size_t n = text.size() + 1;
    return std::string(id, 3) + char(n >> 16) + char(n >> 8 & 0xff) + char(n & 0xff) + '\0' + text;
  };
  const std::string frames = frame22("TT2", "Old Title") + frame22("TP1", "Old Band");
  std::string tag = std::string("ID3\x02\x00\x00\x00\x00", 8) + char(frames.size() >> 7) + char(frames.size() & 0x7f);
  std::string v1 = "TAG" + std::string(30, '\0') + std::string(30, '\0') + "Old Album" + std::string(21, '\0');
  v1 += std::string(128 - v1.size(), '\0');
  v1[127] = '\xff';  // no genre
  WriteAll(dir_ / "old.mp3", tag + frames + ReadAll(dir_ / "plain.mp3") + v1);
  SongSource song((dir_ / "old.mp3").c_str(), 1);
  std::vector<std::pair<std::string, std::string>> got;
  ASSERT_TRUE(g_mp3plugin.tags(song, [&](std::string_view k, std::string_view v) { got.emplace_back(k, v); }));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"TIT2", "Old Title"}, {"TPE1", "Old Band"}, {"TALB", "Old Album"}};
  for (const auto& w : want) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w.first;
  SongTags tags;
  ASSERT_TRUE(ReadSongTags((dir_ / "old.mp3").c_str(), FORMAT_MP3, &tags));
  EXPECT_EQ(tags.title, "Old Title");
  EXPECT_EQ(tags.artist, "Old Band");
  EXPECT_EQ(tags.album, "Old Album");
}
