// File output through the whole program: a playlist whose settings choose a file format writes
// each song to the format's folder instead of the device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/fileout_fixture.h"

namespace orvtest {
namespace {

TEST_F(FileOutTest, WavAndFlacHoldTheSongSampleForSample) {
  const Song song = wav("song.wav", 30000, 2, 7);

  auto p = convert(song, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  const fs::path out = written(".wav");
  ASSERT_FALSE(out.empty()) << log();
  auto w = pcm::readWav(out);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rate, 44100);
  EXPECT_EQ(w->channels, 2);
  EXPECT_EQ(w->samples, song.expected);
  EXPECT_EQ(fs::file_size(out), 44 + song.expected.size() * 2);

  p = convert(song, 2);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  const fs::path flac = written(".flac");
  ASSERT_FALSE(flac.empty()) << log();
  for (const auto& e : fs::directory_iterator("/tmp"))
    EXPECT_NE(e.path().filename().string().rfind("ovtemp1-", 0), 0u) << "left behind: " << e.path();
  const fs::path dec = home_ / "dec.raw";
  const std::string cmd = "flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" + dec.string() +
                          "' '" + flac.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(pcm::readRawS16le(dec), song.expected);
}

// The file holds what the device would have received: the same chain, equalizer included.
TEST_F(FileOutTest, ConversionWithTheEqualizerMatchesTheDevice) {
  const Song song = wav("song.wav", 40000, 2, 9);
  SettingsRecord eq = playSettings();
  eq.set(sets::kEqFlags, factorySettings().get(sets::kEqFlags));  // on, 31 bands, extra pass
  ASSERT_EQ(eq.get(48), 0) << "factory preset: Rock";
  auto p = convert({&song}, 3, eq);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  auto w = pcm::readWav(written(".wav"));
  ASSERT_TRUE(w) << log();
  ASSERT_EQ(w->samples.size(), song.expected.size());
  EXPECT_NE(w->samples, song.expected) << "the equalizer changed nothing";

  const Song filtered{song.path, w->samples};
  eq.set(kFileOutFormat, 0);
  writeDefaults(eq);
  fs::remove(settingsDir() / "ovdrop.ovs");
  p = startPlaying({song.path.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&filtered}));
  quit(*p);
}

// The terminal answers the overwrite question with no: the song is not written again.
TEST_F(FileOutTest, ExistingOutputFileIsKept) {
  const Song song = wav("song.wav", 5000, 2, 3);
  auto p = convert(song, 5);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  const fs::path out = written(".raw");
  ASSERT_FALSE(out.empty()) << log();
  EXPECT_EQ(pcm::readRawS16le(out), song.expected);
  ASSERT_TRUE(writeFile(out, "mine"));

  // Only that song is passed over: the next one of the run is still written.
  const Song next = wav("next.wav", 4000, 2, 4);
  p = convert({&song, &next}, 5);
  EXPECT_TRUE(p->waitFor("Output file already exists and will be overwritten")) << p->text();
  EXPECT_TRUE(p->waitFor("CONTINUE ?")) << p->text();
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  EXPECT_EQ(readFile(out), "mine");
  const fs::path nextout = written(".raw", "next");
  ASSERT_FALSE(nextout.empty()) << log();
  EXPECT_EQ(pcm::readRawS16le(nextout), next.expected);
}

}  // namespace
}  // namespace orvtest
