// The choice of songs and the play-timer phase machine, with a decoder that only notes which
// song it was given.
#include "player/chainclient.h"
#include "player/playthread.h"
#include "platform/console.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

#include "decoders/formats.h"
#include "player/outputchain.h"
#include "player/songmemory.h"
#include "platform/sync.h"
#include "playlist/listfixture.h"

using namespace listtest;

namespace {

// What the fake decoder saw, and whether it holds its song until skipped or stopped.
std::mutex l_mutex;
std::vector<std::string> l_played;
std::atomic<bool> l_hold{false};
std::atomic<int> l_running{0};

void FakeDecoder() {
  {
    std::lock_guard<std::mutex> lock(l_mutex);
    l_played.push_back(g_state.path);
  }
  // A song gave sound as far as the run can tell; a broken one ("b<n>.wav") gives none.
  const char* base = strrchr(g_state.path, '/');
  if (!(base && base[1] == 'b')) g_songframesout = 1;
  l_running = 1;
  while (l_hold && !g_skip && !(g_state.stop & (STOP_REQUEST | STOP_SKIPPED))) ovSleep(1);
  l_running = 0;
}
DecoderEntry ChooseFake(int) { return FakeDecoder; }

// A decoder stuck in a call that never returns: it heeds no stop, only the test.
std::atomic<bool> l_stuck{false};
void StuckDecoder() {
  while (l_stuck) ovSleep(1);
}
DecoderEntry ChooseStuck(int) { return StuckDecoder; }
std::atomic<int> l_stuckcalls{0};
void CountStuck() {
  l_stuckcalls++;
  l_stuck = false;  // the real hook ends the program here
}

class PlayRun : public ListHome {
 protected:
  void SetUp() override {
    ListHome::SetUp();
    g_choosedecoder = ChooseFake;
    l_played.clear();
    l_hold = false;
    g_playphase = 0;
    g_batchcount = 0;
    g_pos = 0;
    g_pendingpos = g_forcedsong = g_skipbyuser = g_reusebatch = g_singlestopped = 0;
    g_retrysong = -1;
    g_skip = 0;
    g_state.paused = 0;
    g_quitafterstop = 0;
    for (int& o : g_order) o = -1;
  }
  void TearDown() override {
    l_hold = false;
    WaitPlayThread();
    FreeSongMem();
    g_choosedecoder = ChooseDecoder;
    ListHome::TearDown();
  }

