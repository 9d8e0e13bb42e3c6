// Proves the process driver on small shell programs before it drives the player.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {
namespace {

// Runs short sh scripts as child processes and checks what the driver reports about output, input,
// terminal state and exit. Each script gets a fixed PATH and LANG, so results don't depend on the
// caller's environment. Waits consume output in order, so each test must wait for texts in the
// order its script prints them.
ProcessOptions shell(const std::string& script, StdinMode mode = StdinMode::Terminal) {
  ProcessOptions o;
  o.argv = {"sh", "-c", script};
  o.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  o.stdinMode = mode;
  return o;
}

TEST(PtyDriver, DrivesATerminalProgram) {
  // The second printf follows stty, so its line appears only once echo and line mode are off; read
  // then holds the script until the test sends a line.
  PtyDriver p(shell("printf 'one\\n'; stty -echo -icanon; printf 'two %s\\n' abc; read -r x; "
                    "echo \"got $x\"; exit 3"));
  ASSERT_TRUE(p.started()) << p.startError();
  EXPECT_TRUE(p.waitFor("one"));
  EXPECT_TRUE(p.waitForRawMode());
  std::vector<std::string> groups;
  EXPECT_TRUE(p.waitForRegex("^two (\\w+)$", defaultTimeout(), &groups));
  // Group 0 is the whole match and group 1 the captured word, hence two entries.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1], "abc");
  EXPECT_FALSE(p.waitFor("one", Millis(100))) << "waits look past the previous match only";
  p.send("hi\n");
  EXPECT_TRUE(p.waitFor("got hi"));
  EXPECT_TRUE(p.waitExit().is(3));
  EXPECT_EQ(p.lines().front(), "one");
  EXPECT_EQ(p.output().find("one\r\n"), 0u) << "output() keeps the terminal's bytes";
  // The state the program left the terminal in stays readable after it ended.
  auto after = p.terminalAttributes();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->c_lflag & ECHO);
  EXPECT_TRUE(p.initialAttributes().c_lflag & ECHO);
}

TEST(PtyDriver, PipesFilesAndSignals) {
  {
    PtyDriver p(shell("cat", StdinMode::Pipe));
    p.send("abc");
    // cat ends only at end of input; without this close the exit wait below would run into its
    // timeout.
    p.closeInput();
    EXPECT_TRUE(p.waitExit().is(0));
    EXPECT_EQ(p.text(), "abc");
  }
  {
    TempDir dir;
    ProcessOptions o = shell("echo out; echo err >&2; test -t 0 || echo 'no terminal' >&2",
                             StdinMode::Null);
    o.stdoutPath = dir / "out.txt";
    auto r = runToEnd(o);
    EXPECT_TRUE(r.status.is(0));
    EXPECT_EQ(r.output, "err\nno terminal\n");
    EXPECT_EQ(readFile(dir / "out.txt"), "out\n");
  }
  {
    // exec puts sleep in the shell's place, so the signal reaches the very process whose status is
    // collected.
    PtyDriver p(shell("echo started; exec sleep 100"));
    ASSERT_TRUE(p.waitFor("started"));
    p.signal(SIGTERM);
    auto s = p.waitExit();
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(s.signal, SIGTERM);
  }
}

TEST(PtyDriver, NeverHangs) {
  PtyDriver quick(shell("echo bye"));
  auto r = quick.waitFor("never printed");
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("ended (exit status 0)"), std::string::npos)
      << r.message();

  PtyDriver stuck(shell("exec sleep 100"));
  ExitStatus s;
  // The macro passes only if the wait itself reports this one failure; s is declared outside so
  // the checks below can read it.
  EXPECT_NONFATAL_FAILURE(s = stuck.waitExit(Millis(200)), "did not end within 200 ms");
  EXPECT_TRUE(s.timedOut);
  EXPECT_FALSE(stuck.running());

  ProcessOptions o;
  o.argv = {"/nonexistent/program"};
  PtyDriver none(o);
  EXPECT_FALSE(none.started());
  EXPECT_NE(none.startError().find("No such file"), std::string::npos) << none.startError();
}

}  // namespace
}  // namespace orvtest
