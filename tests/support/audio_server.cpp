/*
 * Runs a PulseAudio daemon as a child process of the test and captures what reaches its null sink.
 * start() has to succeed before pactl(), play() or startRecording() have a server to talk to, and
 * they all reach it through the one socket under sock_. Recording state is the recorder_ process
 * plus the capture file it writes: the waiting methods read that file again and again until it
 * holds what they want. stop() ends the recorder before the server, and the destructor goes
 * through stop() before it deletes the socket folder.
 */
#include "support/audio_server.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <thread>

namespace orvtest {

// A failed mkdtemp leaves sock_ empty. A constructor has no result to return, so start() is where
// that failure is reported.
AudioServer::AudioServer(int rate) : rate_(rate), dir_("pulse") {
  char tmpl[] = "/tmp/orvpa-XXXXXX";
  if (mkdtemp(tmpl)) sock_ = tmpl;
}

// The server has to be gone before the folder holding its socket is. dir_ is a member and so is
// destroyed only after this body, when neither process is left to use it.
AudioServer::~AudioServer() {
  stop();
  if (!sock_.empty()) removeTree(sock_);
}

// Takes only PATH from the test process and points everything else into the scratch folder. pactl,
// paplay and parec run with it too, so the tools see the same configuration as the server.
std::map<std::string, std::string> AudioServer::serverEnvironment() const {
  std::map<std::string, std::string> env;
  const char* path = getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = (dir_ / "home").string();
  env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
  env["PULSE_RUNTIME_PATH"] = (dir_ / "run" / "pulse").string();
  env["PULSE_STATE_PATH"] = (dir_ / "state").string();
  env["PULSE_SERVER"] = server();
  env["PULSE_CLIENTCONFIG"] = (dir_ / "client.conf").string();
  env["LANG"] = "C.UTF-8";
  return env;
}

// Just what points a client at this server. HOME is left to the caller, which is why attach() has
// to look it up.
std::map<std::string, std::string> AudioServer::clientEnvironment() const {
  return {{"PULSE_SERVER", server()}, {"PULSE_CLIENTCONFIG", (dir_ / "client.conf").string()}};
}

::testing::AssertionResult AudioServer::start() {
  if (dir_.path().empty() || sock_.empty()) return ::testing::AssertionFailure() << "no scratch folder";
  // On a restart after SIGKILL these folders already exist; mkdir then changes nothing and the old
  // ones serve again.
  for (const char* sub : {"home", "run", "config", "state"}) mkdir((dir_ / sub).c_str(), 0700);
  // Without this line a client that gets no answer could start a PulseAudio server of its own.
  writeFile(dir_ / "client.conf", "autospawn = no\n");

  ProcessOptions o;
  o.argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no",
            "--log-target=stderr",
            "-L", "module-native-protocol-unix socket=" + socket().string() + " auth-anonymous=1",
            "-L", std::string("module-null-sink sink_name=") + kSink +
                      " format=s16le channels=2 norewinds=1 rate=" +
                      std::to_string(rate_)};
  o.env = serverEnvironment();
  o.stdinMode = StdinMode::Null;
  o.cwd = dir_.path();
  server_ = std::make_unique<PtyDriver>(o);
  if (!server_->started())
    return ::testing::AssertionFailure() << "cannot start pulseaudio: " << server_->startError();

  // Answering on the socket is the sign it is ready; pactl fails fast until then.
  auto deadline = std::chrono::steady_clock::now() + defaultTimeout();
  for (;;) {
    // Checked first in each round, so a server that ends at once is reported with its log instead
    // of after the whole timeout.
    if (!server_->running())
      return ::testing::AssertionFailure()
             << "pulseaudio ended (" << server_->waitExit().describe() << "):\n" << log();
    ProcessOptions q;
    q.argv = {"pactl", "-s", server(), "info"};
    q.env = serverEnvironment();
    q.stdinMode = StdinMode::Null;
    PtyDriver p(q);
    // Exit code 0 shows only that the server answers. pactl info also prints the default sink, so
    // finding kSink in the output shows that the sink is there as well.
    if (p.started() && p.waitExit().is(0) && p.contains(kSink)) break;
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "pulseaudio does not answer on " << server()
                                           << ":\n" << log();
    std::this_thread::sleep_for(Millis(50));
  }
  // Setting the default by name keeps it on kSink when addInputSource() later loads a second sink.
  auto r = pactl({"set-default-sink", kSink});
  if (!r.status.is(0))
    return ::testing::AssertionFailure() << "set-default-sink: " << r.output;
  return ::testing::AssertionSuccess();
}

// The recorder goes first, while its server can still answer it. A second call finds both pointers
// empty and does nothing. log() returns an empty string from here on.
void AudioServer::stop() {
  if (recorder_) stopRecording();
  if (server_ && server_->running()) {
    server_->signal(SIGTERM);
    server_->waitExit();
  }
  server_.reset();
}

bool AudioServer::running() { return server_ && server_->running(); }

// Only SIGKILL changes the state kept here. After SIGSTOP the driver stays in place, so that a
// later SIGCONT reaches the same process.
bool AudioServer::signal(int sig) {
  if (!server_ || !server_->signal(sig)) return false;
  if (sig == SIGKILL) {
    server_->waitExit();
    if (recorder_) stopRecording();
    server_.reset();
    // A killed server leaves its socket behind; the next one binds the same path.
    std::error_code ec;
    fs::remove(socket(), ec);
  }
  return true;
}

