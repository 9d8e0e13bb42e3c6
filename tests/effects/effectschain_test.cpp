// The effects stage inside the output chain: what one song leaves in the engine never reaches
// the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/pitchtempo.h"
#include "engine/chaintest.h"
#include "player/outputchain.h"

namespace {

class EffectsChainTest : public chaintest::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    ReleaseEffects();
    g_sets.pitchsemitones = 24;
    g_sets.pitchfine = 50;
    g_sets.speed = 26;
    g_sets.tempo = 0;
  }
  void TearDown() override {
    ReleaseEffects();
    g_sets.effectflags = 0;
    ChainTest::TearDown();
  }
  // One song through the chain: its start, its samples, its end-of-song flush.
  static std::vector<int16_t> Song(std::vector<int16_t> pcm) {
    g_fxchanged = EffectsMode();
    EXPECT_EQ(ovOutChain1(pcm.data(), static_cast<int>(pcm.size() * 2)), 0);
    ovOutChain1(nullptr, 0);
    return TakeDeviceFifo();
  }
};

// A loud song whose effects go off during it, then a silent song with the effects on.
TEST_F(EffectsChainTest, NothingOfOneSongSoundsInTheNext) {
  for (bool offAtEnd : {true, false}) {
    SCOPED_TRACE(offAtEnd ? "effects off at the end" : "effects on throughout");
    std::vector<int16_t> tone(2 * 4704);
    for (size_t n = 0; n < tone.size() / 2; n++)
      tone[2 * n] = tone[2 * n + 1] = static_cast<int16_t>(20000 * sin(2 * M_PI * 1000 * n / 44100.0));
    g_sets.effectflags = 1 | 4;
    g_fxchanged = 1;
    ASSERT_EQ(ovOutChain1(tone.data(), static_cast<int>(tone.size() * 2)), 0);
    if (offAtEnd) g_sets.effectflags = 4;
    ovOutChain1(nullptr, 0);
    TakeDeviceFifo();

    g_sets.effectflags = 1 | 4;
    const std::vector<int16_t> next = Song(std::vector<int16_t>(2 * 4704, 0));
    ASSERT_GT(next.size(), 2u * 4704);
    EXPECT_EQ(*std::max_element(next.begin(), next.end()), 0);
    EXPECT_EQ(*std::min_element(next.begin(), next.end()), 0);
  }
}

}  // namespace