  // A playlist of n songs s0.wav .. s(n-1).wav of 4 bytes each, opened with the given settings.
  // Those whose index is in `broken` are named b<n>.wav and give no sound.
  template <class F>
  void OpenSongs(int n, F settings, const std::vector<int>& broken = {}) {
    // The settings and marks an earlier opening saved would win.
    fs::remove(S_ / "run.ovs");
    fs::remove(dir_ / "records" / "run.ovr");
    Defaults(settings);
    std::string body = "\xEF\xBB\xBF# test\n\n";
    for (int i = 0; i < n; i++) {
      const bool bad = std::find(broken.begin(), broken.end(), i) != broken.end();
      const std::string name = bad ? "b" + std::to_string(i) + ".wav" : Name(i);
      WriteFile(dir_ / "songs" / name, "abcd");
      body += (dir_ / "songs" / name).string() + "\n";
    }
    WriteFile(dir_ / "run.ovf", body);
    SetPath(g_playlistpath, P("run.ovf"));
    ASSERT_EQ(OpenPlaylist(), 0);
    ASSERT_EQ(g_songsnum, n);
  }
  static std::string Name(int i) { return "s" + std::to_string(i) + ".wav"; }
  // Playlist indices of the songs played so far.
  static std::vector<int> Played() {
    std::lock_guard<std::mutex> lock(l_mutex);
    std::vector<int> v;
    for (auto& p : l_played) v.push_back(std::stoi(fs::path(p).stem().string().substr(1)));
    return v;
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
  }
  // Ticks until the run ends or `until` holds; false when it never did.
  template <class F>
  bool Tick(F until, long maxticks = 2000000) {
    for (long t = 0; t < maxticks; t++) {
      if (until()) return true;
      if (OnPlayTimer() == 0) return until();
      ovYield();
    }
    return false;
  }
  bool RunToEnd() {
    return Tick([] { return false; }) || g_playphase == 0;
  }
};

TEST_F(PlayRun, BatchesOf128InOrderThenTheEnd) {
  OpenSongs(300, [](Settings& s) { s.buffermode = 0; s.looplist = 0; });
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  bool ended = RunToEnd();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_EQ(Played(), Range(0, 300)) << "128, 128 and 44 songs, each once";
  EXPECT_EQ(g_playedcount, 300);
  std::string rec = ReadFile(dir_ / "records/run.ovr");
  ASSERT_EQ(rec.size(), 600u);
  EXPECT_EQ(std::count(rec.begin(), rec.end(), '\x01'), 300) << "the marks were saved after each batch";
  EXPECT_NE(out.find("All songs in the list have played"), std::string::npos);
  EXPECT_NE(out.find("Stopped"), std::string::npos);
  EXPECT_EQ(g_state.playing, 0);
}

TEST_F(PlayRun, LoopListStartsAgainWithClearedMarks) {
  OpenSongs(130, [](Settings& s) { s.buffermode = 0; s.looplist = 1; });
  ASSERT_TRUE(Tick([&] { return Played().size() >= 135; }));
  StopOperation();
  ASSERT_TRUE(RunToEnd());
  std::vector<int> want = Range(0, 130), again = Range(0, 5);
  want.insert(want.end(), again.begin(), again.end());
  std::vector<int> got = Played();
  got.resize(std::min<size_t>(got.size(), want.size()));
  EXPECT_EQ(got, want);
  EXPECT_LT(g_playedcount, 130) << "the marks were cleared when the list wrapped";
  EXPECT_EQ(g_state.playing, 0);
}

// LoopLoaded replays the loaded batch, also in the first run after a playlist change (which
// leaves the forced-song word at 1, "none").
TEST_F(PlayRun, LoopLoadedReplaysTheFirstBatch) {
  for (int forced : {0, 1}) {
    SCOPED_TRACE(forced);
    l_played.clear();
    g_batchcount = 0;
    g_playphase = 0;
    for (int& o : g_order) o = -1;
    fs::remove(dir_ / "records/run.ovr");  // the last case's marks
    OpenSongs(5, [](Settings& s) { s.buffermode = 0; s.songmem = 1; s.looploaded = 1; s.looplist = 0; });
    g_forcedsong = forced;
    ASSERT_TRUE(Tick([] { return Played().size() >= 12; }));
    StopOperation();
    ASSERT_TRUE(RunToEnd());
    std::vector<int> got = Played();
    got.resize(12);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}));
  }
}

// A song that gives nothing is tried once a run: not marked, not counted, logged, and told at
// the end; a list of nothing but such songs ends after one pass, LoopList or not.
TEST_F(PlayRun, SongsThatGiveNothingAreNotCountedAsPlayed) {
  struct Case {
    int looplist, repeatplayed, random, looploaded;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "looplist " << c.looplist << " repeatplayed " << c.repeatplayed << " random "
                                    << c.random << " looploaded " << c.looploaded);
    auto settings = [&](Settings& s) {
      s.buffermode = 0;
      s.looplist = c.looplist;
      s.repeatplayed = c.repeatplayed;
      s.random = c.random;
      s.looploaded = c.looploaded;
    };
    l_played.clear();
    OpenSongs(3, settings, {0, 1, 2});
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
    bool ended = Tick([] { return Played().size() > 6; }) ? false : g_playphase == 0;
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    std::vector<int> got = Played();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, Range(0, 3)) << "each tried once";
    EXPECT_EQ(g_playedcount, 0);
    EXPECT_NE(out.find("None of the 3 songs could be played: see the log"), std::string::npos) << out;
    EXPECT_EQ(out.find("All songs in the list have played"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopped"), std::string::npos);
    if (!c.looplist) continue;
    // Among songs that play, LoopList goes on; the broken ones are not tried again.
    l_played.clear();
    OpenSongs(5, settings, {1, 3});
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
    const bool looped = Tick([] { return Played().size() >= 12; });
    StopOperation();
    ended = RunToEnd();
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(looped) << out;
    ASSERT_TRUE(ended) << out;
    got = Played();
    EXPECT_LE(std::count(got.begin(), got.end(), 1), 1);
    EXPECT_LE(std::count(got.begin(), got.end(), 3), 1);
    EXPECT_NE(out.find("2 of the 5 songs could not be played: see the log"), std::string::npos) << out;
  }
  // Without LoopList the run ends with all that played, and says how many did not.
  l_played.clear();
  OpenSongs(5, [](Settings& s) { s.buffermode = 0; s.looplist = 0; }, {1, 3});
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(RunToEnd());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Played(), Range(0, 5));
  EXPECT_EQ(g_playedcount, 3);
  EXPECT_EQ(g_played[1], 0);
  EXPECT_EQ(g_played[3], 0);
  EXPECT_NE(out.find("All songs in the list have played, 2 could not be played: see the log"), std::string::npos)
      << out;
  const std::string log = ReadFile(dir_ / "ovlog.txt");
  EXPECT_NE(log.find("RunPlay could not play '" + (dir_ / "songs" / "b1.wav").string() + "'"), std::string::npos)
      << log;
}

