// Runs a program in a pseudo-terminal (or with a non-terminal stdin), feeds it keys and waits for
// its output. Every wait has a timeout, so a hanging program fails the test instead of the run.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvtest {

using Millis = std::chrono::milliseconds;

// 20 s, times ORVANE_TEST_TIMEOUT_SCALE (for slow sanitizer builds).
Millis defaultTimeout();
Millis scaledTimeout(Millis base);

enum class StdinMode {
  Terminal,  // stdin, stdout and stderr are the slave side of a fresh pseudo-terminal
  Null,      // stdin is /dev/null; stdout and stderr are captured through a pipe
  Pipe,      // stdin is a pipe fed by send(); stdout and stderr are captured through a pipe
};

struct ProcessOptions {
  std::vector<std::string> argv;             // argv[0] is the program; searched in PATH if bare
  std::map<std::string, std::string> env;    // the child's whole environment
  std::filesystem::path cwd;                 // empty: the caller's
  StdinMode stdinMode = StdinMode::Terminal;
  std::filesystem::path stdoutPath;          // non-terminal modes: stdout into this file instead
  mode_t umask = 022;
  // As root, permission bits do not bind; this drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH
  // from the child so that a read-only folder is read-only for it too.
  bool withoutFileOverride = false;
  // When set (as root), the child runs as this user and group, with no supplementary groups.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  unsigned short rows = 24, cols = 80;
  // Terminal: bytes typed before the program starts (waiting in its input when it first reads).
  std::string typeahead;
};

struct ExitStatus {
  bool exited = false;   // ended through exit()
  int code = -1;         // exit code when exited
  int signal = 0;        // terminating signal when killed
  bool timedOut = false; // did not end in time and was killed
  bool is(int exitCode) const { return exited && code == exitCode; }
  std::string describe() const;
};
void PrintTo(const ExitStatus& s, std::ostream* os);

class PtyDriver {
 public:
  explicit PtyDriver(ProcessOptions opts);
  ~PtyDriver();
  PtyDriver(const PtyDriver&) = delete;
  PtyDriver& operator=(const PtyDriver&) = delete;

  // False when the program could not be started; startError() says why.
  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }
  bool running();

  // Terminal: bytes as typed on the keyboard ("\x03" is Ctrl-C). Pipe: bytes into stdin.
  bool send(std::string_view bytes);
  // Pipe: closes the write end (end of input). Terminal: types the end-of-file character.
  void closeInput();
  bool signal(int sig);

  // Expect-style waits: each looks at the output after the end of the previous match and, when
  // found, moves past it, so successive waits check the order of lines.
  ::testing::AssertionResult waitFor(std::string_view text, Millis timeout = defaultTimeout());
  // The pattern is ECMAScript with ^ and $ at line ends; groups gets the match and its groups.
  ::testing::AssertionResult waitForRegex(const std::string& pattern,
                                          Millis timeout = defaultTimeout(),
                                          std::vector<std::string>* groups = nullptr);
  // Waits until pred(whole text so far) holds; does not move the cursor. All waits give up as
  // soon as the program has ended and its last output did not satisfy them.
  ::testing::AssertionResult waitUntil(const std::function<bool(const std::string&)>& pred,
                                       const std::string& what, Millis timeout = defaultTimeout());

  std::string output() const;               // everything received, byte for byte
  std::string text() const;                 // the same with carriage returns removed
  std::vector<std::string> lines() const;   // text() split at line feeds
  bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }
  std::string tail(size_t bytes = 2000) const;

  // Stops reading the program's output (as a stopped terminal client would), so that its writes
  // fill the terminal and then block; resuming reads on. At most one read already under way
  // still lands after the pause.
  void pauseReading();
  void resumeReading();

  // Waits for the process to end. On timeout it is killed and the test fails.
  ExitStatus waitExit(Millis timeout = defaultTimeout());

  // Terminal mode: attributes of the terminal now, and as they were before the program ran.
  std::optional<termios> terminalAttributes() const;
  const termios& initialAttributes() const { return initialTermios_; }
  // Waits until the program has put the terminal into raw mode (echo and canonical input off).
  ::testing::AssertionResult waitForRawMode(Millis timeout = defaultTimeout());

 private:
  void readerLoop();
  void finishOutput();  // takes the rest of the output and stops the reader
  void kill9();
  bool reap(bool block);

  ProcessOptions opts_;
  pid_t pid_ = -1;
  std::string startError_;
  int outFd_ = -1;      // pty master, or read end of the output pipe
  int inFd_ = -1;       // pty master (same as outFd_), or write end of the stdin pipe
  int slaveFd_ = -1;    // kept open so the terminal's state stays readable after exit
  int wakeFd_[2] = {-1, -1};
  int syncFd_[2] = {-1, -1};  // asks the reader to take all that is waiting, then count a sync
  uint64_t syncs_ = 0;
  std::atomic<bool> paused_{false};
  bool readerDone_ = false;
  termios initialTermios_{};
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  size_t cursor_ = 0;   // in text() coordinates
  bool reaped_ = false;
  ExitStatus status_;
};

// Runs a program to its end and returns its status and output.
struct RunResult {
  ExitStatus status;
  std::string output;  // carriage returns removed
};
RunResult runToEnd(ProcessOptions opts, Millis timeout = defaultTimeout());

}  // namespace orvtest
