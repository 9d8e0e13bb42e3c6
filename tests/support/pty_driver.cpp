/*
 * Starts a child process on a pseudo-terminal or on pipes and lets a test type into it, wait for
 * its output and collect its exit status. The constructor prepares everything, forks, and learns
 * through a close-on-exec pipe whether exec worked; only then does a reader thread start appending
 * output to out_. That buffer, the sync count and the reader's end flag are shared under mu_, with
 * cv_ announcing changes. The waits search the text without carriage returns and move cursor_ past
 * each match. Once the child has been reaped, finishOutput() joins the reader, so the last check
 * sees all it collected.
 */
#include "support/pty_driver.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <sstream>

namespace orvtest {

// The scale can only lengthen a timeout: 2.5 turns 20000 ms into 50000 ms, while 0.5, or text that
// atof reads as 0, counts as 1.
Millis scaledTimeout(Millis base) {
  const char* s = getenv("ORVANE_TEST_TIMEOUT_SCALE");
  double scale = s ? atof(s) : 1.0;
  if (scale < 1.0) scale = 1.0;
  return Millis(static_cast<long long>(static_cast<double>(base.count()) * scale));
}

Millis defaultTimeout() { return scaledTimeout(Millis(20000)); }

// The timeout is tested first because a timed-out child was killed by kill9(), so its status
// carries SIGKILL as well.
std::string ExitStatus::describe() const {
  std::ostringstream os;
  if (timedOut) os << "timed out and killed";
  else if (exited) os << "exit status " << code;
  else if (signal) os << "killed by signal " << signal << " (" << strsignal(signal) << ")";
  else os << "not ended";
  return os.str();
}

void PrintTo(const ExitStatus& s, std::ostream* os) { *os << s.describe(); }

namespace {

std::string stripCr(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '\r') r += c;
  return r;
}

// The search happens in the parent because execve does not look through PATH, and it uses the
// child's PATH rather than the test's. An empty entry means the current folder. A name that is not
// found comes back unchanged, so that exec fails and reports it.
std::string findInPath(const std::string& prog, const std::map<std::string, std::string>& env) {
  if (prog.find('/') != std::string::npos) return prog;
  auto it = env.find("PATH");
  std::string path = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string cand = (dir.empty() ? "." : dir) + "/" + prog;
    if (access(cand.c_str(), X_OK) == 0) return cand;
  }
  return prog;
}

// Child side, after fork, with 0, 1 and 2 in place: only async-signal-safe calls until exec
// (the parent has threads).
[[noreturn]] void childExec(const ProcessOptions& o, const char* path, char* const* argv,
                            char* const* envp, int errFd) {
  // Sends the failed step and its errno to the constructor, which is blocked reading this pipe.
  // The step numbers are indexes into its steps table, so the two must change together.
  auto fail = [&](int step) {
    int e[2] = {step, errno};
    ssize_t n = write(errFd, e, sizeof e);
    (void)n;
    _exit(127);
  };
  // The descriptors are marked rather than closed: errFd must still work if a later step fails,
  // and its closing by a successful exec is what tells the parent that the program started.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // nothing else of the test process leaks in
  // An ignored signal stays ignored across exec, and the constructor ignores SIGPIPE in the test
  // process. The blocked-signal mask is inherited too, hence the empty mask below.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  umask(o.umask);
  // Groups go first, then the group id, then the user id: after setuid to an ordinary user the
  // process may no longer change its groups. Coming before chdir, the switch also makes the folder
  // be entered with that user's rights.
  if (o.uid != static_cast<uid_t>(-1) &&
      (setgroups(0, nullptr) != 0 || setgid(o.gid) != 0 || setuid(o.uid) != 0))
    fail(4);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) fail(1);
  // Root regains its capabilities at exec only within the bounding set, so dropping them there
  // takes effect in the program itself. The effective user is asked after the switch above, so a
  // child now running as an ordinary user skips this.
  if (o.withoutFileOverride && geteuid() == 0) {
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) fail(2);
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) fail(2);
  }
  execve(path, argv, envp);
  fail(3);
  _exit(127);
}

}  // namespace

