// The player in hostile surroundings: the sound server going away, songs deleted while they are
// listed, a home folder that cannot be written, a terminal that is not read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

using Surroundings = PlayTest;

// What the sound libraries print on their own when the server they talk to dies.
const std::regex kLibraryNoise("Expression '.*' failed|pa_linux_alsa|PaAlsa|ALSA lib|[Jj]ack(d| server|Client|Shm)|"
                               "Cannot connect to server|Assertion");

// The server dies under a playing song: the player says so in its own words, and nothing the
// libraries print reaches the terminal.
TEST_F(Surroundings, SoundServerGoingAwayPrintsNoLibraryNoise) {
  writeDefaults(playSettings());
  const Song a = wav("long.wav", 44100 * 60, 2, 7);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("\nlong.wav\n"));
  ASSERT_TRUE(server_.waitRecording([](const pcm::Samples& s) { return s.size() > 44100; }, "the song playing"));
  server_.stop();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  EXPECT_FALSE(std::regex_search(p->text(), kLibraryNoise)) << "library noise reached the terminal:\n" << p->text();
}

// A terminal that is not read (a stopped tmux or ssh client): the output waits in a bounded queue
// and what does not fit is counted, while keys are answered as ever; Quit quits.
TEST_F(Surroundings, TerminalNotReadHoldsUpNoKey) {
  auto p = start(programOptions(home_));
  ASSERT_TRUE(ready(*p));
  // The README viewer prints the whole README (some 11 kB) each time.
  auto flood = [&] {
    p->pauseReading();
    for (int i = 0; i < 24; i++) p->send("d");
  };
  flood();
  p->resumeReading();
  EXPECT_TRUE(p->waitForRegex("^\\(\\d+ lines not shown\\)$")) << p->tail();
  flood();
  p->send("Q");
  EXPECT_TRUE(p->waitExit().is(0)) << "the player hung on its output";
}

// The settings folder, which holds the list made from the command line, cannot be written (read
// only, or on a full disk): the songs named are not played, and neither is the list of the run
// before, which is still there.
struct UnwritableCase {
  const char* name;
  bool full;  // a full disk rather than a read-only folder
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableHome : public PlayTest, public ::testing::WithParamInterface<UnwritableCase> {
 protected:
  void TearDown() override {
    if (mounted_) umount2(settingsDir().c_str(), MNT_DETACH);
    chmod(settingsDir().c_str(), 0755);
    PlayTest::TearDown();
  }
  // The settings folder, its files copied, on a file system of its own that is then filled, in a
  // mount namespace of this test process.
  bool fillSettingsDisk() {
    if (geteuid() != 0) return false;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const fs::path keep = home_ / "settings-copy";
    fs::copy(settingsDir(), keep, fs::copy_options::recursive);
    if (mount("tmpfs", settingsDir().c_str(), "tmpfs", 0, "size=256k") != 0) return false;
    mounted_ = true;
    fs::copy(keep, settingsDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream fill(settingsDir() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
    return true;
  }
  bool mounted_ = false;
};

TEST_P(UnwritableHome, NeitherTheNamedSongsNorTheOldListPlay) {
  writeDefaults(playSettings());
  const Song old = wav("old.wav", 8000, 2, 1), named = wav("named.wav", 8000, 2, 2);
  {
    auto p = startPlaying({old.path.string()});
    ASSERT_TRUE(ready(*p));
    ASSERT_TRUE(allPlayed(*p)) << p->tail();
    quit(*p);
  }
  if (GetParam().full) {
    if (!fillSettingsDisk()) GTEST_SKIP() << "cannot mount a small file system here";
  } else {
    ASSERT_EQ(chmod(settingsDir().c_str(), 0555), 0);
  }
  ProcessOptions o = programOptions(home_, {named.path.string()});
  ASSERT_TRUE(server_.attach(o));
  o.withoutFileOverride = true;  // as root the folder would be writable all the same
  auto p = start(o);
  EXPECT_TRUE(p->waitFor("the songs named cannot be played")) << p->tail();
  ASSERT_TRUE(ready(*p));
  p->send("x");
  EXPECT_TRUE(p->waitFor("key x : Play"));
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  EXPECT_EQ(announced(*p, ".*\\.wav"), std::vector<std::string>{}) << p->text();
  EXPECT_NE(readFile(dropPlaylist()).find(old.path.string()), std::string::npos) << "the old list was changed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableHome,
                         ::testing::Values(UnwritableCase{"ReadOnly", false}, UnwritableCase{"Full", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listed file deleted while the list plays: that song alone is passed over (with its log
// line), every other one plays in its own place, and the run ends as usual.
struct DeletedCase {
  const char* name;
  int buffermode;
  int songmem;  // MB
  int deleted;  // a..e = 0..4, deleted while a plays
  std::vector<std::string> played;
};

void PrintTo(const DeletedCase& c, std::ostream* os) { *os << c.name; }

class DeletedSong : public PlayTest, public ::testing::WithParamInterface<DeletedCase> {};

TEST_P(DeletedSong, IsPassedOverAlone) {
  const DeletedCase& c = GetParam();
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, c.buffermode);
  s.set(sets::kSongMem, c.songmem);
  const fs::path vdisk = home_ / "vdisk";
  fs::create_directories(vdisk);
  s.setText(sets::kVdiskFolder, 260, vdisk.string());
  writeDefaults(s);
  // a is long enough to act while it plays; in 1 MB of song memory it leaves room for b and c
  // only, so d and e come in a second batch.
  std::vector<Song> songs = {wav("a.wav", 242550, 2, 1)};
  for (const char* n : {"b.wav", "c.wav", "d.wav", "e.wav"}) songs.push_back(wav(n, 8000, 2, 2 + songs.size()));
  std::vector<std::string> lines;
  for (const Song& song : songs) lines.push_back(song.path.string());
  auto p = startPlaying({playlist("five.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("\na.wav\n"));
  ASSERT_TRUE(fs::remove(songs[c.deleted].path));
  p->send("b");
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  std::vector<const Song*> after;
  for (size_t i = 1; i < songs.size(); i++)
    if (static_cast<int>(i) != c.deleted) after.push_back(&songs[i]);
  EXPECT_TRUE(heardInOrder(after));
  quit(*p);
  EXPECT_EQ(announced(*p, ".\\.wav"), c.played);
  EXPECT_FALSE(p->contains("could not be found for index")) << p->text();
  // The playing song had been found already; one still to come is looked for and missed.
  EXPECT_EQ(logHasLine(log(), 1, "FillSongBuffer file not playable or not found: '" + songs[c.deleted].path.string() + "'"),
            c.deleted != 0)
      << log();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DeletedSong,
    ::testing::Values(DeletedCase{"DirectThePlayingSong", 2, 64, 0, {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}},
                      DeletedCase{"DirectALaterSong", 2, 64, 2, {"a.wav", "b.wav", "d.wav", "e.wav"}},
                      DeletedCase{"MemoryASongOfTheNextBatch", 0, 1, 3, {"a.wav", "b.wav", "c.wav", "e.wav"}},
                      DeletedCase{"VirtualDiskASongOfTheNextBatch", 1, 1, 3, {"a.wav", "b.wav", "c.wav", "e.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
