// When nothing plays, the program holds no stream in the sound server, so the server and the
// device may go idle; and the end of the list is told once its last sample has been played.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "play_fixture.h"

namespace orvtest {
namespace {

class StreamIdle : public PlayTest {
 protected:
  // The streams the server holds for its clients, one line each.
  std::string sinkInputs() {
    auto r = server_.pactl({"list", "short", "sink-inputs"});
    return r.output;
  }
  ::testing::AssertionResult noSinkInput() {
    auto until = std::chrono::steady_clock::now() + defaultTimeout();
    std::string now;
    while (!(now = sinkInputs()).empty()) {
      if (std::chrono::steady_clock::now() > until)
        return ::testing::AssertionFailure() << "the stream stayed open:\n" << now;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
  }
};

// Stop in the middle of a song, and the end of the list.
TEST_F(StreamIdle, StopAndTheEndOfTheListCloseTheStream) {
  writeDefaults(playSettings());
  const Song a = wav("long.wav", 44100 * 30, 2, 241), b = wav("short.wav", 44100, 2, 242);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& cap) { return pcm::findSignal(cap, a.expected, 2).has_value(); },
      "the song to be heard"));
  ASSERT_FALSE(sinkInputs().empty()) << "a playing song has a stream";
  p->send("v");
  ASSERT_TRUE(p->waitFor("Stopped"));
  EXPECT_TRUE(noSinkInput());
  quit(*p);

  // The last song of the list: its end is heard, then the stream closes, then the message.
  auto q = startPlaying({b.path.string()});
  ASSERT_TRUE(ready(*q));
  ASSERT_TRUE(allPlayed(*q)) << q->tail();
  EXPECT_EQ(sinkInputs(), "") << "the message came while the stream still played";
  EXPECT_TRUE(heardInOrder({&b}));
  quit(*q);
}

}  // namespace
}  // namespace orvtest
