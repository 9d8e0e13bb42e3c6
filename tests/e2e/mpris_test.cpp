// Desktop control as a desktop sees it: a private session bus, the player on it, and playerctl
// (the command-line client of the same interfaces the panels and media keys use) driving it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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
  // dbus-send's answer to a call on the player's object.
  std::string call(const std::string& method) const {
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + bus_->address() +
                            "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.orvane "
                            "/org/mpris/MediaPlayer2 " + method + " 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    return out;
  }
  // A property as dbus-send prints it ("variant       boolean true"), or all of them.
  std::string property(const std::string& name) const {
    return call(std::string("org.freedesktop.DBus.Properties.") + (name.empty() ? "GetAll" : "Get") +
                " string:org.mpris.MediaPlayer2.Player" + (name.empty() ? "" : " string:" + name));
  }
  // The Player interface's signals on the test's bus, as dbus-monitor prints them.
  std::unique_ptr<PtyDriver> monitor() const {
    ProcessOptions o;
    o.argv = {"dbus-monitor", "--address", bus_->address(),
              "type='signal',interface='org.mpris.MediaPlayer2.Player'",
              "type='signal',interface='org.freedesktop.DBus.Properties'"};
    o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
    o.stdinMode = StdinMode::Null;
    auto m = std::make_unique<PtyDriver>(o);
    // Its own name taken: from now on it sees every signal.
    EXPECT_TRUE(m->waitFor("NameAcquired")) << m->text();
    return m;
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
  // Opus comments, read through the format's plugin.
  const std::string opus = "cd '" + songs().string() +
                           "' && opusenc --quiet --title 'Opus Title' --artist 'Opus Artist' tagged.wav "
                           "tagged.opus >/dev/null 2>&1";
  ASSERT_EQ(std::system(opus.c_str()), 0) << opus;

  writeDefaults(playSettings());
  auto p = startOnBus({(songs() / "tagged.flac").string(), latin.path.string(), (songs() / "tagged.opus").string()});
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

  playerctl("next");
  EXPECT_TRUE(answers("metadata xesam:title", "Opus Title")) << p->tail();
  EXPECT_EQ(playerctl("metadata xesam:artist"), "Opus Artist");
  quit(*p);
}

// The position as playerctl reads it (from GetAll, as panels do) and as its format prints it, and
// seeks: a song that can seek moves and says where; one that cannot (a raw AAC stream, whose
// decoder never seeks) says it cannot, changes nothing and announces no move.
TEST_F(MprisTest, PositionAndSeeking) {
  bus_ = std::make_unique<SessionBus>(home_.path());
  ASSERT_TRUE(bus_->start());
  const Song w = wav("seekable.wav", 44100 * 30, 2, 5);
  const fs::path aac = songs() / "stream.aac";
  const std::string enc = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=30' -ac 2 "
                          "-c:a aac -b:a 96k '" + aac.string() + "'";
  ASSERT_EQ(std::system(enc.c_str()), 0) << enc;
  struct Case {
    fs::path song;
    bool seeks;
  } cases[] = {{w.path, true}, {aac, false}};

  writeDefaults(playSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song.filename().string());
    auto p = startOnBus({c.song.string()});
    ASSERT_TRUE(ready(*p)) << p->tail();
    ASSERT_TRUE(answers("status", "Playing")) << p->tail();
    EXPECT_NE(property("").find("\"Position\""), std::string::npos) << property("");
    EXPECT_NE(property("CanSeek").find(c.seeks ? "boolean true" : "boolean false"), std::string::npos)
        << property("CanSeek");

    // Paused, the position stands still: both readings give the same microseconds.
    playerctl("pause");
    ASSERT_TRUE(p->waitFor("key c : Pause on")) << p->tail();
    ASSERT_TRUE(answers("status", "Paused"));
    const std::string seconds = playerctl("position"), micros = playerctl("metadata --format '{{position}}'");
    char* end = nullptr;
    const double pos = strtod(seconds.c_str(), &end);
    EXPECT_TRUE(end != seconds.c_str() && *end == 0) << "playerctl position said '" << seconds << "'";
    EXPECT_GE(pos, 0.0);
    EXPECT_LT(pos, 30.0);
    EXPECT_EQ(micros, std::to_string(std::llround(pos * 1e6))) << seconds;

    auto m = monitor();
    playerctl("position 20");
    const std::string answer = call("org.mpris.MediaPlayer2.Player.Seek int64:1000000");
    playerctl("play");
    ASSERT_TRUE(p->waitFor("key c : Pause off")) << p->tail();
    // The status change comes after any move in the signals' order.
    ASSERT_TRUE(m->waitFor("PlaybackStatus")) << m->text();
    if (c.seeks) {
      EXPECT_TRUE(m->contains("member=Seeked")) << m->text();
      // Played on from there.
      bool moved = false;
      const auto until = std::chrono::steady_clock::now() + defaultTimeout();
      while (!moved && std::chrono::steady_clock::now() < until) {
        moved = strtod(playerctl("position").c_str(), nullptr) >= 20.0;
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(moved) << playerctl("position") << "\n" << p->tail();
      EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
    } else {
      EXPECT_FALSE(m->contains("member=Seeked")) << m->text();
      EXPECT_NE(answer.find("Error org.freedesktop.DBus.Error.NotSupported: This song cannot seek"),
                std::string::npos)
          << answer;
    }
    quit(*p);
  }
}

// No session bus, as on a console or over ssh: the player works as before and says nothing of it.
TEST_F(MprisTest, WithoutABusThePlayerRunsAsBefore) {
  auto p = startOnBus({});
  ASSERT_TRUE(ready(*p)) << p->tail();
  p->send("m");
  EXPECT_TRUE(p->waitFor("key m : About")) << p->tail();
  quit(*p);
  EXPECT_EQ(p->text().find("session bus"), std::string::npos) << p->text();
  EXPECT_EQ(log().find("session bus"), std::string::npos) << log();
}

}  // namespace
}  // namespace orvtest
