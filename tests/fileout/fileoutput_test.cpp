// The life of one output file: its name, the refusals before anything is written, the faults
// while writing, and the output chain handing its blocks to the file.
#include "fileout/fileoutput.h"

#include <sys/stat.h>

#include "engine/outputbuffers.h"
#include "player/outputchain.h"
#include "fileout/fileouttest.h"
#include "platform/text.h"
#include "support/skips.h"

namespace fileouttest {
namespace {

using FileOutputTest = FileOutTest;

TEST_F(FileOutputTest, NamesFromTheDisplayName) {
  const std::string out = (dir_ / "out").string();
  const std::string longname(300, 'x');
  // 2-byte characters, so a cut can land inside one.
  std::string wide;
  for (int i = 0; i < 150; i++) wide += "\xC3\xA9";
  struct Case {
    int format;
    std::string folder;
    std::string name;
    std::string expect;  // empty: only the shape is checked
  } cases[] = {
      {WAV, out, "a/b", out + "/a_b.wav"},
      {AIF, out, "/x//y/", out + "/_x__y_.aif"},
      {RAW, out, "Song \xC3\x9C" "n\xC3\xAF" "code", out + "/Song \xC3\x9C" "n\xC3\xAF" "code.raw"},
      {OGG, out, "song.mp3", out + "/song.mp3.ogg"},
      // Too long for one file name: 250 bytes of it and the extension.
      {WAV, "/tmp", longname, "/tmp/" + std::string(250, 'x') + ".wav"},
      {FLAC, "/tmp", wide, ""},
      // Too long for the path: cut to 259 bytes, extension kept.
      {WAV, out, longname, ""},
      {FLAC, out, wide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_sets.fileoutformat = c.format;
    SetFolder(c.format, c.folder);
    ASSERT_EQ(MakeOutputFileNameFor(c.name.c_str()), 0);
    const std::string got = g_outfilepath;
    if (!c.expect.empty()) {
      EXPECT_EQ(got, c.expect);
    }
    const std::string ext = FileOutSlotFor(c.format)->ext;
    EXPECT_EQ(got.substr(got.size() - ext.size()), ext);
    EXPECT_LE(got.size(), 259u);
    EXPECT_LE(got.size() - c.folder.size() - 1, 255u);
    // Never half a character: the name converts back without a replacement.
    bool invalid = false;
    ovWiden(got, &invalid);
    EXPECT_FALSE(invalid);
    const std::string flactemp = (tmp() / "ovtemp").string() + std::to_string(g_instance) + "-XXXXXX";
    EXPECT_EQ(std::string(g_tempfilepath), c.format == FLAC ? flactemp : got);
  }
}

// A deep folder leaves less than a whole name: the path is cut to 259 bytes, extension kept, and
// the file can be written.
TEST_F(FileOutputTest, DeepFolderShortensTheName) {
  fs::path deep = dir_ / "out";
  while (deep.string().size() < 200) deep /= "deeper";
  fs::create_directories(deep);
  SetFolder(WAV, deep);
  SongResult r = Convert(WAV, std::string(200, 'n'), Ramp(10));
  EXPECT_EQ(r.close, 0);
  const std::string got = g_outfilepath;
  EXPECT_EQ(got.size(), 259u);
  EXPECT_EQ(got.substr(255), ".wav");
  EXPECT_EQ(fs::file_size(got), 44u + 40u);

  // No room for even one byte of a name.
  fs::path deepest = deep;
  while (deepest.string().size() < 256) deepest /= "d";
  fs::create_directories(deepest);
  SetFolder(WAV, deepest);
  g_sets.fileoutformat = WAV;
  EXPECT_EQ(MakeOutputFileNameFor("song"), 1);
  EXPECT_TRUE(Logged("MakeOutputFileName output path too long in '"));
}

TEST_F(FileOutputTest, MissingFolderStopsBeforeAnything) {
  SetFolder(WAV, dir_ / "nowhere");
  g_sets.fileoutformat = WAV;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MakeOutputFileNameFor("song"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ovGUI ovMessageBox File output folder does not exist:\n\n'" + (dir_ / "nowhere").string() + "'"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// The terminal answers the overwrite question with no: the song is not played, the file kept.
TEST_F(FileOutputTest, ExistingFileIsKept) {
  ASSERT_TRUE(WriteBytes(Out("song.wav"), "mine"));
  g_sets.fileoutformat = WAV;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MakeOutputFileNameFor("song"), OV_OUTPUTKEPT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Output file already exists and will be overwritten\n\n'" + Out("song.wav").string() +
                     "' CONTINUE ?"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadAll(Out("song.wav")), "mine");
}

TEST_F(FileOutputTest, FileThatCannotBeCreated) {
  // A folder in the file's place; and, when not running as root, a folder without write access.
  fs::create_directory(Out("song.wav"));
  SongResult r = Convert(WAV, "song", Ramp(10));
  EXPECT_EQ(r.open, 1);
  EXPECT_TRUE(Logged("ovOpenOutputFile ovfopen '" + Out("song.wav").string() + "'"));
  EXPECT_FALSE(ovOutputFileIsOpen());
  if (geteuid() != 0) {
    fs::create_directory(dir_ / "ro");
    chmod((dir_ / "ro").c_str(), 0555);
    SetFolder(AIF, dir_ / "ro");
    EXPECT_EQ(Convert(AIF, "song", Ramp(10)).open, 1);
    chmod((dir_ / "ro").c_str(), 0755);
  }
}

TEST_F(FileOutputTest, NoOpenFile) {
  const int16_t pcm[4] = {1, 2, 3, 4};
  g_sets.fileoutformat = WAV;
  EXPECT_EQ(ovOutputToFile(pcm, 2, 8), 1);
  EXPECT_TRUE(Logged("ovOutputToFile error null g_tempfilefp"));
  EXPECT_EQ(ovCloseOutputFile(), 1);
  EXPECT_TRUE(Logged("ovCloseOutputFile file not open '"));

  // A name serves one song: opening again without naming leaves the last file alone.
  EXPECT_EQ(Convert(WAV, "song", Ramp(10)).close, 0);
  const std::string before = ReadAll(Out("song.wav"));
  EXPECT_EQ(ovOpenOutputFile(), 1);
  EXPECT_TRUE(Logged("ovOpenOutputFile no output file named for this song"));
  EXPECT_EQ(ReadAll(Out("song.wav")), before);
}

// A full disk: the write that did not fit fails, the incomplete file is removed (nothing claims
// the song was written), the run is asked to stop and the user is told once.
TEST_F(FileOutputTest, FullDiskRemovesTheIncompleteFile) {
  SmallDisk disk(dir_ / "small", "16k");
  ORVTEST_NEEDS(disk.ok(), "cannot mount a small file system here (needs root)");
  const char* exts[] = {"", ".ogg", ".flac", ".wav", ".aif", ".raw"};
  for (int format : {WAV, AIF, RAW, OGG, FLAC}) {
    SCOPED_TRACE(exts[format]);
    SetFolder(format, dir_ / "small");
    // FLAC fills the small disk with its temporary file; the others with the file itself.
    if (format == FLAC) setenv("TMPDIR", (dir_ / "small").c_str(), 1);
    g_state.stop = 0;
    // Noise: the encoders cannot squeeze it below the disk's size.
    std::vector<std::vector<int16_t>> blocks(40, std::vector<int16_t>(2 * 4704));
    uint32_t x = 1;
    for (auto& b : blocks)
      for (int16_t& v : b) v = static_cast<int16_t>((x = x * 1664525u + 1013904223u) >> 16);
    SongResult r = Convert(format, "song", blocks);
    EXPECT_EQ(r.open, 0);
    EXPECT_TRUE(r.writefailures > 0 || r.closeformat != 0 || r.close != 0);
    EXPECT_TRUE(ovOutputFailed());
    EXPECT_FALSE(fs::exists(dir_ / "small" / (std::string("song") + exts[format])));
    for (const auto& e : fs::directory_iterator(dir_ / "small")) ADD_FAILURE() << "left: " << e.path();
    EXPECT_NE(g_state.stop & STOP_REQUEST, 0);
    EXPECT_TRUE(Logged("failed errno=28, conversion stopped"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ovReportOutputFailure());
    EXPECT_FALSE(ovReportOutputFailure());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Writing the output file failed (No space left on device), the conversion has stopped:\n\n'" +
                       (dir_ / "small").string() + "/song" + exts[format] + "'"),
              std::string::npos)
        << out;
    setenv("TMPDIR", tmp().c_str(), 1);
  }

  // A disk already full: the small song waits in the write buffer, and the header patch (WAV,
  // AIF) or the close (raw) is where it fails. The file that filled the disk is no file of ours and stays.
  const fs::path filler = dir_ / "small" / "filler";
  {
    std::ofstream f(filler, std::ios::binary);
    const std::string chunk(4096, 'f');
    while (f.write(chunk.data(), chunk.size())) {
    }
  }
  const uintmax_t fillersize = fs::file_size(filler);
  for (int format : {WAV, AIF, RAW}) {
    SCOPED_TRACE(std::string("full before ") + exts[format]);
    g_state.stop = 0;
    SongResult r = Convert(format, "small", Ramp(200));
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.writefailures, 0);
    EXPECT_TRUE(r.closeformat != 0 || r.close != 0);
    EXPECT_TRUE(ovOutputFailed());
    EXPECT_FALSE(fs::exists(dir_ / "small" / (std::string("small") + exts[format])));
    EXPECT_NE(g_state.stop & STOP_REQUEST, 0);
    EXPECT_EQ(fs::file_size(filler), fillersize);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ovReportOutputFailure());
    testing::internal::GetCapturedStdout();
  }
}

// Only a file this song created is removed: one that appeared under its name after the naming is
// neither truncated nor removed.
TEST_F(FileOutputTest, FileThatAppearedAfterTheNamingIsKept) {
  g_sets.fileoutformat = WAV;
  ASSERT_EQ(MakeOutputFileNameFor("song"), 0);
  ASSERT_TRUE(WriteBytes(Out("song.wav"), "mine"));
  EXPECT_EQ(ovOpenOutputFile(), 1);
  EXPECT_EQ(ReadAll(Out("song.wav")), "mine");
  EXPECT_FALSE(ovOutputFailed());
}

// Blocks through the whole output chain reach the file unchanged (equalizer off); a stop in the
// middle of a song still closes the file with its header patched.
class ChainToFileTest : public FileOutTest {
 protected:
  void SetUp() override {
    FileOutTest::SetUp();
    ASSERT_EQ(ovAllocBuffers(), 0);
    g_state.format = 7;
    g_state.ininterleaved = 1;
    g_state.byteswap = 0;
    g_state.paused = 0;
    g_outmode = OV_OUTSTEREO;
    ovSetOutputGains(100, 50);
    g_sets.invertright = 0;
    g_sets.eqflags = 0;
    g_sets.effectflags = 0;
  }
  void TearDown() override {
    ovFreeBuffers();
    FileOutTest::TearDown();
    g_state.stop = 0;
  }
};

TEST_F(ChainToFileTest, WholeSongAndStoppedSong) {
  const auto pcm = Ramp(12500);
  for (int format : {WAV, AIF}) {
    SCOPED_TRACE(format);
    g_sets.fileoutformat = format;
    ASSERT_EQ(MakeOutputFileNameFor("whole"), 0);
    ASSERT_EQ(ovIOStart(), 1);
    std::vector<int16_t> copy = pcm;
    EXPECT_EQ(ovOutChain1(copy.data(), static_cast<int>(copy.size() * 2)), 0);
    ovIOEnd();
    EXPECT_FALSE(ovOutputFileIsOpen());
  }
  const std::string wav = ReadAll(Out("whole.wav"));
  EXPECT_EQ(Samples(wav.substr(44)), pcm);
  EXPECT_EQ(wav.substr(40, 4), std::string("\x50\xC3\x00\x00", 4));  // 50000 bytes
  EXPECT_EQ(ReadAll(Out("whole.aif")).substr(22, 4), std::string("\x00\x00\x30\xD4", 4));  // 12500 frames

  // Stopped after two full blocks: those are written, the rest is dropped, the header tells.
  g_sets.fileoutformat = WAV;
  ASSERT_EQ(MakeOutputFileNameFor("stopped"), 0);
  ASSERT_EQ(ovIOStart(), 1);
  std::vector<int16_t> first(pcm.begin(), pcm.begin() + 4704 * 4);
  EXPECT_EQ(ovOutChain1(first.data(), 4704 * 8), 0);
  SetStopBits(STOP_REQUEST);
  std::vector<int16_t> rest(pcm.begin() + 4704 * 4, pcm.end());
  ovOutChain1(rest.data(), static_cast<int>(rest.size() * 2));
  ovIOEnd();
  const std::string stopped = ReadAll(Out("stopped.wav"));
  uint32_t datasize;
  memcpy(&datasize, stopped.data() + 40, 4);
  EXPECT_EQ(datasize, 2u * 18816u);
  EXPECT_EQ(stopped.size(), 44u + datasize);
  EXPECT_EQ(Samples(stopped.substr(44)), std::vector<int16_t>(pcm.begin(), pcm.begin() + 4704 * 4));
}

}  // namespace
}  // namespace fileouttest
