// Ogg Vorbis files: decoded with oggdec they must carry the input's signal; the bitrate ladder,
// the mono mix and full disks.
#include "fileout/oggwriter.h"

#include "fileout/fileouttest.h"
#include "support/skips.h"

namespace fileouttest {
namespace {

// Decodes with oggdec into 16-bit little-endian samples; empty when it failed.
std::vector<int16_t> OggDecode(const fs::path& file, const fs::path& rawout) {
  if (RunQuiet("oggdec -Q -R -o '" + rawout.string() + "' '" + file.string() + "'") != 0) return {};
  return Samples(ReadAll(rawout));
}

std::vector<double> Channel(const std::vector<int16_t>& s, int channels, int which) {
  std::vector<double> out;
  for (size_t i = which; i < s.size(); i += channels) out.push_back(s[i]);
  return out;
}

std::vector<double> Average(const std::vector<int16_t>& s) {
  std::vector<double> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back((s[i] + s[i + 1]) / 2.0);
  return out;
}

// Blocks of the chain's size.
std::vector<std::vector<int16_t>> InBlocks(const std::vector<int16_t>& s) {
  std::vector<std::vector<int16_t>> blocks;
  for (size_t i = 0; i < s.size(); i += 4704 * 2)
    blocks.emplace_back(s.begin() + i, s.begin() + std::min(s.size(), i + 4704 * 2));
  return blocks;
}

// "Nominal bitrate: 128.000000 kb/s" of ogginfo, in bit/s; 0 when not found.
int NominalBitrate(const fs::path& file) {
  std::string info = Capture("ogginfo '" + file.string() + "'");
  size_t at = info.find("Nominal bitrate: ");
  return at == std::string::npos ? 0 : static_cast<int>(std::stod(info.substr(at + 17)) * 1000 + 0.5);
}

class OggTest : public FileOutTest {
 protected:
  void SetUp() override {
    FileOutTest::SetUp();
    ORVTEST_NEEDS(HaveTool("oggdec") && HaveTool("ogginfo"), "vorbis-tools not installed");
  }
};

TEST_F(OggTest, StereoKeepsEachChannel) {
  const auto pcm = Tones(88200, 44100);
  SongResult r = Convert(OGG, "song", InBlocks(pcm));
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.closeformat, 0);
  EXPECT_EQ(r.close, 0);
  const auto dec = OggDecode(Out("song.ogg"), dir_ / "dec.raw");
  ASSERT_EQ(dec.size(), pcm.size());
  EXPECT_GT(Correlation(Channel(dec, 2, 0), Channel(pcm, 2, 0)), 0.95);
  EXPECT_GT(Correlation(Channel(dec, 2, 1), Channel(pcm, 2, 1)), 0.95);
  EXPECT_LT(std::abs(Correlation(Channel(dec, 2, 0), Channel(pcm, 2, 1))), 0.2);
  EXPECT_EQ(NominalBitrate(Out("song.ogg")), 128000);
  EXPECT_NE(ReadAll(Out("song.ogg")).find("ENCODER=orvane-0.1.29 / libOgg-1.2.0 libVorbis-1.3.1"),
            std::string::npos);
}

TEST_F(OggTest, MonoHoldsTheAverageOfBothChannels) {
  Slot(OGG).mono = 1;
  const auto pcm = Tones(88200, 44100);
  EXPECT_EQ(Convert(OGG, "mono", InBlocks(pcm)).close, 0);
  const auto dec = OggDecode(Out("mono.ogg"), dir_ / "dec.raw");
  ASSERT_EQ(dec.size(), pcm.size() / 2);  // one channel
  EXPECT_GT(Correlation(std::vector<double>(dec.begin(), dec.end()), Average(pcm)), 0.95);
}

// A bitrate the encoder refuses at a sample rate steps down to the highest it accepts, named once
// in the log and carried by the file.
TEST_F(OggTest, BitrateLadderAcrossSampleRates) {
  Slot(OGG).bitrateindex = 13;
  for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    fs::remove(g_logpath);
    const std::string name = "r" + std::to_string(rate);
    const auto pcm = Tones(rate, rate, 300, 700);
    SongResult r = Convert(OGG, name, InBlocks(pcm), rate);
    ASSERT_EQ(r.open, 0) << Log();
    EXPECT_EQ(r.close, 0);
    const auto dec = OggDecode(Out(name + ".ogg"), dir_ / "dec.raw");
    ASSERT_EQ(dec.size(), pcm.size());
    EXPECT_GT(Correlation(Channel(dec, 2, 0), Channel(pcm, 2, 0)), 0.9);
    const std::string log = Log();
    const int nominal = NominalBitrate(Out(name + ".ogg"));
    if (nominal == 320000) {
      EXPECT_EQ(log.find("nominal bitrate set to"), std::string::npos);
    } else {
      EXPECT_NE(log.find("OpenWriteOgg nominal bitrate set to " + std::to_string(nominal) + " instead of 320000"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("nominal bitrate set to"), log.rfind("nominal bitrate set to"));
      EXPECT_LT(nominal, 320000);
    }
  }
}

// libvorbis has no bitrate-managed mode at 96 kHz at all (oggenc -b fails there too): the song is
// refused with the encoder's error, and no empty file is left to block a later try.
TEST_F(OggTest, RateWithoutAnyBitrateIsRefused) {
  SongResult r = Convert(OGG, "r96000", Tones(9600, 96000), 96000);
  EXPECT_EQ(r.open, 1);
  EXPECT_TRUE(Logged("OpenWriteOgg vorbis_encode_setup_managed error=-130 '"));
  EXPECT_FALSE(ovOutputFileIsOpen());
  EXPECT_FALSE(fs::exists(Out("r96000.ogg")));
}

TEST_F(OggTest, BadBlocks) {
  g_sets.fileoutformat = OGG;
  ASSERT_EQ(MakeOutputFileNameFor("short"), 0);
  ASSERT_EQ(ovOpenOutputFile(), 0);
  const int16_t one[2] = {1, 2};
  EXPECT_EQ(ovOutputToFile(one, 0, 2), 1);
  EXPECT_TRUE(Logged("WriteOgg 0 bytes"));
  EXPECT_FALSE(ovOutputFailed());
  const auto pcm = Tones(4410, 44100);
  std::vector<int16_t> copy = pcm;
  EXPECT_EQ(ovOutputToFile(copy.data(), 4410, 4410 * 4), 0);
  EXPECT_EQ(ovCloseWriteFormat(OGG), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  EXPECT_EQ(RunQuiet("oggdec -Q -o /dev/null '" + Out("short.ogg").string() + "'"), 0);
}

TEST_F(OggTest, FullDiskIsReported) {
  const auto pcm = Tones(44100 * 4, 44100);
  SongResult r;
  {
    FileSizeLimit limit(6000);
    r = Convert(OGG, "song", InBlocks(pcm));
  }
  EXPECT_EQ(r.open, 0);
  EXPECT_GT(r.writefailures, 0);
  EXPECT_TRUE(Logged("WriteOgg fwrite error"));
  EXPECT_FALSE(fs::exists(Out("song.ogg")));
}

}  // namespace
}  // namespace fileouttest
