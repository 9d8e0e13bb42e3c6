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
    g_state.samplerate = 44100;
  }
  // `bytes` of a counting pattern (i * mul + add) in the input FIFO, its reader woken, and a stop
  // at the first block the chain takes.
  std::string FeedThenStop(size_t bytes, int mul, int add) {
    std::string in(bytes, '\0');
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<char>(i * mul + add);
    ovFifoWrite(g_pafifoin, in.data(), static_cast<int>(in.size()));
    ovSemaphorePost(g_pafifoin->sem);
    rec_.onblock = [](int) {
      g_state.stop = STOP_REQUEST;
      return 0;
    };
    return in;
  }
  // Plays live input as the play thread does.
  void PlayInput() {
    snprintf(g_state.path, sizeof g_state.path, "%s", (dir_ / "ovaudioin.ova").c_str());
    g_state.format = FORMAT_OVA;
    ChooseDecoder(FORMAT_OVA)();
  }
};

TEST_F(AudioInTest, InputReachesTheChainInWholeFramesUntilStop) {
  const std::string in = FeedThenStop(12002, 7, 1);  // three thousand frames and half of one
  PlayInput();
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_TRUE(rec_.pcm == in.substr(0, 12000)) << rec_.pcm.size();
  EXPECT_EQ(ovFifoFill(g_pafifoin), 2);  // the half frame waits for the rest of it
}

TEST_F(AudioInTest, FailuresEndAtOnceWithTheirLines) {
  rec_.ioresult = -1;
  PlayInput();
  EXPECT_TRUE(Logged("ovPlayAudioIn ovIOStart failed"));
  EXPECT_EQ(rec_.ioends, 0);

  ovFifo* saved = g_pafifoin;
  g_pafifoin = nullptr;
  PlayInput();
  g_pafifoin = saved;
  EXPECT_TRUE(Logged("ovPlayAudioIn null g_ppafifoin"));
  EXPECT_EQ(rec_.iostarts, 1);
}

// The input stream, opened by the output's start, says the rate and channels: a mono device's
// input goes on in whole mono frames, its position counted at its rate.
TEST_F(AudioInTest, TheInputStreamOpenedAtTheStartGivesChannelsAndRate) {
  g_decoderoutput.iostart = [] {
    g_rec->iostarts++;
    g_state.channels = 1;
    g_state.samplerate = 48000;
    return 1;
  };
  const std::string in = FeedThenStop(12003, 5, 3);
  PlayInput();
  EXPECT_TRUE(rec_.pcm == in.substr(0, 12002)) << rec_.pcm.size();
  EXPECT_EQ(g_state.channels.load(), 1);
  EXPECT_EQ(g_state.posms.load(), 6001u * 1000 / 48000);
  EXPECT_EQ(ovFifoFill(g_pafifoin), 1);
}

// A block the chain refuses ends live input as a stop: it has no end of its own to reach.
TEST_F(AudioInTest, ARefusedBlockStopsTheInput) {
  std::string in(4000, '\1');
  ovFifoWrite(g_pafifoin, in.data(), static_cast<int>(in.size()));
  rec_.onblock = [](int) { return 1; };
  PlayInput();
  EXPECT_EQ(rec_.blocks.size(), 1u);
  EXPECT_EQ(rec_.ioends, 1);
  EXPECT_NE(g_state.stop.load() & STOP_REQUEST, 0);
  EXPECT_EQ(SeekSong(FORMAT_OVA, 100), 0);  // never seeks
}

}  // namespace
