// Start-up, the home folder it builds, quitting, and the HOME values it must survive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "support/keybindings_file.h"
#include "support/orvane_run.h"

namespace orvtest {
namespace {

using StartupTest = ProgramTest;

std::string kind(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "missing";
  return S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : S_ISLNK(st.st_mode) ? "link"
                                                                                            : "other";
}

TEST_F(StartupTest, FreshStartBuildsTheHomeFolder) {
  ProcessOptions o = programOptions(home_);
  o.umask = 027;  // shows whether modes come from the umask rather than a fixed chmod
  auto p = start(o);
  ASSERT_TRUE(p->waitFor("Initializing..."));
  ASSERT_TRUE(ready(*p));
  quit(*p);
  // No playlist yet: the status line has an empty name.
  EXPECT_TRUE(std::regex_search(p->text(), std::regex("^orvane  Stopped$", std::regex::multiline)))
      << p->text();
  EXPECT_FALSE(std::regex_search(p->text(), std::regex("ALSA lib|[Jj]ack(d| server|Client|Shm)|"
                                                       "Cannot connect to server")))
      << "library noise reached the terminal:\n" << p->text();

  const fs::path H = home_.orvaneDir();
  // The Orvane folder is the user's alone; what is inside follows the umask.
  EXPECT_EQ(kind(H), "dir");
  EXPECT_EQ(modeOf(H), 0700);
  for (const char* dir : {"ovsettings", "ovrecords", "ovplaylists", "ovfileout"}) {
    EXPECT_EQ(kind(H / dir), "dir") << dir;
    EXPECT_EQ(modeOf(H / dir), 0750) << dir;
  }
  EXPECT_EQ(kind(H / "ovsettings2"), "missing");

  const fs::path keys = H / "ovsettings" / "ovkeybindings.txt";
  EXPECT_EQ(readFile(keys), keyBindingsFile(keys.string()));
  const fs::path ova = H / "ovsettings" / "ovaudioin.ova";
  EXPECT_EQ(kind(ova), "file");
  EXPECT_EQ(readFile(ova), "");
  EXPECT_EQ(readFile(H / "ovsettings" / "ovaudioin.ovf"), kBom + ova.string() + "\n");

  // Writing the factory key bindings is logged, so the log exists.
  const std::string log = readFile(H / "ovLog.txt");
  EXPECT_EQ(log.rfind(kBom, 0), 0u) << "log without byte-order mark";
  EXPECT_TRUE(logHasLine(log, 1, "SaveKeyBindings factory settings '" + keys.string() + "'"))
      << log;
  EXPECT_EQ(malformedLogLines(log), std::vector<std::string>{});

  // Nothing the program made may be writable or readable by others.
  for (const auto& e : fs::recursive_directory_iterator(H)) {
    const int mode = modeOf(e.path());
    EXPECT_EQ(mode & 027, 0) << e.path() << " has mode " << std::oct << mode;
    if (e.is_regular_file()) {
      EXPECT_EQ(mode & 0111, 0) << e.path() << " is executable";
    }
  }
}

// A home folder made before (by an older run or by hand) with a wider mode is narrowed at start,
// and the log says so once.
TEST_F(StartupTest, ExistingHomeFolderIsMadePrivate) {
  const struct {
    int mode;
    bool told;
  } cases[] = {{0755, true}, {0750, true}, {0777, true}, {0700, false}};
  const fs::path H = home_.orvaneDir();
  const std::string line = "OnInit_ '" + H.string() + "' had mode ";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    removeTree(H);
    fs::create_directories(H);
    ASSERT_EQ(chmod(H.c_str(), c.mode), 0);
    for (int run = 0; run < 2; run++) {
      auto p = start();
      ASSERT_TRUE(ready(*p));
      quit(*p);
    }
    EXPECT_EQ(modeOf(H), 0700);
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", c.mode);
    const std::string log = readFile(H / "ovLog.txt");
    const size_t at = log.find(line + octal + ", made 0700");
    EXPECT_EQ(at != std::string::npos, c.told) << log;
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "told twice\n" << log;
    }
  }
}

