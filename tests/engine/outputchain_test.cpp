// The output chain up to the device FIFO: conversion, block cutting, output modes, flow control.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/batch.h"
#include "engine/chaintest.h"
#include "engine/fifo.h"
#include "player/outputchain.h"

namespace {

using chaintest::ChainTest;
using chaintest::Pattern;

// Feeds samples into the output chain, reads back what reached the device FIFO and compares the
// two exactly, which works because the fixture starts each test from a neutral chain. Sound enters
// through ovOutChain1, gathers in g_ovfifo until a block is full or a flush comes, and moves on to
// g_pafifoout, which the test or ovOutputCallback empties. The mode and volume tests call their
// functions directly. The flow control tests run WriteDeviceFifo on a second thread, since it
// blocks while g_pafifoout is full and only a read, a stop or a skip releases it.
class OutputChainTest : public ChainTest {};

TEST_F(OutputChainTest, BlocksAreCutAtFullBlocksAndTheRestGoesAtTheFlush) {
  auto in = Pattern(25000);  // 50000 bytes: two full blocks and 12368 bytes
  // The chain gets a copy because it takes a writable buffer, so the comparison at the end does
  // not depend on whether it converts in place.
  auto copy = in;
  ASSERT_EQ(ovOutChain1(copy.data(), 50000), 0);
  EXPECT_EQ(ovFifoFill(g_pafifoout), 2 * OV_BLOCKSIZE);
  EXPECT_EQ(ovFifoFillB(g_ovfifo), 50000 - 2 * OV_BLOCKSIZE);
  // Null data with length 0 is the flush; without it the last 12368 bytes would stay in g_ovfifo,
  // short of a full block of 18816.
  ASSERT_EQ(ovOutChain1(nullptr, 0), 0);
  EXPECT_EQ(ovFifoFillB(g_ovfifo), 0);
  EXPECT_EQ(TakeDeviceFifo(), in);
}

// Mono doubles in size, so input is taken in half blocks: 9408 bytes become 18816, exactly one
// block.
TEST_F(OutputChainTest, MonoBecomesStereoWithIdenticalChannels) {
  g_state.channels = 1;
  g_state.samplerate = 22050;
  auto in = Pattern(12000);  // 24000 bytes: pieces of 9408, 9408 and 5184 bytes
  auto copy = in;
  ASSERT_EQ(ovOutChain1(copy.data(), 24000), 0);
  ovOutChain1(nullptr, 0);
  auto out = TakeDeviceFifo();
  ASSERT_EQ(out.size(), 2 * in.size());
  for (size_t i = 0; i < in.size(); i++) {
    ASSERT_EQ(out[2 * i], in[i]) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], in[i]) << "frame " << i;
  }
}

TEST_F(OutputChainTest, BigEndianInputIsSwappedToMachineOrder) {
  g_state.byteswap = 1;
  auto in = Pattern(64);
  std::vector<int16_t> swapped(in.size());
  for (size_t i = 0; i < in.size(); i++)
    swapped[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(in[i])));
  ovOutChain1(swapped.data(), 128);
  ovOutChain1(nullptr, 0);
  EXPECT_EQ(TakeDeviceFifo(), in);
}

TEST_F(OutputChainTest, StopAbandonsTheBufferAndNullDataIsRefused) {
  g_state.stop = STOP_REQUEST;
  auto in = Pattern(25000);
  EXPECT_EQ(ovOutChain1(in.data(), 50000), 0);
  ovOutChain1(nullptr, 0);
  EXPECT_EQ(ovFifoFill(g_pafifoout), 0);

  // Null with a nonzero length is an error and returns 1 even while the stop is still set, whereas
  // an abandoned buffer returns 0.
  EXPECT_EQ(ovOutChain1(nullptr, 4), 1);
  EXPECT_TRUE(Logged("ovOutChain1 NULL buf"));
  EXPECT_EQ(ovOutChain2(nullptr, 4), 1);
  EXPECT_TRUE(Logged("ovOutChain2 NULL data"));
}

TEST_F(OutputChainTest, BlocksGetTheOutputMode) {
  g_outmode = OV_OUTLEFT;
  g_sets.invertright = 1;
  int16_t in[4] = {1200, -7, -300, 5};
  ovOutChain1(in, sizeof in);
  ovOutChain1(nullptr, 0);
  EXPECT_EQ(TakeDeviceFifo(), (std::vector<int16_t>{1200, -1200, -300, 300}));
}

// One stereo frame in (l, r) and the frame expected out; pan runs from 0 (left) over 50 (centre)
// to 100 (right).
struct ModeCase {
  const char* name;
  int mode, separation, pan, invert;
  int16_t l, r, lout, rout;
};