TEST_F(PlayRun, RandomNeverRepeatsBeforeAllHavePlayed) {
  srand(7);
  OpenSongs(200, [](Settings& s) { s.buffermode = 0; s.random = 1; s.looplist = 0; });
  ASSERT_TRUE(RunToEnd());
  std::vector<int> got = Played();
  EXPECT_NE(got, Range(0, 200)) << "shuffled";
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, Range(0, 200));
}

TEST_F(PlayRun, DirectModePlaysOneSongPerBatch) {
  OpenSongs(3, [](Settings& s) { s.buffermode = 2; s.looplist = 0; });
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Played(), Range(0, 3));
}

TEST_F(PlayRun, SinglePlayStopsAfterASongButNotAfterASkip) {
  OpenSongs(5, [](Settings& s) { s.buffermode = 0; s.singleplay = 1; });
  l_hold = true;
  ASSERT_TRUE(Tick([] { return g_playphase == 4 && l_running; }));
  // Next, as the command raises it: the following batch position, skipped by the user.
  g_pendingpos = g_pos + 2;
  g_reusebatch = 1;
  g_skipbyuser = 1;
  g_skip = 1;
  ASSERT_TRUE(Tick([] { return Played().size() == 2 && l_running; }));
  l_hold = false;  // song 1 ends by itself: Single play stops the run
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Played(), (std::vector<int>{0, 1}));
  EXPECT_EQ(g_state.playing, 0);

  // Play again: the stop that ended the last run does not end this one.
  ASSERT_TRUE(Tick([] { return Played().size() == 3; }));
  EXPECT_EQ(Played().back(), 2);
}

TEST_F(PlayRun, StopEndsTheRunAtTheNextTickAndPauseHolds) {
  OpenSongs(4, [](Settings& s) { s.buffermode = 0; });
  l_hold = true;
  ASSERT_TRUE(Tick([] { return g_playphase == 4 && l_running; }));
  g_state.paused = 1;
  for (int i = 0; i < 50; i++) EXPECT_GT(OnPlayTimer(), 0) << "nothing advances while paused";
  EXPECT_EQ(g_playphase, 4);
  g_state.paused = 0;  // resumes without a stream to restart
  StopOperation();
  EXPECT_EQ(OnPlayTimer(), 0);
  EXPECT_EQ(g_playphase, 0);
  EXPECT_EQ(g_state.decoder.load(), nullptr) << "the run waited for the play thread";
  EXPECT_EQ(Played(), std::vector<int>{0});
  EXPECT_EQ(g_state.playing, 0);
}

