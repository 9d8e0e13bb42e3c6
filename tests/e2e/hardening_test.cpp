// Whole-program runs under strain: kills while files are saved, 32 instances at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

using Files = std::map<std::string, std::string>;  // path under ~/Orvane -> content

// Every file under the folder but the error log, which is only ever appended to.
Files snapshot(const fs::path& root) {
  Files files;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file(ec) || e.path().filename() == "ovLog.txt") continue;
    files[fs::relative(e.path(), root).string()] = readFile(e.path());
  }
  return files;
}

// A temporary file of a save that a kill interrupted, or the working file a playlist is made in
// before it replaces the drop playlist: never read as the user's data.
bool isTemporary(const std::string& name) {
  return name.find(".tmp") != std::string::npos || name.find("ovplaylisttmpf.ovf") != std::string::npos;
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whole content of each kind of file the program rewrites; a cut file fails these.
std::string wholeProblem(const std::string& name, const std::string& bytes, const std::string& keys) {
  if (bytes.empty()) return "empty";
  if (endsWith(name, ".ovs")) {
    if (bytes.size() != sets::kSize) return "settings of " + std::to_string(bytes.size()) + " bytes";
    if (bytes.compare(10312, 6, "0.1.29") != 0) return "settings without the version";
  } else if (endsWith(name, ".ovr")) {
    if (bytes.size() % 2) return "records of odd length";
  } else if (endsWith(name, ".ovf")) {
    if (bytes.rfind(kBom, 0) != 0 || !endsWith(bytes, "\n")) return "playlist cut";
  } else if (endsWith(name, "ovrecentlistname.txt")) {
    if (!endsWith(bytes, "\n")) return "recent list cut";
  } else if (endsWith(name, "ovkeybindings.txt")) {
    if (!keys.empty() && bytes != keys) return "key bindings differ from the factory file";
  }
  return "";
}

using CrashSafetyTest = PlayTest;

// kill -9 at random moments of runs that make playlists, create settings, play songs (records
// are saved after each) and change the recent list: every file is its old or a whole new content.
TEST_F(CrashSafetyTest, KillsWhileSavingLeaveOldOrNewFiles) {
  std::vector<std::string> songPaths;
  for (int i = 0; i < 6; i++) songPaths.push_back(wav("s" + std::to_string(i) + ".wav", 2000, 2, i + 1).path.string());
  writeDefaults(playSettings());
  const fs::path lists = home_ / "lists";
  fs::create_directories(lists);
  std::vector<fs::path> named;
  for (int k = 0; k < 3; k++) {
    std::vector<std::string> lines(songPaths.begin(), songPaths.begin() + 2 + k);
    named.push_back(playlist("list" + std::to_string(k) + ".ovf", lines));
  }

  // One clean run first: the factory key bindings file as the program writes it whole.
  auto first = startPlaying({songPaths[0]});
  ASSERT_TRUE(ready(*first));
  quit(*first);
  const std::string keys = readFile(settingsDir() / "ovkeybindings.txt");
  ASSERT_FALSE(keys.empty());
  SettingsRecord s = playSettings();
  s.set(sets::kLoopList, 1);  // keep playing, so records are saved again and again
  writeDefaults(s);

  const unsigned seed = static_cast<unsigned>(getpid());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(0, 700);
  Files before = snapshot(home_.orvaneDir());
  int kills = 0, temporaries = 0;
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE("kill " + std::to_string(i) + " seed " + std::to_string(seed));
    std::vector<std::string> args;
    switch (i % 4) {
      case 0: args.assign(songPaths.begin(), songPaths.begin() + 1 + i % 5); break;
      case 1: args.assign(songPaths.rbegin(), songPaths.rbegin() + 2 + i % 3); break;
      default: args = {named[i % 3].string()}; break;
    }
    // Files made anew by this run: a missing settings file is written at the start.
    if (i % 5 == 0) fs::remove(settingsDir() / "ovdrop.ovs");
    if (i % 7 == 0) fs::remove(home_.orvaneDir() / "ovsettings" / "ovkeybindings.txt");
    auto p = startPlaying(args);
    ASSERT_TRUE(p->started());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    p->signal(SIGKILL);
    p->waitExit();
    kills++;
    Files after = snapshot(home_.orvaneDir());
    for (const auto& [name, bytes] : after) {
      if (isTemporary(name)) {
        temporaries++;
        continue;
      }
      auto old = before.find(name);
      if (old != before.end() && old->second == bytes) continue;
      const std::string problem = wholeProblem(name, bytes, keys);
      EXPECT_EQ(problem, "") << name;
    }
    // A file never disappears because of a kill (the ones removed above excepted).
    for (const auto& [name, bytes] : before)
      if (!isTemporary(name) && !after.count(name) && name != "ovsettings/ovdrop.ovs" &&
          name != "ovsettings/ovkeybindings.txt")
        ADD_FAILURE() << name << " vanished";
    if (HasFailure()) break;
    before = std::move(after);
  }
  RecordProperty("kills", kills);
  printf("kills: %d, temporary files left by interrupted saves: %d\n", kills, temporaries);
}

