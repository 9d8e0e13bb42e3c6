// WAV, AIF and raw files: headers byte for byte, samples checked against an independent decoder.
#include "fileout/wavaifwriter.h"

#include "fileout/fileouttest.h"

namespace fileouttest {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Decodes with sox into 16-bit little-endian samples; empty when sox failed.
std::vector<int16_t> SoxDecode(const fs::path& file, const fs::path& rawout) {
  if (RunQuiet("sox '" + file.string() + "' -t raw -e signed -b 16 -L '" + rawout.string() + "'") != 0) return {};
  return Samples(ReadAll(rawout));
}

std::vector<int16_t> Swapped(std::vector<int16_t> s) {
  for (int16_t& v : s) v = static_cast<int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
  return s;
}

using WavAifTest = FileOutTest;

TEST_F(WavAifTest, WavHeaderAndSamplesOf1000Frames) {
  const auto pcm = Ramp(1000);
  SongResult r = Convert(WAV, "song", pcm);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.closeformat, 0);
  EXPECT_EQ(r.close, 0);
  const std::string file = ReadAll(Out("song.wav"));
  ASSERT_EQ(file.size(), 4044u);
  const std::string header = "RIFF" + Bytes({0xC4, 0x0F, 0, 0}) + "WAVEfmt " + Bytes({16, 0, 0, 0, 1, 0, 2, 0}) +
                             Bytes({0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0}) + "data" +
                             Bytes({0xA0, 0x0F, 0, 0});
  EXPECT_EQ(file.substr(0, 44), header);
  EXPECT_EQ(Samples(file.substr(44)), pcm);
  if (HaveTool("sox")) {
    EXPECT_EQ(SoxDecode(Out("song.wav"), dir_ / "dec.raw"), pcm);
  }
}

TEST_F(WavAifTest, AifHeaderAndBigEndianSamplesOf1000Frames) {
  const auto pcm = Ramp(1000);
  SongResult r = Convert(AIF, "song", pcm);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.close, 0);
  const std::string file = ReadAll(Out("song.aif"));
  ASSERT_EQ(file.size(), 4054u);
  const std::string header = "FORM" + Bytes({0, 0, 0x0F, 0xCE}) + "AIFFCOMM" + Bytes({0, 0, 0, 18, 0, 2}) +
                             Bytes({0, 0, 0x03, 0xE8, 0, 16}) +
                             Bytes({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}) + "SSND" +
                             Bytes({0, 0, 0x0F, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(file.substr(0, 54), header);
  EXPECT_EQ(Samples(file.substr(54)), Swapped(pcm));
  if (HaveTool("sox")) {
    EXPECT_EQ(SoxDecode(Out("song.aif"), dir_ / "dec.raw"), pcm);
  }

  // A second file of the same run starts from fresh counters.
  EXPECT_EQ(Convert(AIF, "again", pcm).close, 0);
  EXPECT_EQ(ReadAll(Out("again.aif")), file);
}

TEST_F(WavAifTest, RawIsTheBlocksConcatenated) {
  const auto a = Ramp(4704, 1), b = Ramp(4704, 2), c = Ramp(17, 3);
  SongResult r = Convert(RAW, "song", {a, b, c});
  EXPECT_EQ(r.writefailures, 0);
  EXPECT_EQ(r.close, 0);
  std::vector<int16_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(Samples(ReadAll(Out("song.raw"))), all);
}

// An odd count of data bytes gets a pad byte, counted in the outer chunk but not in the data.
TEST_F(WavAifTest, OddDataGetsPadByte) {
  g_sets.fileoutformat = WAV;
  ASSERT_EQ(MakeOutputFileNameFor("odd"), 0);
  ASSERT_EQ(ovOpenOutputFile(), 0);
  unsigned char three[3] = {1, 2, 3};
  EXPECT_EQ(ovOutputToFile(three, 0, 3), 0);
  EXPECT_EQ(ovCloseWriteFormat(WAV), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  std::string wav = ReadAll(Out("odd.wav"));
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(wav.substr(4, 4), Bytes({40, 0, 0, 0}));
  EXPECT_EQ(wav.substr(40, 4), Bytes({3, 0, 0, 0}));
  EXPECT_EQ(wav.substr(44), Bytes({1, 2, 3, 0}));

  g_sets.fileoutformat = AIF;
  ASSERT_EQ(MakeOutputFileNameFor("odd"), 0);
  ASSERT_EQ(ovOpenOutputFile(), 0);
  unsigned char again[3] = {1, 2, 3};
  EXPECT_EQ(ovOutputToFile(again, 0, 3), 0);
  EXPECT_EQ(ovCloseWriteFormat(AIF), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  std::string aif = ReadAll(Out("odd.aif"));
  ASSERT_EQ(aif.size(), 58u);
  EXPECT_EQ(aif.substr(4, 4), Bytes({0, 0, 0, 50}));
  EXPECT_EQ(aif.substr(42, 4), Bytes({0, 0, 0, 11}));
  EXPECT_EQ(aif.substr(54), Bytes({2, 1, 3, 0}));
}

TEST(AifRate, ExtendedBytes) {
  struct Case {
    uint32_t rate;
    std::vector<int> bytes;
  } cases[] = {
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
      {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFFu, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    unsigned char out[10];
    ovRateToExtended(c.rate, out);
    EXPECT_EQ(std::vector<int>(out, out + 10), c.bytes) << c.rate;
  }
}

}  // namespace
}  // namespace fileouttest