// Once the program quits (Quit sets the quitting bit, a signal may come while the main thread
// already waits), the wait for a play thread that never ends is bounded and hands over to the
// hook that ends the program.
TEST_F(PlayRun, AQuitDoesNotWaitForeverForAStuckPlayThread) {
  OpenSongs(1, [](Settings& s) { s.buffermode = 2; });
  g_choosedecoder = ChooseStuck;
  const int savedwait = g_quitwaitms;
  g_quitwaitms = 100;
  g_playthreadstuckhook = CountStuck;
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "signal" : "quit");
    l_stuckcalls = 0;
    l_stuck = true;
    ASSERT_EQ(LaunchPlayThread((dir_ / "songs" / Name(0)).c_str()), 0);
    if (signal) {
      SetStopBits(STOP_SKIPPED);
      g_interrupted = 1;
    } else {
      SetStopBits(STOP_QUITTING | STOP_REQUEST);
    }
    WaitPlayThread();
    EXPECT_EQ(l_stuckcalls.load(), 1);
    g_interrupted = 0;
    g_state.stop = 0;
    WaitPlayThread();  // released by the hook: it ends now
    EXPECT_EQ(l_stuckcalls.load(), 1);
  }
  g_playthreadstuckhook = nullptr;
  g_quitwaitms = savedwait;
}


// One song skipped, the next stopped while it plays (as Quit and Ctrl-C do): the marks are saved,
// the skipped song's kept, the stopped song's taken back (its end was never heard).
TEST_F(PlayRun, StoppedRunSavesThePlayedMarks) {
  OpenSongs(3, [](Settings& s) { s.buffermode = 0; });
  l_hold = true;
  ASSERT_TRUE(Tick([] { return g_playphase == 4 && l_running; }));
  g_skip = 1;
  ASSERT_TRUE(Tick([] { return Played().size() == 2 && l_running; }));
  StopOperation();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(ReadFile(dir_ / "records/run.ovr"), std::string("\x01\0\0\0\0\0", 6));
  EXPECT_EQ(g_playedcount, 1);
}

// Logging switched off by the total limit comes back when the next run starts.
TEST_F(PlayRun, APlayStartTurnsLoggingBackOn) {
  OpenSongs(1, [](Settings& s) { s.buffermode = 0; s.looplist = 0; s.logflags = 2; s.logmaxtotal = 2; });
  ovLog(L"one");
  ovLog(L"two");
  ASSERT_TRUE(g_logbusy) << "the limit switched logging off";
  g_state.stop = 0;
  ASSERT_TRUE(RunToEnd());
  ovLog(L"back again");
  EXPECT_TRUE(Logged(" back again\n"));
}

// GetNextSong on its own: forced and retried songs first, then the settings decide.
TEST_F(PlayRun, GetNextSongChoices) {
  OpenSongs(6, [](Settings& s) { s.buffermode = 0; });
  std::vector<uint16_t> chosen(6, 0);
  int index = -1;
  EXPECT_EQ(GetNextSong(&index, nullptr), -1);

  g_forcedsong = 5;
  g_retrysong = 1;
  ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
  EXPECT_EQ(index, 3) << "a forced song wins";
  g_forcedsong = 1;  // only marks a changed playlist
  ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(g_retrysong, -1) << "a retried song is taken once";
  g_forcedsong = 0;

  // RepeatPlayed: in order from the given index, wrapping; marks do not matter.
  g_sets.repeatplayed = 1;
  std::fill(chosen.begin(), chosen.end(), 1);
  index = 4;
  std::vector<int> walk;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
    walk.push_back(index);
  }
  EXPECT_EQ(walk, (std::vector<int>{5, 0, 1, 2}));
  g_sets.random = 1;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
    ASSERT_TRUE(index >= 0 && index < 6) << index;
  }

  // Not repeating: the first song neither played nor chosen nor in the batch.
  g_sets.repeatplayed = 0;
  g_sets.random = 0;
  std::fill(chosen.begin(), chosen.end(), 0);
  g_played[0] = 1;
  chosen[0] = 1;
  g_playedcount = 1;
  g_order[0] = 1;
  chosen[1] = 1;
  ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
  EXPECT_EQ(index, 2);
  for (int i = 0; i < 6; i++) g_played[i] = 1;
  g_playedcount = 6;
  g_sets.looplist = 0;
  EXPECT_EQ(GetNextSong(&index, chosen.data()), -2) << "all played";
  g_sets.looplist = 1;
  ASSERT_EQ(GetNextSong(&index, chosen.data()), 0);
  EXPECT_EQ(index, 0) << "the list starts again, skipping the song already in the batch";
  EXPECT_EQ(g_playedcount, 0);
  EXPECT_EQ(chosen[1], 1);
  g_order[0] = -1;
}

}  // namespace
