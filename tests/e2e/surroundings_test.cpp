// The player in hostile surroundings: the sound server going away, songs deleted while they are
// listed, a home folder that cannot be written, a terminal that is not read.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

using Surroundings = PlayTest;

// What the sound libraries print on their own when the server they talk to dies.
const std::regex kLibraryNoise("Expression '.*' failed|pa_linux_alsa|PaAlsa|ALSA lib|[Jj]ack(d| server|Client|Shm)|"
                               "Cannot connect to server|Assertion");

// The server dies under a playing song: the player says so in its own words, and nothing the
// libraries print reaches the terminal.
TEST_F(Surroundings, SoundServerGoingAwayPrintsNoLibraryNoise) {
  writeDefaults(playSettings());
  const Song a = wav("long.wav", 44100 * 60, 2, 7);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("\nlong.wav\n"));
  ASSERT_TRUE(server_.waitRecording([](const pcm::Samples& s) { return s.size() > 44100; }, "the song playing"));
  server_.stop();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  EXPECT_FALSE(std::regex_search(p->text(), kLibraryNoise)) << "library noise reached the terminal:\n" << p->text();
}

}  // namespace
}  // namespace orvtest
