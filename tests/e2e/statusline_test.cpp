// The status line as a terminal shows it: what plays (from the tags of each format), the time
// going on, the window's width, a prompt left alone, and nothing drawn where it has no place.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <regex>
#include <thread>

#include "play_fixture.h"

namespace orvtest {
namespace {

constexpr char kErase[] = "\r\x1b[K";

// Every status line drawn so far: the text after an erase that no line feed ends (a printed
// line comes after an erase too, and ends with one).
std::vector<std::string> statusLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = out.find(kErase); at != std::string::npos; at = out.find(kErase, at + 1)) {
    const size_t from = at + strlen(kErase);
    size_t end = out.find_first_of("\r\n", from);
    if (end == std::string::npos) end = out.size();
    // The terminal sends a line feed as CR LF.
    const bool lineend = end < out.size() && (out[end] == '\n' || (end + 1 < out.size() && out[end + 1] == '\n'));
    if (end > from && !lineend) lines.push_back(out.substr(from, end - from));
  }
  return lines;
}

// Columns of a UTF-8 text of one-column characters.
size_t columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class StatusLine : public PlayTest {
 protected:
  ProcessOptions options(const std::vector<std::string>& args, StdinMode mode = StdinMode::Terminal) {
    if (!server_.running()) {
      EXPECT_TRUE(server_.start());
      EXPECT_TRUE(server_.startRecording());
    }
    ProcessOptions o = programOptions(home_, args, mode);
    o.env["TERM"] = "xterm";
    EXPECT_TRUE(server_.attach(o));
    return o;
  }
  void tool(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.argv = argv;
    o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
    o.stdinMode = StdinMode::Null;
    auto r = runToEnd(o);
    ASSERT_TRUE(r.status.is(0)) << argv[0] << " failed: " << r.output;
  }
};

// Each format's tags name the song as "Artist - Title"; a song without tags by its file name.
TEST_F(StatusLine, NamesTheSongFromItsTagsInEveryFormat) {
  writeDefaults(playSettings());
  const Song src = wav("src.wav", 2 * 44100, 2, 51);
  const fs::path mp3 = songs() / "s.mp3", ogg = songs() / "s.ogg", flac = songs() / "s.flac",
                 m4a = songs() / "s.m4a", wma = songs() / "s.wma", aiff = songs() / "s.aiff";
  tool({"lame", "--quiet", "--ta", "Mp3 Artist", "--tt", "Mp3 Title", src.path.string(), mp3.string()});
  tool({"oggenc", "--quiet", "-a", "Ogg Artist", "-t", "Ogg Title", "-o", ogg.string(), src.path.string()});
  tool({"flac", "--silent", "-T", "ARTIST=Flac Artist", "-T", "TITLE=Flac Title", "-o", flac.string(),
        src.path.string()});
  tool({"ffmpeg", "-loglevel", "error", "-i", src.path.string(), "-c:a", "aac", "-metadata", "artist=M4a Artist",
        "-metadata", "title=M4a Title", m4a.string()});
  tool({"ffmpeg", "-loglevel", "error", "-i", src.path.string(), "-c:a", "wmav2", "-metadata", "artist=Wma Artist",
        "-metadata", "title=Wma Title", wma.string()});
  tool({"cp", src.path.string(), aiff.string() + ".wav"});
  tool({"sox", aiff.string() + ".wav", aiff.string()});
  const struct {
    fs::path path;
    std::string shown;
  } cases[] = {
      {mp3, "Mp3 Artist - Mp3 Title"}, {ogg, "Ogg Artist - Ogg Title"}, {flac, "Flac Artist - Flac Title"},
      {m4a, "M4a Artist - M4a Title"}, {wma, "Wma Artist - Wma Title"}, {aiff, "s.aiff"},
      {src.path, "src.wav"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.path.string());
  auto p = start(options({playlist("tags.ovf", lines).string()}));
  ASSERT_TRUE(ready(*p));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_TRUE(p->waitForRegex("\x1b\\[KPlaying  " + c.shown + "  0:0\\d / 0:02")) << p->tail();
  }
  EXPECT_TRUE(allPlayed(*p));
  quit(*p);
}

// The elapsed time goes on while the song plays, the bar fills, and every line fits the width.
TEST_F(StatusLine, TimeGoesOnAndTheLineFitsTheWidth) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 4 * 44100, 2, 52);
  ProcessOptions o = options({a.path.string()});
  o.cols = 60;
  auto p = start(o);
  ASSERT_TRUE(ready(*p));
  // The time shown is where decoding is, ahead of the sound by what the device queues (half a
  // second on the sound server's host): the first second may already read 0:01.
  for (const char* t : {"0:0[01] / 0:04", "0:01 / 0:04", "0:02 / 0:04", "0:03 / 0:04"})
    EXPECT_TRUE(p->waitForRegex(std::string("Playing  a\\.wav  ") + t + " \\[[#-]+\\]  vol 100%")) << t;
  ASSERT_TRUE(allPlayed(*p));
  EXPECT_TRUE(p->waitForRegex("\x1b\\[KStopped  vol 100%"));
  p->send(",");
  EXPECT_TRUE(p->waitForRegex("\x1b\\[KStopped  vol 95%")) << "a key's change shows at once";
  p->send("s");
  EXPECT_TRUE(p->waitForRegex("\x1b\\[KStopped  vol 95%  random"));
  quit(*p);
  const auto drawn = statusLines(p->output());
  ASSERT_FALSE(drawn.empty());
  for (const std::string& line : drawn) EXPECT_LE(columns(line), 59u) << line;
  // A bar that fills from left to right.
  EXPECT_TRUE(std::regex_search(p->output(), std::regex("\\[#{10,}-*\\]")));
  // Quitting leaves the line erased, for the shell's prompt: after the last erase come only
  // whole lines.
  const std::string out = p->output();
  const std::string after = out.substr(out.rfind(kErase) + strlen(kErase));
  EXPECT_TRUE(after.empty() || after.back() == '\n') << after;
}

