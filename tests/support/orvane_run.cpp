/*
 * Starts the program under test in an environment built from nothing, and checks its log text.
 * programOptions() joins the scratch home with programEnvironment(), and start() hands the result
 * to a PtyDriver. A normal run goes through start(), ready(), the test's own keys and quit();
 * startRefused() is for runs that must end before they are ready.
 */
#include "support/orvane_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>


namespace orvtest {

fs::path programPath() { return fs::path(ORVANE_BINARY); }

std::map<std::string, std::string> programEnvironment(
    const fs::path& home, const fs::path& runtimeDir,
    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  const char* path = getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home.string();
  env["LANG"] = "C.UTF-8";
  // No status line: the scenarios read the printed lines as they are; the status line's own
  // tests ask for a terminal that has one.
  env["TERM"] = "dumb";
  env["XDG_RUNTIME_DIR"] = runtimeDir.string();
  // No server answers there, so ALSA's pulse plugin finds nothing instead of the user's server.
  env["PULSE_SERVER"] = "unix:" + (runtimeDir / "no-sound-server").string();
  fs::path clientConf = runtimeDir / "pulse-client.conf";
  // Written only when absent, so a file a test has put there beforehand is kept.
  if (!fs::exists(clientConf)) writeFile(clientConf, "autospawn = no\n");
  env["PULSE_CLIENTCONFIG"] = clientConf.string();
  env["JACK_NO_START_SERVER"] = "1";
  // The environment starts empty, so a sanitizer build would lose its options unless they are
  // passed on here.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) env[name] = v;
  // Applied last, so extra wins over everything above. A value of "-" removes the variable
  // altogether.
  for (const auto& [k, v] : extra) {
    if (v == "-") env.erase(k);
    else env[k] = v;
  }
  return env;
}

ProcessOptions programOptions(const TempHome& h, const std::vector<std::string>& args,
                              StdinMode mode) {
  ProcessOptions o;
  o.argv.push_back(programPath().string());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = programEnvironment(h.home(), h.runtimeDir());
  o.cwd = h.path();  // "ovlistlocks" writes its listing into the working folder
  o.stdinMode = mode;
  return o;
}

namespace {

// Drops the byte order mark. A line feed at the very end adds no empty line, but a blank line in
// the middle does, and malformedLogLines() then reports it.
std::vector<std::string> logLines(const std::string& log) {
  std::string body = log.rfind(kBom, 0) == 0 ? log.substr(3) : log;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    lines.push_back(body.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Checks nine characters, the blank after the time included. Only the shape counts: 99:99:99
// passes.
bool isClock(const std::string& s, size_t at) {
  static const char shape[] = "dd:dd:dd ";
  if (s.size() < at + 9) return false;
  for (size_t i = 0; i < 9; i++) {
    const char c = s[at + i];
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

// The text has to match the whole rest of the line. For instance 1 and "Ready", the line "1
// 12:34:56 Ready" matches: the head takes 2 characters, the clock 9, and the comparison starts at
// 11.
bool logHasLine(const std::string& log, int instance, const std::string& text) {
  const std::string head = std::to_string(instance) + " ";
  for (const auto& line : logLines(log))
    if (line.rfind(head, 0) == 0 && isClock(line, head.size()) &&
        line.compare(head.size() + 9, std::string::npos, text) == 0)
      return true;
  return false;
}

std::vector<std::string> malformedLogLines(const std::string& log) {
  std::vector<std::string> bad;
  for (const auto& line : logLines(log)) {
    size_t sp = line.find(' ');
    // The first character that is no digit must be the first blank, after one or two digits. "12
    // 08:15:00 x" passes, a three-digit number does not.
    bool ok = sp != std::string::npos && sp > 0 && sp <= 2 &&
              line.find_first_not_of("0123456789") == sp && isClock(line, sp + 1);
    if (!ok) bad.push_back(line);
  }
  return bad;
}

// lstat does not follow a symbolic link, so the mode is that of the link itself. The mask drops
// the file type but keeps the setuid, setgid and sticky bits; -1 means lstat failed.
int modeOf(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

void ProgramTest::SetUp() { ASSERT_FALSE(home_.path().empty()); }

std::unique_ptr<PtyDriver> ProgramTest::start(const std::vector<std::string>& args) {
  return start(programOptions(home_, args));
}

// The returned pointer is never null, even when the start failed, so ready() checks started()
// again.
std::unique_ptr<PtyDriver> ProgramTest::start(ProcessOptions opts) {
  auto p = std::make_unique<PtyDriver>(std::move(opts));
  EXPECT_TRUE(p->started()) << p->startError();
  return p;
}

::testing::AssertionResult ProgramTest::ready(PtyDriver& p) {
  if (!p.started()) return ::testing::AssertionFailure() << "not started: " << p.startError();
  auto r = p.waitFor("Ready");
  if (!r) return r;
  // Before raw mode the terminal would hold keys back until a line ends, so tests send them only
  // after this.
  return p.waitForRawMode();
}

void ProgramTest::quit(PtyDriver& p) {
  p.send("Q");
  EXPECT_TRUE(p.waitFor("key Q : Quit"));
  EXPECT_TRUE(p.waitExit().is(0)) << p.tail();
}

}  // namespace orvtest

namespace orvtest {

RunResult ProgramTest::startRefused(ProcessOptions opts) {
  PtyDriver p(std::move(opts));
  RunResult r;
  if (!p.started()) {
    ADD_FAILURE() << "cannot start: " << p.startError();
    return r;
  }
  // Here "Ready" is the failure. Q is then sent so that the program ends and waitExit() has an
  // exit to collect.
  if (p.waitFor("Ready")) {
    ADD_FAILURE() << "started although it should have refused:\n" << p.text();
    p.send("Q");
  }
  r.status = p.waitExit();
  r.output = p.text();
  return r;
}

}  // namespace orvtest
