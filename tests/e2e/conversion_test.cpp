// Converting runs of songs through the whole program: every song at its own length with the
// effects on, and a disk that fills up during the run.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "e2e/fileout_fixture.h"

namespace orvtest {
namespace {

inline constexpr size_t kEffectFlags = 24, kTempo = 2640, kLogMaxTotal = 5736;

class ConversionTest : public FileOutTest {
 protected:
  // The output folder on a tiny file system of its own, mounted in a mount namespace of this
  // test process (the program started from here sees it, nothing else does).
  bool mountSmallOutput(const char* size) {
    fs::create_directories(outDir());
    if (geteuid() != 0) return false;
    if (!namespaced_) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      namespaced_ = true;
    }
    const std::string opts = std::string("size=") + size;
    mounted_ = mount("tmpfs", outDir().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    return mounted_;
  }
  void unmountOutput() {
    if (mounted_) umount2(outDir().c_str(), MNT_DETACH);
    mounted_ = false;
  }
  void TearDown() override {
    unmountOutput();
    FileOutTest::TearDown();
  }
  std::vector<fs::path> outputs() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(outDir())) found.push_back(e.path());
    return found;
  }

  bool namespaced_ = false, mounted_ = false;
};

// Six one-second songs at tempo 0 (a factor of 0.48): each file holds 44100 / 0.48 frames.
TEST_F(ConversionTest, SixSongsAtTempoZeroComeOutAtEqualLengths) {
  std::vector<Song> songs;
  for (int n = 1; n <= 6; n++) songs.push_back(wav("song" + std::to_string(n) + ".wav", 44100, 2, n));
  std::vector<const Song*> order;
  for (const Song& s : songs) order.push_back(&s);
  SettingsRecord s = playSettings();
  s.set(kEffectFlags, 1 | 4);
  s.set(kTempo, 0);
  auto p = convert(order, 3, s);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  for (int n = 1; n <= 6; n++) {
    const fs::path out = written(".wav", "song" + std::to_string(n));
    ASSERT_FALSE(out.empty()) << log();
    auto w = pcm::readWav(out);
    ASSERT_TRUE(w) << out;
    EXPECT_EQ(w->samples.size() / 2, 91875u) << out.filename();
  }
  EXPECT_EQ(log().find("ApplyEffects fxbuffer overrun"), std::string::npos) << log();
}

// Beyond the rates the effect engine serves, a song converts without the effect instead of
// coming out empty, and the next song has the effect again.
TEST_F(ConversionTest, SongTheEffectRefusesIsWrittenWithoutIt) {
  const Song high = wav("high.wav", 38400, 2, 3, 384000), next = wav("next.wav", 44100, 2, 4);
  SettingsRecord s = playSettings();
  s.set(kEffectFlags, 1 | 4);
  s.set(kTempo, 0);
  auto p = convert({&high, &next}, 3, s);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  auto w = pcm::readWav(written(".wav", "high"));
  ASSERT_TRUE(w) << log();
  EXPECT_EQ(w->rate, 384000);
  EXPECT_EQ(w->samples, high.expected);
  auto n = pcm::readWav(written(".wav", "next"));
  ASSERT_TRUE(n) << log();
  EXPECT_EQ(n->samples.size() / 2, 91875u);
  const std::string line = "plays without the effect";
  const std::string l = log();
  ASSERT_NE(l.find(line), std::string::npos) << l;
  EXPECT_EQ(l.find(line, l.find(line) + 1), std::string::npos) << l;
}

// A full disk stops the run at the first song, with one message; no incomplete file is left
// under a final name, so a later run on a disk with room writes every song.
TEST_F(ConversionTest, FullDiskStopsTheRunAndLeavesNoBrokenFile) {
  if (!mountSmallOutput("32k")) GTEST_SKIP() << "cannot mount a small file system here";
  const Song a = wav("a.wav", 4 * 44100, 2, 1), b = wav("b.wav", 4 * 44100, 2, 2);
  struct Case {
    const char* name;
    int format;
  } cases[] = {{"wav", 3}, {"flac", 2}, {"ogg", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = convert({&a, &b}, c.format);
    EXPECT_TRUE(p->waitFor("Writing the output file failed (No space left on device), the conversion has stopped"))
        << p->text();
    EXPECT_TRUE(p->waitFor("Stopped")) << p->text();
    quit(*p);
    const std::string text = p->text();
    EXPECT_EQ(text.find("All songs in the list have played"), std::string::npos) << text;
    const std::string message = "the conversion has stopped";
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << "told more than once";
    for (const fs::path& f : outputs()) ADD_FAILURE() << "left behind: " << f;
    EXPECT_NE(log().find("failed errno=28, conversion stopped"), std::string::npos) << log();
  }
  for (const auto& e : fs::directory_iterator("/tmp"))
    EXPECT_NE(e.path().filename().string().rfind("ovtemp1-", 0), 0u) << "left behind: " << e.path();

  unmountOutput();
  auto p = convert({&a, &b}, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  EXPECT_EQ(outputs().size(), 2u);
  EXPECT_EQ(pcm::readWav(written(".wav", "b"))->samples, b.expected);
}

// A damaged M4A logs a decoder warning for each bad frame: the song counts once against the log's
// limits, so the songs after it are still converted.
TEST_F(ConversionTest, ADamagedSongsBurstOfErrorsDoesNotStopTheRun) {
  Song bad;
  bad.path = songs() / "bad.m4a";
  fs::create_directories(songs());
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:d=20 -ac 2 "
                           "-c:a aac -b:a 128k -movflags +faststart '" + bad.path.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::string bytes = readFile(bad.path);
  const size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // Noise over the middle half of the audio; the sample table in front stays whole.
  const size_t audio = bytes.size() - mdat - 4;
  uint32_t r = 99;
  for (size_t i = mdat + 4 + audio / 4; i < mdat + 4 + audio * 3 / 4; i++)
    bytes[i] = static_cast<char>((r = r * 1664525u + 1013904223u) >> 24);
  writeFile(bad.path, bytes);
  const Song next = wav("next.wav", 44100, 2, 5);
  SettingsRecord s = playSettings();
  s.set(kLogMaxTotal, 50);  // a burst of one song alone would pass it
  auto p = convert({&bad, &next}, 3, s);
  ASSERT_TRUE(allPlayed(*p)) << p->text() << log();
  quit(*p);
  const std::string l = log();
  EXPECT_EQ(l.find("Too many"), std::string::npos) << l;
  EXPECT_NE(l.find("ovPlayMp4 Warning: "), std::string::npos) << l;
  EXPECT_NE(l.find(" more errors not logged for '" + bad.path.string() + "'"), std::string::npos) << l;
  auto w = pcm::readWav(written(".wav", "next"));
  ASSERT_TRUE(w) << l;
  EXPECT_EQ(w->samples, next.expected);
}

}  // namespace
}  // namespace orvtest