// Nothing is drawn over a line being typed at a prompt, however long the song plays meanwhile.
TEST_F(StatusLine, APromptIsNotDrawnOver) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 8 * 44100, 2, 53);
  auto p = start(options({a.path.string(), a.path.string()}));
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitForRegex("Playing  a\\.wav  0:01"));
  p->send("?");
  ASSERT_TRUE(p->waitFor("Enter the index of a song to play (1 to 2)\n"));
  const size_t at = p->output().size();
  p->send("2");
  // Two more seconds of sound reach the device while the prompt waits.
  const size_t heard = server_.recordedBytes();
  ASSERT_TRUE(server_.waitRecording([&](const pcm::Samples& s) { return s.size() * 2 >= heard + 2 * 4 * 44100; },
                                    "two more seconds"));
  EXPECT_EQ(p->output().find("\x1b", at), std::string::npos) << p->output().substr(at);
  p->send("\r");
  EXPECT_TRUE(p->waitForRegex("\x1b\\[KPlaying  a\\.wav")) << "drawn again after the prompt";
  quit(*p);
}

// In a real terminal (tmux) that is made narrower and wider, the line is drawn again to the new
// width each time.
TEST_F(StatusLine, FollowsTheWindowWidth) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 30 * 44100, 2, 55);
  ProcessOptions o = options({a.path.string()});
  std::string command = "exec env -i";
  for (const auto& [k, v] : o.env) command += " '" + k + "=" + v + "'";
  for (const std::string& arg : o.argv) command += " '" + arg + "'";
  const fs::path sock = home_ / "tmux.sock";
  auto tmux = [&](std::vector<std::string> args) {
    ProcessOptions t;
    t.argv = {"tmux", "-S", sock.string(), "-f", "/dev/null"};
    t.argv.insert(t.argv.end(), args.begin(), args.end());
    t.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}, {"TERM", "xterm"},
             {"HOME", home_.path().string()}};
    t.stdinMode = StdinMode::Null;
    return runToEnd(t);
  };
  ASSERT_TRUE(tmux({"new-session", "-d", "-x", "80", "-y", "12", command}).status.is(0));
  // The private tmux server goes (and the player with it, by its hang-up) however the test ends.
  struct Ender {
    std::function<void()> end;
    ~Ender() { end(); }
  } ender{[&] { tmux({"kill-server"}); }};
  // The pane's last line that holds text.
  auto lastLine = [&] {
    std::string pane = tmux({"capture-pane", "-p"}).output;
    while (!pane.empty() && (pane.back() == '\n' || pane.back() == ' ')) pane.pop_back();
    return pane.substr(pane.rfind('\n') + 1);
  };
  auto waitLine = [&](const std::regex& re, size_t width) {
    const auto until = std::chrono::steady_clock::now() + defaultTimeout();
    std::string line;
    while (std::chrono::steady_clock::now() < until) {
      line = lastLine();
      if (std::regex_search(line, re) && columns(line) < width) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionFailure() << "last line: '" << line << "'";
  };
  const std::regex playing("^Playing  a\\.wav  0:\\d\\d / 0:30 \\[[#-]+\\]  vol 100%$");
  EXPECT_TRUE(waitLine(playing, 80));
  const struct {
    const char* width;
    const char* line;
  } widths[] = {
      {"40", "^Playing  a\\.\\.\\.  0:\\d\\d / 0:30  vol 100%$"},  // the title cut, no room for a bar
      {"100", "^Playing  a\\.wav  0:\\d\\d / 0:30 \\[[#-]{50,}\\]  vol 100%$"},
      {"30", "^Playing  0:\\d\\d / 0:30  vol \\.\\.\\.$"},  // what fits
  };
  for (const auto& w : widths) {
    SCOPED_TRACE(w.width);
    ASSERT_TRUE(tmux({"resize-window", "-x", w.width}).status.is(0));
    EXPECT_TRUE(waitLine(std::regex(w.line), std::stoul(w.width)));
  }
  // Wide again: the whole line with its bar, the bar filling what the title leaves.
  ASSERT_TRUE(tmux({"resize-window", "-x", "120"}).status.is(0));
  EXPECT_TRUE(waitLine(std::regex("^Playing  a\\.wav  0:\\d\\d / 0:30 \\[[#-]{70,}\\]  vol 100%$"), 120));
  tmux({"send-keys", "Q"});
}

// Where standard output is not a terminal, or TERM is dumb, the lines are printed as ever.
TEST_F(StatusLine, NothingIsDrawnWithoutATerminalThatHasOne) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 44100, 2, 54);
  {
    auto p = start(options({a.path.string()}, StdinMode::Null));
    EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
    EXPECT_TRUE(p->contains("a.wav\n"));
    EXPECT_EQ(p->output().find('\x1b'), std::string::npos) << p->output();
  }
  ProcessOptions o = options({a.path.string()});
  o.env["TERM"] = "dumb";
  auto p = start(o);
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(allPlayed(*p));
  quit(*p);
  EXPECT_EQ(p->output().find('\x1b'), std::string::npos) << p->output();
}

}  // namespace
}  // namespace orvtest
