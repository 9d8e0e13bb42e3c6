#include "decoders/cd/cdaudio.h"

#include <cdio/cdio.h>

#include <cstring>

#include "base/homepaths.h"
#include "decoders/cd/cdiovolume.h"
#include "decoders/cd/cdvolumes.h"
#include "decodertest.h"

using namespace dectest;

namespace {

constexpr int kSector = 2352;

// Deterministic little-endian stereo samples, different in every frame.
std::string Pcm(int sectors, uint32_t seed) {
  std::string out(static_cast<size_t>(sectors) * kSector, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 16);
    out[i + 1] = static_cast<char>(x >> 24);
  }
  return out;
}

std::string Msf(int sectors) {
  char t[16];
  snprintf(t, sizeof t, "%02d:%02d:%02d", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
  return t;
}

// The first 512 bytes of a track are played as silence.
std::string Heard(std::string track) {
  memset(track.data(), 0, std::min<size_t>(512, track.size()));
  return track;
}

std::string TocPlist(const std::vector<int>& starts, int leadout) {
  return ovCdTocPlist(starts, std::vector<bool>(starts.size(), false), leadout);
}

class CdTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    snprintf(g_homedir, sizeof g_homedir, "%s", dir_.c_str());
    fs::create_directories(images());
    fs::create_directories(roots());
    setenv("ORVANE_CD_ROOTS", roots().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORVANE_CD_ROOTS");
    g_homedir[0] = 0;
    DecoderTest::TearDown();
    CdaInitCDRom();  // nothing is left in the drive table for other tests
  }
  fs::path images() const { return dir_ / "ovcdimages"; }
  fs::path roots() const { return dir_ / "media"; }

  // A disc image of consecutive audio tracks in one .bin.
  void Image(const std::string& name, const std::vector<std::string>& tracks, const char* mode = "AUDIO") {
    std::string bin, cue = "FILE \"" + name + ".bin\" BINARY\n";
    for (size_t t = 0; t < tracks.size(); t++) {
      char head[64];
      snprintf(head, sizeof head, "  TRACK %02zu %s\n", t + 1, t == 0 ? mode : "AUDIO");
      cue += head;
      cue += "    INDEX 01 " + Msf(static_cast<int>(bin.size() / kSector)) + "\n";
      bin += tracks[t];
    }
    WriteAll(images() / (name + ".bin"), bin);
    WriteAll(images() / (name + ".cue"), cue);
  }

  // A folder volume with a table of contents and raw track files.
  void Folder(const std::string& name, const std::string& toc, const std::vector<std::string>& tracks = {}) {
    fs::create_directories(roots() / name);
    WriteAll(roots() / name / ".TOC.plist", toc);
    for (size_t t = 0; t < tracks.size(); t++)
      WriteAll(roots() / name / (std::to_string(t + 1) + " Audio Track.aiff"), tracks[t]);
  }

  void PlayTrack(const std::string& path) {
    snprintf(g_state.path, sizeof g_state.path, "%s", path.c_str());
    g_state.format = GetFormatCode(g_state.path);
    ASSERT_EQ(g_state.format.load(), FORMAT_CDA);
    g_state.direct = 1;
    ChooseDecoder(g_state.format)();
  }
};

}  // namespace

TEST_F(CdTest, FolderVolumeTocGivesTheTrackBlockRanges) {
  Folder("Three", TocPlist({0, 15000, 30000}, 40000));
  Folder("One", TocPlist({0}, 20000));
  ASSERT_EQ(CdaInitCDRom(), 0);
  ASSERT_EQ(g_cdcount, 2);
  const int one = IsAudioCd("One"), three = IsAudioCd("/Three/Track02.cda");
  ASSERT_EQ(one, 1);  // volumes in name order
  ASSERT_EQ(three, 2);
  EXPECT_EQ(g_cd[three].lasttrack, 3);
  const int want[][2] = {{0, 14999}, {15000, 29999}, {30000, 39999}};
  for (int t = 1; t <= 3; t++) {
    EXPECT_EQ(g_cd[three].ptrack[t].startblock, want[t - 1][0]) << t;
    EXPECT_EQ(g_cd[three].ptrack[t].endblock, want[t - 1][1]) << t;
  }
  EXPECT_EQ(g_cd[one].lasttrack, 1);
  EXPECT_EQ(g_cd[one].ptrack[1].startblock, 0);
  EXPECT_EQ(g_cd[one].ptrack[1].endblock, 19999);
  EXPECT_STREQ(g_cd[one].name, "One");
  EXPECT_EQ(IsAudioCd("Four/Track01.cda"), 0);
  EXPECT_EQ(IsAudioCd("Thre"), 0);
}

