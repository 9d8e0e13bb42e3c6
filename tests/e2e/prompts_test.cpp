// The commands that ask for a name on the line: what they accept (~, relative names, Tab
// completion), what they refuse in one plain line, and an empty line that cancels; the
// equalizer curve as text; paging through the last view.
#include <gtest/gtest.h>

#include "play_fixture.h"

namespace orvtest {
namespace {

class Prompts : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    // "~/songs" is where the songs are.
    fs::create_directories(songs());
    fs::create_directory_symlink(songs(), home() / "songs");
  }
  fs::path home() const { return home_.home(); }
};

TEST_F(Prompts, PlayFileTakesHomeRelativeAndCompletedNames) {
  writeDefaults(playSettings());
  const Song a = wav("album/a first.wav", 4000, 2, 61);
  const Song b = wav("album/b.wav", 4000, 2, 62);
  ProcessOptions o = programOptions(home_);
  o.cwd = songs() / "album";
  ASSERT_TRUE(server_.start() && server_.startRecording());
  ASSERT_TRUE(server_.attach(o));
  auto p = start(o);
  ASSERT_TRUE(ready(*p));

  // An empty line cancels; a name that is missing is said so, and nothing plays.
  const struct {
    const char* typed;
    std::string said;
  } refused[] = {
      {"\r", ""},
      {"~/nope.wav\r", "No such file: " + (home() / "nope.wav").string() + "\n"},
      {"~/songs/album/../album\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f/none.mp3\r",
       "No such file: " + (home() / "songs" / "album" / "none.mp3").string() + "\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed);
    p->send("l");
    ASSERT_TRUE(p->waitFor("key l : PlayFile\nFile to play: "));
    p->send(r.typed);
    if (!r.said.empty()) {
      EXPECT_TRUE(p->waitFor(r.said));
    }
    p->send("s");
    EXPECT_TRUE(p->waitForRegex("key s : Random o(n|ff)\n"));
  }
  EXPECT_FALSE(p->contains("a first.wav\n")) << p->text();

  // Relative to the working folder, completed by Tab.
  p->send("l");
  ASSERT_TRUE(p->waitFor("File to play: "));
  p->send("a\t");
  EXPECT_TRUE(p->waitFor("a first.wav"));
  p->send("\r");
  EXPECT_TRUE(p->waitFor("\na first.wav\n")) << p->tail();
  EXPECT_TRUE(allPlayed(*p));
  EXPECT_TRUE(heardInOrder({&a}));

  // From the home folder; two names share the start: Tab lists them.
  p->send("l");
  ASSERT_TRUE(p->waitFor("File to play: "));
  p->send("~/songs/album/\t");
  EXPECT_TRUE(p->waitFor("a first.wav  b.wav  \nFile to play: ~/songs/album/"));
  p->send("b\t\r");
  EXPECT_TRUE(p->waitFor("\nb.wav\n")) << p->tail();
  EXPECT_TRUE(allPlayed(*p));
  quit(*p);
}

TEST_F(Prompts, MakeOpenAndSaveListsByName) {
  SettingsRecord s = playSettings();
  s.set(sets::kAutoplay, 0);  // lists opened wait for Play
  writeDefaults(s);
  const Song s2 = wav("album/2.wav", 3000, 2, 63);
  const Song s10 = wav("album/10.wav", 3000, 2, 64);
  fs::create_directories(songs() / "empty");
  auto p = start();
  ASSERT_TRUE(ready(*p));
  const fs::path lists = home_.orvaneDir() / "ovplaylists";
  const fs::path mine = lists / "mine.ovf";

  p->send("L");
  ASSERT_TRUE(p->waitFor("Folder to make a playlist of: "));
  p->send("~/songs/empty\r");
  ASSERT_TRUE(p->waitFor("Save as: "));
  p->send("nothing\r");
  EXPECT_TRUE(p->waitFor("No songs in folder " + (home() / "songs" / "empty").string() + "\n"));
  EXPECT_FALSE(fs::exists(lists / "nothing.ovf"));

  p->send("L");
  ASSERT_TRUE(p->waitFor("Folder to make a playlist of: "));
  p->send("~/songs/nofolder\r");
  EXPECT_TRUE(p->waitFor("No such folder: " + (home() / "songs" / "nofolder").string() + "\n"));

  p->send("L");
  ASSERT_TRUE(p->waitFor("Folder to make a playlist of: "));
  p->send("~/songs/al\t\r");
  ASSERT_TRUE(p->waitFor("Save as: "));
  p->send("mine\r");
  EXPECT_TRUE(p->waitFor("Made " + mine.string() + ": 2 songs\n"));
  const std::string made = readFile(mine);
  const std::string at2 = (home() / "songs" / "album" / "2.wav").string(), at10 = (home() / "songs" / "album" / "10.wav").string();
  ASSERT_NE(made.find(at2), std::string::npos) << made;
  EXPECT_LT(made.find(at2), made.find(at10)) << made;

  // The name is taken: refused, the list as it was.
  p->send("L");
  ASSERT_TRUE(p->waitFor("Folder to make a playlist of: "));
  p->send("~/songs/album\r");
  ASSERT_TRUE(p->waitFor("Save as: "));
  p->send("mine\r");
  EXPECT_TRUE(p->waitFor("A playlist of that name exists: " + mine.string() + "\n"));
  EXPECT_EQ(readFile(mine), made);

  p->send("+");
  ASSERT_TRUE(p->waitFor("Save the playlist as: "));
  p->send("copy\r");
  EXPECT_TRUE(p->waitFor("Saved the playlist as " + (lists / "copy.ovf").string() + "\n"));
  EXPECT_EQ(readFile(lists / "copy.ovf"), made);

  p->send("*");
  ASSERT_TRUE(p->waitFor("Playlist to open: "));
  p->send("~/songs/album/2.wav\r");
  EXPECT_TRUE(p->waitFor("Not a playlist: " + at2 + "\n"));
  p->send("*");
  ASSERT_TRUE(p->waitFor("Playlist to open: "));
  p->send("~/Orvane/ovplaylists/co\t\r");
  EXPECT_TRUE(p->waitFor("Opening " + (lists / "copy.ovf").string() + "\n"));
  p->send("t");
  EXPECT_TRUE(p->waitFor("00002 " + at10 + "\n"));
  // Paging through that view: it is printed again, a page at a time.
  p->send("i");
  EXPECT_TRUE(p->waitFor("key i : List scroll up\norvane lines 1-4 of 4\norvane Playlist\n"));
  quit(*p);
}

TEST_F(Prompts, EqWindowPrintsTheCurve) {
  SettingsRecord s = playSettings();
  writeDefaults(s);
  auto p = start();
  ASSERT_TRUE(ready(*p));
  p->send("e");
  EXPECT_TRUE(p->waitFor("key e : Equalizer window\nEqualizer off, 31 bands, preset 1, preamp "));
  EXPECT_TRUE(p->waitForRegex("    20 Hz +[+-]\\d+\\.\\d dB [ #]{16}\\|[ #]{16}\n(.*Hz.*\n){29}   20k Hz .*\n"));
  p->send("A");
  ASSERT_TRUE(p->waitFor("key A : Eq31Bands off"));
  p->send("e");
  EXPECT_TRUE(p->waitFor("Equalizer off, 10 bands"));
  EXPECT_TRUE(p->waitForRegex("    31 Hz +[+-]\\d+\\.\\d dB [ #]{16}\\|[ #]{16}\n(.*Hz.*\n){8}   16k Hz .*\n"));
  quit(*p);
}

}  // namespace
}  // namespace orvtest
