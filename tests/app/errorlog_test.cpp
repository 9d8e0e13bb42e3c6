#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errorlog.h"
#include "platform/console.h"
#include "engine/playerstate.h"
#include "persist/settings.h"

namespace {
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/ovlogXXXXXX";
    dir_ = mkdtemp(tmpl);
    snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", dir_.c_str());
    // Both limits are on, but 1000 in total and 100 in a burst are far above what a test logs
    // unless it lowers them or turns them off.
    g_sets.logflags = 6;
    g_sets.logmaxtotal = 1000;
    g_sets.logburstcount = 100;
    g_sets.logburstseconds = 3;
    g_logbusy = 0;
    g_logexists = g_logtotal = g_lograte = 0;
    g_state.stop = 0;
  }
  void TearDown() override {
    g_logbusy = 0;
    g_state.stop = 0;
    system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Binary mode keeps the bytes as written, so the mark can be compared; a file that cannot be
  // opened reads as empty.
  std::string Log() const {
    std::ifstream in(g_logpath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Lines() const {
    std::string s = Log();
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  std::string dir_;
};
}  // namespace

TEST_F(LogTest, LinesCarryInstanceAndTimeAndTheFileStartsWithOneMark) {
  ovLog(L"first \u00E9");
  ovLogf(L"second %d '%ls'", 2, L"p");
  std::string s = Log();
  ASSERT_EQ(s.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(s.find("\xEF\xBB\xBF", 3), std::string::npos);
  // "<instance> hh:mm:ss text"
  EXPECT_TRUE(s.find(" first \xC3\xA9\n") != std::string::npos);
  EXPECT_TRUE(s.find(" second 2 'p'\n") != std::string::npos);
  // The mark fills bytes 0 to 2, so the instance is at 3, a space at 4, the hour at 5 and 6, and
  // its colon at 7.
  EXPECT_EQ(s[3], '0');
  EXPECT_EQ(s[4], ' ');
  EXPECT_EQ(s[7], ':');
}

TEST_F(LogTest, AnExistingLogGetsNoSecondMark) {
  ovLog(L"a");
  g_logexists = 0;  // a new process appending to the file
  ovLog(L"b");
  EXPECT_EQ(Log().find("\xEF\xBB\xBF", 3), std::string::npos);
}

TEST_F(LogTest, ClearDeletesAndTheNextMessageStartsAFreshFile) {
  ovLog(L"a");
  // g_logclear is passed like a message but deletes the file and adds no line, hence the single
  // line counted below.
  ovLog(g_logclear);
  EXPECT_NE(access(g_logpath, F_OK), 0);
  ovLog(L"b");
  std::string s = Log();
  EXPECT_EQ(s.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(Lines(), 1);
}

TEST_F(LogTest, TotalLimitStopsPlaybackAndSwitchesLoggingOffUntilTheNextPlay) {
  g_sets.logmaxtotal = 5;
  for (int i = 0; i < 8; i++) ovLogf(L"m%d", i);
  std::string s = Log();
  EXPECT_NE(s.find("Too many total errors : 5. Logging is now turned off.\n"), std::string::npos);
  // m5 is the sixth message, after the limit of 5. The space and line feed around it make the
  // search match a whole message.
  EXPECT_EQ(s.find(" m5\n"), std::string::npos);
  EXPECT_TRUE(g_state.stop & STOP_REQUEST);
  // Turns logging on again and restarts the count; the stop request is cleared separately, so the
  // later check sees only what "after" causes.
  ovLogResetAtPlayStart();
  g_state.stop = 0;
  ovLog(L"after");
  EXPECT_NE(Log().find(" after\n"), std::string::npos);
  // The count starts again at the play start: the next run is not aborted by its first message.
  EXPECT_FALSE(g_state.stop & STOP_REQUEST);
  size_t first = Log().find("Too many total errors");
  EXPECT_EQ(Log().find("Too many total errors", first + 1), std::string::npos);
}

// Two threads logging at once (the main thread and the play thread): every line is written whole.
TEST_F(LogTest, ConcurrentLoggersLoseNoMessage) {
  constexpr int threads = 4, each = 300;
  g_sets.logflags = 0;  // no limits: every message counts
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      for (int i = 0; i < each; i++) ovLogf(L"thread %d message %d", t, i);
    });
  for (auto& th : pool) th.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string s = Log();
  for (int t = 0; t < threads; t++)
    for (int i = 0; i < each; i++) {
      std::string line = " thread " + std::to_string(t) + " message " + std::to_string(i) + "\n";
      ASSERT_NE(s.find(line), std::string::npos) << line;
      ASSERT_NE(out.find(line.substr(1)), std::string::npos) << line;
    }
  EXPECT_EQ(Lines(), threads * each);
}

TEST_F(LogTest, RateLimitTripsOnlyWithinTheWindow) {
  g_sets.logflags = 4;
  g_sets.logburstcount = 3;
  g_sets.logburstseconds = 3;
  for (int i = 0; i < 3; i++) ovLog(L"fast");
  // With a burst count of 3, the third message in quick succession already trips the limit.
  EXPECT_NE(Log().find("Too many errors : 3 in less than 3 seconds\n"), std::string::npos);
  EXPECT_TRUE(g_state.stop & STOP_REQUEST);

  g_state.stop = 0;
  g_sets.logburstseconds = 0;  // the window has always ended: a burst never trips
  // Removes the first half's limit message, which the search below would otherwise find.
  ovLog(g_logclear);
  for (int i = 0; i < 6; i++) ovLog(L"slow");
  EXPECT_EQ(Log().find("Too many errors"), std::string::npos);
  EXPECT_FALSE(g_state.stop & STOP_REQUEST);
}

TEST_F(LogTest, LoggingOffWritesNothing) {
  g_sets.logflags = 1;
  ovLog(L"quiet");
  // The directory is new for this test, so a missing file proves that nothing was written.
  EXPECT_NE(access(g_logpath, F_OK), 0);
}

// A song that logs a burst counts once against both limits: its first lines and their count are
// written, and the songs after it still log, until enough songs have failed.
TEST_F(LogTest, ASongsErrorsCountOnce) {
  g_sets.logmaxtotal = 5;
  ovLogSongBegin("/m/bad.m4a");
  for (int i = 0; i < 500; i++) ovLogf(L"frame %d damaged", i);
  ovLogSongEnd();
  EXPECT_FALSE(g_state.stop & STOP_REQUEST);
  std::string s = Log();
  EXPECT_EQ(s.find("Too many"), std::string::npos) << s;
  EXPECT_NE(s.find(" frame 9 damaged\n"), std::string::npos) << s;
  EXPECT_EQ(s.find(" frame 10 damaged\n"), std::string::npos) << s;
  EXPECT_NE(s.find(" ovLog 490 more errors not logged for '/m/bad.m4a'\n"), std::string::npos) << s;
  EXPECT_EQ(Lines(), OV_SONGLOGLINES + 1);
  // Four more songs of two lines each: the fifth failing song reaches the total limit.
  for (int song = 1; song <= 4; song++) {
    ovLogSongBegin("/m/next.wav");
    ovLogf(L"song %d failed", song);
    ovLog(L"and said why");
    ovLogSongEnd();
    EXPECT_EQ((g_state.stop & STOP_REQUEST) != 0, song == 4) << song;
  }
  EXPECT_NE(Log().find(" song 3 failed\n"), std::string::npos);
  EXPECT_NE(Log().find("Too many total errors : 5. Logging is now turned off.\n"), std::string::npos) << Log();
}
