// Ogg Opus through its plugin: the song source alike over the file and song memory, the decoder
// against opusdec, and the output chain's client (position, seek, repeat, the end of a song).
#include "decoders/opus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decodertest.h"
#include "decoders/songinfo.h"
#include "decoders/songtags.h"
#include "decoders/source.h"
#include "player/chainclient.h"

using namespace dectest;

namespace {

using Pcm = std::vector<int16_t>;

Pcm ToPcm(const std::string& bytes) {
  Pcm p(bytes.size() / 2);
  memcpy(p.data(), bytes.data(), p.size() * 2);
  return p;
}

// The largest difference between two sample runs of one length, in steps of 16 bits.
int MaxDiff(const Pcm& a, const Pcm& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, not reflected, over the page with its
// checksum field zeroed.
uint32_t OggCrc(const unsigned char* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; k++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// Writes `db` x 256 into the OpusHead output gain of an opusenc file (its first page holds only
// that packet) and mends the page's checksum.
void SetOutputGain(std::string* song, int q78) {
  auto* p = reinterpret_cast<unsigned char*>(song->data());
  ASSERT_GT(song->size(), 47u);
  ASSERT_EQ(memcmp(p, "OggS", 4), 0);
  const size_t segments = p[26], head = 27 + segments;
  size_t body = 0;
  for (size_t i = 0; i < segments; i++) body += p[27 + i];
  ASSERT_EQ(memcmp(p + head, "OpusHead", 8), 0);
  p[head + 16] = static_cast<unsigned char>(q78 & 0xff);
  p[head + 17] = static_cast<unsigned char>((q78 >> 8) & 0xff);
  memset(p + 22, 0, 4);
  const uint32_t crc = OggCrc(p, head + body);
  for (int i = 0; i < 4; i++) p[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

class OpusTest : public DecoderTest {
 protected:
  void Run(const std::string& cmd) {
    const std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // An opusenc song of `seconds` of a two-tone sweep at 44.1 kHz, and opusdec's 48 kHz decode of it
  // rounded without dither.
  Pcm Make(const std::string& name, double seconds, int channels, const std::string& opts = "") {
    Sox("-n -r 44100 -c " + std::to_string(channels) + " -b 16 " + name + ".wav synth " + std::to_string(seconds) +
        " sine 300-3000 sine 3000-300 gain -3");
    Run("opusenc --quiet " + opts + " " + name + ".wav " + name);
    return Reference(name);
  }
  Pcm Reference(const std::string& name) {
    Run("opusdec --quiet --rate 48000 --no-dither " + name + " " + name + ".raw");
    return ToPcm(ReadAll(dir_ / (name + ".raw")));
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  // The song as the batch's one song in song memory.
  void Load(const std::string& name) {
    LoadIntoSongMemory(PathOf(name));
  }
  void Decode(const std::string& name, int direct, RecordingClient* client) {
    if (!direct) Load(name);
    SongSource song(PathOf(name).c_str(), direct);
    ASSERT_TRUE(song.IsOpen());
    g_opusplugin.decode(*client, song);
  }
  // Through the play thread's entry and the output chain's client, into the recorder.
  void Play(const std::string& name, int direct) {
    if (!direct) Load(name);
    snprintf(g_state.path, sizeof g_state.path, "%s", PathOf(name).c_str());
    g_state.format = GetFormatCode(g_state.path);
    g_state.direct = direct;
    DecoderEntry entry = ChooseDecoder(g_state.format);
    ASSERT_NE(entry, nullptr);
    entry();
  }
  Pcm Played() const { return ToPcm(rec_.pcm); }
};

TEST_F(OpusTest, SourceReadsSeeksAndSizesTheFileAndSongMemoryAlike) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  WriteAll(dir_ / "b.opus", bytes);
  Load("b.opus");
  struct Step {
    int64_t offset;
    int whence;
    int rc;       // Seek's answer
    int64_t at;   // Tell after it
    size_t read;  // bytes a read of 10 gives then
  };
  const Step steps[] = {
      {10, SEEK_SET, 0, 10, 10},   {-3, SEEK_CUR, 0, 17, 10},  {-4, SEEK_END, 0, 996, 4},
      {-1, SEEK_SET, -1, 1000, 0}, {100, SEEK_END, 0, 1000, 0}, {0, SEEK_SET, 0, 0, 10},
      {-11, SEEK_CUR, -1, 10, 10}, {5, 7, -1, 20, 10},
  };
  for (int direct : {1, 0}) {
    SCOPED_TRACE(direct ? "file" : "song memory");
    SongSource song(PathOf("b.opus").c_str(), direct);
    ASSERT_TRUE(song.IsOpen());
    EXPECT_EQ(song.Size(), 1000);
    EXPECT_EQ(song.Tell(), 0);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.offset) + " from " + std::to_string(s.whence));
      EXPECT_EQ(song.Seek(s.offset, s.whence), s.rc);
      EXPECT_EQ(song.Tell(), s.at);
      char buf[10];
      ASSERT_EQ(song.Read(buf, sizeof buf), s.read);
      EXPECT_EQ(std::string(buf, s.read), bytes.substr(static_cast<size_t>(s.at), s.read));
    }
  }
  SongSource missing((dir_ / "none.opus").c_str(), 1);
  EXPECT_FALSE(missing.IsOpen());
  char buf[4];
  EXPECT_EQ(missing.Read(buf, 4), 0u);
  EXPECT_EQ(missing.Seek(0, SEEK_SET), -1);
}

TEST_F(OpusTest, DecodesAsOpusdecWithPreSkipEndTrimAndOutputGain) {
  const Pcm stereo = Make("stereo.opus", 1.3, 2);
  const Pcm mono = Make("mono.opus", 0.7, 1);
  // 1.3 s at 48 kHz: opusenc records its pre-skip and the last sample; both are applied.
  ASSERT_EQ(stereo.size(), 62400u * 2);
  ASSERT_EQ(mono.size(), 33600u);
  // -6 dB in the header: libopusfile and opusdec apply it.
  std::string loud = ReadAll(dir_ / "stereo.opus");
  SetOutputGain(&loud, -6 * 256);
  WriteAll(dir_ / "quiet.opus", loud);
  const Pcm quiet = Reference("quiet.opus");
  ASSERT_EQ(quiet.size(), stereo.size());
  ASSERT_GT(MaxDiff(quiet, stereo), 1000);
  const struct {
    const char* name;
    const Pcm* ref;
    int channels;
  } cases[] = {{"stereo.opus", &stereo, 2}, {"mono.opus", &mono, 1}, {"quiet.opus", &quiet, 2}};
  for (const auto& c : cases) {
    for (int direct : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " from the file" : " from song memory"));
      RecordingClient client;
      Decode(c.name, direct, &client);
      EXPECT_EQ(client.readies, 1);
      EXPECT_EQ(client.rate, 48000);
      EXPECT_EQ(client.channels, c.channels);
      EXPECT_EQ(client.lengthms, c.ref->size() / c.channels * 1000 / 48000);
      EXPECT_TRUE(client.seekable);
      EXPECT_EQ(client.ends, 1u);
      ASSERT_EQ(client.pcm.size(), c.ref->size());
      EXPECT_LE(MaxDiff(client.pcm, *c.ref), 1);
    }
  }
}

TEST_F(OpusTest, MoreThanTwoChannelsAreDownMixedToStereo) {
  Sox("-n -r 48000 -c 6 -b 16 six.wav synth 0.5 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 gain -12");
  Run("opusenc --quiet six.wav six.opus");
  RecordingClient client;
  Decode("six.opus", 1, &client);
  EXPECT_EQ(client.channels, 2);
  EXPECT_EQ(client.pcm.size(), 24000u * 2);
  EXPECT_GT(MaxDiff(client.pcm, Pcm(client.pcm.size(), 0)), 1000);
}

// After a seek the decoder's state takes a while to become what it is when played through: the
// samples from the landing point on match the whole decode to the step only from then on.
constexpr size_t kSettle = 24000;  // frames, 500 ms

// The samples of `got` against `ref` from frame `from` of `ref`: same length, alike after settling.
void ExpectFrom(const Pcm& got, const Pcm& ref, size_t from, int channels = 2) {
  ASSERT_EQ(got.size(), ref.size() - from * channels);
  if (got.size() <= kSettle * channels) return;
  EXPECT_LE(MaxDiff(Pcm(got.begin() + static_cast<long>(kSettle * channels), got.end()),
                    Pcm(ref.begin() + static_cast<long>((from + kSettle) * channels), ref.end())),
            1);
}

TEST_F(OpusTest, SeeksLandOnTheirSampleAndTheStreamGoesOnFromThere) {
  const Pcm ref = Make("seek.opus", 3, 2);
  // Forward, back, to the very start and to the end.
  for (uint64_t target : {1500u, 250u, 0u, 3000u}) {
    SCOPED_TRACE(target);
    RecordingClient client;
    client.onblock = [&](size_t block) { return block == 2 ? DecoderCommand::SeekTo(target) : DecoderCommand::None(); };
    Decode("seek.opus", 0, &client);
    ASSERT_EQ(client.seeksdone.size(), 1u);
    EXPECT_EQ(client.seeksdone[0], target);
    const size_t cut = client.seekat[0];
    const Pcm after(client.pcm.begin() + static_cast<long>(cut), client.pcm.end());
    ExpectFrom(after, ref, target * 48);
  }
  EXPECT_FALSE(Logged("op_pcm_seek failed"));
}

TEST_F(OpusTest, BadSongsStartNothingOrPlayWhatTheyHold) {
  const Pcm ref = Make("good.opus", 3, 2, "--max-delay 100");  // many pages, so a cut leaves some whole
  const std::string good = ReadAll(dir_ / "good.opus");
  WriteAll(dir_ / "empty.opus", "");
  WriteAll(dir_ / "text.opus", "this is no Ogg stream at all, only text\n");
  WriteAll(dir_ / "vorbis.opus", std::string("OggS\0\2", 6) + std::string(200, 'v'));
  WriteAll(dir_ / "head.opus", good.substr(0, 40));
  WriteAll(dir_ / "half.opus", good.substr(0, good.size() / 2));
  std::string damaged = good;
  for (size_t i = good.size() / 3; i < good.size() / 3 + 300; i++) damaged[i] = static_cast<char>(i * 13);
  WriteAll(dir_ / "damaged.opus", damaged);
  for (const char* name : {"empty.opus", "text.opus", "vorbis.opus", "head.opus"}) {
    for (int direct : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (direct ? " from the file" : " from song memory"));
      RecordingClient client;
      Decode(name, direct, &client);
      EXPECT_EQ(client.readies, 0);
      EXPECT_TRUE(Logged(std::string("ovPlayOpus op_open_callbacks failed on '") + PathOf(name) + "'"));
    }
  }
  EXPECT_TRUE(Logged("text.opus' : not an Ogg Opus stream (-132)"));
  for (const char* name : {"half.opus", "damaged.opus"}) {
    for (int direct : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (direct ? " from the file" : " from song memory"));
      RecordingClient client;
      Decode(name, direct, &client);
      EXPECT_EQ(client.readies, 1);
      EXPECT_EQ(client.ends, 1u);
      EXPECT_GT(client.pcm.size(), ref.size() * 2 / 5);
      EXPECT_LE(client.pcm.size(), ref.size());
    }
  }
}

