// The sound server's own host: chosen when a server answers, named in the information view and
// the settings, its streams named for what plays; and what happens when the server dies, stops
// answering, loses its sink or was never there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "play_fixture.h"

namespace orvtest {
namespace {

// The host the scenarios play on: the server's own unless the host switch names another.
std::string PlayingHost() {
  const char* host = getenv("ORVANE_TEST_AUDIOHOST");
  return host && *host ? host : "PulseAudio";
}

bool OnServerHost() { return PlayingHost() == "PulseAudio"; }

class ServerHost : public PlayTest {
 protected:
  // A FLAC song with tags, of the test signal.
  Song taggedFlac(const std::string& name, size_t frames, uint32_t seed, const std::string& artist,
                  const std::string& title) {
    Song s = wav(name + ".wav", frames, 2, seed);
    const fs::path flac = songs() / (name + ".flac");
    ProcessOptions o;
    o.argv = {"flac", "-s", "-f", "-T", "ARTIST=" + artist, "-T", "TITLE=" + title, "-o",
              flac.string(), s.path.string()};
    o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
    o.stdinMode = StdinMode::Null;
    auto r = runToEnd(o);
    EXPECT_TRUE(r.status.is(0)) << "flac failed: " << r.output;
    fs::remove(s.path);
    s.path = flac;
    return s;
  }

  // Waits until the server lists a playback stream whose properties hold every one of `props`.
  ::testing::AssertionResult streamHas(const std::vector<std::string>& props) {
    std::string last;
    auto deadline = std::chrono::steady_clock::now() + defaultTimeout();
    for (;;) {
      last = server_.pactl({"list", "sink-inputs"}).output;
      bool all = true;
      for (const auto& p : props) all = all && last.find(p) != std::string::npos;
      if (all) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= deadline)
        return ::testing::AssertionFailure() << "the server's streams:\n" << last;
      std::this_thread::sleep_for(Millis(100));
    }
  }

  ::testing::AssertionResult heardFor(const Song& s, double seconds) {
    return server_.waitRecording(
        [&](const pcm::Samples& cap) {
          auto at = pcm::findSignal(cap, s.expected, 2);
          return at && cap.size() > *at + static_cast<size_t>(seconds * 44100 * 2);
        },
        "the song to play for a while");
  }
};

// The information view of a playing run names the host and the device; PortAudio is not even
// loaded while the server's host serves.
TEST_F(ServerHost, InformationViewNamesTheHostAndDevice) {
  writeDefaults(playSettings());
  const Song a = wav("long.wav", 44100 * 4, 2, 211);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.5));
  p->send("w");
  EXPECT_TRUE(p->waitFor("Audio output host API: '" + PlayingHost() + "'")) << p->tail();
  if (OnServerHost()) {
    EXPECT_TRUE(p->waitFor("Audio output device : 0 'orvane_test'")) << p->tail();
  }
  // PortAudio (and the JACK client it brings) is loaded only for its own hosts.
  const std::string maps = readFile("/proc/" + std::to_string(p->pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libportaudio") == std::string::npos, OnServerHost());
  if (OnServerHost()) {
    EXPECT_EQ(maps.find("libjack"), std::string::npos);
  }
  quit(*p);
}

// Without a server the factory choice is PortAudio's ALSA host, as before the server's host (where
// the song then fails: no device leads anywhere).
TEST_F(ServerHost, WithoutAServerTheFactoryChoiceIsAlsa) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 4410, 2, 212);
  auto p = start(programOptions(home_, {a.path.string()}));
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(p->waitFor("Audio output host API: 'ALSA'")) << p->tail();
  quit(*p);
}

