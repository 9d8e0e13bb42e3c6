// Desktop control as a desktop sees it: a private session bus, the player on it, and playerctl
// (the command-line client of the same interfaces the panels and media keys use) driving it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

// A session bus of the test's own: dbus-daemon listening on a socket in a short folder of its own
// (a Unix socket path holds at most 107 bytes; the test folder below a build tree can be longer).
class SessionBus {
 public:
  explicit SessionBus(const fs::path&) {
    char tmpl[] = "/tmp/orvbus-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    socket_ = dir_ / "bus";
  }
  ~SessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) removeTree(dir_);
  }
  bool start() {
    const std::string listen = "--address=unix:path=" + socket_.string();
    pid_ = fork();
    if (pid_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0; i++) {
      if (fs::exists(socket_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path dir_, socket_;
  pid_t pid_ = -1;
};

class MprisTest : public PlayTest {
 protected:
  // playerctl against the test's bus; its output without the line end.
  std::string playerctl(const std::string& args) const {
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + bus_->address() +
                            "' playerctl -p orvane " + args + " 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Asks until the answer is `want` (the player answers between its ticks).
  ::testing::AssertionResult answers(const std::string& args, const std::string& want) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + defaultTimeout();
    while (std::chrono::steady_clock::now() < until) {
      got = playerctl(args);
      if (got == want) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionFailure() << "playerctl " << args << " said '" << got << "', not '" << want << "'";
  }
  std::unique_ptr<PtyDriver> startOnBus(const std::vector<std::string>& args) {
    if (!server_.running()) {
      EXPECT_TRUE(server_.start());
      EXPECT_TRUE(server_.startRecording());
    }
    ProcessOptions o = programOptions(home_, args);
    EXPECT_TRUE(server_.attach(o));
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus_ ? bus_->address() : "unix:path=" + (home_ / "nobus").string();
    return start(o);
  }

  std::unique_ptr<SessionBus> bus_;
};

TEST_F(MprisTest, PlayerctlSeesAndDrivesThePlayer) {
  bus_ = std::make_unique<SessionBus>(home_.path());
  ASSERT_TRUE(bus_->start());
  const Song a = wav("first.wav", 44100 * 30, 2, 1), b = wav("second.wav", 44100 * 30, 2, 2);
  // Every change of state is announced: playerctl follows the status through the signals.
  const fs::path followed = home_ / "followed.txt";
  const std::string follow = "DBUS_SESSION_BUS_ADDRESS='" + bus_->address() +
                             "' playerctl -p orvane --follow status > '" + followed.string() + "' 2>&1 & echo $!";
  std::string followpid;
  if (FILE* f = popen(follow.c_str(), "r")) {
    char buf[64];
    if (fgets(buf, sizeof buf, f)) followpid = buf;
    pclose(f);
  }

  writeDefaults(playSettings());
  auto p = startOnBus({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p)) << p->tail();
  EXPECT_TRUE(answers("status", "Playing")) << p->tail();
  EXPECT_TRUE(answers("metadata xesam:title", "first.wav"));
  EXPECT_EQ(playerctl("metadata mpris:length"), "30000000");
  EXPECT_EQ(playerctl("metadata xesam:url"), "file://" + a.path.string());

  playerctl("pause");
  EXPECT_TRUE(p->waitFor("key c : Pause on")) << p->tail();
  EXPECT_TRUE(answers("status", "Paused"));
  playerctl("play-pause");
  EXPECT_TRUE(p->waitFor("key c : Pause off")) << p->tail();
  EXPECT_TRUE(answers("status", "Playing"));

  playerctl("next");
  EXPECT_TRUE(p->waitFor("key b : Next")) << p->tail();
  EXPECT_TRUE(answers("metadata xesam:title", "second.wav"));

  playerctl("volume 0.5");
  EXPECT_TRUE(p->waitFor("Volume 50%")) << p->tail();
  EXPECT_TRUE(answers("volume", "0.500000"));

  playerctl("stop");
  EXPECT_TRUE(p->waitFor("key v : Stop")) << p->tail();
  EXPECT_TRUE(answers("status", "Stopped"));
  quit(*p);

  if (!followpid.empty()) kill(std::stoi(followpid), SIGTERM);
  std::ifstream in(followed);
  std::string seen((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(seen.find("Playing\nPaused\nPlaying"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Stopped"), std::string::npos) << seen;
}

// Tags reach the desktop: a FLAC song's Vorbis comments; a song without tags shows its file name,
// which the bus only takes as valid UTF-8.
TEST_F(MprisTest, TagsAndFileNamesReachTheDesktop) {
  bus_ = std::make_unique<SessionBus>(home_.path());
  ASSERT_TRUE(bus_->start());
  const Song w = wav("tagged.wav", 44100 * 30, 2, 3);
  const std::string cmd = "cd '" + songs().string() +
                          "' && LC_ALL=C.UTF-8 flac -s -f -T 'TITLE=Tëst Title' -T artist=Some\\ Artist "
                          "-T Album=An\\ Album -o tagged.flac tagged.wav >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const Song latin = wav("caf\xe9.wav", 44100 * 30, 2, 4);

  writeDefaults(playSettings());
  auto p = startOnBus({(songs() / "tagged.flac").string(), latin.path.string()});
  ASSERT_TRUE(ready(*p)) << p->tail();
  EXPECT_TRUE(answers("metadata xesam:title", "Tëst Title")) << p->tail();
  EXPECT_EQ(playerctl("metadata xesam:artist"), "Some Artist");
  EXPECT_EQ(playerctl("metadata xesam:album"), "An Album");

  playerctl("next");
  EXPECT_TRUE(p->waitFor("key b : Next")) << p->tail();
  EXPECT_TRUE(answers("metadata xesam:title", "caf\uFFFD.wav"));
  // Nothing of the previous song's tags stays.
  const std::string all = playerctl("metadata");
  EXPECT_EQ(all.find("xesam:artist"), std::string::npos) << all;
  quit(*p);
}

// No session bus: the player works as before; its log (which the terminal echoes) says so once.
TEST_F(MprisTest, WithoutABusThePlayerRunsAsBefore) {
  auto p = startOnBus({});
  ASSERT_TRUE(ready(*p)) << p->tail();
  p->send("m");
  EXPECT_TRUE(p->waitFor("key m : About")) << p->tail();
  quit(*p);
  const std::string line = "MprisStart no session bus, desktop control is off";
  const std::string text = p->text();
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  EXPECT_TRUE(logHasLine(log(), 1, line)) << log();
}

}  // namespace
}  // namespace orvtest
