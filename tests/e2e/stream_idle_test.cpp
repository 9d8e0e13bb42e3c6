// What the program says and records follows the sound, not the decoder ahead of it: when nothing
// plays it holds no stream in the sound server (which and the device may go idle), the end of the
// list is told once its last sample has been played, and a Stop marks played only the songs whose
// end was heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// Four songs of 0.6 s, stopped while the second sounds: the decoder has gone on to the third or
// fourth (the device holds most of a second), but only the songs heard to their end are marked.
TEST_F(StreamIdle, AStopMarksOnlySongsHeardToTheirEnd) {
  writeDefaults(playSettings());
  std::vector<Song> songs;
  for (int i = 0; i < 4; i++) songs.push_back(wav("s" + std::to_string(i) + ".wav", 26460, 2, 250 + i));
  std::vector<std::string> lines;
  for (const Song& s : songs) lines.push_back(s.path.string());
  auto p = startPlaying({playlist("four.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& cap) {
        const auto at = pcm::findSignal(cap, songs[1].expected, 2);
        return at && cap.size() > *at + 2 * 4410;
      },
      "the second song to be heard"));
  p->send("v");
  ASSERT_TRUE(p->waitFor("Stopped"));
  ASSERT_TRUE(noSinkInput());
  quit(*p);

  const pcm::Samples cap = server_.recorded();
  size_t cut = cap.size();
  while (cut > 0 && cap[cut - 1] == 0) cut--;
  const std::string marks = readFile(recordsOf("four"));
  ASSERT_EQ(marks.size(), 8u);
  const double ms = 2 * 44.1;  // samples per millisecond
  for (size_t i = 0; i < songs.size(); i++) {
    SCOPED_TRACE(i);
    const auto at = pcm::findSignal(cap, songs[i].expected, 2);
    const size_t end = at ? *at + songs[i].expected.size() : 0;
    // A song whose end and the cut lie too close to tell apart is not judged.
    if (at && std::abs(static_cast<double>(end) - static_cast<double>(cut)) < 50 * ms) continue;
    const bool whole = at && end <= cut && pcm::compareAt(cap, *at, songs[i].expected).exact();
    EXPECT_EQ(marks[2 * i] != 0, whole) << (whole ? "heard whole but not marked" : "marked but not heard to its end");
  }
  EXPECT_EQ(marks[0], 1) << "the first song was heard whole";
}

}  // namespace
}  // namespace orvtest
