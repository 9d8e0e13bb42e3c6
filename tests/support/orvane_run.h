// Running build/orvane under test: an environment cut off from the caller's desktop, and a
// fixture that gives each test a fresh HOME.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {

fs::path programPath();

// The whole environment of a run: HOME, a UTF-8 locale, a private XDG_RUNTIME_DIR (which also
// gives the run an instance registry and locks of its own), and sound
// pointed at a server that does not exist (never the user's own); nothing may start a sound
// server. Sanitizer options of the caller are passed on. Extra entries override these; an extra
// entry with an empty value "-" removes the variable.
std::map<std::string, std::string> programEnvironment(
    const fs::path& home, const fs::path& runtimeDir,
    const std::map<std::string, std::string>& extra = {});

ProcessOptions programOptions(const TempHome& h, const std::vector<std::string>& args = {},
                              StdinMode mode = StdinMode::Terminal);

// The UTF-8 byte-order mark the program starts its text files with.
inline constexpr const char* kBom = "\xEF\xBB\xBF";

// True when the error log text holds a line "<instance> HH:MM:SS <text>".
bool logHasLine(const std::string& log, int instance, const std::string& text);
// Lines of the log text (after its byte-order mark) that do not have that shape.
std::vector<std::string> malformedLogLines(const std::string& log);

// Permission bits of a path (not following links); -1 when missing.
int modeOf(const fs::path& p);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the program in a terminal with the fixture's HOME.
  std::unique_ptr<PtyDriver> start(const std::vector<std::string>& args = {});
  std::unique_ptr<PtyDriver> start(ProcessOptions opts);

  // Waits for "Ready" and for the terminal's raw mode, after which keys are read one by one.
  static ::testing::AssertionResult ready(PtyDriver& p);
  // Types Q, expects the quit line and exit status 0.
  static void quit(PtyDriver& p);
  // Runs a start-up that must fail: returns its status and output, and fails the test at once
  // (quitting the program) when it reaches "Ready" instead.
  RunResult startRefused(ProcessOptions opts);

  TempHome home_;
};

}  // namespace orvtest
