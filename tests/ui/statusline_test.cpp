#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/streams.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/text.h"
#include "ui/commands.h"
#include "ui/statusline.h"

namespace {
void NoDecoder() {}

// The time the line shows, as "m:ss".
std::string Shown() {
  const std::string line = ovNarrow(StatusLineText(200));
  const size_t slash = line.find(" / ");
  if (slash == std::string::npos) return line;
  const size_t from = line.rfind(' ', slash - 1);
  return line.substr(from + 1, slash - from - 1);
}

class StatusClock : public testing::Test {
 protected:
  void SetUp() override {
    LoadFactorySettings(g_sets);
    snprintf(g_state.path, sizeof g_state.path, "/nowhere/ovaudioin.ova");
    g_state.format = OV_LIVEINPUTFORMAT;
    g_state.lengthms = 0;
    g_state.paused = 0;
    g_state.playing = 1;
    g_state.decoder = NoDecoder;
  }
  void TearDown() override {
    g_state.playing = 0;
    g_state.decoder = nullptr;
    g_state.format = FORMAT_NONE;
    g_state.path[0] = 0;
    g_state.SetPosition(0);
    StatusLineText(200);  // a line without a song forgets the recording's clock
  }
  // A position counted `agoms` before now.
  static void Counted(uint64_t ms, uint32_t agoms) {
    g_state.SetPosition(ms);
    g_state.posclock = ovmsclock() - agoms;
  }
};

// A recording's position is counted once a record fragment: the clock runs on between two counts,
// by a fragment at most, and does not go back when the next count is behind it.
TEST_F(StatusClock, ARecordingRunsOnBetweenCountsAndNeverBack) {
  Counted(4000, 10 * OV_INPUTFRAGMENTMS);
  EXPECT_EQ(Shown(), "0:06");  // 4 s counted, a fragment's time since
  Counted(4500, 0);
  EXPECT_EQ(Shown(), "0:06");  // behind what was shown: held
  g_state.paused = 1;
  Counted(5000, 10 * OV_INPUTFRAGMENTMS);
  EXPECT_EQ(Shown(), "0:06");  // paused: no time runs on
  g_state.paused = 0;
  Counted(0, 10 * OV_INPUTFRAGMENTMS);  // a new recording starts from its start
  const std::string start = Shown();
  EXPECT_TRUE(start == "0:00" || start == "0:01" || start == "0:02") << start;
}

TEST(StatusText, TimesAndNumbers) {
  const struct {
    uint64_t ms;
    const wchar_t* text;
  } times[] = {{0, L"0:00"},          {59999, L"0:59"},          {61000, L"1:01"},
               {3599999, L"59:59"}, {3600000, L"1:00:00"},    {36061000, L"10:01:01"}};
  for (const auto& t : times) EXPECT_EQ(TimeText(t.ms), t.text) << t.ms;
  EXPECT_EQ(DecimalText(0), L"0");
  EXPECT_EQ(DecimalText(18446744073709551615ull), L"18446744073709551615");
}

TEST_F(StatusClock, ASongShowsItsCountedPosition) {
  g_state.format = FORMAT_NONE - 1;
  Counted(4000, 10 * OV_INPUTFRAGMENTMS);
  EXPECT_EQ(Shown(), "0:04");
}
}  // namespace
