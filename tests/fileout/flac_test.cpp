// FLAC files: lossless through `flac -d`, written via the temporary file, and the faults around it.
#include "fileout/flacwriter.h"

#include <sys/stat.h>

#include "fileout/fileouttest.h"
#include "support/skips.h"

namespace fileouttest {
namespace {

// Decodes with the flac tool into 16-bit little-endian samples; empty when it failed.
std::vector<int16_t> FlacDecode(const fs::path& file, const fs::path& rawout) {
  if (RunQuiet("flac -d -f --force-raw-format --endian=little --sign=signed -o '" + rawout.string() + "' '" +
               file.string() + "'") != 0)
    return {};
  return Samples(ReadAll(rawout));
}

// Noise compresses badly, so the file is about as large as its samples.
std::vector<int16_t> Noise(int frames, uint32_t seed = 1) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int16_t& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(seed >> 16);
  }
  return s;
}

class FlacTest : public FileOutTest {
 protected:
  void SetUp() override {
    FileOutTest::SetUp();
    ORVTEST_NEEDS(HaveTool("flac"), "flac not installed");
  }
};

TEST_F(FlacTest, LosslessThroughTheTemporaryFile) {
  g_sets.fileoutformat = FLAC;
  ASSERT_EQ(MakeOutputFileNameFor("a/b"), 0);
  ASSERT_EQ(ovOpenOutputFile(), 0);
  const std::vector<std::vector<int16_t>> blocks = {Ramp(4704, 1), Noise(4704), Ramp(1000, 7)};
  std::vector<int16_t> all;
  for (auto b : blocks) {
    EXPECT_EQ(ovOutputToFile(b.data(), static_cast<int>(b.size() / 2), static_cast<int>(b.size() * 2)), 0);
    all.insert(all.end(), b.begin(), b.end());
  }
  // Only the temporary file exists while the song plays, in the temporary folder.
  const auto temps = TempFlacFiles();
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].string(), g_tempfilepath);
  EXPECT_EQ((fs::status(temps[0]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(Out("a_b.flac")));
  EXPECT_EQ(ovCloseWriteFormat(FLAC), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  EXPECT_TRUE(TempFlacFiles().empty());
  EXPECT_EQ(FlacDecode(Out("a_b.flac"), dir_ / "dec.raw"), all);
  EXPECT_EQ(Capture("metaflac --show-tag=ENCODER '" + Out("a_b.flac").string() + "'"), "ENCODER=orvane-0.1.29\n");
  EXPECT_EQ(Capture("metaflac --show-sample-rate '" + Out("a_b.flac").string() + "'"), "44100\n");
}

TEST_F(FlacTest, NoSamplesGiveAValidEmptyFile) {
  SongResult r = Convert(FLAC, "empty", std::vector<std::vector<int16_t>>{}, 8000);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.close, 0);
  ASSERT_TRUE(fs::exists(Out("empty.flac")));
  EXPECT_EQ(RunQuiet("flac -t '" + Out("empty.flac").string() + "'"), 0);
}

// Whatever someone left in the shared folder (a file, a link, a folder under the names the
// temporary files get) neither stands in the way nor is touched: each song gets a name of its own.
TEST_F(FlacTest, FilesLeftInTheTemporaryFolder) {
  const fs::path target = dir_ / "victim";
  ASSERT_TRUE(WriteBytes(target, "keep"));
  const std::string stem = (tmp() / (std::string(OV_FLACTEMPNAME) + std::to_string(g_instance))).string();
  ASSERT_TRUE(WriteBytes(stem, "someone's"));
  fs::create_symlink(target, stem + "-link00");
  fs::create_directory(stem + "-dir000");
  for (const char* song : {"one", "two"}) {
    SCOPED_TRACE(song);
    SongResult r = Convert(FLAC, song, Ramp(100));
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(FlacDecode(Out(std::string(song) + ".flac"), dir_ / "dec.raw"), Ramp(100));
  }
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_EQ(ReadAll(stem), "someone's");
  EXPECT_TRUE(fs::is_symlink(stem + "-link00"));
  EXPECT_TRUE(fs::is_directory(stem + "-dir000"));
  EXPECT_EQ(TempFlacFiles().size(), 2u);  // the link and the folder, nothing of ours

  // Without TMPDIR the folder is /tmp; a TMPDIR that is no folder stops the song before anything.
  unsetenv("TMPDIR");
  g_sets.fileoutformat = FLAC;
  ASSERT_EQ(MakeOutputFileNameFor("three"), 0);
  EXPECT_EQ(std::string(g_tempfilepath).rfind("/tmp/ovtemp", 0), 0u) << g_tempfilepath;
  setenv("TMPDIR", (dir_ / "nowhere").c_str(), 1);
  EXPECT_EQ(MakeOutputFileNameFor("three"), 1);
  EXPECT_TRUE(Logged("MakeOutputFileName temp dir '" + (dir_ / "nowhere").string() + "' does not exist"));
}

// A start that fails releases the encoder: the next song is written.
TEST_F(FlacTest, FailedStartKeepsOutputUsable) {
  SongResult r = Convert(FLAC, "bad", Ramp(100), 0);
  EXPECT_EQ(r.open, 1);
  EXPECT_TRUE(Logged("OpenWriteFlac FLAC__stream_encoder_init_file failed, init_status="));
  EXPECT_FALSE(ovOutputFileIsOpen());
  EXPECT_TRUE(TempFlacFiles().empty());
  EXPECT_FALSE(fs::exists(Out("bad.flac")));

  r = Convert(FLAC, "good", Ramp(100), 96000);
  EXPECT_EQ(r.close, 0);
  EXPECT_EQ(FlacDecode(Out("good.flac"), dir_ / "dec.raw"), Ramp(100));
}

TEST_F(FlacTest, SecondStartIsRefused) {
  g_sets.fileoutformat = FLAC;
  ASSERT_EQ(MakeOutputFileNameFor("song"), 0);
  ASSERT_EQ(ovOpenOutputFile(), 0);
  EXPECT_EQ(OpenWriteFlac(), 1);
  EXPECT_TRUE(Logged("OpenWriteFlac l_flacencoder already opened"));
  auto pcm = Ramp(500);
  EXPECT_EQ(ovOutputToFile(pcm.data(), 500, 2000), 0);
  EXPECT_EQ(ovCloseWriteFormat(FLAC), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  EXPECT_EQ(FlacDecode(Out("song.flac"), dir_ / "dec.raw"), pcm);
}

// The temporary file cannot grow: the song is reported as failed and no final file claims it.
TEST_F(FlacTest, FullDiskWhileEncoding) {
  std::vector<std::vector<int16_t>> blocks(8, Noise(4704));
  SongResult r;
  {
    FileSizeLimit limit(30000);
    r = Convert(FLAC, "song", blocks);
  }
  EXPECT_TRUE(r.writefailures > 0 || r.closeformat != 0);
  EXPECT_NE(r.close, 0);
  EXPECT_TRUE(Logged("not written"));
  EXPECT_FALSE(fs::exists(Out("song.flac")));
  EXPECT_TRUE(TempFlacFiles().empty());
}

// The output folder fills up during the copy from the temporary file.
TEST_F(FlacTest, FullDiskWhileCopying) {
  SmallDisk disk(dir_ / "small", "64k");
  ORVTEST_NEEDS(disk.ok(), "cannot mount a small file system here (needs root)");
  SetFolder(FLAC, dir_ / "small");
  SongResult r = Convert(FLAC, "song", std::vector<std::vector<int16_t>>(8, Noise(4704)));
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.closeformat, 0);
  EXPECT_NE(r.close, 0);
  EXPECT_TRUE(Logged("ovCloseOutputFile fwrite errno=") || Logged("ovCloseOutputFile fclose errno="));
  EXPECT_TRUE(TempFlacFiles().empty());
  // The cut copy is not left under the final name.
  EXPECT_FALSE(fs::exists(dir_ / "small" / "song.flac"));
  EXPECT_TRUE(ovOutputFailed());
}

}  // namespace
}  // namespace fileouttest
