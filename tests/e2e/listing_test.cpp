// The list made from the program's arguments: .oga songs are Ogg songs, and every file left out
// of the list is named on a line of its own, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "play_fixture.h"

namespace orvtest {
namespace {

class Listing : public PlayTest {
 protected:
  // An Ogg Vorbis song under the name given (oggenc writes .ogg).
  void oga(const fs::path& path, uint32_t seed) {
    const Song s = wav(path.stem().string() + "-src.wav", 8000, 2, seed);
    const std::string cmd = "oggenc -Q -o '" + path.string() + "' '" + s.path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(s.path);
  }
  std::vector<std::string> leftOut(const PtyDriver& p) { return announced(p, "Left out of the list: .*"); }
  static std::string line(const fs::path& path, const std::string& why) {
    return "Left out of the list: '" + path.string() + "', " + why;
  }
};

TEST_F(Listing, OgaSongsPlayAndLeftOutFilesAreNamed) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 4000, 2, 1), b = wav("b.wav", 4000, 2, 2);
  const fs::path sounds = home_ / "sounds";
  fs::create_directories(sounds);
  oga(songs() / "c.oga", 3);
  oga(sounds / "bell.oga", 4);
  oga(sounds / "chime.oga", 5);
  for (const char* name : {"x.wv", "y.webm", "z.caf", "notes.txt"}) ASSERT_TRUE(writeFile(songs() / name, "data"));
  ASSERT_TRUE(writeFile(sounds / "w.wv", "data"));
  ASSERT_TRUE(writeFile(sounds / "cover.jpg", "data"));
  const fs::path missing = songs() / "missing.mp3";

  const std::vector<fs::path> args = {a.path, songs() / "x.wv", songs() / "y.webm", songs() / "z.caf",
                                      songs() / "notes.txt", songs() / "c.oga", missing, b.path, sounds};
  std::vector<std::string> argv;
  for (const fs::path& f : args) argv.push_back(f.string());
  auto p = startPlaying(argv);
  ASSERT_TRUE(ready(*p)) << p->text();
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  quit(*p);

  // Five songs in the list, the .oga ones played like any other.
  std::vector<std::string> lines;
  std::string text = readFile(dropPlaylist()), l;
  for (char c : text) {
    if (c != '\n') {
      l += c;
    } else {
      if (!l.empty() && l[0] == '/') lines.push_back(l);
      l.clear();
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want = {(sounds / "bell.oga").string(), (sounds / "chime.oga").string(),
                                   a.path.string(), b.path.string(), (songs() / "c.oga").string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want) << text;
  for (const char* name : {"c.oga", "bell.oga", "chime.oga"})
    EXPECT_EQ(announced(*p, name).size(), 1u) << name << "\n" << p->text();

  // Named files are told whatever they are; of a folder's files only the sound ones.
  std::vector<std::string> told = leftOut(*p);
  std::sort(told.begin(), told.end());
  std::vector<std::string> expected = {
      line(songs() / "x.wv", "not a format the player plays"), line(songs() / "y.webm", "not a format the player plays"),
      line(songs() / "z.caf", "not a format the player plays"), line(songs() / "notes.txt", "not a format the player plays"),
      line(sounds / "w.wv", "not a format the player plays")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(told, expected) << p->text();
  // A name that is not there gets its own plain line, once.
  EXPECT_TRUE(p->contains("No such file: " + missing.string() + "\n")) << p->text();

  // A folder of .oga files alone is a list of its own.
  auto q = startPlaying({sounds.string()});
  ASSERT_TRUE(ready(*q)) << q->text();
  EXPECT_TRUE(allPlayed(*q)) << q->tail();
  quit(*q);
  EXPECT_EQ(log().find("ovPlaylistMake no items"), std::string::npos) << log();
}

}  // namespace
}  // namespace orvtest
