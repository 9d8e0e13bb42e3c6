#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errorlog.h"
#include "base/registry.h"
#include "platform/processes.h"
#include "privateregistry.h"

namespace {
// The registry under test is this process's own, never the one of the user's running player.
const bool l_privateRegistry = IsolateRegistry();

// A process whose command name looks like the program's: what a running instance is to the registry.
class FakeInstance {
 public:
  explicit FakeInstance(const std::string& dir) {
    std::string link = dir + "/orvane_fake";
    symlink("/bin/sleep", link.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      execl(link.c_str(), "orvane_fake", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(100000);  // until exec has renamed the child
  }
  ~FakeInstance() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }

 private:
  pid_t pid_;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!l_privateRegistry && ovNumProcesses(-1) > 0)
      GTEST_SKIP() << "the player runs and this system gives the test no registry of its own";
    char tmpl[] = "/tmp/ovregXXXXXX";
    dir_ = mkdtemp(tmpl);
    snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", dir_.c_str());
    ASSERT_EQ(InstanceRead(&saved_), 0);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    InstanceWrite(&saved_);
    system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Store(InstanceRegistry r) { ASSERT_EQ(InstanceWrite(&r), 0); }
  std::string dir_;
  InstanceRegistry saved_{};
};
}  // namespace

TEST_F(RegistryTest, StaleEntriesAreDroppedAndTheFirstFreeSlotIsTaken) {
  InstanceRegistry r{};
  r.pids[0] = 999999;  // no such process
  r.pids[1] = getpid() == 1 ? 2 : 1;  // init runs, but is not the program
  Store(r);
  EXPECT_EQ(InstanceInit(), 1);
  InstanceRegistry now;
  InstanceRead(&now);
  EXPECT_EQ(now.pids[0], getpid());
  EXPECT_EQ(now.pids[1], 0);
  EXPECT_EQ(InstanceClearThis(), 0);
  InstanceRead(&now);
  EXPECT_EQ(now.pids[0], 0);
}

TEST_F(RegistryTest, OnlyARunningFirstInstanceBlocksWhenMultipleAreForbidden) {
  FakeInstance other(dir_);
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
  FakeInstance other(dir_);
  InstanceRegistry r{};
  for (int& pid : r.pids) pid = other.pid();
  r.multipleinst = 1;
  Store(r);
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
