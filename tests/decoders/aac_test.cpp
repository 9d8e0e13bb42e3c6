#include "decoders/aac.h"

#include "avtest.h"
#include "platform/text.h"

using namespace dectest;

namespace {
using AacTest = AvTest;

// ADTS frames of `len` bytes each, all header and no audio: enough for the length walk.
std::string AdtsFrames(int frames, int len, int rateindex) {
  std::string one(static_cast<size_t>(len), '\0');
  one[0] = static_cast<char>(0xFF);
  one[1] = static_cast<char>(0xF1);
  one[2] = static_cast<char>(0x40 | (rateindex << 2));  // AAC LC, 1 channel follows
  one[3] = static_cast<char>(0x40 | ((len >> 11) & 3));
  one[4] = static_cast<char>((len >> 3) & 0xFF);
  one[5] = static_cast<char>(((len & 7) << 5) | 0x1F);
  one[6] = static_cast<char>(0xFC);
  std::string s;
  for (int i = 0; i < frames; i++) s += one;
  return s;
}
}  // namespace

// ADTS streams reach the chain as the faad command line decodes them, from memory and from the
// file, with their rate and channels. At 24 kHz and below FAAD2 reckons with implicit SBR: the
// command line then doubles the rate, which the player does not, so ffmpeg is the reference there.
TEST_F(AacTest, AdtsDecodesLikeFaad) {
  struct Case {
    int rate, channels;
    bool faad;
  };
  for (Case c : {Case{22050, 2, false}, Case{44100, 1, true}, Case{48000, 2, true}}) {
    SCOPED_TRACE(c.rate);
    const std::string name = "t" + std::to_string(c.rate) + ".aac";
    Tone(name, "-c:a aac -b:a 96k -f adts", c.rate, c.channels, 2.5);
    const std::string want = c.faad ? FaadPcm(name) : FfmpegPcm(name);
    ASSERT_GT(want.size(), 10000u);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      if (c.faad) {
        EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
      } else {
        // FAAD2 drops the first frame, ffmpeg trims the encoder delay: line up on ffmpeg's start.
        const size_t skip = rec_.pcm.size() > want.size() ? rec_.pcm.size() - want.size() : 0;
        EXPECT_LE(MaxDiff(rec_.pcm.substr(skip), want), 2) << rec_.pcm.size() << " vs " << want.size();
      }
      EXPECT_EQ(g_state.samplerate.load(), c.rate);
      EXPECT_EQ(g_state.channels.load(), 2);  // FAAD2 (built with parametric stereo) puts mono out as stereo
      EXPECT_NEAR(static_cast<double>(g_state.lengthms.load()), 2500.0, 100.0);
    }
  }
  EXPECT_FALSE(Logged("faacDecDecode")) << Log();
}

// ID3v2 at the start is passed over; ID3v1 and APE tags at the end end the stream without a
// decode error; the samples are those of the bare stream.
TEST_F(AacTest, TagsAroundTheStreamAreNoAudio) {
  Tone("bare.aac", "-c:a aac -b:a 96k -f adts", 44100, 2, 1.5);
  const std::string bare = ReadAll(dir_ / "bare.aac");
  std::string id3v2 = std::string("ID3\x03\x00\x00\x00\x00\x10\x00", 10) + std::string(2048, '\0');  // 2048-byte body
  std::string id3v1 = "TAG" + std::string(125, 'x');
  std::string ape = "APETAGEX" + std::string(24, '\0');
  std::string huge = std::string("ID3\x03\x00\x00\x00\x01\x00\x00", 10) + std::string(16384, '\0');  // larger than the buffer
  WriteAll(dir_ / "v1.aac", id3v2 + bare + id3v1);
  WriteAll(dir_ / "ape.aac", bare + ape);
  WriteAll(dir_ / "big.aac", huge + bare + "LYRICSBEGIN" + std::string(40, 'y'));
  const std::string want = FaadPcm("bare.aac");
  for (const char* name : {"v1.aac", "ape.aac", "big.aac"}) {
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(direct));
      rec_ = Recorded{};
      Play(name, direct);
      EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
    }
  }
  EXPECT_FALSE(Logged("faacDecDecode")) << Log();
}

