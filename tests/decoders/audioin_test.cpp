// Live input as the play thread runs it: what the input callback left in the input FIFO reaches
// the output chain in whole frames, until a stop.
#include "decoders/audioin.h"

#include "decodertest.h"
#include "engine/fifo.h"
#include "engine/outputbuffers.h"

using namespace dectest;

namespace {

class AudioInTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    ASSERT_EQ(ovAllocBuffers(), 0);
    ovFifoReset(g_pafifoin);
    g_state.channels = 2;
  }
};

TEST_F(AudioInTest, InputReachesTheChainInWholeFramesUntilStop) {
  std::string in(12002, '\0');  // three thousand frames and half of one
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<char>(i * 7 + 1);
  ovFifoWrite(g_pafifoin, in.data(), static_cast<int>(in.size()));
  ovSemaphorePost(g_pafifoin->sem);
  rec_.onblock = [](int) {
    g_state.stop = STOP_REQUEST;
    return 0;
  };
  ovPlayAudioIn();
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(rec_.pcm == in.substr(0, 12000)) << rec_.pcm.size();
  EXPECT_EQ(ovFifoFill(g_pafifoin), 2);  // the half frame waits for the rest of it
}

TEST_F(AudioInTest, FailuresEndAtOnceWithTheirLines) {
  rec_.ioresult = -1;
  ovPlayAudioIn();
  EXPECT_TRUE(Logged("ovPlayAudioIn ovIOStart failed"));
  EXPECT_EQ(rec_.ioends, 0);

  ovFifo* saved = g_pafifoin;
  g_pafifoin = nullptr;
  ovPlayAudioIn();
  g_pafifoin = saved;
  EXPECT_TRUE(Logged("ovPlayAudioIn null g_ppafifoin"));
  EXPECT_EQ(rec_.iostarts, 1);
}

}  // namespace
