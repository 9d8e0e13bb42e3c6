// Several instances of one user: instance numbers, the registry listing, and refusals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "support/orvane_run.h"
#include "support/other_user.h"
#include "support/skips.h"

bool TestHasPrivateShm();  // tests/privateshm.cpp

namespace orvtest {
namespace {

using InstancesTest = ProgramTest;

// "ovlistlocks" run from the fixture's scratch folder.
RunResult listLocks(const TempHome& h) {
  return runToEnd(programOptions(h, {"ovlistlocks"}, StdinMode::Null));
}

std::string slotLine(int slot, pid_t pid, bool running = true) {
  char buf[96];
  snprintf(buf, sizeof buf, "InstanceListAll %2d pid=%d %s", slot, static_cast<int>(pid),
           running ? "running" : "not running");
  return buf;
}

TEST_F(InstancesTest, MaintenanceArgumentsDoNotTouchTheHomeFolder) {
  for (const char* arg : {"ovlistlocks", "ovclearlocks"}) {
    SCOPED_TRACE(arg);
    auto r = runToEnd(programOptions(home_, {arg}, StdinMode::Null));
    EXPECT_TRUE(r.status.is(0)) << r.status.describe() << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string(arg) == "ovlistlocks" ? "listed locks" : "cleared locks"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(home_.orvaneDir()));
    if (std::string(arg) == "ovlistlocks") {
      // Alone, the lister finds no slot taken.
      EXPECT_TRUE(std::regex_search(r.output, std::regex("InstanceListAll this pid=[0-9]+ "
                                                         "multipleinst=[01] locks=0\nlisted locks")))
          << r.output;
    }
  }
}

TEST_F(InstancesTest, ListLocksWithAnotherArgumentIsAFileToPlay) {
  auto p = start({"ovlistlocks", "x"});
  ASSERT_TRUE(ready(*p));
  quit(*p);
  EXPECT_FALSE(p->contains("listed locks")) << p->text();
  EXPECT_TRUE(fs::exists(home_.orvaneDir()));
}

TEST_F(InstancesTest, SecondInstanceIsNumberTwoAndSlotsAreReused) {
  auto a = start();
  ASSERT_TRUE(ready(*a));
  auto b = start();
  ASSERT_TRUE(ready(*b));
  const std::regex second("^orvane2  Stopped$", std::regex::multiline);
  EXPECT_TRUE(std::regex_search(b->text(), second)) << "status lines of instance 2:\n" << b->text();
  EXPECT_FALSE(std::regex_search(a->text(), std::regex("^orvane[0-9]", std::regex::multiline)))
      << a->text();
  EXPECT_TRUE(fs::is_directory(home_.orvaneDir() / "ovsettings2"));

  auto r = listLocks(home_);
  EXPECT_TRUE(r.status.is(0));
  EXPECT_NE(r.output.find(slotLine(1, a->pid()) + "\n" + slotLine(2, b->pid()) + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("InstanceListAll this pid=[0-9]+ "
                                                     "multipleinst=1 locks=2\nlisted locks")))
      << r.output;

  // Slot 1 freed while instance 2 runs: the next start is instance 1 again.
  quit(*a);
  auto c = start();
  ASSERT_TRUE(ready(*c));
  EXPECT_FALSE(std::regex_search(c->text(), std::regex("^orvane[0-9]", std::regex::multiline)))
      << c->text();
  r = listLocks(home_);
  EXPECT_NE(r.output.find(slotLine(1, c->pid()) + "\n" + slotLine(2, b->pid()) + "\n"),
            std::string::npos)
      << r.output;
  quit(*b);
  quit(*c);
}

// A killed instance leaves its pid in the registry; the next start must not count it.
TEST_F(InstancesTest, SlotOfAKilledInstanceIsReclaimed) {
  auto a = start();
  ASSERT_TRUE(ready(*a));
  auto b = start();
  ASSERT_TRUE(ready(*b));
  a->signal(SIGKILL);
  a->waitExit();
  auto listed = listLocks(home_);
  EXPECT_NE(listed.output.find(slotLine(1, a->pid(), false) + "\n" + slotLine(2, b->pid()) + "\n"),
            std::string::npos)
      << listed.output;
  auto c = start();
  ASSERT_TRUE(ready(*c));
  EXPECT_TRUE(std::regex_search(c->text(), std::regex("^orvane  Stopped$", std::regex::multiline)))
      << "instance 1 again:\n" << c->text();
  auto r = listLocks(home_);
  EXPECT_NE(r.output.find(slotLine(1, c->pid()) + "\n" + slotLine(2, b->pid()) + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("locks=2"), std::string::npos) << r.output;
  quit(*b);
  quit(*c);
}

void ClearJackState() {
  if (!TestHasPrivateShm()) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().rfind("jack", 0) == 0) fs::remove_all(e.path(), ec);
}

// Killed at any point of its start-up, even holding the start-up lock, an instance must not keep
// the next start waiting.
TEST_F(InstancesTest, AnInstanceKilledDuringStartUpDoesNotBlockTheNext) {
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE("round " + std::to_string(i));
    auto a = start();
    ASSERT_TRUE(a->waitFor("Initializing..."));
    if (i % 2) std::this_thread::sleep_for(Millis(30));  // a later point of the start-up
    a->signal(SIGKILL);
    a->waitExit();
    // A kill inside the sound library's start leaves the JACK client library's lock in /dev/shm
    // held for good (that library's own fault, not the start-up lock's): this test's /dev/shm is
    // its own, so it is cleared.
    ClearJackState();
    auto b = start();
    ASSERT_TRUE(ready(*b));
    EXPECT_TRUE(std::regex_search(b->text(), std::regex("^orvane  Stopped$", std::regex::multiline)))
        << "instance 1 again:\n" << b->text();
    quit(*b);
  }
}

