// Real streams into a private PulseAudio server's null sink (ALSA's default device routed to it),
// recorded from the sink's monitor: at unity volume with the equalizer off the capture must hold
// the pushed samples bit for bit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "audio/streams.h"
#include "decoders/decodercontract.h"
#include "engine/batch.h"
#include "engine/chaintest.h"
#include "player/outputchain.h"
#include "support/skips.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using chaintest::ChainTest;
using chaintest::Pattern;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(30);
constexpr const char* kSink = "orvane_test";

bool OnPath(const char* tool) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (access((path.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts a program with extra environment, its output into `out` (or /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& out = "/dev/null") {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argcopy = argv;
  for (auto& s : argcopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<int16_t> ReadSamples(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> v(all.size() / 2);
  memcpy(v.data(), all.data(), v.size() * 2);
  return v;
}

// Where the reference starts in the capture (frame-aligned), or -1.
long FindSignal(const std::vector<int16_t>& cap, const std::vector<int16_t>& ref) {
  const size_t probe = 32;
  for (size_t i = 0; i + probe <= cap.size(); i += 2)
    if (std::equal(ref.begin(), ref.begin() + probe, cap.begin() + i)) return static_cast<long>(i);
  return -1;
}

// One server for the whole suite: the process reads ALSA's configuration (and so the HOME
// whose .asoundrc routes the default device to this server) only once.
class Server {
 public:
  static Server& Get() {
    static Server s;
    return s;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const fs::path& dir() const { return dir_; }
  std::string address() const { return "unix:" + (dir_ / "run" / "native").string(); }

  bool StartRecording() {
    StopRecording();
    capture_ = dir_ / "capture.raw";
    recorder_ = Spawn({"parec", "-s", address(), "-d", std::string(kSink) + ".monitor", "--raw",
                       "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"},
                      Env(), capture_);
    // Samples flowing (the null sink renders silence while idle) means recording has begun.
    auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
      std::error_code ec;
      if (fs::exists(capture_, ec) && fs::file_size(capture_, ec) > 4096) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void StopRecording() {
    if (recorder_ > 0) {
      kill(recorder_, SIGTERM);
      WaitExit(recorder_);
    }
    recorder_ = -1;
  }
  const fs::path& capture() const { return capture_; }

  ~Server() {
    StopRecording();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      WaitExit(server_);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  Server() {
    // A short folder: the server's Unix socket path holds at most 107 bytes.
    char tmpl[] = "/tmp/orvpa-XXXXXX";
    if (!mkdtemp(tmpl)) {
      why_ = "no scratch folder";
      return;
    }
    dir_ = tmpl;
    for (const char* sub : {"home", "run", "config", "state"}) fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    std::ofstream(dir_ / "home" / ".asoundrc")
        << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    if (!OnPath("pulseaudio") || !OnPath("parec") || !OnPath("pactl")) {
      why_ = "pulseaudio, parec or pactl not installed";
      return;
    }
    std::map<std::string, std::string> env = Env();
    env["HOME"] = (dir_ / "home").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env["PULSE_RUNTIME_PATH"] = (dir_ / "run" / "pulse").string();
    env["PULSE_STATE_PATH"] = (dir_ / "state").string();
    server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no",
                     "--log-target=stderr", "-L",
                     "module-native-protocol-unix socket=" + (dir_ / "run" / "native").string() +
                         " auth-anonymous=1",
                     "-L",
                     std::string("module-null-sink sink_name=") + kSink +
                         " format=s16le channels=2 norewinds=1 rate=44100"},
                    env, dir_ / "pulseaudio.log");
    auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (server_ <= 0 || waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        // The folder goes at exit: its log's first line goes with the reason.
        std::ifstream log(dir_ / "pulseaudio.log");
        std::string first;
        std::getline(log, first);
        why_ = "pulseaudio did not start or ended at once (" + first.substr(0, 200) + ")";
        return;
      }
      pid_t q = Spawn({"pactl", "-s", address(), "info"}, Env());
      if (q > 0 && WaitExit(q) == 0) {
        WaitExit(Spawn({"pactl", "-s", address(), "set-default-sink", kSink}, Env()));
        // This process's ALSA and PulseAudio client find the server through these.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("PULSE_SERVER", address().c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "pulseaudio did not answer; see " + (dir_ / "pulseaudio.log").string();
  }
  std::map<std::string, std::string> Env() const {
    return {{"PULSE_SERVER", address()}, {"PULSE_CLIENTCONFIG", (dir_ / "client.conf").string()},
            {"HOME", (dir_ / "home").string()}};
  }

  fs::path dir_, capture_;
  pid_t server_ = -1, recorder_ = -1;
  bool ok_ = false;
  std::string why_;
};

// Each case runs on the server's own host (the factory choice) and on PortAudio's ALSA host,
// named in the settings.
class PlaybackTest : public ChainTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    ORVTEST_NEEDS(Server::Get().ok(), "no private sound server: " + Server::Get().why());
    g_sets.outputhost[0] = g_sets.outputdevice[0] = 0;
    ASSERT_GT(ovScanAudioDevices(), 0);
    ASSERT_TRUE(g_hosts[0].server) << "the server's host is not the first";
    snprintf(g_sets.outputhost, sizeof g_sets.outputhost, "%s", GetParam());
    SelectOutputDevice();
    ASSERT_GE(g_outdevice, 0) << "no output device";
    ASSERT_STREQ(g_hosts[g_outhost].info->name, GetParam());
  }
  void TearDown() override {
    ovPaTerminate();
    Server::Get().StopRecording();
    ChainTest::TearDown();
  }

  // A decoder's view: start, push in pieces, end.
  static int PlaySong(std::vector<int16_t> pcm, int rate, int chunk = 4608) {
    g_state.samplerate = rate;
    if (ovIOStart() != 1) return 1;
    char* p = reinterpret_cast<char*>(pcm.data());
    int left = static_cast<int>(pcm.size() * 2);
    while (left > 0) {
      int n = std::min(chunk, left);
      if (ovOutChain1(p, n) != 0) return 1;
      p += n;
      left -= n;
    }
    ovIOEnd();
    return 0;
  }
};

TEST_P(PlaybackTest, PushedSamplesReachTheSinkBitExact) {
  ASSERT_TRUE(Server::Get().StartRecording());
  auto song = Pattern(2 * 44100);  // one second of stereo
  ASSERT_EQ(PlaySong(song, 44100), 0);
  EXPECT_NE(g_pastreamout, nullptr);  // kept open for the next song of the same rate
  EXPECT_TRUE(ovOutputHeld());        // its end still queued for the device
  ovEndHeldOutput();                  // the run ends: the FIFO drains
  EXPECT_FALSE(ovOutputHeld());
  ovClosePAStreamOut(1, 1);           // waits until the device has played its last samples

  std::vector<int16_t> cap;
  long at = -1;
  auto deadline = Clock::now() + kTimeout;
  while (Clock::now() < deadline) {
    cap = ReadSamples(Server::Get().capture());
    at = FindSignal(cap, song);
    if (at >= 0 && cap.size() >= at + song.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(at, 0) << "signal not found in " << cap.size() / 2 << " captured frames";
  ASSERT_GE(cap.size(), at + song.size());
  size_t mismatches = 0, first = 0;
  for (size_t i = 0; i < song.size(); i++)
    if (cap[at + i] != song[i] && mismatches++ == 0) first = i;
  EXPECT_EQ(mismatches, 0u) << "first difference at sample " << first;
}

TEST_P(PlaybackTest, EqualRatesShareOneStreamAndANewRateOrRestartReopens) {
  auto song = Pattern(2 * 4410);
  ASSERT_EQ(PlaySong(song, 44100), 0);
  PaStream* first = g_pastreamout;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ovStreamActive(first));
  ASSERT_EQ(PlaySong(song, 44100), 0);
  EXPECT_EQ(g_pastreamout, first);
  EXPECT_TRUE(ovStreamActive(first));

  ASSERT_EQ(PlaySong(song, 48000), 0);
  ASSERT_NE(g_pastreamout, nullptr);
  EXPECT_EQ(g_outstreamrate, 48000);
  EXPECT_EQ(g_state.outsamplerate, 48000);
  EXPECT_EQ(g_state.outchannels, 2);

  RestartStreams(g_sets) = 1;
  ASSERT_EQ(PlaySong(song, 48000), 0);
  EXPECT_EQ(g_pastreamout, nullptr);
}

// A song that ends by itself leaves its output held: the next song of the same format follows it
// in the FIFO, the recorded padding of the first taken back; a song of another rate drains the
// held output first, padding and all. Paused meanwhile, so that nothing plays before the checks.
TEST_P(PlaybackTest, HeldOutputFlowsIntoTheNextSongOfTheSameFormat) {
  ASSERT_TRUE(Server::Get().StartRecording());
  auto a = Pattern(2 * 9001, 1), pada = Pattern(2 * 700, 2), b = Pattern(2 * 8003, 3), padb = Pattern(2 * 555, 4);
  auto song = [](std::vector<int16_t>& pcm, std::vector<int16_t>& pad) {
    ASSERT_EQ(ovOutChain1(pcm.data(), static_cast<int>(pcm.size() * 2)), 0);
    ASSERT_EQ(ovOutChainTail(pad.data(), static_cast<int>(pad.size() * 2)), 0);
    ovIOEnd();
  };
  g_state.samplerate = 44100;
  ASSERT_EQ(ovIOStart(), 1);
  EXPECT_FALSE(g_gaplessjoin);
  g_state.paused = 1;
  ovStopPAStreams();
  song(a, pada);
  EXPECT_TRUE(ovOutputHeld());
  EXPECT_EQ(ovFifoFill(g_pafifoout), static_cast<int>((a.size() + pada.size()) * 2));
  PaStream* stream = g_pastreamout;

  ASSERT_EQ(ovIOStart(), 1);
  EXPECT_TRUE(g_gaplessjoin);
  EXPECT_EQ(g_pastreamout, stream);
  EXPECT_EQ(ovFifoFill(g_pafifoout), static_cast<int>(a.size() * 2));
  song(b, padb);
  EXPECT_TRUE(ovOutputHeld());

  g_state.paused = 0;
  ovStartPAStreams();
  g_state.samplerate = 48000;
  ASSERT_EQ(ovIOStart(), 1);
  EXPECT_FALSE(g_gaplessjoin);
  EXPECT_FALSE(ovOutputHeld());
  EXPECT_EQ(g_outstreamrate, 48000);
  ovIOEnd();
  ovEndHeldOutput();

  std::vector<int16_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), padb.begin(), padb.end());
  std::vector<int16_t> cap;
  long at = -1;
  auto deadline = Clock::now() + kTimeout;
  while (Clock::now() < deadline) {
    cap = ReadSamples(Server::Get().capture());
    at = FindSignal(cap, expected);
    if (at >= 0 && cap.size() >= at + expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(at, 0) << "signal not found in " << cap.size() / 2 << " captured frames";
  ASSERT_GE(cap.size(), at + expected.size());
  size_t mismatches = 0, first = 0;
  for (size_t i = 0; i < expected.size(); i++)
    if (cap[at + i] != expected[i] && mismatches++ == 0) first = i;
  EXPECT_EQ(mismatches, 0u) << "first difference at sample " << first;
}

// Stopped, skipped or seeked, a song's output ends as it always did: nothing is held.
TEST_P(PlaybackTest, StopSkipOrSeekHoldsNothing) {
  auto pcm = Pattern(2 * 2000);
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(c);
    g_state.samplerate = 44100;
    ASSERT_EQ(ovIOStart(), 1);
    ASSERT_EQ(ovOutChain1(pcm.data(), static_cast<int>(pcm.size() * 2)), 0);
    if (c == 0) SetStopBits(STOP_REQUEST);
    if (c == 1) g_skip = 1;
    if (c == 2) g_songseeked = true;
    ovIOEnd();
    EXPECT_FALSE(ovOutputHeld());
    EXPECT_EQ(ovFifoFill(g_pafifoout), 0);
    g_state.stop = 0;
    g_skip = 0;
    g_songseeked = false;
  }
}

TEST_P(PlaybackTest, PauseHoldsTheWriterAndStopReleasesIt) {
  g_state.samplerate = 44100;
  ASSERT_EQ(ovIOStart(), 1);
  g_state.paused = 1;
  ovStopPAStreams();
  // More than the device FIFO holds: the writer must block in the pause until the stop.
  std::thread decoder([] {
    auto pcm = Pattern(OV_DEVICEFIFOSIZE);
    ovOutChain1(pcm.data(), static_cast<int>(pcm.size() * 2));
    ovIOEnd();
  });
  auto deadline = Clock::now() + kTimeout;
  while (ovFifoFree(g_pafifoout) >= OV_BLOCKSIZE && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(ovFifoFree(g_pafifoout), OV_BLOCKSIZE);
  SetStopBits(STOP_REQUEST);
  decoder.join();
  EXPECT_EQ(ovFifoFill(g_pafifoout), 0);  // a stopped song leaves nothing queued
  g_state.paused = 0;
}

INSTANTIATE_TEST_SUITE_P(Hosts, PlaybackTest, ::testing::Values("PulseAudio", "ALSA"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

namespace {

// Probing prints plenty on a machine without sound (ALSA's missing cards, JACK's missing server,
// the pulse plugin without a server); none of it may reach the terminal.
class ProbeTest : public ChainTest {};

TEST_F(ProbeTest, LibraryNoiseNeverReachesStderr) {
  // Never the user's own sound server: without the private one, point clients at nothing.
  if (!getenv("PULSE_SERVER"))
    setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str(), 1);
  fs::path errfile = dir_ / "stderr.txt";
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);

  ovScanAudioDevices();
  SelectOutputDevice();
  int rc = ovIOStart();
  if (rc == 1) ovIOEnd();
  ovPaTerminate();

  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::ifstream in(errfile);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "");
}

}  // namespace
