// The stream callbacks, driven directly: what reaches the device buffer and the input FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "audio/streams.h"
#include "engine/chaintest.h"
#include "engine/batch.h"
#include "engine/fifo.h"

namespace {

using chaintest::ChainTest;
using chaintest::Pattern;

class CallbackTest : public ChainTest {
 protected:
  std::vector<int16_t> Play(unsigned long frames, int channels = 2) {
    std::vector<int16_t> out(frames * channels, 0x5555);
    ovOutputCallback(nullptr, out.data(), frames, nullptr, 0, nullptr);
    return out;
  }
  static bool Posted() { return ovSemaphoreTimedWait(g_pafifoout->sem, 0) == 0; }
};

TEST_F(CallbackTest, UnityVolumeCopiesExactlyAndPostsTheReader) {
  auto in = Pattern(2 * 3000);
  ovFifoWrite(g_pafifoout, in.data(), 12000);
  auto out = Play(2048);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
  EXPECT_EQ(ovFifoFill(g_pafifoout), 12000 - 2048 * 4);
  EXPECT_TRUE(Posted());
}

TEST_F(CallbackTest, UnderrunPadsWithSilenceAndAnEmptyFifoPostsNothing) {
  auto in = Pattern(200);
  ovFifoWrite(g_pafifoout, in.data(), 400);
  auto out = Play(2048);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](int16_t s) { return s == 0; }));
  EXPECT_TRUE(Posted());
  out = Play(2048);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  EXPECT_FALSE(Posted());
}

TEST_F(CallbackTest, VolumeScalesEachChannel) {
  int16_t in[4] = {1000, 1000, -32768, 32767};
  ovFifoWrite(g_pafifoout, in, sizeof in);
  g_volleft = 16384;
  auto out = Play(2);
  EXPECT_EQ(out, (std::vector<int16_t>{500, 1000, -16384, 32767}));
}

// Stop, Stop while paused (userstop) and Next or Prev cut the sound: the first call fades out in a
// few milliseconds rather than jumping to silence (a click), later calls are silent; the FIFO is
// still consumed, as what it holds is not to be heard.
TEST_F(CallbackTest, ACutFadesOutOnceThenSilences) {
  for (int cut : {0, 1, 2}) {
    SCOPED_TRACE(cut);
    if (cut == 0) g_state.stop = STOP_REQUEST;
    if (cut == 1) g_state.userstop = 1;
    if (cut == 2) g_skip = 1;
    std::vector<int16_t> in(2 * 2048);
    for (size_t i = 0; i < in.size(); i++) in[i] = i % 2 ? -20000 : 20000;
    ovFifoWrite(g_pafifoout, in.data(), static_cast<int>(in.size() * 2));
    auto out = Play(2048);
    EXPECT_EQ(ovFifoFill(g_pafifoout), 0);
    EXPECT_GT(out[0], 19000) << "the fade starts where the sound was";
    size_t silent = 0;
    while (silent < 2048 && out[2 * silent] != 0) silent++;
    EXPECT_GE(silent, 64u) << "a ramp, not a step";
    EXPECT_LE(silent, 512u) << "a few milliseconds";
    for (size_t f = 1; f < silent; f++) {
      ASSERT_LE(out[2 * f], out[2 * f - 2]) << f;
      ASSERT_LE(std::abs(out[2 * f + 1] + out[2 * f]), 1) << f;
    }
    EXPECT_TRUE(std::all_of(out.begin() + 2 * silent, out.end(), [](int16_t s) { return s == 0; }));
    ovFifoWrite(g_pafifoout, in.data(), static_cast<int>(in.size() * 2));
    out = Play(2048);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    g_state.stop = 0;
    g_state.userstop = 0;
    g_skip = 0;
    ovFifoWrite(g_pafifoout, in.data(), 400);
    out = Play(100);
    EXPECT_EQ(out[0], 20000) << "the next song plays at once";
    ovFifoReset(g_pafifoout);
  }
}