std::string slotLine(int slot, pid_t pid, bool running) {
  char buf[96];
  snprintf(buf, sizeof buf, "InstanceListAll %2d pid=%d %s", slot, static_cast<int>(pid),
           running ? "running" : "not running");
  return buf;
}

// The instance number a running program shows in its status line (1 shows none).
int instanceOf(PtyDriver& p) {
  std::smatch m;
  const std::string text = p.text();
  if (!std::regex_search(text, m, std::regex("^orvane([0-9]*)  Stopped$", std::regex::multiline))) return 0;
  return m[1].str().empty() ? 1 : std::stoi(m[1].str());
}

using LoadTest = ProgramTest;

TEST_F(LoadTest, ThirtyTwoAtOnceThenKilledSlotsAreReused) {
  std::map<int, std::unique_ptr<PtyDriver>> bySlot;
  auto startAll = [&](int count) {
    std::vector<std::unique_ptr<PtyDriver>> batch;
    for (int i = 0; i < count; i++) batch.push_back(start());  // all at once, no wait between
    for (auto& p : batch) {
      EXPECT_TRUE(ready(*p)) << p->tail();
      const int slot = instanceOf(*p);
      if (slot >= 1 && slot <= 32 && !bySlot.count(slot)) bySlot[slot] = std::move(p);
      else ADD_FAILURE() << "instance " << slot << "\n" << p->tail();
    }
  };
  // The registry as the lister must show it: slot -> pid. A killed instance keeps its slot,
  // shown as not running, until the next start reclaims it.
  std::map<int, pid_t> registered;
  auto listMatches = [&]() {
    for (auto& [slot, p] : bySlot) registered[slot] = p->pid();
    auto r = runToEnd(programOptions(home_, {"ovlistlocks"}, StdinMode::Null));
    EXPECT_TRUE(r.status.is(0)) << r.output;
    std::string expected;
    for (auto& [slot, pid] : registered) expected += slotLine(slot, pid, bySlot.count(slot) > 0) + "\n";
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("locks=" + std::to_string(registered.size()) + "\n"), std::string::npos) << r.output;
  };

  startAll(32);
  ASSERT_EQ(bySlot.size(), 32u);
  ASSERT_FALSE(HasFailure());
  for (int n = 1; n <= 32; n++)
    EXPECT_TRUE(fs::is_directory(home_.orvaneDir() / (n == 1 ? "ovsettings" : "ovsettings" + std::to_string(n)))) << n;
  listMatches();

  auto r = startRefused(programOptions(home_));
  EXPECT_TRUE(r.status.is(1)) << r.output;
  EXPECT_NE(r.output.find("InstanceInit cannot run more than 32 instances"), std::string::npos) << r.output;

  const std::set<int> killed = {1, 3, 8, 9, 16, 22, 31, 32};
  for (int slot : killed) {
    bySlot[slot]->signal(SIGKILL);
    bySlot[slot]->waitExit();
    bySlot.erase(slot);
  }
  listMatches();  // the killed ones are listed as not running until their slots are reclaimed
  std::set<int> before;
  for (auto& [slot, p] : bySlot) before.insert(slot);
  startAll(static_cast<int>(killed.size()));
  ASSERT_EQ(bySlot.size(), 32u);
  std::set<int> reused;
  for (auto& [slot, p] : bySlot)
    if (!before.count(slot)) reused.insert(slot);
  EXPECT_EQ(reused, killed);
  listMatches();
  r = startRefused(programOptions(home_));
  EXPECT_TRUE(r.status.is(1)) << r.output;

  for (auto& [slot, p] : bySlot) p->send("Q");
  for (auto& [slot, p] : bySlot) EXPECT_TRUE(p->waitExit().is(0)) << slot << "\n" << p->tail();
  printf("instances: 32 at once, 33rd refused, %zu killed and their slots reused\n", killed.size());
}

}  // namespace
}  // namespace orvtest
