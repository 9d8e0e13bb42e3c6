// A private PulseAudio server for sound tests: its own runtime folder and socket, one null sink
// whose monitor is recorded with parec. It never talks to the user's own sound server.
//
// Started as: pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit
//   --use-pid-file=no --system=no --realtime=no --high-priority=no --log-target=stderr
//   -L "module-native-protocol-unix socket=<dir>/run/native auth-anonymous=1"
//   -L "module-null-sink sink_name=orvane_test format=s16le channels=2 norewinds=1 rate=<rate>"
// with HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, PULSE_RUNTIME_PATH and PULSE_STATE_PATH inside the
// server's scratch folder. As root PulseAudio only warns ("not intended to be run as root") and
// runs; -n keeps it from loading the system's default.pa. auth-anonymous lets clients connect
// without the cookie of the server's HOME. norewinds: otherwise the sink rewinds to start a new
// stream at once, and the monitor loses that stream's first couple of milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/pcm.h"
#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {

class AudioServer {
 public:
  static constexpr const char* kSink = "orvane_test";

  explicit AudioServer(int rate = 44100);
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  // Starts the server and waits until it answers on its socket.
  ::testing::AssertionResult start();
  void stop();
  bool running();
  // Sends the server a signal (SIGKILL: it dies as a crash leaves it; SIGSTOP: it stops
  // answering, SIGCONT resumes it). After a SIGKILL, start() starts a new one on the same socket.
  bool signal(int sig);

  int rate() const { return rate_; }
  // The socket lives in a short folder of its own: a Unix socket path holds at most 107 bytes, and
  // the scratch folder below a build tree can be much longer.
  fs::path socket() const { return sock_ / "native"; }
  std::string server() const { return "unix:" + socket().string(); }

  // Environment a client needs (merge into programEnvironment's extras).
  std::map<std::string, std::string> clientEnvironment() const;
  // Writes <home>/.asoundrc so that ALSA's default device is this server (the program runs with
  // that HOME, so its ALSA reads it).
  bool routeAlsaDefault(const fs::path& home) const;
  // Both of the above for one run: its environment, and the .asoundrc of its HOME.
  bool attach(ProcessOptions& o) const;

  // pactl against this server.
  RunResult pactl(const std::vector<std::string>& args);
  // Plays a file with paplay to the null sink (or another sink) and waits until it has played.
  ::testing::AssertionResult play(const fs::path& file, const std::string& sink = kSink);

  // A second null sink whose monitor becomes the server's default source: what is played into
  // it (play(file, kInputSink)) is what a recording program hears.
  static constexpr const char* kInputSink = "orvane_input";
  ::testing::AssertionResult addInputSource();

  // Records the sink's monitor (s16le, stereo, the server's rate) into a file; returns once
  // samples flow, so that anything played afterwards is captured from its first sample.
  ::testing::AssertionResult startRecording();
  size_t recordedBytes() const;
  pcm::Samples recorded() const;
  // Waits until pred(samples recorded so far) holds.
  ::testing::AssertionResult waitRecording(const std::function<bool(const pcm::Samples&)>& pred,
                                           const std::string& what,
                                           Millis timeout = defaultTimeout());
  // Waits until the reference has been captured whole (or the timeout), returns the match.
  pcm::Match waitForSignal(const pcm::Samples& reference, int channels,
                           Millis timeout = defaultTimeout());
  pcm::Samples stopRecording();
  fs::path recordingFile() const { return dir_ / "capture.raw"; }

  std::string log() const { return server_ ? server_->text() : std::string(); }

 private:
  std::map<std::string, std::string> serverEnvironment() const;

  int rate_;
  TempDir dir_;
  fs::path sock_;
  std::unique_ptr<PtyDriver> server_;
  std::unique_ptr<PtyDriver> recorder_;
};

}  // namespace orvtest
