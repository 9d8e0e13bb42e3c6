// FLAC files: lossless through `flac -d`, written under the temporary name, and the faults around it.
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
  // Only the temporary file exists while the song plays, beside the final one; the umask gives
  // it (and so the final file) its permissions.
  const auto temps = TempFiles();
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].string(), g_tempfilepath);
  const mode_t um = umask(0);
  umask(um);
  EXPECT_EQ(static_cast<mode_t>(fs::status(temps[0]).permissions() & fs::perms::all), 0666 & ~um);
  EXPECT_FALSE(fs::exists(Out("a_b.flac")));
  EXPECT_EQ(ovCloseWriteFormat(FLAC), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(FlacDecode(Out("a_b.flac"), dir_ / "dec.raw"), all);
  EXPECT_EQ(Capture("metaflac --show-tag=ENCODER '" + Out("a_b.flac").string() + "'"), "ENCODER=orvane-0.1.29\n");
  EXPECT_EQ(Capture("metaflac --show-sample-rate '" + Out("a_b.flac").string() + "'"), "44100\n");
}

// A start that fails releases the encoder: the next song is written.
TEST_F(FlacTest, FailedStartKeepsOutputUsable) {
  SongResult r = Convert(FLAC, "bad", Ramp(100), 0);
  EXPECT_EQ(r.open, 1);
  EXPECT_TRUE(Logged("OpenWriteFlac FLAC__stream_encoder_init_file failed, init_status="));
  EXPECT_FALSE(ovOutputFileIsOpen());
  EXPECT_FALSE(ovOutputFailed());
  EXPECT_TRUE(TempFiles().empty());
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
  EXPECT_TRUE(Logged("ovCloseOutputFile removed the incomplete file '" + dir_.string() + "/out/.song.flac."));
  EXPECT_FALSE(fs::exists(Out("song.flac")));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace fileouttest