// The server's mixers show who plays, in what role, and the song by its tags, renewed per song.
TEST_F(ServerHost, StreamCarriesTheNameRoleAndSong) {
  if (!OnServerHost()) GTEST_SKIP() << "PortAudio's streams carry no names";
  writeDefaults(playSettings());
  const Song a = taggedFlac("a", 44100 * 20, 221, "Artist A", "Song A");
  const Song b = taggedFlac("b", 44100 * 20, 222, "Artist B", "Song B");
  auto p = startPlaying({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.2));
  EXPECT_TRUE(streamHas({"application.name = \"Orvane\"", "application.icon_name = \"orvane\"",
                         "media.role = \"music\"", "media.name = \"Artist A - Song A\""}));
  p->send("b");
  EXPECT_TRUE(streamHas({"media.name = \"Artist B - Song B\""}));
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
}

// A stream on the server's default sink moves with the default.
TEST_F(ServerHost, StreamFollowsTheDefaultSink) {
  if (!OnServerHost()) GTEST_SKIP() << "PortAudio's streams are the ALSA plugin's";
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 44100 * 30, 2, 226);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.2));
  ASSERT_TRUE(server_.addInputSource());
  ASSERT_TRUE(server_.pactl({"set-default-sink", AudioServer::kInputSink}).status.is(0));
  std::smatch m;
  const std::string sinks = server_.pactl({"list", "short", "sinks"}).output;
  ASSERT_TRUE(std::regex_search(sinks, m, std::regex(std::string("(\\d+)\\s+") + AudioServer::kInputSink)))
      << sinks;
  EXPECT_TRUE(streamHas({"Sink: " + m[1].str() + "\n"}));
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
}

class ServerFaults : public ServerHost {
 protected:
  void SetUp() override {
    ServerHost::SetUp();
    if (!OnServerHost()) GTEST_SKIP() << "the server host's own faults";
  }
};

// A server that dies stops the run with a line that says so; Play without a server fails at once
// with a clear line; once a server answers again, Play plays.
TEST_F(ServerFaults, ServerKilledWhilePlayingThenStartedAgain) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 44100 * 30, 2, 231);
  const Song b = wav("b.wav", 44100, 2, 232);
  auto p = startPlaying({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.5));
  ASSERT_TRUE(server_.signal(SIGKILL));
  EXPECT_TRUE(p->waitFor("ovServerHost the sound server went away, playback stopped")) << p->tail();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  p->send("x");
  EXPECT_TRUE(p->waitFor("no sound server answers")) << p->tail();
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.startRecording());
  p->send("P");  // both songs count as played now
  p->send("x");
  EXPECT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& cap) {
        auto heard = [&](const Song& s, size_t frames) {
          pcm::Samples head(s.expected.begin(), s.expected.begin() + frames * 2);
          auto m = pcm::matchSignal(cap, head, 2);
          return m.offset && m.cmp.complete && m.exact();
        };
        return heard(a, 22050) || heard(b, 22050);
      },
      "a song once the server is back"))
      << p->tail();
  quit(*p);
}

// A server that stops answering (stopped, its socket open) never holds the player: the run stops
// with a line, and the player quits.
TEST_F(ServerFaults, ServerThatStopsAnsweringNeverHangsThePlayer) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 44100 * 30, 2, 241);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.5));
  ASSERT_TRUE(server_.signal(SIGSTOP));
  EXPECT_TRUE(p->waitFor("the audio device stopped playing, playback stopped")) << p->tail();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  p->send("Q");
  EXPECT_TRUE(p->waitFor("key Q : Quit")) << p->tail();
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
  server_.signal(SIGCONT);
}

// The sink taken away while it plays: the server ends the stream, the player says so and stops.
TEST_F(ServerFaults, SinkRemovedWhilePlaying) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 44100 * 30, 2, 251);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(heardFor(a, 0.5));
  const std::string modules = server_.pactl({"list", "short", "modules"}).output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(modules, m, std::regex("(\\d+)\\s+module-null-sink\\s+sink_name=orvane_test")))
      << modules;
  ASSERT_TRUE(server_.pactl({"unload-module", m[1].str()}).status.is(0));
  EXPECT_TRUE(p->waitFor("ovServerHost the sound server ended the stream")) << p->tail();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
}

}  // namespace
}  // namespace orvtest