TEST_F(OpusTest, TheChainClientPlaysRepeatsAndEndsTheSong) {
  const Pcm ref = Make("song.opus", 1.5, 2);
  // Played once, from song memory and from the file.
  for (int direct : {0, 1}) {
    rec_ = Recorded{};
    Play("song.opus", direct);
    EXPECT_EQ(rec_.iostarts, 1);
    EXPECT_EQ(rec_.ioends, 1);
    EXPECT_EQ(g_state.samplerate.load(), 48000);
    EXPECT_EQ(g_state.channels.load(), 2);
    EXPECT_EQ(g_state.lengthms.load(), 1500u);
    EXPECT_LE(MaxDiff(Played(), ref), 1);
    EXPECT_EQ(Played().size(), ref.size());
  }
  // Repeat from the loop start: the second pass starts on its sample; a stop ends it.
  rec_ = Recorded{};
  g_repeat = 1;
  g_loopstart = 200;
  g_loopstarton = 1;
  const size_t second = ref.size() - 200 * 48 * 2;
  rec_.onblock = [&](int) {
    if (rec_.pcm.size() >= (ref.size() + second) * 2) SetStopBits(STOP_REQUEST);
    return 0;
  };
  Play("song.opus", 0);
  g_state.stop = 0;
  g_repeat = 0;
  g_loopstarton = 0;
  const Pcm twice = Played();
  ASSERT_GE(twice.size(), ref.size() + second);
  EXPECT_LE(MaxDiff(Pcm(twice.begin(), twice.begin() + static_cast<long>(ref.size())), ref), 1);
  ExpectFrom(Pcm(twice.begin() + static_cast<long>(ref.size()), twice.begin() + static_cast<long>(ref.size() + second)),
             ref, 200 * 48);
  EXPECT_EQ(rec_.ioends, 1);
  // A song that holds no sample ends at once, Repeat on or not.
  Sox("-n -r 48000 -c 2 -b 16 none.wav trim 0 0");
  Run("opusenc --quiet none.wav none.opus");
  g_repeat = 1;
  rec_ = Recorded{};
  Play("none.opus", 1);
  g_repeat = 0;
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(rec_.pcm.empty());
  // An output that does not start: logged, nothing ended.
  rec_ = Recorded{};
  rec_.ioresult = -1;
  Play("song.opus", 1);
  EXPECT_EQ(rec_.ioends, 0);
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_TRUE(Logged("ovPlayOpus ovIOStart failed"));
}

