// Another local user and this user's files: ~/Orvane and the song being written; and the FLAC
// temporaries an earlier version's killed writer left in a shared temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/fileout_fixture.h"
#include "support/other_user.h"
#include "support/skips.h"

namespace orvtest {
namespace {

class OtherUserFilesTest : public FileOutTest {
 protected:
  // The shared temporary folder (like /tmp: anyone may add, only owners remove).
  void SetUp() override {
    FileOutTest::SetUp();
    chmod(shared_.path().c_str(), 01777);
  }

  ProcessOptions withTmp(ProcessOptions o) const {
    o.env["TMPDIR"] = shared_.path().string();
    return o;
  }

  // The FLAC temporary files of instance 1 in the shared folder.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(shared_.path()))
      if (e.path().filename().string().rfind("ovtemp1-", 0) == 0) found.push_back(e.path());
    return found;
  }

  // What the other user managed to do with `p`: "" when nothing.
  static std::string reach(const OtherUser& other, const fs::path& p, const fs::path& cwd) {
    std::string done;
    if (runToEnd(other.as({"/bin/cat", p.string()}, cwd)).status.is(0)) done += " read";
    if (runToEnd(other.as({"/bin/sh", "-c", ": >> \"$1\"", "sh", p.string()}, cwd)).status.is(0)) done += " wrote";
    return done;
  }

  TempDir shared_{"shared"};
};

// The other user can neither read nor write anything under ~/Orvane, nor the temporary file a
// song is written to (beside its final name, in the output folder), and nothing of the song goes
// to the shared temporary folder.
TEST_F(OtherUserFilesTest, HomeFilesAndTheFlacTemporaryAreTheUsersAlone) {
  OtherUser other;
  ORVTEST_NEEDS(other.exists(), "no second user here, and none can be made (not root)");
  // Our home may be entered, as homes often are: only the program's own modes protect its files.
  chmod(home_.path().c_str(), 0755);
  chmod(home_.home().c_str(), 0755);
  const fs::path open = home_.home() / "open.txt";
  ASSERT_TRUE(writeFile(open, "anyone"));
  chmod(open.c_str(), 0644);
  ASSERT_EQ(reach(other, open, shared_.path()), " read") << "the test cannot reach our home";

  // The first run makes ~/Orvane; the second converts a silent song to FLAC, repeating, so the
  // temporary file stays until Stop.
  auto first = start(withTmp(programOptions(home_)));
  ASSERT_TRUE(ready(*first));
  quit(*first);
  EXPECT_EQ(modeOf(home_.orvaneDir()), 0700);
  // A run leaves the drop playlist settings of its own, which would win over the defaults.
  fs::remove(settingsDir() / "ovdrop.ovs");
  const fs::path song = songs() / "silence.wav";
  fs::create_directories(songs());
  sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", song.string(), "trim", "0", "0.2"});
  SettingsRecord s = playSettings();
  s.set(kFileOutFormat, 2);
  s.setText(kSlots + kSlotOfFormat[2] * kSlotSize + kSlotFolder, 260, outDir().string());
  writeDefaults(s);
  if (!server_.running()) {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.startRecording());
  }
  ProcessOptions o = withTmp(programOptions(home_, {song.string()}));
  ASSERT_TRUE(server_.attach(o));
  auto p = start(o);
  ASSERT_TRUE(ready(*p));
  p->send("r");
  ASSERT_TRUE(p->waitFor("Repeat on"));
  p->send("x");
  auto partial = [&] {
    std::vector<fs::path> found;
    if (fs::is_directory(outDir()))
      for (const auto& e : fs::directory_iterator(outDir()))
        if (e.path().filename().string().rfind(".silence.wav.flac.", 0) == 0) found.push_back(e.path());
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + defaultTimeout();
  while (partial().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(partial().size(), 1u) << p->tail();
  const fs::path temp = partial()[0];
  struct stat st;
  ASSERT_EQ(lstat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(reach(other, temp, shared_.path()), "");
  EXPECT_FALSE(runToEnd(other.as({"/bin/rm", "-f", temp.string()}, shared_.path())).status.is(0));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(fs::is_empty(shared_.path()));
  // Stopped in the middle of a repeat: the song is not whole, nothing of it stays.
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  EXPECT_TRUE(partial().empty());
  EXPECT_TRUE(written(".flac").empty());

  // Nothing under ~/Orvane is theirs to read or change, not even its listing.
  const fs::path H = home_.orvaneDir();
  EXPECT_FALSE(runToEnd(other.as({"/bin/ls", H.string()}, shared_.path())).status.is(0));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(H)) {
    if (!e.is_regular_file()) continue;
    files++;
    EXPECT_EQ(reach(other, e.path(), shared_.path()), "") << e.path();
  }
  EXPECT_GE(files, 4) << "settings, key bindings, playlists, log";
  EXPECT_TRUE(fs::exists(H / "ovLog.txt"));
}

// A start removes the FLAC temporaries their writers left (this user's regular files that no
// writer holds), and nothing else: not one a running writer holds, not a link (nor what it leads
// to), not another user's file, not other names.
TEST_F(OtherUserFilesTest, StaleFlacTemporariesAreRemovedAtStart) {
  const fs::path dir = shared_.path();
  const fs::path victim = home_.home() / "victim.txt";
  fs::create_directories(home_.home());
  ASSERT_TRUE(writeFile(victim, "not to be touched"));
  for (const char* name : {"ovtemp1-AbCdE1", "ovtemp12-q7Zz0a", "ovtemp2-Held00", "ovtemp1-Other0", "ovtemp1-short",
                           "ovtempx-AAAAAA", "ovtemp1-AAAAAA.flac"})
    ASSERT_TRUE(writeFile(dir / name, "flac data"));
  ASSERT_EQ(symlink(victim.c_str(), (dir / "ovtemp1-Linked").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "ovtemp1-Other0").c_str(), getuid() + 256 * 41, static_cast<gid_t>(-1)), 0);
  }
  // A writer that is still running holds its file locked.
  const int held = open((dir / "ovtemp2-Held00").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  auto p = start(withTmp(programOptions(home_)));
  ASSERT_TRUE(ready(*p));
  quit(*p);
  close(held);
  for (const char* gone : {"ovtemp1-AbCdE1", "ovtemp12-q7Zz0a"}) {
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_NE(log().find("RemoveStaleFlacTemporaries removed '" + (dir / gone).string() + "'"), std::string::npos)
        << log();
  }
  for (const char* kept : {"ovtemp2-Held00", "ovtemp1-short", "ovtempx-AAAAAA", "ovtemp1-AAAAAA.flac"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  if (root) {
    EXPECT_TRUE(fs::exists(dir / "ovtemp1-Other0"));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "ovtemp1-Linked"));
  EXPECT_EQ(readFile(victim), "not to be touched");
}

}  // namespace
}  // namespace orvtest