TEST_F(CallbackTest, OneChannelDeviceGetsTheMeanOfBoth) {
  ovSetCallbackChannels(1, 2);
  int16_t in[4] = {1000, 3000, -5, -7};
  ovFifoWrite(g_pafifoout, in, sizeof in);
  std::vector<int16_t> out(2);
  ovOutputCallback(nullptr, out.data(), 2, nullptr, 0, nullptr);
  EXPECT_EQ(out, (std::vector<int16_t>{2000, -6}));
}

TEST_F(CallbackTest, InputKeepsWhatFitsAndDropsTheRest) {
  std::vector<char> fill(OV_INPUTFIFOSIZE - 1000, 0);
  ovFifoWrite(g_pafifoin, fill.data(), static_cast<int>(fill.size()));
  auto in = Pattern(2 * 2048);
  ovInputCallback(in.data(), nullptr, 2048, nullptr, 0, nullptr);
  EXPECT_EQ(ovFifoFill(g_pafifoin), OV_INPUTFIFOSIZE);
  EXPECT_EQ(ovSemaphoreTimedWait(g_pafifoin->sem, 0), 0);

  // One input channel: two bytes a frame.
  ovFifoReset(g_pafifoin);
  ovSetCallbackChannels(2, 1);
  ovInputCallback(in.data(), nullptr, 2048, nullptr, 0, nullptr);
  EXPECT_EQ(ovFifoFill(g_pafifoin), 4096);
}

TEST_F(CallbackTest, DuplexFillsTheInputThenPlaysTheOutput) {
  auto in = Pattern(2 * 16);
  auto queued = Pattern(2 * 16, 9);
  ovFifoWrite(g_pafifoout, queued.data(), 64);
  std::vector<int16_t> out(32);
  EXPECT_EQ(ovDuplexCallback(in.data(), out.data(), 16, nullptr, 0, nullptr), paContinue);
  EXPECT_EQ(out, queued);
  std::vector<int16_t> got(32);
  EXPECT_EQ(ovFifoRead(g_pafifoin, got.data(), 64), 64);
  EXPECT_EQ(got, in);
}

// A stream about to start: each call of its first fill waits for all it takes rather than give
// the device silence ahead of the song, or a gap in it. Each case lets the call in, then feeds
// the FIFO piece by piece.
TEST_F(CallbackTest, AStartWaitsForTheSongsFirstBlocksThenPlaysThem) {
  struct Case {
    const char* name;
    std::vector<int> pieces;  // bytes written, one after another, once the call waits
    bool ended;               // the song's end is queued after them
  };
  const Case cases[] = {
      {"a whole block", {OV_BLOCKSIZE}, false},
      {"less than a call, then the rest", {1000, 3000, OV_BLOCKSIZE}, false},
      {"a song shorter than a call ends", {1000}, true},
  };
  auto song = Pattern(OV_DEVICEFIFOSIZE / 2);
  const char* bytes = reinterpret_cast<const char*>(song.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovFifoReset(g_pafifoout);
    ovArmOutputStart(60000);
    uint32_t before = ovOutputCallbackCount();
    auto call = std::async(std::launch::async, [&] { return Play(2048); });
    while (ovOutputCallbackCount() == before) std::this_thread::yield();
    int at = 0;
    for (int piece : c.pieces) {
      ovFifoWrite(g_pafifoout, bytes + at, piece);
      at += piece;
      ovWakeOutputStart();
    }
    if (c.ended) ovSetSongQueued(true);
    auto out = call.get();
    int played = std::min(at / 2, 2 * 2048);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + played, song.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + played, out.end(), [](int16_t s) { return s == 0; }));
    ovSetSongQueued(false);
  }

  // The wait is bounded: with nothing decoded the start plays silence, then the song once in.
  ovFifoReset(g_pafifoout);
  ovArmOutputStart(1);
  auto out = Play(2048);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  ovFifoWrite(g_pafifoout, song.data(), OV_DEVICEFIFOSIZE);
  out = Play(2048);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), song.begin()));
  // The song's end ends the waits: the next call plays what is left at once.
  ovFifoReset(g_pafifoout);
  ovFifoWrite(g_pafifoout, song.data(), 400);
  ovSetSongQueued(true);
  out = Play(2048);
  ovSetSongQueued(false);
  ovFifoWrite(g_pafifoout, song.data(), 400);
  out = Play(2048);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 200, song.begin()));
}

}  // namespace