// The client's own promises, without a decoder: nothing before Ready, the end padding to the
// chain's tail entry, the gapless flag as the chain set it, one end of output.
int l_tailbytes = 0;
int CountTail(void*, int bytes) {
  l_tailbytes += bytes;
  return 0;
}

TEST_F(OpusTest, TheChainClientKeepsItsContract) {
  int16_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    ChainClient client(g_opusplugin);
    EXPECT_EQ(client.Submit(pcm, 4).kind, DecoderCommand::kStop);
    EXPECT_EQ(client.EndOfData().kind, DecoderCommand::kStop);
    EXPECT_EQ(rec_.iostarts, 0);
  }
  EXPECT_EQ(rec_.ioends, 0);  // never started, never ended
  g_decoderoutput.outtail = CountTail;
  l_tailbytes = 0;
  {
    ChainClient client(g_opusplugin);
    ASSERT_TRUE(client.Ready(48000, 2, 1000, true));
    EXPECT_EQ(g_state.samplerate.load(), 48000);
    EXPECT_EQ(client.Submit(pcm, 2).kind, DecoderCommand::kNone);
    EXPECT_EQ(client.SubmitTail(pcm, 2).kind, DecoderCommand::kNone);
    EXPECT_EQ(rec_.pcm.size(), 8u);
    EXPECT_EQ(l_tailbytes, 8);
    g_gaplessjoin = true;
    EXPECT_TRUE(client.GaplessJoin());
    g_gaplessjoin = false;
    EXPECT_FALSE(client.GaplessJoin());
    SetStopBits(STOP_SKIPPED);
    EXPECT_EQ(client.Submit(pcm, 2).kind, DecoderCommand::kStop);
    g_state.stop = 0;
    client.Finish();
    EXPECT_EQ(rec_.ioends, 1);
  }
  EXPECT_EQ(rec_.ioends, 1);  // the destructor does not end it twice
}

