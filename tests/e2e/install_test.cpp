// The program as installed: `cmake --install` into a prefix of the test's own, then the installed
// program, found through PATH as a user runs it, with its manual page, guide, key table and
// completion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"
#include "support/keybindings_file.h"

namespace orvtest {
namespace {

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  ProcessOptions o;
  o.argv = argv;
  o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  for (const auto& [k, v] : env) o.env[k] = v;
  o.stdinMode = StdinMode::Null;
  return runToEnd(o);
}

// Every match of the pattern's first group, in order.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern, std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

class InstallTest : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    prefix_ = home_ / "prefix";
    const RunResult r = run({"cmake", "--install", programPath().parent_path().string(), "--prefix", prefix_.string()});
    ASSERT_TRUE(r.status.is(0)) << r.output;
  }
  // The installed program's options: argv[0] a bare name, found on PATH.
  ProcessOptions installed(const std::vector<std::string>& args) {
    ProcessOptions o = programOptions(home_, args);
    o.argv[0] = "orvane";
    o.env["PATH"] = (prefix_ / "bin").string() + ":" + o.env["PATH"];
    return o;
  }
  fs::path prefix_;
};

TEST_F(InstallTest, InstalledProgramRunsShowsItsGuideAndPlays) {
  for (const char* f : {"bin/orvane", "share/man/man1/orvane.1.gz", "share/doc/orvane/guide.md",
                        "share/doc/orvane/keys.txt", "share/bash-completion/completions/orvane"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / f)) << f;

  const RunResult built = run({programPath().string(), "--version"});
  const RunResult version = run({"orvane", "--version"}, {{"PATH", (prefix_ / "bin").string() + ":/usr/bin:/bin"}});
  EXPECT_TRUE(version.status.is(0)) << version.output;
  EXPECT_EQ(version.output, built.output);
  EXPECT_TRUE(std::regex_search(version.output, std::regex("^orvane [0-9]+\\.[0-9]+\\.[0-9]+\n$")))
      << version.output;

  // d prints the installed user's guide, not the developers' README.
  writeDefaults(playSettings());
  const Song song = wav("song.wav", 44100, 2, 7);
  ProcessOptions o = installed({song.path.string()});
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.startRecording());
  ASSERT_TRUE(server_.attach(o));
  auto p = start(o);
  ASSERT_TRUE(ready(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&song})) << p->tail();
  p->send("d");
  EXPECT_TRUE(p->waitFor("key d : README window on")) << p->tail();
  EXPECT_TRUE(p->waitFor("# Orvane user's guide")) << p->tail();
  EXPECT_TRUE(p->waitFor("## Desktop control")) << p->tail();
  quit(*p);
  EXPECT_EQ(p->text().find("## Architecture"), std::string::npos);
  // Found, and read as the UTF-8 it is.
  EXPECT_EQ(log().find("README file not found"), std::string::npos) << log();
  EXPECT_EQ(log().find("guide.md"), std::string::npos) << log();
}

// The key table, the manual page and the guide list every key the program binds, in its order.
TEST_F(InstallTest, DocumentsListEveryKeyOfTheProgram) {
  auto p = start(installed({}));
  ASSERT_TRUE(ready(*p)) << p->tail();
  quit(*p);
  const std::vector<std::string> keys =
      all(readFile(home_.orvaneDir() / "ovsettings" / "ovkeybindings.txt"), "\"([^\"]*)\"");
  ASSERT_EQ(keys.size(), factoryKeys().size());

  // The documents name the space bar; the manual page writes the arrows and the backslash as
  // groff's escapes.
  auto plain = [](std::vector<std::string> v) {
    for (std::string& k : v) {
      if (k == "Space") k = " ";
      else if (k == "\\(->") k = "\u2192";
      else if (k == "\\(<-") k = "\u2190";
      else if (k == "\\(ua") k = "\u2191";
      else if (k == "\\(da") k = "\u2193";
      else if (k == "\\e") k = "\\";
    }
    return v;
  };
  const std::string table = readFile(prefix_ / "share/doc/orvane/keys.txt");
  EXPECT_EQ(plain(all(table, "^  (\\S+)   +\\S")), keys) << table;
  std::vector<std::string> names;
  for (const FactoryKey& k : factoryKeys()) names.push_back(k.name);
  EXPECT_EQ(all(table, "^  \\S+   +(\\S+)"), names);

  const RunResult man = run({"sh", "-c", "zcat '" + (prefix_ / "share/man/man1/orvane.1.gz").string() + "'"});
  ASSERT_TRUE(man.status.is(0)) << man.output;
  std::vector<std::string> manKeys;
  for (std::string k : all(man.output, "^\\\\fB(.+)\\\\fP\t")) {
    k = std::regex_replace(k, std::regex("\\\\&"), "");
    manKeys.push_back(std::regex_replace(k, std::regex("\\\\-"), "-"));
  }
  EXPECT_EQ(plain(manKeys), keys);
  // It renders without a warning.
  const RunResult warnings = run({"sh", "-c", "zcat '" + (prefix_ / "share/man/man1/orvane.1.gz").string() +
                                                  "' | groff -ww -z -t -man 2>&1"});
  EXPECT_EQ(warnings.output, "");

  // The guide's key table: three keys to a row, in the same order.
  std::string guide = readFile(prefix_ / "share/doc/orvane/guide.md");
  guide = guide.substr(guide.find("## Keys"));
  guide = guide.substr(0, guide.find("\n## "));
  std::vector<std::string> guideKeys;
  for (const std::string& row : all(guide, "^(\\| `.*)$"))
    for (const std::string& k : all(row, "\\| `([^`]+)` \\|")) guideKeys.push_back(k);
  EXPECT_EQ(plain(guideKeys), keys);
}

// Bash completion: the options, the maintenance words as the first argument, and only folders
// and files the player takes.
TEST_F(InstallTest, BashCompletesOptionsAndPlayableFiles) {
  const fs::path dir = home_ / "c";
  fs::create_directories(dir / "album");
  for (const char* f : {"a.mp3", "B.FLAC", "list.ovf", "notes.txt", "s.opus", "x y.ogg"}) writeFile(dir / f, "");
  const std::string script = "source '" + (prefix_ / "share/bash-completion/completions/orvane").string() +
                             "'; cd '" + dir.string() + "'; "
                             "complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _orvane; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd, -; }; "
                             "complete_words orvane --; complete_words orvane ov; complete_words orvane a.mp3 ov; "
                             "complete_words orvane ''; complete_words orvane -- --";
  const RunResult r = run({"bash", "-c", script});
  ASSERT_TRUE(r.status.is(0)) << r.output;
  EXPECT_EQ(r.output,
            "--,--help,--version\n"
            "ovclearlocks,ovlistlocks\n"
            "\n"
            "B.FLAC,a.mp3,album,list.ovf,ovclearlocks,ovlistlocks,s.opus,x y.ogg\n"
            "\n");
}

}  // namespace
}  // namespace orvtest
