// The life of one output file: its name, the refusals before anything is written, the faults
// while writing, and the output chain handing its blocks to the file.
#include "fileout/fileoutput.h"
#include "platform/console.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "engine/outputbuffers.h"
#include "engine/batch.h"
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
    int copy = 1;
  } cases[] = {
      {WAV, out, "a/b", out + "/a_b.wav"},
      {AIF, out, "/x//y/", out + "/_x__y_.aif"},
      {RAW, out, "Song \xC3\x9C" "n\xC3\xAF" "code", out + "/Song \xC3\x9C" "n\xC3\xAF" "code.raw"},
      {OGG, out, "song.mp3", out + "/song.mp3.ogg"},
      // The second and third songs of one name.
      {WAV, out, "song.flac", out + "/song.flac (2).wav", 2},
      {FLAC, out, "song.flac", out + "/song.flac (3).flac", 3},
      // Too long for one file name: 250 bytes of it and the extension.
      {WAV, "/tmp", longname, "/tmp/" + std::string(250, 'x') + ".wav"},
      {WAV, "/tmp", longname, "/tmp/" + std::string(245, 'x') + " (12).wav", 12},  // 259 bytes
      {FLAC, "/tmp", wide, ""},
      // Too long for the path: cut to 259 bytes, extension (and copy number) kept.
      {WAV, out, longname, ""},
      {WAV, out, longname, "", 2},
      {FLAC, out, wide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + " copy " + std::to_string(c.copy));
    g_sets.fileoutformat = c.format;
    SetFolder(c.format, c.folder);
    ASSERT_EQ(MakeOutputFileNameFor(c.name.c_str(), c.copy), 0);
    const std::string got = g_outfilepath;
    if (!c.expect.empty()) {
      EXPECT_EQ(got, c.expect);
    }
    const std::string ext = (c.copy > 1 ? " (" + std::to_string(c.copy) + ")" : std::string()) +
                            FileOutSlotFor(c.format)->ext;
    EXPECT_EQ(got.substr(got.size() - ext.size()), ext);
    EXPECT_LE(got.size(), 259u);
    EXPECT_LE(got.size() - c.folder.size() - 1, 255u);
    // Never half a character: the name converts back without a replacement.
    bool invalid = false;
    ovWiden(got, &invalid);
    EXPECT_FALSE(invalid);
    // The temporary name: hidden, beside the final one, within the same limits.
    const std::string temp = g_tempfilepath;
    EXPECT_EQ(temp.rfind(c.folder + "/.", 0), 0u) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 12), ".XXXXXX.part");
    EXPECT_LE(temp.size(), 259u);
    EXPECT_LE(temp.size() - c.folder.size() - 1, 255u);
    EXPECT_EQ(temp.substr(c.folder.size() + 2, 6), got.substr(c.folder.size() + 1, 6));
    ovWiden(temp, &invalid);
    EXPECT_FALSE(invalid);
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
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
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
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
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
  // A folder in the file's place: the song is written, but does not take that name.
  fs::create_directory(Out("song.wav"));
  SongResult r = Convert(WAV, "song", Ramp(10));
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.close, 1);
  EXPECT_TRUE(Logged("ovCloseOutputFile rename errno=17 '" + Out("song.wav").string() + "'"));
  EXPECT_TRUE(fs::is_directory(Out("song.wav")));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(ovOutputFileIsOpen());
  // No room for the temporary name's ending.
  fs::path deep = dir_ / "out";
  while (deep.string().size() < 245) deep /= "d";
  fs::create_directories(deep);
  SetFolder(RAW, deep);
  g_sets.fileoutformat = RAW;
  EXPECT_EQ(MakeOutputFileNameFor("song"), 1);
  EXPECT_TRUE(Logged("MakeOutputFileName output path too long in '" + deep.string() + "'"));
  // And, when not running as root, a folder without write access.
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
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    EXPECT_TRUE(ovReportOutputFailure());
    EXPECT_FALSE(ovReportOutputFailure());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Writing the output file failed (No space left on device), the conversion has stopped:\n\n'" +
                       (dir_ / "small").string() + "/song" + exts[format] + "'"),
              std::string::npos)
        << out;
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
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    EXPECT_TRUE(ovReportOutputFailure());
    testing::internal::GetCapturedStdout();
  }
}

// A file that appeared under the song's name after the naming is neither overwritten nor removed:
// the song keeps no file.
TEST_F(FileOutputTest, FileThatAppearedAfterTheNamingIsKept) {
  g_sets.fileoutformat = WAV;
  ASSERT_EQ(MakeOutputFileNameFor("song"), 0);
  ASSERT_TRUE(WriteBytes(Out("song.wav"), "mine"));
  ASSERT_EQ(ovOpenOutputFile(), 0);
  auto pcm = Ramp(100);
  EXPECT_EQ(ovOutputToFile(pcm.data(), 100, 400), 0);
  EXPECT_EQ(ovCloseWriteFormat(WAV), 0);
  EXPECT_EQ(ovCloseOutputFile(), 1);
  EXPECT_EQ(ReadAll(Out("song.wav")), "mine");
  EXPECT_TRUE(TempFiles().empty());
}

