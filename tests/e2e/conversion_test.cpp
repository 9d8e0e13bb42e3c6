// Converting runs of songs through the whole program: every song at its own length with the
// effects on, a disk that fills up during the run, conversions cut short and run again, songs of
// one name, songs that cannot be decoded, and what the chain clipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fileout_fixture.h"
#include "support/skips.h"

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

  // The hidden files songs are written to until they are whole.
  std::vector<fs::path> partials() const {
    std::vector<fs::path> found;
    if (!fs::is_directory(outDir())) return found;
    for (const auto& e : fs::directory_iterator(outDir())) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.' && e.path().extension() == ".part") found.push_back(e.path());
    }
    return found;
  }
  ::testing::AssertionResult partialAppears() const {
    const auto until = std::chrono::steady_clock::now() + defaultTimeout();
    while (partials().empty()) {
      if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "no song is being written";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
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
  ORVTEST_NEEDS(mountSmallOutput("32k"), "cannot mount a small file system here (needs root)");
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

// A conversion cut short (Stop, Quit, SIGTERM, SIGHUP; with Repeat on, the song is still being
// written when the key comes) leaves nothing under the song's name nor under its temporary one;
// one killed outright leaves its temporary file, which the next run removes. Each next run
// writes the song whole.
TEST_F(ConversionTest, CutConversionLeavesNothingAndTheNextRunWritesTheSongWhole) {
  const Song song = wav("song.wav", 44100, 2, 5);
  struct Case {
    const char* name;
    const char* key;
    int signal;
  } cases[] = {{"Stop", "v", 0}, {"Quit", "Q", 0}, {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP},
               {"SIGKILL", nullptr, SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeat on before Play: the song is written over and over until the cut.
    auto p = readyToConvert({&song}, 3, playSettings());
    p->send("r");
    ASSERT_TRUE(p->waitFor("key r : Repeat on")) << p->tail();
    p->send("x");
    ASSERT_TRUE(partialAppears()) << p->tail() << log();
    if (c.key) {
      p->send(c.key);
    } else {
      p->signal(c.signal);
    }
    if (c.signal == SIGKILL) {
      p->waitExit();
      EXPECT_EQ(partials().size(), 1u);
    } else if (c.key && c.key[0] == 'v') {
      EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
      quit(*p);
      EXPECT_TRUE(partials().empty());
      EXPECT_NE(log().find("song stopped before its end, '" + (outDir() / "song.wav.wav").string() + "' not written"),
                std::string::npos)
          << log();
    } else {
      EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
      EXPECT_TRUE(partials().empty());
    }
    EXPECT_FALSE(fs::exists(outDir() / "song.wav.wav"));

    p = convert({&song}, 3);
    ASSERT_TRUE(allPlayed(*p)) << p->text();
    quit(*p);
    EXPECT_EQ(p->text().find("already exists"), std::string::npos) << p->text();
    auto w = pcm::readWav(outDir() / "song.wav.wav");
    ASSERT_TRUE(w) << log();
    EXPECT_EQ(w->samples, song.expected);
    EXPECT_TRUE(partials().empty()) << "a killed run's file is removed at the next";
    fs::remove(outDir() / "song.wav.wav");
  }
}

// Songs of one name from different folders each get a file of their own, in list order; a run
// of the same list again finds every file there and ends after one message, LoopList or not,
// with every file as it was.
TEST_F(ConversionTest, SongsOfOneNameGetFilesOfTheirOwn) {
  std::vector<Song> songs;
  for (const char* dir : {"b", "a", "c"}) songs.push_back(wav(std::string(dir) + "/song.flac.wav", 3000, 2, dir[0]));
  std::vector<const Song*> order;
  for (const Song& s : songs) order.push_back(&s);
  auto p = convert(order, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  EXPECT_EQ(p->text().find("already exists"), std::string::npos) << p->text();
  const char* names[] = {"song.flac.wav.wav", "song.flac.wav (2).wav", "song.flac.wav (3).wav"};
  for (int i = 0; i < 3; i++) {
    auto w = pcm::readWav(outDir() / names[i]);
    ASSERT_TRUE(w) << names[i] << "\n" << log();
    EXPECT_EQ(w->samples, songs[i].expected) << names[i];
  }

  for (int looplist : {0, 1}) {
    SCOPED_TRACE(looplist ? "LoopList on" : "LoopList off");
    SettingsRecord s = playSettings();
    s.set(sets::kLoopList, looplist);
    p = convert(order, 3, s);
    EXPECT_TRUE(p->waitFor("Output file already exists and will be overwritten")) << p->text();
    EXPECT_TRUE(p->waitFor("Stopped")) << p->text();
    quit(*p);
    const std::string text = p->text();
    EXPECT_EQ(count(text, "already exists"), 1u) << text;
    EXPECT_NE(text.find("'" + (outDir() / names[0]).string() + "' CONTINUE ?"), std::string::npos) << text;
    EXPECT_EQ(text.find("All songs in the list have played"), std::string::npos) << text;
    for (int i = 0; i < 3; i++) EXPECT_EQ(pcm::readWav(outDir() / names[i])->samples, songs[i].expected);
  }
}

// Songs that cannot be decoded (garbage, a FLAC named .mp3, an empty file) are not counted as
// played, leave no file, each have a log line, and the end of the run says how many there were;
// when none could be played, played to the device as converted, the run says so.
TEST_F(ConversionTest, SongsThatCannotBeDecodedAreCountedAsFailed) {
  const Song good = wav("good.wav", 5000, 2, 8);
  std::vector<Song> bad;
  std::string noise(20000, '\0');
  uint32_t x = 5;
  for (char& ch : noise) ch = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  for (const char* name : {"noise.wav", "noise.flac", "noise.ogg"}) {
    bad.push_back(Song{songs() / name, {}});
    ASSERT_TRUE(writeFile(bad.back().path, noise));
  }
  bad.push_back(Song{songs() / "empty.mp3", {}});
  ASSERT_TRUE(writeFile(bad.back().path, ""));
  bad.push_back(Song{songs() / "flac.mp3", {}});
  sox({good.path.string(), "-t", "flac", bad.back().path.string()});

  std::vector<const Song*> order = {&bad[0], &good};
  for (size_t i = 1; i < bad.size(); i++) order.push_back(&bad[i]);
  auto p = convert(order, 3);
  ASSERT_TRUE(p->waitFor("All songs in the list have played, 5 could not be played: see the log")) << p->text();
  p->send("w");
  EXPECT_TRUE(p->waitFor("6 songs, 1 plays")) << p->tail();
  quit(*p);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(outDir())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"good.wav.wav"});
  for (const Song& b : bad)
    EXPECT_NE(log().find("RunPlay could not play '" + b.path.string() + "'"), std::string::npos) << log();

  std::vector<const Song*> none;
  for (const Song& b : bad) none.push_back(&b);
  for (int format : {0, 3}) {
    SCOPED_TRACE(format ? "converted" : "played");
    SettingsRecord s = playSettings();
    s.set(sets::kLoopList, 1);
    if (format) {
      p = convert(none, format, s);
    } else {
      writeDefaults(s);
      fs::remove(settingsDir() / "ovdrop.ovs");
      std::vector<std::string> args;
      for (const Song* b : none) args.push_back(b->path.string());
      p = startPlaying(args);
      ASSERT_TRUE(ready(*p));
    }
    EXPECT_TRUE(p->waitFor("None of the 5 songs could be played: see the log")) << p->text();
    EXPECT_TRUE(p->waitFor("Stopped")) << p->text();
    quit(*p);
    EXPECT_EQ(p->text().find("All songs in the list have played"), std::string::npos) << p->text();
  }
  EXPECT_EQ(fs::directory_iterator(outDir())->path().filename(), "good.wav.wav");
}

// A conversion says how many samples the chain clipped: a loud song through the factory
// equalizer, and nothing when nothing was clipped.
TEST_F(ConversionTest, ClippedSamplesAreTold) {
  const Song quiet = wav("quiet.wav", 20000, 2, 3);
  Song loud{songs() / "loud.wav", {}};
  sox({"-n", "-r", "44100", "-c", "2", "-b", "16", loud.path.string(), "synth", "0.5", "square", "60", "gain", "-0.1"});
  SettingsRecord eq = playSettings();
  eq.set(sets::kEqFlags, factorySettings().get(sets::kEqFlags));
  auto p = convert({&loud}, 3, eq);
  std::vector<std::string> groups;
  ASSERT_TRUE(p->waitForRegex("The conversion clipped ([0-9]+) samples: the equalizer, the effects or the MP3 gain "
                              "took them past full scale",
                              defaultTimeout(), &groups))
      << p->text();
  quit(*p);
  EXPECT_GT(std::stoul(groups.at(1)), 0u);

  p = convert({&quiet}, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->text();
  quit(*p);
  EXPECT_EQ(p->text().find("clipped"), std::string::npos) << p->text();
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