// In ALSA's configuration the exclamation mark replaces an existing definition of default instead
// of merging with it. The pcm entry covers sound, the ctl entry the mixer.
bool AudioServer::routeAlsaDefault(const fs::path& home) const {
  const std::string s = server();
  return writeFile(home / ".asoundrc",
                   "pcm.!default {\n  type pulse\n  server \"" + s + "\"\n}\n"
                   "ctl.!default {\n  type pulse\n  server \"" + s + "\"\n}\n");
}

// Needs HOME in o.env beforehand and returns false without it, though the client variables are set
// by then. They overwrite earlier values, such as the PULSE_SERVER without a server that
// programEnvironment() puts in.
bool AudioServer::attach(ProcessOptions& o) const {
  for (const auto& [k, v] : clientEnvironment()) o.env[k] = v;
  auto home = o.env.find("HOME");
  return home != o.env.end() && routeAlsaDefault(home->second);
}

RunResult AudioServer::pactl(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = {"pactl", "-s", server()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = serverEnvironment();
  o.stdinMode = StdinMode::Null;
  return runToEnd(o);
}

::testing::AssertionResult AudioServer::addInputSource() {
  auto r = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kInputSink,
                  "format=s16le", "channels=2", "norewinds=1", "rate=" + std::to_string(rate_)});
  if (!r.status.is(0)) return ::testing::AssertionFailure() << "load-module: " << r.output;
  // PulseAudio names a sink's monitor after the sink, here orvane_input.monitor. A client that
  // asks for no particular source then records from it.
  r = pactl({"set-default-source", std::string(kInputSink) + ".monitor"});
  if (!r.status.is(0)) return ::testing::AssertionFailure() << "set-default-source: " << r.output;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AudioServer::play(const fs::path& file, const std::string& sink) {
  ProcessOptions o;
  o.argv = {"paplay", "--server=" + server(), "--device=" + sink, file.string()};
  o.env = serverEnvironment();
  o.stdinMode = StdinMode::Null;
  auto r = runToEnd(o);
  if (!r.status.is(0))
    return ::testing::AssertionFailure() << "paplay " << r.status.describe() << ": " << r.output;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AudioServer::startRecording() {
  // An earlier parec has to end first, as both would write to the same capture file.
  if (recorder_) stopRecording();
  ProcessOptions o;
  // A short latency: parec otherwise hands over data in seconds-long pieces.
  o.argv = {"parec", "--server=" + server(), std::string("--device=") + kSink + ".monitor",
            "--format=s16le", "--rate=" + std::to_string(rate_), "--channels=2", "--raw",
            "--latency-msec=10"};
  o.env = serverEnvironment();
  o.stdinMode = StdinMode::Null;
  o.stdoutPath = recordingFile();
  recorder_ = std::make_unique<PtyDriver>(o);
  if (!recorder_->started())
    return ::testing::AssertionFailure() << "cannot start parec: " << recorder_->startError();
  // The monitor stream takes a moment to start delivering; until then a sound would be missed.
  auto deadline = std::chrono::steady_clock::now() + defaultTimeout();
  // The monitor of a null sink delivers silence while nothing plays, so the file grows without any
  // sound. A capture therefore begins with some silence before the signal.
  while (recordedBytes() == 0) {
    if (!recorder_->running())
      return ::testing::AssertionFailure() << "parec ended: " << recorder_->text();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "parec records nothing: " << recorder_->text();
    std::this_thread::sleep_for(Millis(10));
  }
  return ::testing::AssertionSuccess();
}

// A file that is not there yet counts as 0 bytes, so startRecording() can poll before parec has
// created it. One stereo frame takes 4 bytes: a second at 44100 Hz is 176400.
size_t AudioServer::recordedBytes() const {
  std::error_code ec;
  auto n = fs::file_size(recordingFile(), ec);
  return ec ? 0 : static_cast<size_t>(n);
}

pcm::Samples AudioServer::recorded() const { return pcm::readRawS16le(recordingFile()); }

::testing::AssertionResult AudioServer::waitRecording(
    const std::function<bool(const pcm::Samples&)>& pred, const std::string& what,
    Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The predicate gets the whole capture each time, not just the new part. It is asked before
    // the recorder and the deadline are looked at, so a capture that already satisfies it passes
    // even after recording has stopped.
    if (pred(recorded())) return ::testing::AssertionSuccess();
    if (!recorder_ || !recorder_->running())
      return ::testing::AssertionFailure() << "not recording while waiting for " << what;
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "timed out waiting for " << what << " ("
                                           << recordedBytes() << " bytes recorded)";
    std::this_thread::sleep_for(Millis(50));
  }
}

pcm::Match AudioServer::waitForSignal(const pcm::Samples& reference, int channels,
                                      Millis timeout) {
  pcm::Match m;
  // The result is dropped on purpose of the return value: after a timeout the caller gets the last
  // match tried, and has to check offset and cmp.complete itself.
  waitRecording(
      [&](const pcm::Samples& cap) {
        m = pcm::matchSignal(cap, reference, channels);
        return m.offset && m.cmp.complete;
      },
      "the signal", timeout);
  return m;
}

pcm::Samples AudioServer::stopRecording() {
  // Waiting for parec to exit before reading lets it finish writing. With no recorder running, the
  // last capture is returned as it stands.
  if (recorder_) {
    if (recorder_->running()) recorder_->signal(SIGINT);
    recorder_->waitExit();
    recorder_.reset();
  }
  return recorded();
}

}  // namespace orvtest