// A song that gave no samples leaves no file of any format: an empty file would pass for a
// conversion done.
TEST_F(FileOutputTest, NoSamplesLeaveNoFile) {
  const char* exts[] = {"", ".ogg", ".flac", ".wav", ".aif", ".raw"};
  for (int format : {OGG, FLAC, WAV, AIF, RAW}) {
    SCOPED_TRACE(exts[format]);
    SongResult r = Convert(format, "empty", std::vector<std::vector<int16_t>>{});
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.close, 0);
    EXPECT_FALSE(fs::exists(Out(std::string("empty") + exts[format])));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(Logged("ovCloseOutputFile no samples, '" + Out(std::string("empty") + exts[format]).string() +
                       "' not written"));
  }
}

// Temporary files a killed run left in the output folder go at the first naming there: only this
// user's regular files of that shape that no writer holds.
TEST_F(FileOutputTest, StaleTemporaryFilesAreRemoved) {
  const fs::path stale = Out(".song.wav.a1B2c3.part"), held = Out(".other.wav.zzzzzz.part");
  const fs::path link = Out(".link.wav.qqqqqq.part"), mine = Out(".notes.part"), other = Out("song.wav.part");
  for (const fs::path& p : {stale, held, mine, other}) ASSERT_TRUE(WriteBytes(p, "x"));
  const fs::path target = dir_ / "victim";
  ASSERT_TRUE(WriteBytes(target, "keep"));
  fs::create_symlink(target, link);
  const int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  g_sets.fileoutformat = WAV;
  ASSERT_EQ(MakeOutputFileNameFor("new"), 0);
  close(fd);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(Logged("MakeOutputFileName removed the stale '" + stale.string() + "'"));
  for (const fs::path& p : {held, mine, other}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(target), "keep");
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

  // Stopped, or skipped, after two full blocks: nothing is left under the song's name, nor under
  // its temporary one.
  for (int how : {0, 1}) {
    SCOPED_TRACE(how ? "skipped" : "stopped");
    g_sets.fileoutformat = WAV;
    ASSERT_EQ(MakeOutputFileNameFor("cut"), 0);
    ASSERT_EQ(ovIOStart(), 1);
    std::vector<int16_t> first(pcm.begin(), pcm.begin() + 4704 * 4);
    EXPECT_EQ(ovOutChain1(first.data(), 4704 * 8), 0);
    if (how) g_skip = 1;
    else SetStopBits(STOP_REQUEST);
    std::vector<int16_t> rest(pcm.begin() + 4704 * 4, pcm.end());
    ovOutChain1(rest.data(), static_cast<int>(rest.size() * 2));
    ovIOEnd();
    EXPECT_FALSE(fs::exists(Out("cut.wav")));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(Logged("ovCloseOutputFile song stopped before its end, '" + Out("cut.wav").string() + "' not written"));
    g_skip = 0;
    g_state.stop = 0;
  }

}

// A live recording's Stop is its normal end: what was recorded keeps its name, header patched. A
// recording whose writing failed cannot be made again: it stays as "<name>.part".
TEST_F(FileOutputTest, RecordingStoppedOrFailed) {
  g_state.format = 15;
  SetStopBits(STOP_REQUEST);
  const auto pcm = Ramp(1000);
  SongResult r = Convert(WAV, "ovaudioin.ova", pcm);
  EXPECT_EQ(r.close, 0);
  const std::string wav = ReadAll(Out("ovaudioin.ova.wav"));
  ASSERT_EQ(wav.size(), 44u + 4000u);
  EXPECT_EQ(wav.substr(40, 4), std::string("\xA0\x0F\x00\x00", 4));
  EXPECT_EQ(Samples(wav.substr(44)), pcm);

  g_state.stop = 0;
  {
    // More than the file's buffer, so a block's write fails before the close.
    FileSizeLimit limit(20000);
    r = Convert(WAV, "again", std::vector<std::vector<int16_t>>(48, Ramp(1000)));
  }
  EXPECT_GT(r.writefailures, 0);
  EXPECT_FALSE(fs::exists(Out("again.wav")));
  EXPECT_TRUE(fs::exists(Out("again.wav.part")));
  EXPECT_TRUE(Logged("ovCloseOutputFile the recording is incomplete, kept as '" + Out("again.wav.part").string() + "'"));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace fileouttest
