// Device selection by saved names, over a device table made up for the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/devices.h"
#include "audio/streams.h"
#include "engine/chaintest.h"
#include "player/outputchain.h"

namespace {

using chaintest::ChainTest;

// ALSA: "hw" (in and out), "mic" (in only), "default" (in and out, the host default);
// OSS: "dsp" (out only).
const PaDeviceInfo kHw{2, "hw", 0, 2, 2, 0.01, 0.01, 0.1, 0.1, 48000};
const PaDeviceInfo kMic{2, "mic", 0, 1, 0, 0.01, 0.01, 0.1, 0.1, 16000};
const PaDeviceInfo kDefault{2, "default", 0, 32, 32, 0.01, 0.01, 0.1, 0.1, 44100};
const PaDeviceInfo kDsp{2, "dsp", 1, 0, 2, 0.01, 0.01, 0.1, 0.1, 44100};
const PaHostApiInfo kAlsa{1, paALSA, "ALSA", 3, 2, 2};
const PaHostApiInfo kOss{1, paOSS, "OSS", 1, paNoDevice, 3};

class DevicesTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    g_hosts.assign(2, ovHostRecord{});
    g_hosts[0].info = &kAlsa;
    g_hosts[0].devicecount = 3;
    g_hosts[0].devices = {{&kHw, -1, -1, 0}, {&kMic, -1, -1, 1}, {&kDefault, -1, -1, 2}};
    g_hosts[1].info = &kOss;
    g_hosts[1].devicecount = 1;
    g_hosts[1].devices = {{&kDsp, -1, -1, 3}};
    g_hostcount = 2;
  }
  void TearDown() override {
    g_hosts.clear();
    g_hostcount = 0;
    ChainTest::TearDown();
  }
  static void Save(char* field, const char* text) { snprintf(field, 260, "%s", text); }
};

TEST_F(DevicesTest, OutputIsChosenBySavedNamesAndFallbacksAreSaved) {
  const struct {
    const char *host, *device;
    int outhost, outdevice;
    const char *savedhost, *saveddevice;
  } cases[] = {
      {"ALSA", "hw", 0, 0, "ALSA", "hw"},
      {"ALSA", "default", 0, 2, "ALSA", "default"},
      {"ALSA", "unplugged", 0, 2, "ALSA", "default"},  // gone: the host's default, saved
      {"ALSA", "mic", 0, 2, "ALSA", "default"},        // no output channels
      {"JACK", "hw", 0, 0, "ALSA", "hw"},              // unknown host: host 0, saved
      {"PulseAudio", "hw", 0, 0, "PulseAudio", "hw"},  // no server now: its name stays for the next start
      {"OSS", "dsp", 1, 0, "OSS", "dsp"},
  };
  for (const auto& c : cases) {
    Save(g_sets.outputhost, c.host);
    Save(g_sets.outputdevice, c.device);
    SelectOutputDevice();
    EXPECT_EQ(g_outhost, c.outhost) << c.host << "/" << c.device;
    EXPECT_EQ(g_outdevice, c.outdevice) << c.host << "/" << c.device;
    EXPECT_STREQ(g_sets.outputhost, c.savedhost);
    EXPECT_STREQ(g_sets.outputdevice, c.saveddevice);
  }
  // List positions count only the devices of that direction.
  EXPECT_EQ(g_hosts[0].devices[0].listposout, 0);
  EXPECT_EQ(g_hosts[0].devices[1].listposout, -1);
  EXPECT_EQ(g_hosts[0].devices[2].listposout, 1);
}

TEST_F(DevicesTest, InputIsChosenAmongInputDevices) {
  Save(g_sets.inputhost, "ALSA");
  Save(g_sets.inputdevice, "mic");
  SelectInputDevice();
  EXPECT_EQ(g_inhost, 0);
  EXPECT_EQ(g_indevice, 1);
  EXPECT_EQ(g_hosts[0].devices[1].listposin, 1);

  Save(g_sets.inputhost, "OSS");  // no device with input channels
  Save(g_sets.inputdevice, "mic");
  SelectInputDevice();
  EXPECT_EQ(g_inhost, 1);
  EXPECT_EQ(g_indevice, -1);
  EXPECT_STREQ(g_sets.inputdevice, "mic");
}

TEST_F(DevicesTest, NoHostsIsLogged) {
  g_hostcount = 0;
  SelectOutputDevice();
  SelectInputDevice();
  EXPECT_TRUE(Logged("SetGUIPopupButtonsAudioOut failed, no hosts"));
  EXPECT_TRUE(Logged("SetGUIPopupButtonsAudioIn failed, no hosts"));
}

TEST_F(DevicesTest, BadDeviceIndexesFailTheSongStart) {
  EXPECT_EQ(ovOpenPAStreamOut(0, -1), 1);
  EXPECT_TRUE(Logged("ovOpenPAStreamOut bad device index host=0 device=-1"));
  EXPECT_EQ(ovOpenPAStreamOut(0, 1), 1);  // "mic" has no output channels
  EXPECT_TRUE(Logged("ovOpenPAStreamOut bad device index host=0 device=1"));
  EXPECT_EQ(ovOpenPAStreamOut(5, 0), 1);
  EXPECT_TRUE(Logged("ovOpenPAStreamOut bad device index host=5 device=0"));

  g_indevice = -1;
  g_inhost = 0;
  EXPECT_EQ(ovOpenPAStreamIn(), 1);
  EXPECT_TRUE(Logged("ovOpenPAStreamIn bad device index host=0 device=-1"));
  EXPECT_EQ(ovOpenPAStreamInOut(0, 0, 1), 1);
  EXPECT_TRUE(Logged("ovOpenPAStreamInOut bad output device index host=0 device=1"));
  EXPECT_EQ(ovOpenPAStreamInOut(0, 3, 0), 1);
  EXPECT_TRUE(Logged("ovOpenPAStreamInOut bad input device index host=0 device=3"));

  // With no output device at all the song cannot start, and nothing is left open.
  g_outhost = 1;
  g_outdevice = -1;
  EXPECT_EQ(ovIOStart(), -1);
  EXPECT_EQ(g_pastreamout, nullptr);
}

}  // namespace