// A start waits on a live holder of the start-up lock, and says whom it waits for; the lock
// maintenance argument names the holder instead of breaking its lock.
TEST_F(InstancesTest, AStartWaitsForALiveHolderOfTheStartUpLock) {
  const fs::path dir = home_.runtimeDir() / "orvane";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const int fd = open((dir / "ovinitlock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
  auto p = start();
  EXPECT_TRUE(p->waitFor("Waiting for orvane pid " + std::to_string(getpid()) + " to finish starting\n"));
  auto cleared = runToEnd(programOptions(home_, {"ovclearlocks"}, StdinMode::Null));
  EXPECT_NE(cleared.output.find("InstanceClearAll 'ovinitlock' is held by running pid " + std::to_string(getpid())),
            std::string::npos)
      << cleared.output;
  EXPECT_FALSE(p->contains("Ready"));  // the lock still holds it
  close(fd);                           // frees the lock
  ASSERT_TRUE(ready(*p));
  quit(*p);
}

// Another copy of the program of this user with its own runtime folder (another test, or a
// player of another session) has a registry of its own: this one is still instance 1.
TEST_F(InstancesTest, AnotherRegistrysInstancesAreNotSeen) {
  TempHome other("other");
  auto o = start(programOptions(other));
  ASSERT_TRUE(ready(*o));
  auto p = start();
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(std::regex_search(p->text(), std::regex("^orvane  Stopped$", std::regex::multiline)))
      << p->text();
  auto r = listLocks(home_);
  EXPECT_NE(r.output.find(slotLine(1, p->pid()) + "\nInstanceListAll this pid="), std::string::npos)
      << r.output;
  quit(*p);
  quit(*o);
}

TEST_F(InstancesTest, InstanceThirtyThreeIsRefused) {
  std::vector<std::unique_ptr<PtyDriver>> running;
  for (int i = 0; i < 32; i++) {
    running.push_back(start());
    ASSERT_TRUE(ready(*running.back())) << "instance " << i + 1;
  }
  auto r = startRefused(programOptions(home_));
  EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
  EXPECT_NE(r.output.find("InstanceInit cannot run more than 32 instances"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("OnInit_ InstanceInit failed, cannot continue"), std::string::npos)
      << r.output;
  for (auto& p : running) p->send("Q");
  for (auto& p : running) EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
}

int32_t int32At(const std::string& bytes, size_t offset) {
  int32_t v;
  memcpy(&v, bytes.data() + offset, 4);  // little-endian machine, as the file
  return v;
}

TEST_F(InstancesTest, ForbiddenMultipleInstancesRefuseTheSecond) {
  constexpr size_t kRecord = 10328, kMultipleInstances = 5748;
  // A damaged default settings file is replaced by the factory settings.
  const fs::path defaults = home_.orvaneDir() / "ovsettings" / "ovdefault.ovs";
  fs::create_directories(defaults.parent_path());
  ASSERT_TRUE(writeFile(defaults, "this is not a settings file at all"));
  {
    auto p = start();
    ASSERT_TRUE(ready(*p));
    quit(*p);
  }
  std::string record = readFile(defaults);
  ASSERT_EQ(record.size(), kRecord) << "the damaged default settings were not replaced";
  EXPECT_EQ(record.compare(kRecord - 16, 7, std::string("0.1.29\0", 7)), 0);
  EXPECT_EQ(int32At(record, kMultipleInstances), 1) << "factory multipleinstances";

  const int32_t off = 0;
  memcpy(record.data() + kMultipleInstances, &off, 4);
  ASSERT_TRUE(writeFile(defaults, record));
  auto a = start();
  ASSERT_TRUE(ready(*a));
  auto r = startRefused(programOptions(home_));
  EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
  EXPECT_NE(r.output.find("Multiple instances not allowed, cannot continue"), std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(home_.orvaneDir() / "ovsettings2"));
  quit(*a);
}

// Another local user can neither block, read nor take over this user's instances: not the locks,
// not the registry, not with the runtime folder this user's session names, nor without one.
TEST_F(InstancesTest, AnotherUserCanNeitherBlockReadNorTakeOver) {
  OtherUser other;
  ORVTEST_NEEDS(other.exists(), "no second user here, and none can be made (not root)");
  TempHome theirs("user2");
  handOver(theirs.path(), other.uid());
  TempDir shared("shared");
  chmod(shared.path().c_str(), 01777);  // like /tmp
  const fs::path mine = home_.runtimeDir() / "orvane";

  auto a = start();
  ASSERT_TRUE(ready(*a));
  // Their player, even pointed at our runtime folder, runs beside ours as their own instance 1.
  ProcessOptions o = programOptions(theirs);
  o.env["XDG_RUNTIME_DIR"] = home_.runtimeDir().string();
  o.env["TMPDIR"] = shared.path().string();
  o.uid = other.uid();
  o.gid = static_cast<gid_t>(-1);
  if (const passwd* pw = getpwuid(other.uid())) o.gid = pw->pw_gid;
  auto b = start(o);
  ASSERT_TRUE(ready(*b));
  struct stat st;
  ASSERT_EQ(stat(("/proc/" + std::to_string(b->pid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.uid()) << "their player runs as the other user";
  EXPECT_TRUE(std::regex_search(b->text(), std::regex("^orvane  Stopped$", std::regex::multiline))) << b->text();
  // They cannot read our registry, hold our locks or put files in our folder.
  for (const std::vector<std::string>& attempt :
       {std::vector<std::string>{"/bin/cat", (mine / "ovregistry").string()},
        std::vector<std::string>{"/usr/bin/flock", "-n", (mine / "ovinitlock").string(), "/bin/true"},
        std::vector<std::string>{"/usr/bin/touch", (mine / "ovinstancelock2").string()}}) {
    SCOPED_TRACE(attempt[0]);
    auto r = runToEnd(other.as(attempt, theirs.path()));
    EXPECT_FALSE(r.status.is(0)) << r.output;
  }
  auto listed = listLocks(home_);
  EXPECT_NE(listed.output.find(slotLine(1, a->pid()) + "\nInstanceListAll this pid="), std::string::npos)
      << listed.output;
  quit(*b);
  // Ours starts and quits as usual while theirs ran.
  auto c = start();
  ASSERT_TRUE(ready(*c));
  EXPECT_TRUE(std::regex_search(c->text(), std::regex("^orvane2  Stopped$", std::regex::multiline))) << c->text();
  quit(*c);
  quit(*a);

  // Without a runtime folder the locks go to a folder of the home folder, which no one else can
  // make first: a folder (or a link) another user put at the old shared name in the temporary
  // folder neither stops the start nor is used.
  TempDir shared2("shared2");
  chmod(shared2.path().c_str(), 01777);
  const fs::path trap = shared2.path() / ("orvane-" + std::to_string(getuid()));
  const fs::path theirsDir = shared2.path() / "theirs";
  auto made = runToEnd(other.as({"/bin/sh", "-c",
                                 "mkdir -m 777 \"$1\" \"$2\" && : > \"$1/ovregistry\" && chmod 666 \"$1/ovregistry\" && "
                                 "ln -s \"$1\" \"$2/orvane-$3\"",
                                 "sh", trap.string(), theirsDir.string(), std::to_string(getuid())},
                                theirs.path()));
  ASSERT_TRUE(made.status.is(0)) << made.output;
  ProcessOptions f = programOptions(home_);
  const fs::path ours = home_.orvaneDir() / "ovlocks";
  for (const fs::path& tmp : {shared2.path(), theirsDir}) {
    SCOPED_TRACE(tmp == theirsDir ? "a link at the shared name" : "a folder at the shared name");
    f.env = programEnvironment(home_.home(), home_.runtimeDir(), {{"XDG_RUNTIME_DIR", "-"}, {"TMPDIR", tmp.string()}});
    auto d = start(f);
    ASSERT_TRUE(ready(*d)) << d->text();
    EXPECT_EQ(modeOf(ours), 0700);
    EXPECT_TRUE(fs::exists(ours / "ovregistry"));
    for (const std::vector<std::string>& attempt :
         {std::vector<std::string>{"/bin/cat", (ours / "ovregistry").string()},
          std::vector<std::string>{"/usr/bin/touch", (ours / "ovinitlock2").string()}}) {
      auto r = runToEnd(other.as(attempt, theirs.path()));
      EXPECT_FALSE(r.status.is(0)) << attempt[0] << "\n" << r.output;
    }
    quit(*d);
  }
  EXPECT_EQ(readFile(trap / "ovregistry"), "");
  removeTree(trap);
}

}  // namespace
}  // namespace orvtest
