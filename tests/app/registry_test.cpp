#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/errorlog.h"
#include "platform/console.h"
#include "base/registry.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "privateregistry.h"

namespace {
// The registry under test is this process's own, never the one of the user's running player.
const bool l_privateRegistry = IsolateRegistry();

std::string RuntimeFile(const char* name) {
  std::string dir;
  return ovRuntimeDir(dir) == 0 ? dir + "/" + name : std::string();
}

// A child process that runs `body` and then waits to be killed; the constructor returns once the
// body has run, so the child's locks are in place.
class Child {
 public:
  template <class F>
  explicit Child(F body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      char ok = body() ? 1 : 0;
      if (write(fds[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(fds[1]);
    char ok = 0;
    ready_ = read(fds[0], &ok, 1) == 1 && ok;
    close(fds[0]);
  }
  ~Child() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// What a running instance is to the registry: a process holding the registry open and the
// locks of its slots.
Child FakeInstance(std::vector<int> slots) {
  return Child([slots] {
    int fd = open(RuntimeFile("ovregistry").c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (fcntl(fd, F_SETLK, &fl) != 0) return false;
    for (int k : slots) {
      fl.l_type = F_WRLCK;
      fl.l_start = 4096 + k;
      if (fcntl(fd, F_SETLK, &fl) != 0) return false;
    }
    return true;
  });
}

// A process of this user named "orvane_fake" that has nothing to do with the registry.
class NamedLikeTheProgram {
 public:
  explicit NamedLikeTheProgram(const std::string& dir) {
    const std::string link = dir + "/orvane_fake";
    if (symlink("/bin/sleep", link.c_str()) != 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      execl(link.c_str(), "orvane_fake", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) > 0) {
    }  // end of file: the exec has happened
    close(fds[0]);
  }
  ~NamedLikeTheProgram() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Takes and releases the lock on another thread; false when it did not come within a generous
// time.
bool LockComes(ovNamedLock* lock) {
  auto done = std::make_shared<std::promise<int>>();
  auto result = done->get_future();
  std::thread([lock, done] {
    int rc = ovNamedSemaphoreLock(lock);
    if (rc == 0) rc = ovNamedSemaphoreUnlock(lock);
    done->set_value(rc);
  }).detach();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
  return result.get() == 0;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(l_privateRegistry);
    char tmpl[] = "/tmp/ovregXXXXXX";
    dir_ = mkdtemp(tmpl);
    snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", dir_.c_str());
    ASSERT_EQ(InstanceRead(&saved_), 0);
  }
  void TearDown() override {
    InstanceWrite(&saved_);
    system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Store(InstanceRegistry r) { ASSERT_EQ(InstanceWrite(&r), 0); }
  std::string dir_;
  InstanceRegistry saved_{};
};
}  // namespace

TEST_F(RegistryTest, StaleEntriesAreDroppedAndTheFirstFreeSlotIsTaken) {
  // A process named like the program that does not share this registry is not one of its
  // instances (another user's, or another test's).
  NamedLikeTheProgram named(dir_);
  InstanceRegistry r{};
  r.pids[0] = 999999;  // no such process
  r.pids[1] = getpid() == 1 ? 2 : 1;  // init runs, but is not the program
  r.pids[2] = named.pid();
  Store(r);
  EXPECT_EQ(InstanceInit(), 1);
  InstanceRegistry now;
  InstanceRead(&now);
  EXPECT_EQ(now.pids[0], getpid());
  EXPECT_EQ(now.pids[1], 0);
  EXPECT_EQ(now.pids[2], 0);
  EXPECT_EQ(InstanceClearThis(), 0);
  InstanceRead(&now);
  EXPECT_EQ(now.pids[0], 0);
}

TEST_F(RegistryTest, OnlyARunningFirstInstanceBlocksWhenMultipleAreForbidden) {
  Child other = FakeInstance({0, 1});
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(ovNumProcesses(-1), 2);
  InstanceRegistry r{};
  r.pids[0] = other.pid();
  r.multipleinst = 0;
  Store(r);
  EXPECT_EQ(InstanceInit(), -1);
  r.multipleinst = 1;
  Store(r);
  EXPECT_EQ(InstanceInit(), 2);
  // Instance 1 gone, instance 2 running: a new start becomes instance 1 even when forbidden.
  r = {};
  r.pids[1] = other.pid();
  r.multipleinst = 0;
  Store(r);
  EXPECT_EQ(InstanceInit(), 1);
}

TEST_F(RegistryTest, TheThirtyThirdInstanceIsRefused) {
  std::vector<int> all;
  for (int k = 0; k < 32; k++) all.push_back(k);
  Child other = FakeInstance(all);
  ASSERT_TRUE(other.ready());
  InstanceRegistry r{};
  for (int& pid : r.pids) pid = other.pid();
  r.multipleinst = 1;
  Store(r);
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  EXPECT_EQ(InstanceInit(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("InstanceInit cannot run more than 32 instances"),
            std::string::npos);
}

TEST_F(RegistryTest, SetKeepsTheFlagAndRejectsBadIndices) {
  EXPECT_EQ(InstanceSet(32, 1), 0);
  InstanceRegistry now;
  InstanceRead(&now);
  EXPECT_EQ(now.multipleinst, 1);
  EXPECT_EQ(InstanceSet(33, 1), 1);
}

TEST_F(RegistryTest, ClearAllFreesTheSlotsOfDeadInstancesOnly) {
  Child other = FakeInstance({3});
  ASSERT_TRUE(other.ready());
  InstanceRegistry r{};
  r.pids[0] = 999999;
  r.pids[2] = other.pid();  // running, but not in this slot: a pid reused since
  r.pids[3] = other.pid();
  r.multipleinst = 1;
  Store(r);
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  InstanceListAll();
  const std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_NE(listed.find("InstanceListAll  1 pid=999999 not running\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("InstanceListAll  4 pid=" + std::to_string(other.pid()) + " running\n"),
            std::string::npos)
      << listed;
  InstanceClearAll();
  InstanceRegistry now;
  InstanceRead(&now);
  EXPECT_EQ(now.pids[0], 0);
  EXPECT_EQ(now.pids[2], 0);
  EXPECT_EQ(now.pids[3], other.pid());
  EXPECT_EQ(now.multipleinst, 1);
}

// A process that dies holding a lock (killed during start-up, say) must not block the others.
TEST_F(RegistryTest, ALockHeldByADeadProcessIsFree) {
  for (ovNamedLock* lock : {&g_initlock, &g_instancelock, &g_loglock}) {
    SCOPED_TRACE(lock->name);
    Child holder([lock] { return ovNamedSemaphoreLock(lock) == 0; });
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(ovNamedLockHolder(lock), holder.pid());
    holder.Kill();
    EXPECT_TRUE(LockComes(lock));
    EXPECT_EQ(ovNamedLockHolder(lock), 0);
  }
}

// The runtime folder and its files are refused unless they are this user's alone.
TEST_F(RegistryTest, RuntimeFilesMustBePrivate) {
  const std::string saved = getenv("XDG_RUNTIME_DIR");
  const char* savedhome = getenv("HOME");
  const std::string homesaved = savedhome ? savedhome : "";
  struct Case {
    const char* name;
    mode_t xdgmode;   // of the folder XDG_RUNTIME_DIR names
    mode_t ownmode;   // of the program's folder in it (0: made by the program)
    mode_t filemode;  // of the file (0: made by the program)
    bool opens;
    bool fallback;  // the folder used instead: Orvane/ovlocks in the home folder
  };
  const Case cases[] = {
      {"all private", 0700, 0, 0, true, false},
      {"file others may read", 0700, 0, 0644, false, false},
      {"file others may write", 0700, 0, 0662, false, false},
      {"folder others may enter", 0700, 0755, 0, false, false},
      {"runtime folder not private: the fallback", 0755, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir_ + "/" + std::to_string(&c - cases);
    const std::string xdg = root + "/xdg", home = root + "/home";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(xdg.c_str(), c.xdgmode), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    chmod(xdg.c_str(), c.xdgmode);
    const std::string own = c.fallback ? home + "/Orvane/ovlocks" : xdg + "/orvane";
    if (c.ownmode) {
      ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
      chmod(own.c_str(), c.ownmode);
    }
    if (c.filemode) {
      if (!c.ownmode) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
      }
      int fd = open((own + "/ovinitlock").c_str(), O_CREAT | O_WRONLY, c.filemode);
      ASSERT_GE(fd, 0);
      fchmod(fd, c.filemode);
      close(fd);
    }
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    int fd = ovOpenRuntimeFile("ovinitlock", L"test");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fd >= 0, c.opens) << out;
    if (fd >= 0) {
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(stat(own.c_str(), &st), 0) << own;
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      close(fd);
    } else {
      EXPECT_NE(out.find("not a private"), std::string::npos) << out;
    }
  }
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  setenv("HOME", homesaved.c_str(), 1);
}
