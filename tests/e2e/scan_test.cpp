// Folder scans of the program's arguments: keys read while they run; files made at start-up.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvtest
