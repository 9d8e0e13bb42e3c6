// Audio CD tracks through the whole program into the private sound server: a disc image made
// here in the images folder, and a folder volume below a mount root of the test's own.
#include <gtest/gtest.h>

#include "play_fixture.h"

namespace orvtest {
namespace {

constexpr size_t kSectorFrames = 588;
constexpr size_t kSilentFrames = 128;  // the first 512 bytes of every track

std::string le16(const pcm::Samples& s) {
  std::string bytes;
  for (int16_t v : s) {
    bytes += static_cast<char>(static_cast<uint16_t>(v) & 0xff);
    bytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
  }
  return bytes;
}

struct Track {
  pcm::Samples pcm;  // what the disc holds
  Song heard;        // what the device must receive
};

Track track(size_t sectors, uint32_t seed, const std::string& name) {
  Track t;
  t.pcm = pcm::testSignal(sectors * kSectorFrames, 2, seed);
  t.heard.path = name;
  t.heard.expected = t.pcm;
  std::fill(t.heard.expected.begin(), t.heard.expected.begin() + 2 * kSilentFrames, 0);
  return t;
}

std::string msf(size_t sectors) {
  char t[16];
  snprintf(t, sizeof t, "%02zu:%02zu:%02zu", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
  return t;
}

class CdPlay : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(roots());
    fs::create_directories(images());
    writeDefaults(playSettings());
  }
  fs::path roots() const { return home_ / "media"; }
  fs::path images() const { return home_.orvaneDir() / "ovcdimages"; }

  std::unique_ptr<PtyDriver> startCd() {
    if (!server_.running()) {
      EXPECT_TRUE(server_.start());
      EXPECT_TRUE(server_.startRecording());
    }
    ProcessOptions o = programOptions(home_, {});
    o.env["ORVANE_CD_ROOTS"] = roots().string();
    EXPECT_TRUE(server_.attach(o));
    return start(o);
  }
};

TEST_F(CdPlay, DiscImagePlaysBothTracksRepeatsAndEjects) {
  const Track t1 = track(150, 21, "Track01.cda"), t2 = track(113, 22, "Track02.cda");
  std::string cue = "FILE \"Test Disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 01 " + msf(150) + "\n";
  ASSERT_TRUE(writeFile(images() / "Test Disc.bin", le16(t1.pcm) + le16(t2.pcm)));
  ASSERT_TRUE(writeFile(images() / "Test Disc.cue", cue));

  auto p = startCd();
  ASSERT_TRUE(ready(*p));
  p->send("w");
  EXPECT_TRUE(p->waitFor("CDRom 'Test Disc' : ready=1 tracks=2")) << p->tail();
  p->send("N");
  EXPECT_TRUE(p->waitFor("Track01.cda")) << p->tail();
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  size_t end = 0;
  EXPECT_TRUE(heardInOrder({&t1.heard, &t2.heard}, 0, &end));
  EXPECT_EQ(readFile(home_.orvaneDir() / "ovsettings" / "ovcda.ovf").find("Test Disc/Track02.cda\n") !=
                std::string::npos,
            true);

  // Repeat: the track starts again at its first sector, silent start included.
  p->send("r");
  EXPECT_TRUE(p->waitFor("Repeat on"));
  p->send("N");
  EXPECT_TRUE(heardInOrder({&t1.heard, &t1.heard, &t1.heard}, end));
  p->send("p");
  EXPECT_TRUE(p->waitFor("Track01.cda\n(on CD)")) << p->tail();
  p->send("M");
  EXPECT_TRUE(p->waitFor("Eject CD : Stop first")) << p->tail();
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();

  // Ejecting an image takes it out of the drive table until the next scan (the player
  // information view scans again); its files stay as they were.
  p->send("M");
  EXPECT_TRUE(p->waitFor("EjectCD"));
  p->send("w");
  EXPECT_TRUE(p->waitFor("CDRom 'Test Disc' : ready=1 tracks=2")) << p->tail();
  quit(*p);
  EXPECT_EQ(readFile(images() / "Test Disc.cue"), cue);
  EXPECT_EQ(readFile(images() / "Test Disc.bin").size(), (150 + 113) * 2352u);
  EXPECT_EQ(log().find("Cda"), std::string::npos) << log();
  EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

TEST_F(CdPlay, FolderVolumeTracksPlayInOrder) {
  // The table of contents claims the sectors of a real disc; the track files hold only the
  // start of each track, and the rest reads as the end of the file.
  std::string toc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>Sessions</key><array><dict><key>First Track</key><integer>1</integer>"
      "<key>Last Track</key><integer>3</integer><key>Leadout Block</key><integer>40000</integer>"
      "<key>Track Array</key><array>"
      "<dict><key>Point</key><integer>1</integer><key>Start Block</key><integer>0</integer></dict>"
      "<dict><key>Point</key><integer>2</integer><key>Start Block</key><integer>15000</integer></dict>"
      "<dict><key>Point</key><integer>3</integer><key>Start Block</key><integer>30000</integer></dict>"
      "</array></dict></array></dict></plist>\n";
  const fs::path volume = roots() / "Folder Disc";
  fs::create_directories(volume);
  ASSERT_TRUE(writeFile(volume / ".TOC.plist", toc));
  const Track tracks[] = {track(40, 31, "1"), track(30, 32, "2"), track(20, 33, "3")};
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(writeFile(volume / (std::to_string(i + 1) + " Audio Track.aiff"), le16(tracks[i].pcm)));

  auto p = startCd();
  ASSERT_TRUE(ready(*p));
  p->send("N");
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&tracks[0].heard, &tracks[1].heard, &tracks[2].heard}));
  p->send("w");
  EXPECT_TRUE(p->waitFor("CDRom 'Folder Disc' : ready=1 tracks=3")) << p->tail();
  quit(*p);
  EXPECT_EQ(log().find("Cda"), std::string::npos) << log();
  EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

}  // namespace
}  // namespace orvtest
