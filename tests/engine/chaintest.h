// Shared by the output chain and audio tests: a scratch error log, the buffers allocated, and a
// neutral chain (stereo mode, no effects, no equalizer, unity volume, output to the device).
#pragma once
#include <gtest/gtest.h>

#include "testdir.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "audio/streams.h"
#include "engine/outputbuffers.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "persist/settings.h"

namespace chaintest {

namespace fs = std::filesystem;

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = LoggedTestDir();
    ASSERT_EQ(ovAllocBuffers(), 0);
    ovResetBuffers();
    g_state.stop = 0;
    g_state.userstop = 0;
    g_state.paused = 0;
    g_state.format = 7;
    g_state.samplerate = 44100;
    g_state.channels = 2;
    g_state.ininterleaved = 1;
    g_state.byteswap = 0;
    g_outmode = OV_OUTSTEREO;
    ovSetOutputGains(100, 50);
    g_sets.invertright = 0;
    g_sets.eqflags = 0;
    g_sets.fileoutformat = 0;
    g_sets.volumeleft = g_sets.volumeright = 1000;
    g_sets.separatestreams = 0;
    RestartStreams(g_sets) = 0;
    g_volleft = g_volright = 32767;
    ovSetCallbackChannels(2, 2);
  }
  void TearDown() override {
    // Output a test left held (its song ended by itself) does not carry into the next test.
    SetStopBits(STOP_REQUEST);
    ovEndHeldOutput();
    ovFreeBuffers();
    g_state.stop = 0;
  }

  bool Logged(const std::string& text) {
    std::ifstream in(g_logpath, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(text) != std::string::npos;
  }

  // Everything queued for the device, as samples.
  static std::vector<int16_t> TakeDeviceFifo() {
    std::vector<int16_t> out(OV_DEVICEFIFOSIZE / 2);
    int got = ovFifoRead(g_pafifoout, out.data(), OV_DEVICEFIFOSIZE);
    out.resize(got / 2);
    return out;
  }

  fs::path dir_;
};

// Distinct, nonzero samples whose channels differ, so a lost, doubled or swapped sample shows.
inline std::vector<int16_t> Pattern(size_t samples, int seed = 1) {
  std::vector<int16_t> v(samples);
  uint32_t x = 2463534242u ^ static_cast<uint32_t>(seed);
  for (auto& s : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s = static_cast<int16_t>((x >> 8) | 1);
  }
  return v;
}

}  // namespace chaintest