// Separation scales each channel's distance from the mean: for 1000 and -2000 the mean is -500, so
// 50 gives 250 and -1250. Inversion comes before separation but after a mono mix, where -500
// becomes 500 on the right only.
TEST_F(OutputChainTest, OutputModes) {
  const ModeCase cases[] = {
      {"stereo unchanged", OV_OUTSTEREO, 100, 50, 0, 1000, -2000, 1000, -2000},
      {"stereo inverted right", OV_OUTSTEREO, 100, 50, 1, 1000, -2000, 1000, 2000},
      {"inverting full scale saturates", OV_OUTSTEREO, 100, 50, 1, 5, -32768, 5, 32767},
      {"stereo swapped", OV_OUTSTEREO | OV_OUTMODESWAP, 100, 50, 0, 1000, -2000, -2000, 1000},
      {"separation 0 is mono", OV_OUTSTEREO, 0, 50, 0, 1000, -2000, -500, -500},
      {"separation 50", OV_OUTSTEREO, 50, 50, 0, 1000, -2000, 250, -1250},
      {"inversion before separation", OV_OUTSTEREO, 50, 50, 1, 1000, -2000, 1250, 1750},
      {"mono mix centre", OV_OUTMONOMIX, 100, 50, 0, 1000, -2000, -500, -500},
      {"mono mix inverted", OV_OUTMONOMIX, 100, 50, 1, 1000, -2000, -500, 500},
      {"mono mix panned right", OV_OUTMONOMIX, 100, 100, 0, 1000, -2000, -2000, -2000},
      {"mono mix panned left", OV_OUTMONOMIX, 100, 0, 0, 1000, -2000, 1000, 1000},
      {"left only", OV_OUTLEFT, 100, 50, 0, 1000, -2000, 1000, 1000},
      {"right only inverted", OV_OUTRIGHT, 100, 50, 1, 1000, -2000, -2000, 2000},
      {"mono difference", OV_OUTMONODIFF, 100, 50, 0, 1000, -2000, 1500, 1500},
      {"unknown mode passes", 0, 100, 50, 0, 1000, -2000, 1000, -2000},
      {"unknown mode inverts right", 0x40, 100, 50, 1, 1000, -2000, 1000, 2000},
  };
  for (const auto& c : cases) {
    // Separation and pan are not arguments of ApplyOutputMode, so they must be set before each
    // call.
    ovSetOutputGains(c.separation, c.pan);
    int16_t frame[2] = {c.l, c.r};
    ApplyOutputMode(frame, 1, c.mode, c.invert);
    EXPECT_EQ(frame[0], c.lout) << c.name;
    EXPECT_EQ(frame[1], c.rout) << c.name;
  }
}

// The curve is not linear: 800 of 1000 gives 12058, where a straight line would give about 26213.
// Values outside 0 to 1000 are clamped.
TEST_F(OutputChainTest, VolumeCurve) {
  const struct {
    int volume, gain;
  } cases[] = {{1000, 32767}, {1500, 32767}, {0, 0}, {-5, 0}, {800, 12058}, {1, 229}};
  for (const auto& c : cases) EXPECT_EQ(ovVolumeToGain(c.volume), c.gain) << c.volume;
}

TEST_F(OutputChainTest, FullDeviceFifoHoldsTheWriterUntilTheCallbackReads) {
  auto fill = Pattern(OV_DEVICEFIFOSIZE / 2);
  ASSERT_EQ(ovFifoWrite(g_pafifoout, fill.data(), OV_DEVICEFIFOSIZE), OV_DEVICEFIFOSIZE);
  auto block = Pattern(OV_BLOCKSIZE / 2, 7);
  int rc = -1;
  std::thread writer([&] { rc = WriteDeviceFifo(block.data(), OV_BLOCKSIZE); });
  std::vector<int16_t> device(2 * 4704);
  // The callback takes 4704 stereo frames, 18816 bytes, which is just the room one block needs, so
  // the FIFO ends up full again.
  ovOutputCallback(nullptr, device.data(), 4704, nullptr, 0, nullptr);
  writer.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ovFifoFill(g_pafifoout), OV_DEVICEFIFOSIZE);
  EXPECT_TRUE(std::equal(device.begin(), device.end(), fill.begin()));
}

TEST_F(OutputChainTest, StopReleasesAWriterWaitingOnAFullFifo) {
  std::vector<char> fill(OV_DEVICEFIFOSIZE, 1);
  ovFifoWrite(g_pafifoout, fill.data(), OV_DEVICEFIFOSIZE);
  std::vector<char> block(OV_BLOCKSIZE, 2);
  int rc = -1;
  std::thread writer([&] { rc = WriteDeviceFifo(block.data(), OV_BLOCKSIZE); });
  SetStopBits(STOP_REQUEST);
  writer.join();
  EXPECT_EQ(rc, 1);
  // An unchanged fill shows that no part of the refused block was queued.
  EXPECT_EQ(ovFifoFill(g_pafifoout), OV_DEVICEFIFOSIZE);
}

// Stop, and Next or Prev (a skip), act at once: a writer waiting for room gives up, and the end
// of the song drops what is still queued instead of waiting for the device to play it.
TEST_F(OutputChainTest, AStopOrASkipDropsWhatIsQueued) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip" : "stop");
    std::vector<char> fill(OV_DEVICEFIFOSIZE, 1);
    ovFifoWrite(g_pafifoout, fill.data(), OV_DEVICEFIFOSIZE);
    std::vector<char> block(OV_BLOCKSIZE, 2);
    int rc = -1;
    std::thread writer([&] { rc = WriteDeviceFifo(block.data(), OV_BLOCKSIZE); });
    if (skip)
      g_skip = 1;
    else
      SetStopBits(STOP_REQUEST);
    // The writer must be finished before ovIOEnd, so that nothing can be queued after the drop.
    writer.join();
    EXPECT_EQ(rc, 1);
    ovIOEnd();
    EXPECT_EQ(ovFifoFill(g_pafifoout), 0) << "the queued sound is dropped, not played out";
    EXPECT_EQ(g_songendposition.load(), UINT64_MAX) << "its end is never heard";
    EXPECT_FALSE(Logged("the audio device stopped playing"));
    // Both flags are cleared for the next pass: a leftover stop would release the second writer
    // and hide a skip that does nothing. The fixture does not reset g_skip.
    g_skip = 0;
    g_state.stop = 0;
  }
}

}  // namespace