// The lengths of the three header kinds, and the information lines.
TEST_F(AacTest, LengthsFromAdtsAdifAndNoHeader) {
  // 2584 frames at 44100 Hz: 2584 / 43.06640625 = 60.0 s.
  WriteAll(dir_ / "walk.aac", AdtsFrames(2584, 20, 4));
  // No header at all: 1,299,100 bytes at 12991 bytes a second.
  WriteAll(dir_ / "plain.aac", std::string(1299100, '\x11'));
  for (int direct = 0; direct < 2; direct++) {
    SCOPED_TRACE(direct);
    auto walk = Info("walk.aac", direct);
    EXPECT_TRUE(Has(walk, "Duration : " + ovNarrow(ovFormatMs(60000)))) << Join(walk);
    EXPECT_TRUE(Has(walk, "Samplerate : 44100")) << Join(walk);
    // 8 x 20 bytes / 1000 x 43.07 frames a second, rounded: 7 kbit/s.
    EXPECT_TRUE(Has(walk, "Bitrate : 7000")) << Join(walk);
    auto plain = Info("plain.aac", direct);
    EXPECT_TRUE(Has(plain, "Duration : " + ovNarrow(ovFormatMs(100000)))) << Join(plain);
    EXPECT_TRUE(Has(plain, "Bitrate : 0")) << Join(plain);
  }
  // Real streams: the channel count the stream has (FAAD2 answers 2 for mono) and its rate.
  Tone("m.aac", "-c:a aac -b:a 64k -f adts", 32000, 1, 1.0);
  Tone("s.aac", "-c:a aac -b:a 96k -f adts", 48000, 2, 1.0);
  auto m = Info("m.aac", 1);
  EXPECT_TRUE(Has(m, "Channels : 1")) << Join(m);
  EXPECT_TRUE(Has(m, "Samplerate : 32000")) << Join(m);
  auto st = Info("s.aac", 0);
  EXPECT_TRUE(Has(st, "Channels : 2")) << Join(st);
  EXPECT_TRUE(Has(st, "Samplerate : 48000")) << Join(st);
}

// Garbage ends at the first decode error with its message; an empty file does not open. Neither
// starts the output twice or leaves a context behind.
TEST_F(AacTest, BadStreamsEndWithTheirMessage) {
  std::string junk;
  for (int i = 0; i < 20000; i++) junk += static_cast<char>((i * 7919 + 13) % 251);
  WriteAll(dir_ / "junk.aac", junk);
  WriteAll(dir_ / "empty.m2a", "");
  for (int direct = 0; direct < 2; direct++) {
    rec_ = Recorded{};
    Play("junk.aac", direct);
    EXPECT_TRUE(Logged("faacDecDecode failed : ")) << Log();
    EXPECT_LE(rec_.iostarts, 1);
    EXPECT_EQ(rec_.iostarts, rec_.ioends);
    rec_ = Recorded{};
    Play("empty.m2a", direct);
    EXPECT_TRUE(Logged("ovPlayAac AacOpenFile failed on '")) << Log();
    EXPECT_EQ(rec_.iostarts, 0);
  }
  EXPECT_FALSE(Logged("unclosed context"));
}

// Seeks are refused; with Repeat on the song starts again from its beginning, loop start or not.
TEST_F(AacTest, RepeatReopensAndSeeksAreDropped) {
  Tone("r.aac", "-c:a aac -b:a 96k -f adts", 44100, 2, 1.0);
  const std::string once = FaadPcm("r.aac");
  g_repeat = 1;
  g_loopstart = 500;
  g_loopstarton = 1;
  rec_.onblock = [&](int block) {
    if (block == 3) {
      EXPECT_EQ(SeekSong(FORMAT_AAC, 700), 0);
    }
    if (rec_.pcm.size() >= 2 * once.size() + 4096) g_state.stop = STOP_REQUEST;
    return 0;
  };
  Play("r.aac", 0);
  ASSERT_GE(rec_.pcm.size(), 2 * once.size());
  EXPECT_TRUE(rec_.pcm.substr(0, once.size()) == once);
  EXPECT_TRUE(rec_.pcm.substr(once.size(), once.size()) == once);
  EXPECT_EQ(SeekSong(FORMAT_AAC, 100), 0);  // no stream open: nothing takes it
}

// Driven by a client of its own: the song cannot seek, and the seek to 0 a repeat asks for at the
// end of the data starts the stream again from its first byte, where the plugin then says it stands.
TEST_F(AacTest, ARepeatAskedAtTheEndStartsAgainFromTheFirstByte) {
  Tone("r.aac", "-c:a aac -b:a 96k -f adts", 44100, 2, 1.0);
  const std::string once = FaadPcm("r.aac");
  RecordingClient client;
  client.onend = [](size_t end) { return end == 0 ? DecoderCommand::SeekTo(0) : DecoderCommand::Stop(); };
  SongSource song((dir_ / "r.aac").c_str(), 1);
  g_aacplugin.decode(client, song);
  EXPECT_EQ(client.readies, 1);
  EXPECT_FALSE(client.seekable);
  EXPECT_EQ(client.seeksdone, std::vector<uint64_t>{0});
  EXPECT_EQ(client.ends, 2u);
  const std::string pcm(reinterpret_cast<const char*>(client.pcm.data()), client.pcm.size() * 2);
  EXPECT_TRUE(pcm == once + once) << pcm.size() << " vs 2 x " << once.size();
}