TEST_F(OpusTest, SeekTargetsThroughTheClient) {
  const Pcm ref = Make("song.opus", 2, 2);
  EXPECT_EQ(SeekSong(FORMAT_OPUS, 500), 0);  // no song playing: nothing takes it
  struct Case {
    const char* name;
    std::vector<int64_t> targets;  // offered one after another while the first block plays
    size_t landed;                 // the sample frame the stream goes on from, SIZE_MAX none
  };
  const Case cases[] = {
      {"a target in ms", {700}, 700 * 48},
      {"a target while one is pending is refused", {900, 300}, 900 * 48},
      {"past the end: the song ends there", {5000}, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorded{};
    size_t firstblock = 0;
    uint64_t posafter = 0;
    rec_.onblock = [&](int block) {
      if (block == 0) {
        firstblock = rec_.pcm.size() / 2;
        // The first is taken; one offered while it is pending is refused, and says so.
        for (size_t i = 0; i < c.targets.size(); i++) EXPECT_EQ(SeekSong(FORMAT_OPUS, c.targets[i]), i == 0 ? 1 : 0);
      }
      if (block == 1) posafter = g_state.posms.load();
      return 0;
    };
    Play("song.opus", 0);
    const Pcm all = Played();
    const Pcm after(all.begin() + static_cast<long>(firstblock), all.end());
    if (c.landed == SIZE_MAX) {
      EXPECT_TRUE(after.empty());
      continue;
    }
    ExpectFrom(after, ref, c.landed);
    // The position counts on from the landing point.
    EXPECT_GE(posafter, c.landed / 48);
    EXPECT_LT(posafter, c.landed / 48 + 130);
  }
  EXPECT_EQ(SeekSong(FORMAT_OPUS, 500), 0);  // the song is over
}

TEST_F(OpusTest, SongInformationAndTagsShowTheOpusFacts) {
  Make("tagged.opus", 1.5, 2, "--title 'Title T' --artist 'Artist A' --album 'Album B' --comment MOOD=calm");
  std::vector<std::wstring> lines;
  auto saved = g_infoviewline;
  static std::vector<std::wstring>* l_lines = nullptr;
  l_lines = &lines;
  g_infoviewline = [](const std::wstring& t) { l_lines->push_back(t); };
  for (int direct : {1, 0}) {
    SCOPED_TRACE(direct ? "file" : "song memory");
    lines.clear();
    if (!direct) Load("tagged.opus");
    EXPECT_EQ(DumpSongInfo(PathOf("tagged.opus").c_str(), nullptr, direct), fs::file_size(dir_ / "tagged.opus"));
    auto has = [&](const std::wstring& want) {
      return std::find(lines.begin(), lines.end(), want) != lines.end();
    };
    for (const wchar_t* want : {L"Duration : 00:00:01.5", L"Channels=2", L"Samplerate=48000 Hz",
                                L"Input samplerate=44100 Hz",
                                L"Pre-skip=312 samples", L"Output gain=0.00 dB", L"Channel mapping family=0",
                                L"Decoded length=72000 samples", L"opus tags:", L"title=Title T", L"artist=Artist A",
                                L"album=Album B", L"MOOD=calm"})
      EXPECT_TRUE(has(want)) << std::string(want, want + wcslen(want));
    const bool vendor = std::any_of(lines.begin(), lines.end(),
                                    [](const std::wstring& l) { return l.rfind(L"Encoded by: libopus", 0) == 0; });
    EXPECT_TRUE(vendor);
    SongTags tags;
    ASSERT_TRUE(ReadSongTags(PathOf("tagged.opus").c_str(), FORMAT_OPUS, &tags, direct));
    EXPECT_EQ(tags.title, "Title T");
    EXPECT_EQ(tags.artist, "Artist A");
    EXPECT_EQ(tags.album, "Album B");
  }
  WriteAll(dir_ / "bad.opus", "not an opus file");
  lines.clear();
  DumpSongInfo(PathOf("bad.opus").c_str(), nullptr, 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"DumpInfoOpus failed"), lines.end());
  SongTags none;
  EXPECT_FALSE(ReadSongTags(PathOf("bad.opus").c_str(), FORMAT_OPUS, &none, 1));
  g_infoviewline = saved;
}

}  // namespace
