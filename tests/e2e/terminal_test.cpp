// The keyboard and the terminal as a user meets them: keys typed quickly, Ctrl-Z and fg under a
// shell, SIGTERM and SIGHUP, and file names that hold terminal control sequences.
#include <gtest/gtest.h>
#include <signal.h>

#include "play_fixture.h"

namespace orvtest {
namespace {

using TerminalIdle = ProgramTest;
using TerminalPlay = PlayTest;

TEST_F(TerminalIdle, KeysTypedTogetherEachRunTheirCommand) {
  auto p = start();
  ASSERT_TRUE(ready(*p));
  p->send("sr");
  EXPECT_TRUE(p->waitFor("key s : Random on\n"));
  EXPECT_TRUE(p->waitFor("key r : Repeat on\n"));
  // A cursor key is one key string (bound to nothing): its letter must not run Eq31Bands.
  p->send("\x1b[Aj");
  EXPECT_TRUE(p->waitFor("key j : RepeatPlayed on\n"));
  quit(*p);
  EXPECT_FALSE(p->contains("key A")) << p->text();
}

// Input the player cannot bind never quits it: a character whose low byte is 'Q', bytes that
// are not UTF-8 (an Alt key sending 8-bit bytes, a paste), a character cut short.
TEST_F(TerminalIdle, KeysItCannotDecodeOrBindNeverQuit) {
  auto p = start();
  ASSERT_TRUE(ready(*p));
  const std::string inputs[] = {"\xC5\x91", "\xE1", "\xFF\xFE", "\x80", "\xC3(", "\xF0\x9F\x8E\xB5"};
  for (const std::string& in : inputs) {
    p->send(in);
    p->send("s");
    EXPECT_TRUE(p->waitForRegex("key s : Random o(n|ff)\n")) << p->tail();
  }
  EXPECT_TRUE(p->running());
  quit(*p);
  EXPECT_FALSE(p->contains("Quitting")) << p->text();
  EXPECT_FALSE(p->contains("No gui")) << p->text();
  EXPECT_NE(readFile(home_.orvaneDir() / "ovLog.txt").find("bytes that are not UTF-8"), std::string::npos);
}

TEST_F(TerminalPlay, KeysTypedTogetherWhilePlayingEachRunTheirCommand) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 20 * 44100, 2, 1);
  const Song b = wav("b.wav", 20 * 44100, 2, 2);
  auto p = startPlaying({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("a.wav\n"));
  p->send("bv");
  EXPECT_TRUE(p->waitFor("key b : Next\n"));
  EXPECT_TRUE(p->waitFor("key v : Stop\n"));
  EXPECT_TRUE(p->waitFor("Stopped\n"));
  quit(*p);
}

// Song information asked for during a run of songs that do not open, then again after it with
// Quit typed right behind: both keys are answered.
TEST_F(TerminalPlay, KeysAfterSongInformationOfARunAreAnswered) {
  writeDefaults(playSettings());
  std::string noise;
  for (uint32_t x = 7; noise.size() < 5000;) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const fs::path x = songs() / "x.wav", y = songs() / "y.wav";
  ASSERT_TRUE(writeFile(x, noise));
  ASSERT_TRUE(writeFile(y, noise));
  auto p = startPlaying({playlist("bad.ovf", {x.string(), y.string()}).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("x.wav\n"));
  p->send("p");
  EXPECT_TRUE(p->waitFor("key p : List song info\n"));
  EXPECT_TRUE(p->waitFor("None of the 2 songs could be played: see the log"));
  p->send("pQ");
  EXPECT_TRUE(p->waitFor("key p : List song info\n"));
  EXPECT_TRUE(p->waitFor("key Q : Quit\n"));
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
}

// Under a shell with job control, as a user runs it: after Ctrl-Z and fg the keys work again.
TEST_F(TerminalIdle, CtrlZAndFgGiveTheKeyboardBack) {
  ProcessOptions o = programOptions(home_);
  o.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  o.env["PS1"] = "$ ";
  auto p = start(o);
  ASSERT_TRUE(p->started());
  p->send(programPath().string() + "\n");
  ASSERT_TRUE(ready(*p));
  p->send("\x1a");
  ASSERT_TRUE(p->waitFor("Stopped"));
  p->send("fg\n");
  EXPECT_TRUE(p->waitForRawMode());
  p->send("r");
  EXPECT_TRUE(p->waitFor("key r : Repeat on\n"));
  p->send("Q");
  EXPECT_TRUE(p->waitFor("key Q : Quit\n"));
  p->send("exit\n");
  EXPECT_TRUE(p->waitExit().exited) << p->tail();
}

// SIGTERM, SIGHUP and Ctrl-C quit as the Quit key does: playback stopped (its line naming the
// signal), exit status 0, the terminal as it was, the instance slot free for the next start.
TEST_F(TerminalPlay, TerminateAndHangupQuitThroughTheQuitPath) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 20 * 44100, 2, 1);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    auto p = startPlaying({a.path.string()});
    ASSERT_TRUE(ready(*p));
    ASSERT_TRUE(p->waitFor("a.wav\n"));
    p->send("y");  // the key before the signal must not be the one named
    ASSERT_TRUE(p->waitFor("key y : Previous\n"));
    ASSERT_TRUE(p->waitFor("a.wav\n"));
    if (sig == SIGINT) ASSERT_TRUE(p->send("\x03"));
    else ASSERT_TRUE(p->signal(sig));
    EXPECT_TRUE(p->waitFor(std::string("key ") + (sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "Ctrl-C") + " : Stop\n")) << p->tail();
    EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
    auto t = p->terminalAttributes();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->c_lflag & (ECHO | ICANON), p->initialAttributes().c_lflag & (ECHO | ICANON));
  }
  const RunResult locks = runToEnd(programOptions(home_, {"ovlistlocks"}, StdinMode::Null));
  EXPECT_TRUE(locks.status.is(0));
  EXPECT_NE(locks.output.find(" locks=0\n"), std::string::npos) << locks.output;
}

TEST_F(TerminalPlay, ControlCharactersOfFileNamesNeverReachTheTerminal) {
  writeDefaults(playSettings());
  // Sets the window title, clears the screen, turns red, and a C1 CSI; the song does not play,
  // so its name also reaches the log and the log viewer.
  const std::string name = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\xC2\x9B" "1m.wav";
  const std::string shown = "?]0;owned??[2J?[31mred?1m.wav";
  ASSERT_TRUE(writeFile(songs() / name, std::string(3000, 'x')));
  auto p = startPlaying({(songs() / name).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("The song could not be played: see the log"));
  p->send("t");
  EXPECT_TRUE(p->waitFor("00001 " + (songs() / shown).string() + "\n"));
  p->send("z");
  EXPECT_TRUE(p->waitFor("key z : Log window on\n"));
  quit(*p);
  const std::string out = p->output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
  EXPECT_TRUE(p->contains("AifOpenFile sf_open failed on '" + (songs() / shown).string() + "'"));
  // Files keep the bytes.
  EXPECT_NE(log().find("AifOpenFile sf_open failed on '" + (songs() / name).string() + "'"), std::string::npos);
}

}  // namespace
}  // namespace orvtest