TEST_F(CdTest, MalformedTablesOfContentsGiveNoPlayableTracks) {
  const std::string good = TocPlist({0, 100}, 200);
  struct Case {
    const char* name;
    std::string toc;
    int lasttrack;
  };
  std::string nostart = good;
  nostart.replace(nostart.find("<key>Start Block</key>"), 22, "<key>Start Blok</key>");
  const Case cases[] = {
      {"NotADict", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", 0},
      {"NoSessions", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><integer>1</integer></dict></plist>", 0},
      {"Garbage", "\x01\x02not a property list <<<", 0},
      {"Empty", "", 0},
      {"NoStartBlock", nostart, 2},
      {"OutOfOrder", TocPlist({100, 0}, 200), 2},
  };
  for (const Case& c : cases) Folder(c.name, c.toc, {Pcm(100, 1), Pcm(100, 2)});
  ASSERT_EQ(CdaInitCDRom(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int d = IsAudioCd(c.name);
    ASSERT_GT(d, 0);
    EXPECT_EQ(g_cd[d].lasttrack, c.lasttrack);
  }
  // A track whose table entry ends before it starts is refused, never played with a wrapped length.
  PlayTrack("OutOfOrder/Track01.cda");
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_TRUE(Logged("CdaDoOpen bad track range 1 'OutOfOrder' 'Track01.cda'")) << Log();
  // A disc without a track table has nothing to play.
  rec_ = Recorded{};
  PlayTrack("NotADict/Track01.cda");
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_TRUE(Logged("CdaDoOpen bad track num 1 'NotADict' 'Track01.cda'")) << Log();
}

TEST_F(CdTest, ImageTracksPlaySampleForSampleAfterTheSilentStart) {
  // 100 sectors: 13 reads, 1000 ms. 97 sectors: the last read holds one sector.
  const std::string t1 = Pcm(100, 1), t2 = Pcm(97, 2);
  Image("Disc", {t1, t2});
  ASSERT_EQ(CdaInitCDRom(), 0);
  const int d = IsAudioCd("Disc");
  ASSERT_EQ(d, 1);
  EXPECT_EQ(g_cd[d].lasttrack, 2);
  EXPECT_EQ(g_cd[d].ptrack[2].startblock, 100);
  EXPECT_EQ(g_cd[d].ptrack[2].endblock, 196);

  PlayTrack("Disc/Track01.cda");
  EXPECT_EQ(g_state.samplerate.load(), 44100);
  EXPECT_EQ(g_state.channels.load(), 2);
  EXPECT_EQ(g_state.lengthms.load(), 1000u);
  EXPECT_EQ(rec_.blocks.size(), 13u);
  EXPECT_EQ(rec_.blocks.back(), 4 * kSector);
  EXPECT_TRUE(rec_.pcm == Heard(t1)) << rec_.pcm.size();
  EXPECT_EQ(rec_.iostarts, 1);
  EXPECT_EQ(rec_.ioends, 1);

  rec_ = Recorded{};
  PlayTrack("/Disc/Track02.cda");
  EXPECT_EQ(g_state.lengthms.load(), 1000u);  // 97 / 75: whole seconds
  EXPECT_TRUE(rec_.pcm == Heard(t2)) << rec_.pcm.size();
  EXPECT_EQ(g_cdbuf, nullptr);
  EXPECT_EQ(Log(), "");
}

// A track file shorter than its table of contents entry (a copied folder cut short) ends where
// the file ends, in whole frames; repeating it plays it again, but an empty one is not repeated
// for ever; block numbers that would wrap are refused.
TEST_F(CdTest, TrackFilesShorterThanTheirEntryEndWithTheFile) {
  const std::string t1 = Pcm(20, 5);
  Folder("Cut", TocPlist({0, 400000}, 450000), {t1.substr(0, 10 * kSector + 6), ""});
  Folder("Wide", TocPlist({-2147483647}, 2147483647), {t1});
  ASSERT_EQ(CdaInitCDRom(), 0);
  const int d = IsAudioCd("Cut");
  ASSERT_GT(d, 0);
  PlayTrack("Cut/Track01.cda");
  EXPECT_TRUE(rec_.pcm == Heard(t1.substr(0, 10 * kSector + 4))) << rec_.pcm.size();
  EXPECT_EQ(rec_.ioends, 1);

  rec_ = Recorded{};
  g_repeat = 1;
  rec_.onblock = [this](int) {
    if (rec_.pcm.size() >= 3 * (10 * kSector + 4)) g_state.stop = STOP_REQUEST;
    return 0;
  };
  PlayTrack("Cut/Track01.cda");
  const std::string pass = Heard(t1.substr(0, 10 * kSector + 4));
  EXPECT_TRUE(rec_.pcm == pass + pass + pass) << rec_.pcm.size();
  g_state.stop = 0;
  rec_ = Recorded{};
  PlayTrack("Cut/Track02.cda");  // an empty file: the repeat ends at once
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_EQ(rec_.ioends, 1);
  g_repeat = 0;

  rec_ = Recorded{};
  PlayTrack("Wide/Track01.cda");
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_TRUE(Logged("CdaDoOpen bad track range 1 'Wide' 'Track01.cda'")) << Log();
}

TEST_F(CdTest, SeekContinuesAtTheSectorAndRepeatStartsTheTrackAgain) {
  const std::string t1 = Pcm(200, 3), t2 = Pcm(300, 4);
  Image("Disc", {t1, t2});
  ASSERT_EQ(CdaInitCDRom(), 0);

  // 2000 ms into a track starting at sector 200 is sector 350: byte 150 sectors into the track.
  rec_.onblock = [](int block) {
    if (block == 0) {
      EXPECT_EQ(SeekSong(FORMAT_CDA, 2000), 1);
    }
    return 0;
  };
  PlayTrack("Disc/Track02.cda");
  EXPECT_EQ(g_state.lengthms.load(), 4000u);
  std::string want = Heard(t2).substr(0, 8 * kSector) + t2.substr(150 * kSector);
  EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
  EXPECT_EQ(SeekSong(FORMAT_CDA, 100), 0);  // no track open: refused

  // Repeat: the end of the track starts it again from its first sector, silent start included.
  rec_ = Recorded{};
  g_repeat = 1;
  const size_t blocks = (200 + 7) / 8;
  rec_.onblock = [&](int block) {
    if (block + 1 == static_cast<int>(2 * blocks + 2)) g_state.stop = STOP_REQUEST;
    return 0;
  };
  PlayTrack("Disc/Track01.cda");
  const std::string heard = Heard(t1);
  want = heard + heard + heard.substr(0, 2 * 8 * kSector);
  EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();

  // With a loop start the repeat goes there, as for every other song: 1000 ms is sector 75.
  rec_ = Recorded{};
  g_state.stop = 0;
  g_loopstarton = 1;
  g_loopstart = 1000;
  rec_.onblock = [&](int block) {
    if (block + 1 == static_cast<int>(blocks + 2)) g_state.stop = STOP_REQUEST;
    return 0;
  };
  PlayTrack("Disc/Track01.cda");
  want = heard + t1.substr(75 * kSector, 2 * 8 * kSector);
  EXPECT_TRUE(rec_.pcm == want) << rec_.pcm.size() << " vs " << want.size();
}

TEST_F(CdTest, BadPathsImagesAndDataDiscsEndTheSongQuietly) {
  Image("Disc", {Pcm(100, 1), Pcm(100, 2)});
  Image("Data", {Pcm(100, 1), Pcm(100, 2)}, "MODE1/2352");
  Image("DataOnly", {Pcm(100, 1)}, "MODE1/2352");
  WriteAll(images() / "Lost.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  WriteAll(images() / "Junk.cue", std::string("\0\1\2 junk", 9));
  WriteAll(images() / "lonely.bin", Pcm(10, 1));
  // A sheet whose first track is not track 1: the library's parser would read outside its table.
  Image("Late", {Pcm(10, 1)});
  std::string late = ReadAll(images() / "Late.cue");
  late.replace(late.find("TRACK 01"), 8, "TRACK 70");
  WriteAll(images() / "Late.cue", late);
  ASSERT_EQ(CdaInitCDRom(), 0);
  EXPECT_EQ(IsAudioCd("Late"), 0);
  EXPECT_TRUE(Logged("unreadable disc image '" + (images() / "Late.cue").string() + "'")) << Log();
  EXPECT_EQ(IsAudioCd("Lost"), 0);
  EXPECT_EQ(IsAudioCd("Junk"), 0);
  EXPECT_EQ(IsAudioCd("lonely"), 0);
  EXPECT_EQ(IsAudioCd("DataOnly"), 0);  // a data disc is not an audio CD
  EXPECT_TRUE(Logged("unreadable disc image '" + (images() / "Lost.cue").string() + "'")) << Log();
  EXPECT_EQ(IsAudioCd(""), 0);
  EXPECT_TRUE(Logged("IsAudioCd null fname"));

  struct Case {
    const char* path;
    const char* logged;
  };
  const Case cases[] = {
      {"Disc/Track00.cda", "CdaDoOpen bad track num 0 'Disc' 'Track00.cda'"},
      {"Disc/Track03.cda", "CdaDoOpen bad track num 3 'Disc' 'Track03.cda'"},
      {"Disc/Trackxy.cda", "CdaDoOpen bad track num -1 'Disc' 'Trackxy.cda'"},
      {"Gone/Track01.cda", "CdaDoOpen IsAudioCd 'Gone/Track01.cda' not found"},
      {"Data/Track01.cda", "CdaOpenFile CdaPBOpenFile failed on 'Data/Track01.cda'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    rec_ = Recorded{};
    PlayTrack(c.path);
    EXPECT_TRUE(rec_.pcm.empty());
    EXPECT_EQ(rec_.iostarts, 0);
    EXPECT_TRUE(Logged(c.logged)) << Log();
    EXPECT_TRUE(Logged(std::string("ovPlayCda CdaOpenFile failed on '") + c.path + "'"));
  }
  // The audio track of a mixed disc plays.
  rec_ = Recorded{};
  PlayTrack("Data/Track02.cda");
  EXPECT_EQ(rec_.pcm.size(), 100u * kSector);
}

TEST_F(CdTest, EjectTakesAnImageOutUntilTheNextScanAndKeepsItsFile) {
  const std::string t1 = Pcm(100, 1);
  Image("Disc", {t1});
  const std::string before = ReadAll(images() / "Disc.bin") + ReadAll(images() / "Disc.cue");
  ASSERT_EQ(CdaInitCDRom(), 0);
  ASSERT_EQ(IsAudioCd("Disc"), 1);
  EXPECT_EQ(CdaEject(1), 0);
  EXPECT_EQ(IsAudioCd("Disc"), 0);
  EXPECT_EQ(g_cd[1].ready, 0);
  EXPECT_EQ(g_cdready, 0);
  EXPECT_EQ(CdaEject(0), 1);
  EXPECT_EQ(CdaEject(17), 1);
  EXPECT_EQ(ReadAll(images() / "Disc.bin") + ReadAll(images() / "Disc.cue"), before);
  ASSERT_EQ(CdaInitCDRom(), 0);
  EXPECT_EQ(IsAudioCd("Disc"), 1);
}

TEST_F(CdTest, AtMostSixteenDrives) {
  for (int i = 0; i < 20; i++) Folder("Vol" + std::to_string(100 + i), TocPlist({0}, 10));
  ASSERT_EQ(CdaInitCDRom(), 0);
  EXPECT_EQ(g_cdcount, 16);
  EXPECT_EQ(IsAudioCd("Vol115"), 16);
  EXPECT_EQ(IsAudioCd("Vol116"), 0);
}

TEST_F(CdTest, ReadErrorsEndTheSongWithTheirLineExceptNearTheEndOfTheLastTrack) {
  const std::string t1 = Pcm(300, 1), t2 = Pcm(150, 2);
  Image("Disc", {t1, t2});
  ASSERT_EQ(CdaInitCDRom(), 0);
  // The disc goes bad under the player: its image loses everything after sector 100.
  fs::resize_file(images() / "Disc.bin", 100 * kSector);

  // (libcdio still reads the read that straddles the cut, the one after it fails)
  PlayTrack("Disc/Track01.cda");
  ASSERT_EQ(rec_.pcm.size(), 104u * kSector);
  EXPECT_TRUE(rec_.pcm.substr(0, 100 * kSector) == Heard(t1).substr(0, 100 * kSector));
  EXPECT_TRUE(Logged("CdaDecodeStream CdaReadTrack error=-17 drive=1 track=1 tracklast=2 lba=104 numblocks=8 lbalast=299"))
      << Log();
  EXPECT_EQ(rec_.ioends, 1);

  // The last track's final 200 sectors may not read (the lead-out): that is its end, not an error.
  rec_ = Recorded{};
  const std::string before = Log();
  PlayTrack("Disc/Track02.cda");
  EXPECT_TRUE(rec_.pcm.empty());
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(rec_.ioends, 1);
}

TEST_F(CdTest, MountRootsComeFromTheEnvironmentOrTheUsersMediaFolders) {
  setenv("ORVANE_CD_ROOTS", "/a/b::/c:", 1);
  EXPECT_EQ(ovCdMountRoots(), (std::vector<std::string>{"/a/b", "/c"}));
  unsetenv("ORVANE_CD_ROOTS");
  const char* user = getenv("USER");
  const std::string saved = user ? user : "";
  setenv("USER", "someone", 1);
  EXPECT_EQ(ovCdMountRoots(), (std::vector<std::string>{"/media/someone", "/run/media/someone", "/Volumes"}));
  if (user) setenv("USER", saved.c_str(), 1);
  else unsetenv("USER");
  EXPECT_EQ(ovCdImagesFolder(), dir_.string() + "/ovcdimages");
}

TEST_F(CdTest, VolumeNamesKeepTheirUtf8Bytes) {
  const std::string name = "\xC3\x9C" "ber Disc";  // "Über Disc"
  Folder(name, TocPlist({0}, 100), {Pcm(100, 5)});
  ASSERT_EQ(CdaInitCDRom(), 0);
  EXPECT_STREQ(g_cd[1].name, name.c_str());
  PlayTrack(name + "/Track01.cda");
  EXPECT_TRUE(rec_.pcm == Heard(Pcm(100, 5)));
}

// The drive reader (paranoia, with its error correction) over an image: the same bytes as the
// image's own reads, in any order of requests.
TEST_F(CdTest, ParanoiaReadsGiveTheTrackBytes) {
  const std::string t1 = Pcm(40, 7), t2 = Pcm(30, 8);
  Image("Disc", {t1, t2});
  ovCdQuietLibrary();
  auto volume = ovCdMakeCdioVolume(cdio_open((images() / "Disc.cue").c_str(), DRIVER_BINCUE), "Disc", "", true);
  ASSERT_TRUE(volume);
  std::unique_ptr<CdTrackFile> track;
  ASSERT_EQ(volume->OpenTrack(2, &track), OV_CDOK);
  std::string got(8 * kSector, '\0');
  int n = 0;
  EXPECT_EQ(track->Read(0, got.data(), 8 * kSector, &n), OV_CDOK);
  EXPECT_EQ(n, 8 * kSector);
  EXPECT_TRUE(got == t2.substr(0, 8 * kSector));
  EXPECT_EQ(track->Read(24 * kSector, got.data(), 8 * kSector, &n), OV_CDEOF);  // seeks, then the end
  EXPECT_EQ(n, 6 * kSector);
  EXPECT_TRUE(got.substr(0, n) == t2.substr(24 * kSector));
  std::string toc;
  EXPECT_EQ(volume->ReadToc(&toc), OV_CDOK);
  EXPECT_NE(toc.find("<integer>40</integer>"), std::string::npos) << toc;
}
