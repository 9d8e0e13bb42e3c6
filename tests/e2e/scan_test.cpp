// Folder scans of the program's arguments: keys read while they run; files made at start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/orvane_run.h"

namespace orvtest {
namespace {

using ScanTest = ProgramTest;

// A folder of empty songs, enough for the scan to read the keyboard several times.
fs::path SongFolder(const TempHome& home, int count) {
  const fs::path dir = home.path() / "songs";
  fs::create_directories(dir);
  for (int i = 0; i < count; i++) std::ofstream(dir / ("s" + std::to_string(i) + ".wav"));
  return dir;
}

// The key is typed before the program starts, so it waits in the input when the scan looks.
TEST_F(ScanTest, StopKeyEndsAScanAndQuitKeyQuits) {
  const fs::path folder = SongFolder(home_, 3000);
  {
    ProcessOptions o = programOptions(home_, {folder.string()});
    o.typeahead = "v";
    auto p = start(o);
    ASSERT_TRUE(p->waitFor("key v : Stop"));
    ASSERT_TRUE(p->waitFor("Scanning interrupted"));
    ASSERT_TRUE(ready(*p));
    quit(*p);
    EXPECT_FALSE(p->contains("Orvane scanning... 3000")) << p->text();
    EXPECT_FALSE(fs::exists(home_.orvaneDir() / "ovsettings" / "ovdrop.ovf")) << "nothing was made";
  }
  ProcessOptions o = programOptions(home_, {folder.string()});
  o.typeahead = "Q";
  auto p = start(o);
  EXPECT_TRUE(p->waitFor("key Q : Quit"));
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
  EXPECT_FALSE(p->contains("Orvane scanning... 3000")) << p->text();
}

// A crash between creating and writing the audio-in playlist once left it empty for good.
TEST_F(ScanTest, AnEmptyAudioInPlaylistIsRepairedAtStartUp) {
  const fs::path S = home_.orvaneDir() / "ovsettings";
  fs::create_directories(S);
  std::ofstream(S / "ovaudioin.ovf");
  auto p = start();
  ASSERT_TRUE(ready(*p));
  quit(*p);
  EXPECT_EQ(readFile(S / "ovaudioin.ovf"), kBom + (S / "ovaudioin.ova").string() + "\n");
}

// A 300 MB key bindings file (sparse here) once took 1.5 GB at start-up and ended in bad_alloc:
// it is refused with a log line, the factory keys work, and the file is left as it was.
TEST_F(ScanTest, AHugeKeyBindingsFileIsRefused) {
  const fs::path keys = home_.orvaneDir() / "ovsettings" / "ovkeybindings.txt";
  fs::create_directories(keys.parent_path());
  std::ofstream(keys) << kBom;
  ASSERT_EQ(truncate(keys.c_str(), 300L << 20), 0);
  auto p = start();
  ASSERT_TRUE(ready(*p));
  quit(*p);
  EXPECT_TRUE(logHasLine(readFile(home_.orvaneDir() / "ovLog.txt"), 1,
                         "ovfileread file too large size=314572800 max=4194304 '" + keys.string() + "'"));
  EXPECT_EQ(fs::file_size(keys), 300u << 20);
}

}  // namespace
}  // namespace orvtest