// Few descriptors: a soft limit below what the program needs is raised when the hard limit
// allows; otherwise the start stops with a message instead of hanging or aborting in the
// sound libraries.
TEST_F(StartupTest, FewDescriptorsAreRaisedOrRefused) {
  const struct {
    const char* name;
    const char* limits;
    bool starts;
    const char* limit;  // shown when refused
  } cases[] = {
      {"soft 10, hard 4096", "ulimit -S -n 10 && ulimit -H -n 4096", true, ""},
      {"soft 8, hard 4096", "ulimit -S -n 8 && ulimit -H -n 4096", true, ""},
      {"soft and hard 10", "ulimit -n 10", false, "10"},
      {"soft and hard 8", "ulimit -n 8", false, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o = programOptions(home_);
    o.argv.insert(o.argv.begin(), {"/bin/sh", "-c", std::string(c.limits) + " && exec \"$0\" \"$@\""});
    if (c.starts) {
      auto p = start(o);
      ASSERT_TRUE(ready(*p)) << p->text();
      quit(*p);
    } else {
      auto r = startRefused(o);
      EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
      EXPECT_NE(r.output.find(std::string("OnInit_ only ") + c.limit + " files may be open (ulimit -n)"),
                std::string::npos)
          << r.output;
    }
  }
}

TEST_F(StartupTest, SecondStartKeepsTheFiles) {
  auto first = start();
  ASSERT_TRUE(ready(*first));
  quit(*first);
  const fs::path keys = home_.orvaneDir() / "ovsettings" / "ovkeybindings.txt";
  const fs::path ovf = home_.orvaneDir() / "ovsettings" / "ovaudioin.ovf";
  const std::string keysBefore = readFile(keys), ovfBefore = readFile(ovf);

  auto second = start();
  ASSERT_TRUE(ready(*second));
  quit(*second);
  EXPECT_EQ(readFile(keys), keysBefore);
  EXPECT_EQ(readFile(ovf), ovfBefore);
  EXPECT_FALSE(second->contains("SaveKeyBindings factory settings")) << second->text();
}

struct QuitCase {
  const char* name;
  const char* keys;
  const char* line;  // printed in answer, or nullptr
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitTest : public ProgramTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitTest, QuitsIdleWithStatusZeroAndRestoresTheTerminal) {
  auto p = start();
  ASSERT_TRUE(ready(*p));
  auto raw = p->terminalAttributes();
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->c_lflag & ISIG) << "Ctrl-C must still raise SIGINT";

  p->send(GetParam().keys);
  if (GetParam().line) {
    EXPECT_TRUE(p->waitFor(GetParam().line));
  }
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();

  auto after = p->terminalAttributes();
  ASSERT_TRUE(after);
  const termios& before = p->initialAttributes();
  EXPECT_EQ(after->c_lflag, before.c_lflag);
  EXPECT_EQ(after->c_iflag, before.c_iflag);
  EXPECT_EQ(after->c_oflag, before.c_oflag);
  EXPECT_EQ(after->c_cflag, before.c_cflag);
  EXPECT_EQ(after->c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after->c_cc[VTIME], before.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitTest,
                         ::testing::Values(QuitCase{"Q", "Q", "key Q : Quit"},
                                           QuitCase{"CtrlC", "\x03", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard input that is not a terminal is never read; SIGINT still quits.
TEST_F(StartupTest, RunsWithStdinNotATerminal) {
  for (StdinMode mode : {StdinMode::Null, StdinMode::Pipe}) {
    SCOPED_TRACE(mode == StdinMode::Null ? "stdin /dev/null" : "stdin a pipe holding Q");
    ProcessOptions o = programOptions(home_, {}, mode);
    auto p = start(o);
    if (mode == StdinMode::Pipe) p->send("Q");
    ASSERT_TRUE(p->waitFor("Ready"));
    p->signal(SIGINT);
    EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
    EXPECT_FALSE(p->contains("key Q : Quit")) << p->text();
  }
}

// Builds a folder path of about `length` bytes below `base`.
fs::path longPath(const fs::path& base, size_t length) {
  fs::path p = base;
  for (int i = 0; p.string().size() < length; i++) {
    const size_t room = length - p.string().size() - 1;
    if (room == 0) {
      p += "x";
      break;
    }
    p /= std::string(std::min<size_t>(room, 100), static_cast<char>('a' + i));
  }
  fs::create_directories(p);
  return p;
}

TEST_F(StartupTest, HomeUnsetOrEmptyIsRefused) {
  // An empty HOME would otherwise put the folder at /Orvane.
  const bool rootHadOrvane = fs::exists("/Orvane");
  for (const char* value : {"-", ""}) {
    SCOPED_TRACE(std::string("HOME ") + (*value == '-' ? "unset" : "empty"));
    ProcessOptions o = programOptions(home_);
    o.env = programEnvironment(home_.home(), home_.runtimeDir(), {{"HOME", value}});
    auto r = startRefused(o);
    EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
    EXPECT_NE(r.output.find("ovgetorvanedir getenv(HOME) failed"), std::string::npos) << r.output;
  }
  if (!rootHadOrvane && fs::exists("/Orvane")) {
    ADD_FAILURE() << "an empty HOME made /Orvane";
    removeTree("/Orvane");
  }
}

TEST_F(StartupTest, HomeNotWritableIsRefused) {
  ASSERT_EQ(chmod(home_.home().c_str(), 0555), 0);
  ProcessOptions o = programOptions(home_);
  o.withoutFileOverride = true;  // as root the folder would be writable all the same
  auto r = startRefused(o);
  EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
  const std::string H = home_.orvaneDir().string();
  EXPECT_NE(r.output.find("OnInit_ failed to create Orvane dir\n\n'" + H + "'\n\ncannot continue"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(home_.orvaneDir()));
}

// HOME naming a link: the link's target holds the folder, the link stays a link.
TEST_F(StartupTest, HomeThatIsALinkUsesItsTarget) {
  const fs::path target = home_ / "real";
  fs::create_directory(target);
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative link" : "absolute link");
    const fs::path link = home_ / (relative ? "rel-link" : "abs-link");
    fs::create_directory_symlink(relative ? fs::path("real") : target, link);
    ProcessOptions o = programOptions(home_);
    o.env = programEnvironment(link, home_.runtimeDir());
    o.cwd = home_.runtimeDir();  // a relative target must not be taken from here
    auto p = start(o);
    ASSERT_TRUE(ready(*p));
    quit(*p);
    EXPECT_EQ(kind(link), "link");
    EXPECT_EQ(kind(target / "Orvane" / "ovsettings" / "ovkeybindings.txt"), "file");
    EXPECT_EQ(kind(home_.runtimeDir() / "real"), "missing");
    EXPECT_EQ(kind(home_.runtimeDir() / "Orvane"), "missing");
    if (!relative) {
      const fs::path keys = target / "Orvane" / "ovsettings" / "ovkeybindings.txt";
      EXPECT_EQ(readFile(keys), keyBindingsFile(keys.string()));
    }
    removeTree(target / "Orvane");
  }
}

// Paths are limited to 259 bytes: a HOME that makes them longer must fail cleanly and must not
// leave files under cut names.
TEST_F(StartupTest, HomeTooLongFailsCleanly) {
  struct Case {
    const char* name;
    size_t homeLength;
  };
  for (const Case& c : {Case{"home folder itself too long", 300},
                        Case{"home folder fits, its files do not", 243}}) {
    SCOPED_TRACE(c.name);
    TempDir root("long");
    const fs::path home = longPath(root.path(), c.homeLength);
    ProcessOptions o = programOptions(home_);
    o.env = programEnvironment(home, home_.runtimeDir());
    auto r = startRefused(o);
    EXPECT_TRUE(r.status.is(1)) << r.status.describe() << "\n" << r.output;
    EXPECT_NE(r.output.find("cannot continue"), std::string::npos) << r.output;

    static const std::set<std::string> names = {
        "Orvane", "ovLog.txt", "ovsettings", "ovrecords", "ovplaylists", "ovfileout",
        "ovkeybindings.txt", "ovaudioin.ova", "ovaudioin.ovf", "ovdefault.ovs"};
    if (fs::exists(home))
      for (const auto& e : fs::recursive_directory_iterator(home)) {
        EXPECT_TRUE(names.count(e.path().filename().string())) << "unexpected " << e.path();
        EXPECT_LE(e.path().string().size(), 259u) << e.path();
      }
  }
}

// The usual options answer without starting the player or touching the home folder.
TEST_F(StartupTest, OptionsAnswerWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: orvane [FILE|FOLDER|PLAYLIST]...\n"},
      {{"-h"}, 0, "Usage: orvane [FILE|FOLDER|PLAYLIST]...\n"},
      {{"--version"}, 0, "orvane 0.1.29\n"},
      {{"some.mp3", "--version"}, 0, "orvane 0.1.29\n"},
      {{"--bogus"}, 2, "orvane: unknown option '--bogus' (see orvane --help)\n"},
      {{"-x", "song.mp3"}, 2, "orvane: unknown option '-x' (see orvane --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = runToEnd(programOptions(home_, c.args, StdinMode::Null));
    EXPECT_TRUE(r.status.is(c.status)) << r.status.describe() << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Initializing"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(home_.orvaneDir()));
  }
  const std::string help = runToEnd(programOptions(home_, {"--help"}, StdinMode::Null)).output;
  for (const char* part : {"ovlistlocks", "ovclearlocks", "~/Orvane", "ovkeybindings.txt"})
    EXPECT_NE(help.find(part), std::string::npos) << part << " missing from:\n" << help;
}

// An existing file whose name starts with '-' is a file to play, and so is anything after "--".
TEST_F(StartupTest, DashNamesThatAreFilesArePlayed) {
  ASSERT_TRUE(writeFile(home_ / "-odd.txt", "not a song"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-odd.txt"}, std::vector<std::string>{"--", "--bogus"}}) {
    SCOPED_TRACE(args[0]);
    auto p = start(args);
    ASSERT_TRUE(ready(*p));
    quit(*p);
    EXPECT_FALSE(p->contains("unknown option")) << p->text();
    EXPECT_FALSE(p->contains("failed on '--'")) << p->text();
  }
}

// Arguments that list nothing are named in one plain line, never through the program's own
// list file; without a terminal the program ends with status 1, in one it waits for keys and
// Play says nothing of the list file either.
TEST_F(StartupTest, ArgumentsThatListNothingAreNamedPlainly) {
  const fs::path empty = home_ / "empty folder";
  fs::create_directory(empty);
  ASSERT_TRUE(writeFile(empty / "notes.txt", "not a song"));
  const std::string missing = (home_ / "nonexistent.mp3").string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{missing}, {"No such file: " + missing}},
      {{empty.string()}, {"No songs in folder " + empty.string()}},
      {{missing, empty.string()}, {"No such file: " + missing, "No songs in folder " + empty.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    const RunResult r = runToEnd(programOptions(home_, c.args, StdinMode::Null));
    EXPECT_TRUE(r.status.is(1)) << r.output;
    for (const std::string& line : c.lines) EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << r.output;
    for (const char* noise : {"ovdrop.ovf", "ovPlaylistResolveItem", "ovPlaylistAddItems", "no items for"})
      EXPECT_EQ(r.output.find(noise), std::string::npos) << r.output;

    auto p = start(c.args);
    ASSERT_TRUE(ready(*p));
    p->send("x");
    EXPECT_TRUE(p->waitFor("key x : Play\n"));
    EXPECT_TRUE(p->waitFor("Nothing to play"));
    p->send("Q");
    EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
    EXPECT_FALSE(p->contains("ovdrop.ovf")) << p->text();
  }
}

// A long argument scan runs outside the start-up lock: a second start does not wait for it.
TEST_F(StartupTest, ArgumentScanDoesNotHoldUpOtherStarts) {
  const fs::path big = home_ / "big";
  fs::create_directory(big);
  for (int i = 0; i < 20000; i++) ASSERT_TRUE(writeFile(big / ("f" + std::to_string(i) + ".txt"), ""));
  auto a = start({big.string()});
  ASSERT_TRUE(a->waitFor("Orvane scanning... 500"));
  a->signal(SIGSTOP);  // frozen in the middle of its scan
  auto b = start();
  EXPECT_TRUE(ready(*b));
  a->signal(SIGCONT);
  EXPECT_TRUE(ready(*a));
  quit(*b);
  quit(*a);
}

// Saves interrupted by a crash leave temporaries; the next start removes those of processes that
// no longer run, and the scratch list of its own slot.
TEST_F(StartupTest, StaleTemporariesAreRemoved) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), live = std::to_string(getpid());
  const fs::path H = home_.orvaneDir();
  for (const char* dir : {"ovsettings", "ovsettings2", "ovrecords", "ovplaylists"})
    fs::create_directories(H / dir);
  const std::vector<fs::path> stale = {
      H / "ovsettings" / ("ovdefault.ovs.tmp" + d + "_0"), H / "ovsettings2" / ("ovdrop.ovs.tmp" + d + "_3"),
      H / "ovrecords" / ("mylist.ovr.tmp" + d + "_12"), H / "ovplaylists" / ("mylist.ovf.tmp" + d + "_1"),
      H / "ovsettings" / "ovplaylisttmpf.ovf"};
  const std::vector<fs::path> kept = {
      H / "ovrecords" / ("mylist.ovr.tmp" + live + "_2"),  // its process runs: a save in progress
      H / "ovrecords" / "notes.tmp", H / "ovrecords" / ("x.tmp" + d), H / "ovsettings2" / "ovplaylisttmpf.ovf"};
  for (const auto& f : stale) ASSERT_TRUE(writeFile(f, "x"));
  for (const auto& f : kept) ASSERT_TRUE(writeFile(f, "x"));
  auto p = start();
  ASSERT_TRUE(ready(*p));
  quit(*p);
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
}  // namespace orvtest