PtyDriver::PtyDriver(ProcessOptions opts) : opts_(std::move(opts)) {
  // Feeding a program that already ended must fail the write, not kill the test.
  static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
  // On each early return from here on pid_ is -1, which is what started() tests, and startError_
  // holds the reason.
  if (opts_.argv.empty()) {
    startError_ = "no program given";
    return;
  }
  const std::string path = findInPath(opts_.argv[0], opts_.env);
  // The strings and pointer arrays are built before the fork because the child must not allocate
  // memory. envp is filled only once envStrings is complete, since a growing vector would move its
  // strings and leave the pointers dangling.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : opts_.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : opts_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(wakeFd_, O_CLOEXEC) != 0 ||
      pipe2(syncFd_, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + strerror(errno);
    return;
  }

  // Descriptors the child gets as 0, 1 and 2 (non-terminal modes).
  int childIn = -1, childOut = -1, childErr = -1;
  if (opts_.stdinMode == StdinMode::Terminal) {
    int master, slave;
    winsize ws{};
    ws.ws_row = opts_.rows;
    ws.ws_col = opts_.cols;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      startError_ = std::string("openpty: ") + strerror(errno);
      return;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave, &initialTermios_);
    if (!opts_.typeahead.empty() &&
        write(master, opts_.typeahead.data(), opts_.typeahead.size()) != static_cast<ssize_t>(opts_.typeahead.size())) {
      startError_ = std::string("typeahead: ") + strerror(errno);
      return;
    }
    // One descriptor serves both directions. Because this process keeps the slave open, the master
    // shows no hang-up when the program exits, so in this mode the reader is normally ended
    // through wakeFd_.
    outFd_ = inFd_ = master;
    slaveFd_ = slave;
  } else {
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      startError_ = std::string("pipe: ") + strerror(errno);
      return;
    }
    outFd_ = outPipe[0];
    // Standard error always goes to the captured pipe. With a stdoutPath, standard output goes to
    // that file instead and output() holds standard error alone.
    childErr = outPipe[1];
    if (opts_.stdoutPath.empty()) {
      childOut = outPipe[1];
    } else {
      childOut = open(opts_.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (childOut < 0) {
        startError_ = "cannot create " + opts_.stdoutPath.string() + ": " + strerror(errno);
        return;
      }
    }
    if (opts_.stdinMode == StdinMode::Null) {
      childIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else {
      int inPipe[2];
      if (pipe2(inPipe, O_CLOEXEC) != 0) {
        startError_ = std::string("pipe: ") + strerror(errno);
        return;
      }
      childIn = inPipe[0];
      inFd_ = inPipe[1];
    }
  }

  pid_t pid = fork();
  if (pid < 0) {
    startError_ = std::string("fork: ") + strerror(errno);
    return;
  }
  if (pid == 0) {
    if (opts_.stdinMode == StdinMode::Terminal) {
      if (login_tty(slaveFd_) != 0) _exit(126);
    } else {
      // A new session makes the child the leader of its own process group, whose number is its
      // pid; kill9() relies on that. The dup2 copies lack the close-on-exec flag, so they survive
      // exec.
      setsid();
      dup2(childIn, 0);
      dup2(childOut, 1);
      dup2(childErr, 2);
    }
    childExec(opts_, path.c_str(), argv.data(), envp.data(), errPipe[1]);
  }
  pid_ = pid;
  // The parent's write end has to be closed before the read, or the read would never see end of
  // file. The read returns 0 bytes once exec has succeeded, or two ints when a step failed.
  close(errPipe[1]);
  int err[2];
  ssize_t n;
  do n = read(errPipe[0], err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(errPipe[0]);
  // Copies of the child's ends left open here would keep the reader from seeing end of output.
  // childOut and childErr may be the same descriptor, which must be closed once only.
  if (childIn >= 0) close(childIn);
  if (childOut >= 0 && childOut != childErr) close(childOut);
  if (childErr >= 0) close(childErr);
  // For a missing program the child sends 3 and ENOENT, giving "exec of <path>: No such file or
  // directory". The child is reaped here, and pid_ goes back to -1 so that nothing later waits for
  // it or signals it.
  if (n == static_cast<ssize_t>(sizeof err)) {
    static const char* steps[] = {"", "chdir", "drop capabilities", "exec", "switch user"};
    startError_ = std::string(steps[err[0] >= 0 && err[0] <= 4 ? err[0] : 0]) + " of " + path + ": " + strerror(err[1]);
    waitpid(pid, nullptr, 0);
    reaped_ = true;
    pid_ = -1;
    return;
  }
  reader_ = std::thread([this] { readerLoop(); });
}

PtyDriver::~PtyDriver() {
  if (pid_ > 0 && !reap(false)) {
    fprintf(stderr, "PtyDriver: killing pid %d still running at the end of the test\n", pid_);
    kill9();
  }
  // The reader has to be joined before the descriptors are closed, as it polls and reads them
  // until then.
  finishOutput();
  for (int fd : {outFd_, inFd_ != outFd_ ? inFd_ : -1, slaveFd_, wakeFd_[0], wakeFd_[1], syncFd_[0], syncFd_[1]})
    if (fd >= 0) close(fd);
}

void PtyDriver::readerLoop() {
  char buf[4096];
  // Everything the program has written so far, without waiting for more.
  auto takeWaiting = [&] {
    int fl = fcntl(outFd_, F_GETFL);
    // Without blocking, the read loop stops as soon as nothing is waiting. The old flags are put
    // back afterwards.
    fcntl(outFd_, F_SETFL, fl | O_NONBLOCK);
    ssize_t n;
    while ((n = read(outFd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lk(mu_);
      out_.append(buf, static_cast<size_t>(n));
    }
    fcntl(outFd_, F_SETFL, fl);
  };
  for (;;) {
    // poll skips a negative descriptor, so a paused reader leaves the output alone but still
    // answers sync and stop requests.
    pollfd fds[3] = {{paused_ ? -1 : outFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}, {syncFd_[0], POLLIN, 0}};
    int r = poll(fds, 3, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents & POLLIN) {
      char c;
      if (read(syncFd_[0], &c, 1) == 1) {
        takeWaiting();
        std::lock_guard<std::mutex> lk(mu_);
        // Counted only after the waiting output is in out_, so whoever sees the new count also
        // sees that output.
        syncs_++;
        cv_.notify_all();
      }
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(outFd_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lk(mu_);
        out_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) continue;
      break;  // end of output (EIO on a pty whose slave is gone)
    }
    // Reached only when poll reported no output, since the branch above continues or ends the
    // loop. While paused, outFd_ was not polled, so the drain here picks up what piled up. It does
    // not wait for end of file, which may not come while another process holds the other end.
    if (fds[1].revents) {
      // Asked to stop: take what is still buffered, then end.
      int fl = fcntl(outFd_, F_GETFL);
      fcntl(outFd_, F_SETFL, fl | O_NONBLOCK);
      ssize_t n;
      while ((n = read(outFd_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lk(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
      break;
    }
  }
  std::lock_guard<std::mutex> lk(mu_);
  // Also releases a waitForRawMode() whose sync request will no longer be answered.
  readerDone_ = true;
  cv_.notify_all();
}

// Returns true when there is no child left to wait for, and fills status_ on the call that
// collects it. With WNOHANG a running child yields 0, which is not pid_, so the result is false.
// After reaping, the system may reuse the pid, so reaped_ guards later waits and signals.
bool PtyDriver::reap(bool block) {
  if (reaped_) return true;
  if (pid_ <= 0) return true;
  int st;
  pid_t r;
  do r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(st)) {
    status_.exited = true;
    status_.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    status_.signal = WTERMSIG(st);
  }
  return true;
}

void PtyDriver::kill9() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);  // the whole session: the program and anything it started
  ::kill(pid_, SIGKILL);
  reap(true);
}

bool PtyDriver::running() { return pid_ > 0 && !reap(false); }

bool PtyDriver::send(std::string_view bytes) {
  if (inFd_ < 0) return false;
  // A write may take only part of the bytes, so the rest is sent in further rounds.
  while (!bytes.empty()) {
    ssize_t n = write(inFd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void PtyDriver::closeInput() {
  if (opts_.stdinMode == StdinMode::Terminal) {
    // The end-of-file character only ends input while the terminal is in canonical mode; a program
    // in raw mode reads it as an ordinary key. The master stays open because output arrives
    // through it too.
    char eof = static_cast<char>(initialTermios_.c_cc[VEOF]);
    send(std::string_view(&eof, 1));
  } else if (inFd_ >= 0) {
    close(inFd_);
    // Makes later send() calls return false and keeps the destructor from closing the descriptor
    // again.
    inFd_ = -1;
  }
}

// Signals the program alone, unlike kill9(), which also reaches its process group.
bool PtyDriver::signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

std::string PtyDriver::output() const {
  std::lock_guard<std::mutex> lk(mu_);
  return out_;
}

std::string PtyDriver::text() const { return stripCr(output()); }

std::vector<std::string> PtyDriver::lines() const {
  std::vector<std::string> r;
  std::stringstream ss(text());
  std::string line;
  while (std::getline(ss, line)) r.push_back(line);
  return r;
}

std::string PtyDriver::tail(size_t bytes) const {
  std::string t = text();
  return t.size() > bytes ? "..." + t.substr(t.size() - bytes) : t;
}

::testing::AssertionResult PtyDriver::waitUntil(const std::function<bool(const std::string&)>& pred,
                                                const std::string& what, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      // pred runs with mu_ held, so it must not call output(), text() or anything else that locks
      // it. It may run many times. The wait is cut into 50 ms slices because the child's exit does
      // not notify cv_.
      cv_.wait_for(lk, Millis(50), [&] { return pred(stripCr(out_)); });
      if (pred(stripCr(out_))) return ::testing::AssertionSuccess();
    }
    // A program that has ended writes no more: stop waiting once its last output is in.
    if (!running()) {
      finishOutput();
      const std::string t = text();
      if (pred(t)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "ended (" << status_.describe() << ") before " << what
                                           << "; output:\n" << t;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "timed out after " << timeout.count() << " ms before "
                                           << what << "; output:\n" << text();
  }
}

void PtyDriver::finishOutput() {
  // Does nothing if the reader never started or was already joined, so callers may repeat it.
  if (!reader_.joinable()) return;
  char c = 0;
  ssize_t n = write(wakeFd_[1], &c, 1);
  (void)n;
  reader_.join();
}

::testing::AssertionResult PtyDriver::waitFor(std::string_view text, Millis timeout) {
  size_t found = std::string::npos;
  auto r = waitUntil(
      [&](const std::string& t) {
        // cursor_ stays valid between calls because the stripped text only grows at its end. With
        // "Ready" found at 0, the cursor moves to 5 and the next search starts there; a failed
        // wait leaves it where it was.
        found = t.find(text, cursor_);
        return found != std::string::npos;
      },
      "\"" + std::string(text) + "\" appeared", timeout);
  if (r) cursor_ = found + text.size();
  return r;
}

::testing::AssertionResult PtyDriver::waitForRegex(const std::string& pattern, Millis timeout,
                                                   std::vector<std::string>* groups) {
  std::regex re(pattern, std::regex::ECMAScript | std::regex::multiline);
  size_t end = 0;
  auto r = waitUntil(
      [&](const std::string& t) {
        std::smatch m;
        if (!std::regex_search(t.begin() + static_cast<long>(std::min(cursor_, t.size())), t.end(),
                               m, re))
          return false;
        // Measured from the start of the whole text, not from where the search began, because
        // cursor_ counts that way. The groups are copied as strings since the match refers to t,
        // which is gone after this call.
        end = static_cast<size_t>(m[0].second - t.begin());
        if (groups) {
          groups->clear();
          for (const auto& g : m) groups->push_back(g.str());
        }
        return true;
      },
      "/" + pattern + "/ matched", timeout);
  if (r) cursor_ = end;
  return r;
}

ExitStatus PtyDriver::waitExit(Millis timeout) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The reader goes on collecting during this loop, so unless it is paused a program with much to
  // print is not held up by a full terminal or pipe.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill9();
      // Set after kill9(), whose reap has by then stored the signal in status_.
      status_.timedOut = true;
      ADD_FAILURE() << opts_.argv[0] << " did not end within " << timeout.count()
                    << " ms and was killed; output:\n" << tail();
      break;
    }
    std::this_thread::sleep_for(Millis(10));
  }
  finishOutput();  // what it wrote before ending
  return status_;
}

std::optional<termios> PtyDriver::terminalAttributes() const {
  if (slaveFd_ < 0) return std::nullopt;
  termios t;
  if (tcgetattr(slaveFd_, &t) != 0) return std::nullopt;
  return t;
}

::testing::AssertionResult PtyDriver::waitForRawMode(Millis timeout) {
  if (slaveFd_ < 0) return ::testing::AssertionFailure() << "not running in a terminal";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto t = terminalAttributes();
    if (t && !(t->c_lflag & (ECHO | ICANON))) {
      // What the program printed before it went raw is in the terminal now: take all of it, so
      // that the next key's answer is all that comes after.
      std::unique_lock<std::mutex> lk(mu_);
      // The target is fixed before the request is written, so a quick answer is not missed. The
      // lock is released in between because the reader needs it to count the sync.
      const uint64_t want = syncs_ + 1;
      lk.unlock();
      char c = 0;
      if (write(syncFd_[1], &c, 1) == 1) {
        lk.lock();
        cv_.wait_for(lk, timeout, [&] { return syncs_ >= want || readerDone_; });
      }
      return ::testing::AssertionSuccess();
    }
    if (!running())
      return ::testing::AssertionFailure() << "ended before raw mode (" << status_.describe()
                                           << "); output:\n" << tail();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "terminal not in raw mode after " << timeout.count()
                                           << " ms; output:\n" << tail();
    std::this_thread::sleep_for(Millis(10));
  }
}

void PtyDriver::pauseReading() { paused_ = true; }

void PtyDriver::resumeReading() {
  // Cleared before the byte is written: the byte wakes the reader from poll, and it must then find
  // the pause gone to poll the output again.
  paused_ = false;
  char c = 0;
  if (write(syncFd_[1], &c, 1) != 1) {
    // The reader has ended: nothing is left to resume.
  }
}

RunResult runToEnd(ProcessOptions opts, Millis timeout) {
  PtyDriver p(std::move(opts));
  RunResult r;
  if (!p.started()) {
    ADD_FAILURE() << "cannot start: " << p.startError();
    // This default result has exited false, so is() fails for any code.
    return r;
  }
  r.status = p.waitExit(timeout);
  r.output = p.text();
  return r;
}

}  // namespace orvtest
