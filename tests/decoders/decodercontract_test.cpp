/*
 * Checks the decoders' shared rules for loop ends, repeats, seeks and positions without decoding a
 * song. Inputs are player globals, a local seek slot or plain arguments. The fixture clears the
 * stop, skip, repeat and loop flags before each test, and its recorder counts the output end that
 * EndOfSong signals.
 */
#include "decoders/decodercontract.h"

#include "decodertest.h"

using namespace dectest;

using ContractTest = DecoderTest;

TEST_F(ContractTest, LoopEndFollowsTheLengthUnlessSetWithin) {
  struct Case {
    int on;
    uint64_t end, length, want;
  };
  // With the loop end off, even a stored 500 gives way to the length; with it on, the smaller
  // value wins, so 1500 becomes 1000.
  const Case cases[] = {{0, 500, 1000, 1000}, {1, 500, 1000, 500}, {1, 1500, 1000, 1000}, {1, 1000, 1000, 1000}};
  for (const Case& c : cases) {
    g_loopendon = c.on;
    g_loopend = c.end;
    g_state.lengthms = c.length;
    ClampLoopEnd();
    EXPECT_EQ(g_loopend.load(), c.want) << c.on << " " << c.end;
  }
}

TEST_F(ContractTest, OnlyAnUndisturbedSongWithRepeatOnPlaysAgain) {
  struct Case {
    int stop, skip, repeat;
    bool want;
  };
  const Case cases[] = {{0, 0, 1, true}, {0, 0, 0, false}, {STOP_REQUEST, 0, 1, false},
                        {STOP_ENDED, 0, 1, false}, {0, 1, 1, false}};
  for (const Case& c : cases) {
    g_state.stop = c.stop;
    g_skip = c.skip;
    g_repeat = c.repeat;
    EXPECT_EQ(SongShouldRepeat(), c.want) << c.stop << c.skip << c.repeat;
  }
  g_loopstart = 700;
  EXPECT_EQ(RepeatStartMs(), 0);  // a loop start that is not set is not used
  g_loopstarton = 1;
  EXPECT_EQ(RepeatStartMs(), 700);
}

TEST_F(ContractTest, OneSeekTargetInFlight) {
  std::atomic<int64_t> slot{-1};
  int64_t t = 0;
  EXPECT_FALSE(TakeSeek(slot, &t));
  // OfferSeek returns what the slot held: -1 means accepted, while 40 means 90 was refused and 40
  // stays.
  EXPECT_EQ(OfferSeek(slot, 40), -1);
  EXPECT_EQ(OfferSeek(slot, 90), 40);
  ASSERT_TRUE(TakeSeek(slot, &t));
  EXPECT_EQ(t, 40);
  EXPECT_EQ(slot.load(), -1);
  EXPECT_EQ(OfferSeek(slot, 0), -1);  // 0 is a target, not a free slot
  EXPECT_EQ(OfferSeek(slot, 5), 0);
  EndOfSong(slot);
  EXPECT_EQ(slot.load(), -1);
  EXPECT_EQ(rec_.ioends, 1);
}

TEST_F(ContractTest, PositionIsRoundedDownAndSurvivesLongSongs) {
  EXPECT_EQ(PositionMs(1000, 1, 3), 333u);
  EXPECT_EQ(PositionMs(1000, 5, 0), 0u);
  // Ten days at 192 kHz: the product does not fit 64 bits.
  const uint64_t len = 864000000ull, frames = 165888000000ull;
  // 864000000 * 82944000000 is about 7.2e19, above the 64-bit limit of about 1.8e19.
  EXPECT_EQ(PositionMs(len, frames / 2, frames), len / 2);
}
