// FLAC files: lossless through `flac -d`, written via the temporary file, and the faults around it.
#include "fileout/flacwriter.h"

#include <sys/stat.h>

#include "fileout/fileouttest.h"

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
    if (!HaveTool("flac")) GTEST_SKIP() << "flac not installed";
    fs::remove(TempFlacPath());
  }
  void TearDown() override {
    FileOutTest::TearDown();
    std::error_code ec;
    fs::remove(TempFlacPath(), ec);
  }
};

TEST_F(FlacTest, LosslessThroughTheTemporaryFile) {
  g_sets.fileoutformat = FLAC;
  ASSERT_EQ(MakeOutputFileNameFor("a/b"), 0);
  EXPECT_EQ(std::string(g_tempfilepath), TempFlacPath());
  ASSERT_EQ(ovOpenOutputFile(), 0);
  const std::vector<std::vector<int16_t>> blocks = {Ramp(4704, 1), Noise(4704), Ramp(1000, 7)};
  std::vector<int16_t> all;
  for (auto b : blocks) {
    EXPECT_EQ(ovOutputToFile(b.data(), static_cast<int>(b.size() / 2), static_cast<int>(b.size() * 2)), 0);
    all.insert(all.end(), b.begin(), b.end());
  }
  // Only the temporary file exists while the song plays.
  EXPECT_TRUE(fs::exists(TempFlacPath()));
  EXPECT_EQ((fs::status(TempFlacPath()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(Out("a_b.flac")));
  EXPECT_EQ(ovCloseWriteFormat(FLAC), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  EXPECT_FALSE(fs::exists(TempFlacPath()));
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

// Only a plain file of this user in the shared folder is taken for a stale temporary file.
TEST_F(FlacTest, StaleTemporaryFile) {
  const fs::path target = dir_ / "victim";
  ASSERT_TRUE(WriteBytes(target, "keep"));
  struct Case {
    const char* what;
    std::function<void()> make;
    bool plays;
  } cases[] = {
      {"own file", [&] { WriteBytes(TempFlacPath(), "stale"); }, true},
      {"link", [&] { fs::create_symlink(target, TempFlacPath()); }, false},
      {"folder", [&] { fs::create_directory(TempFlacPath()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    SongResult r = Convert(FLAC, c.what, Ramp(100));
    if (c.plays) {
      EXPECT_EQ(r.close, 0);
      EXPECT_EQ(FlacDecode(Out(std::string(c.what) + ".flac"), dir_ / "dec.raw"), Ramp(100));
    } else {
      EXPECT_EQ(r.open, -1);
      EXPECT_TRUE(Logged("is not a file of this user, not removed"));
      EXPECT_FALSE(fs::exists(Out(std::string(c.what) + ".flac")));
    }
    EXPECT_EQ(ReadAll(target), "keep");
    std::error_code ec;
    fs::remove(TempFlacPath(), ec);
  }
}

// A start that fails releases the encoder: the next song is written.
TEST_F(FlacTest, FailedStartKeepsOutputUsable) {
  SongResult r = Convert(FLAC, "bad", Ramp(100), 0);
  EXPECT_EQ(r.open, 1);
  EXPECT_TRUE(Logged("OpenWriteFlac FLAC__stream_encoder_init_file failed, init_status="));
  EXPECT_FALSE(ovOutputFileIsOpen());
  EXPECT_FALSE(fs::exists(TempFlacPath()));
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
  EXPECT_FALSE(fs::exists(TempFlacPath()));
}

// The output folder fills up during the copy from the temporary file.
TEST_F(FlacTest, FullDiskWhileCopying) {
  SmallDisk disk(dir_ / "small", "64k");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
  SetFolder(FLAC, dir_ / "small");
  SongResult r = Convert(FLAC, "song", std::vector<std::vector<int16_t>>(8, Noise(4704)));
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.closeformat, 0);
  EXPECT_NE(r.close, 0);
  EXPECT_TRUE(Logged("ovCloseOutputFile fwrite errno=") || Logged("ovCloseOutputFile fclose errno="));
  EXPECT_FALSE(fs::exists(TempFlacPath()));
}

}  // namespace
}  // namespace fileouttest
