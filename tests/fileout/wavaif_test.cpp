// WAV, AIF and raw files: headers byte for byte, samples checked against an independent decoder.
#include "fileout/wavaifwriter.h"

#include "fileout/fileouttest.h"

namespace fileouttest {
namespace {

// Values above 0x7F and zero bytes can be listed as plain ints, and the zeros stay inside the
// string, where a string built from a literal would end at the first one.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Decodes with sox into 16-bit little-endian samples; empty when sox failed.
std::vector<int16_t> SoxDecode(const fs::path& file, const fs::path& rawout) {
  // A failed run returns empty before rawout is read, so samples left there by an earlier decode
  // can't pass for this one's.
  if (RunQuiet("sox '" + file.string() + "' -t raw -e signed -b 16 -L '" + rawout.string() + "'") != 0) return {};
  return Samples(ReadAll(rawout));
}

// Works on its own copy, so the caller's samples stay as they were. The mask after the shift drops
// the sign bits a negative value brings in: 0x8001 becomes 0x0180.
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
  // Asserted rather than expected, because substr throws when it starts past the end of a short
  // file. 1000 frames of 4 bytes after a 44-byte header make 4044.
  ASSERT_EQ(file.size(), 4044u);
  // Sizes are little-endian: the RIFF size is 4044 - 8 = 4036 (0x0FC4), the byte rate 44100 * 4 =
  // 176400 (0x02B110) and the data size 4000 (0x0FA0).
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
  // Sizes are big-endian: FORM holds 4054 - 8 = 4046 (0x0FCE), COMM counts 1000 frames (0x03E8),
  // and SSND holds 4008 (0x0FA8), the 4000 data bytes plus its 8 bytes of offset and block size.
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
  // Nothing in the file depends on its name, so a size or frame count carried over from the first
  // song would show as a difference.
  EXPECT_EQ(ReadAll(Out("again.aif")), file);
}

TEST_F(WavAifTest, RawIsTheBlocksConcatenated) {
  // A different seed per block makes a swapped or repeated block visible, and the last one is a
  // short block of 17 frames.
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
  // Three bytes are less than one 4-byte frame, hence the frame count of 0. Convert can't send
  // this, as it passes whole 16-bit samples.
  EXPECT_EQ(ovOutputToFile(three, 0, 3), 0);
  EXPECT_EQ(ovCloseWriteFormat(WAV), 0);
  EXPECT_EQ(ovCloseOutputFile(), 0);
  std::string wav = ReadAll(Out("odd.wav"));
  ASSERT_EQ(wav.size(), 48u);
  // The file is 44 + 3 + 1 = 48 bytes, so the outer size is 40 with the pad byte, while the data
  // size below stays 3.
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
  // 8 bytes of offset and block size plus 3 data bytes; the pad byte is left out here but counted
  // in the 50 above.
  EXPECT_EQ(aif.substr(42, 4), Bytes({0, 0, 0, 11}));
  // The first two bytes are swapped as one sample, the unpaired third keeps its place, and the
  // zero is the pad.
  EXPECT_EQ(aif.substr(54), Bytes({2, 1, 3, 0}));
}

// The rate as an 80-bit extended float: a big-endian exponent biased by 0x3FFF, then a mantissa
// shifted until its top bit is set. 8000 is 0x1F40 with bit 12 highest, so the exponent is 0x3FFF
// + 12 = 0x400B and the mantissa starts 0x1F40 << 3 = 0xFA00. Zero has no top bit to shift up and
// is all zero bytes.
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

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down; the unsigned cast keeps bytes above 0x7F from spreading their
  // sign over the result.
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Le64(const std::string& s, size_t at) { return Le32(s, at) | static_cast<uint64_t>(Le32(s, at + 4)) << 32; }
uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Decodes with ffmpeg into 16-bit little-endian samples; empty when it failed.
std::vector<int16_t> FfmpegDecode(const fs::path& file, const fs::path& rawout) {
  if (RunQuiet("ffmpeg -nostdin -y -i '" + file.string() + "' -f s16le '" + rawout.string() + "'") != 0) return {};
  return Samples(ReadAll(rawout));
}

// Songs longer than 32-bit sizes hold, with the limit lowered so the files stay small: the WAV
// becomes RF64 with its true sizes, the AIFF ends (valid) at the limit with a log line, the raw
// file has no limit. Both decoders must read what was written.
TEST_F(WavAifTest, OutputsPastTheSizeLimit) {
  // The limit is a global, so the destructor puts it back even when a failed ASSERT leaves the
  // test early; otherwise later tests would run with 40000.
  struct Restore {
    ~Restore() { g_chunksizelimit = 0xFFFFFFFFu; }
  } restore;
  g_chunksizelimit = 40000;
  const std::vector<std::vector<int16_t>> blocks = {Ramp(4704, 1), Ramp(4704, 2), Ramp(4704, 3)};
  std::vector<int16_t> all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  const uint64_t data = all.size() * 2;  // 56448 bytes
  // The WAV header is the usual 44 bytes plus a 36-byte ds64 chunk. The AIFF's outer size counts
  // 46 header bytes, leaving (40000 - 46) / 4 = 9988 whole frames, which ends the song 580 frames
  // into the third block.
  struct Case {
    int format;
    const char* file;
    size_t header;
    size_t frames;  // written
    bool logged;
  } cases[] = {
      {RAW, "long.raw", 0, 3 * 4704, false},
      {WAV, "long.wav", 80, 3 * 4704, false},
      {AIF, "long.aif", 54, (40000 - 46) / 4, true},
  };
  // The log is not cleared between the cases, so the AIFF, the one that logs, has to come last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const SongResult r = Convert(c.format, "long", blocks);
    EXPECT_EQ(r.close, 0);
    const std::string file = ReadAll(Out(c.file));
    ASSERT_EQ(file.size(), c.header + c.frames * 4);
    std::vector<int16_t> expected(all.begin(), all.begin() + static_cast<long>(c.frames * 2));
    if (c.format == WAV) {
      EXPECT_EQ(file.substr(0, 16), "RF64" + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "WAVEds64");
      // Three 64-bit values (outer size, data size, frame count) and a 32-bit table length: 3 * 8
      // + 4 = 28.
      EXPECT_EQ(Le32(file, 16), 28u);
      EXPECT_EQ(Le64(file, 20), file.size() - 8);
      EXPECT_EQ(Le64(file, 28), data);
      EXPECT_EQ(Le64(file, 36), data / 4);
      EXPECT_EQ(file.substr(48, 8), "fmt " + Bytes({16, 0, 0, 0}));
      EXPECT_EQ(file.substr(72, 8), "data" + Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
      EXPECT_EQ(Samples(file.substr(80)), expected);
    } else if (c.format == AIF) {
      EXPECT_EQ(Be32(file, 4), file.size() - 8);
      // 46 + 9988 * 4 = 39998; one more frame would pass the limit.
      EXPECT_LE(Be32(file, 4), 40000u);
      EXPECT_EQ(Be32(file, 22), c.frames);
      EXPECT_EQ(Be32(file, 42), c.frames * 4 + 8);
      EXPECT_EQ(Samples(file.substr(54)), Swapped(expected));
    } else {
      EXPECT_EQ(Samples(file), expected);
    }
    EXPECT_EQ(Logged("has reached the largest size an AIFF file can have"), c.logged) << Log();
    // A raw file has no header to tell a decoder its rate, channels or sample width.
    if (c.format != RAW && HaveTool("sox")) {
      EXPECT_EQ(SoxDecode(Out(c.file), dir_ / "dec.raw"), expected);
    }
    if (c.format != RAW && HaveTool("ffmpeg")) {
      // Reuses the file sox may just have written, which is why the ffmpeg command passes -y to
      // overwrite it.
      EXPECT_EQ(FfmpegDecode(Out(c.file), dir_ / "dec.raw"), expected);
    }
  }
}

}  // namespace
}  // namespace fileouttest
