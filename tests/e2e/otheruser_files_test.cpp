// Another local user and this user's files: ~/Orvane and the FLAC temporary file in a shared
// temporary folder; and the FLAC temporaries a killed writer leaves behind.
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

// The other user can neither read nor write anything under ~/Orvane nor the FLAC temporary file
// while it is written, nor take its name away; and when the name leads elsewhere before the copy
// (a link put in its place), the link is never followed: the song is copied from the file the
// encoder wrote, and the link's target is left as it was.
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
  const auto deadline = std::chrono::steady_clock::now() + defaultTimeout();
  while (temporaries().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(temporaries().size(), 1u) << p->tail();
  const fs::path temp = temporaries()[0];
  struct stat st;
  ASSERT_EQ(lstat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
  EXPECT_EQ(reach(other, temp, shared_.path()), "");
  for (const std::vector<std::string>& attempt :
       {std::vector<std::string>{"/bin/rm", "-f", temp.string()},
        std::vector<std::string>{"/bin/mv", "-f", temp.string(), (shared_.path() / "taken").string()},
        std::vector<std::string>{"/bin/ln", "-sf", "/dev/null", temp.string()}}) {
    EXPECT_FALSE(runToEnd(other.as(attempt, shared_.path())).status.is(0)) << attempt[0];
    EXPECT_EQ(lstat(temp.c_str(), &st), 0) << attempt[0];
    EXPECT_TRUE(S_ISREG(st.st_mode)) << attempt[0];
  }

  // A link in the name's place (where someone may change names), pointing at a file of ours.
  const fs::path victim = home_.home() / "victim.txt";
  ASSERT_TRUE(writeFile(victim, "not to be touched"));
  const fs::path moved = shared_.path() / "moved";
  ASSERT_EQ(rename(temp.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  p->send("v");
  // The close removes the name (the link, not what it leads to) after the copy.
  while (lstat(temp.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline + defaultTimeout())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(lstat(temp.c_str(), &st), 0) << "the link is still there\n" << p->tail();
  quit(*p);
  EXPECT_EQ(readFile(victim), "not to be touched");
  fs::remove(moved);
  const fs::path flac = written(".flac");
  ASSERT_FALSE(flac.empty()) << log();
  const fs::path dec = home_ / "dec.raw";
  ASSERT_EQ(std::system(("flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" + dec.string() + "' '" +
                         flac.string() + "'")
                            .c_str()),
            0);
  const pcm::Samples got = pcm::readRawS16le(dec);
  // What the encoder wrote until Stop: the silent song, repeated.
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(static_cast<size_t>(std::count(got.begin(), got.end(), 0)), got.size());
  EXPECT_TRUE(temporaries().empty());

  // Nothing under ~/Orvane is theirs to read or change, not even its listing.
  const fs::path H = home_.orvaneDir();
  EXPECT_FALSE(runToEnd(other.as({"/bin/ls", H.string()}, shared_.path())).status.is(0));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(H)) {
    if (!e.is_regular_file()) continue;
    files++;
    EXPECT_EQ(reach(other, e.path(), shared_.path()), "") << e.path();
  }
  EXPECT_GE(files, 5) << "settings, key bindings, playlists, log, the converted song";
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
