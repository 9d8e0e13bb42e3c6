// Several instances of one user: instance numbers, the registry listing, and refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <regex>

#include "support/orvane_run.h"

namespace orvtest {
namespace {

using InstancesTest = ProgramTest;

// "ovlistlocks" run from the fixture's scratch folder.
RunResult listLocks(const TempHome& h) {
  return runToEnd(programOptions(h, {"ovlistlocks"}, StdinMode::Null));
}

std::string slotLine(int slot, pid_t pid) {
  char buf[64];
  snprintf(buf, sizeof buf, "InstanceListAll %2d pid=%d", slot, static_cast<int>(pid));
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

}  // namespace
}  // namespace orvtest
