// Live input without its FIFO ends at once with its log line; the streams are never touched.
#include <gtest/gtest.h>

#include "audio/audioin.h"
#include "audio/streams.h"
#include "engine/chaintest.h"
#include "engine/outputbuffers.h"

namespace {

using chaintest::ChainTest;

TEST_F(ChainTest, LiveInputWithoutItsFifoEndsAtOnce) {
  ovFifo* saved = g_pafifoin;
  g_pafifoin = nullptr;
  ovPlayAudioIn();
  g_pafifoin = saved;
  EXPECT_TRUE(Logged("ovPlayAudioIn null g_ppafifoin"));
  EXPECT_EQ(g_pastreamin, nullptr);
  EXPECT_EQ(g_pastreaminout, nullptr);
}

}  // namespace
