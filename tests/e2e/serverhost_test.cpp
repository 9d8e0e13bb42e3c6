// The sound server's own host: chosen when a server answers, named in the information view.
#include <gtest/gtest.h>

#include <cstdlib>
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
  ::testing::AssertionResult heardFor(const Song& s, double seconds) {
    return server_.waitRecording(
        [&](const pcm::Samples& cap) {
          auto at = pcm::findSignal(cap, s.expected, 2);
          return at && cap.size() > *at + static_cast<size_t>(seconds * 44100 * 2);
        },
        "the song to play for a while");
  }
};

// The information view of a playing run names the host and the device.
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

}  // namespace
}  // namespace orvtest
