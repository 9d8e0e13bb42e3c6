// Played marks reach the records file when a run is stopped or the program quits mid-batch.
#include <gtest/gtest.h>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

using PlayedMarks = PlayTest;

// Two of three songs played, then Stop, Quit or Ctrl-C while the second plays: a song played is
// a song marked, not only at the end of a batch.
TEST_F(PlayedMarks, MarksAreSavedAtStopQuitAndInterrupt) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 8000, 2, 61), b = wav("b.wav", 44100 * 30, 2, 62), c = wav("c.wav", 8000, 2, 63);
  const struct {
    const char* list;
    const char* keys;
  } cases[] = {{"stopped", "v"}, {"quit", "Q"}, {"interrupted", "\x03"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.list);
    const fs::path list = playlist(std::string(k.list) + ".ovf", {a.path.string(), b.path.string(), c.path.string()});
    const size_t from = server_.running() ? server_.recorded().size() : 0;
    auto p = startPlaying({list.string()});
    ASSERT_TRUE(ready(*p));
    ASSERT_TRUE(p->waitFor("\nb.wav\n"));
    // Stopped while b sounds: a, heard to its end, is marked; b is not.
    ASSERT_TRUE(server_.waitRecording(
        [&](const pcm::Samples& cap) { return pcm::findSignal(cap, b.expected, 2, from).has_value(); }, "b to be heard"));
    p->send(k.keys);
    if (std::string(k.keys) == "v") {
      ASSERT_TRUE(p->waitFor("Stopped"));
      EXPECT_EQ(readFile(recordsOf(k.list)), std::string("\1\0\0\0\0\0", 6)) << "saved when the run stopped";
      quit(*p);
    } else {
      EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
    }
    EXPECT_EQ(readFile(recordsOf(k.list)), std::string("\1\0\0\0\0\0", 6));
  }
}

}  // namespace
}  // namespace orvtest
