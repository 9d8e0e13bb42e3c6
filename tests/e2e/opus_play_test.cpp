// Ogg Opus songs made by opusenc through the whole program, at a 48 kHz sink: what reaches the
// device and what a conversion writes is opusdec's 48 kHz decode (pre-skip, end trimming and the
// header's output gain applied, rounded without dither), and an album of Opus songs plays back
// as the signal it was cut from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fileout_fixture.h"

namespace orvtest {
namespace {

class OpusPlay : public FileOutTest {
 protected:
  OpusPlay() : FileOutTest(48000) {}

  void run(const std::string& cmd) {
    fs::create_directories(songs());
    const std::string full = "cd '" + songs().string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // opusdec's decode of a song of the songs folder, as the device receives it.
  pcm::Samples reference(const std::string& name, int channels) {
    run("opusdec --quiet --rate 48000 --no-dither " + name + " " + name + ".ref");
    return toStereo(pcm::readRawS16le(songs() / (name + ".ref")), channels);
  }
  // A sweep of `seconds` at 44.1 kHz, encoded by opusenc (which takes it to 48 kHz).
  Song opus(const std::string& name, double seconds, int channels) {
    fs::create_directories(songs());
    sox({"-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16", (songs() / (name + ".wav")).string(),
         "synth", std::to_string(seconds), "sine", "300-3000", "sine", "3000-300", "gain", "-3"});
    run("opusenc --quiet " + name + ".wav " + name);
    return {songs() / name, reference(name, channels)};
  }
};

struct ModeCase {
  const char* name;
  int buffermode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OpusModes : public OpusPlay, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpusModes, PlaysAsOpusdecDecodes) {
  const fs::path vdisk = home_ / "vdisk";
  fs::create_directories(vdisk);
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  s.setText(sets::kVdiskFolder, 260, vdisk.string());
  writeDefaults(s);
  const Song stereo = opus("stereo.opus", 1.5, 2);
  const Song mono = opus("mono.opus", 1, 1);
  auto p = startPlaying({playlist("opus.ovf", {stereo.path.string(), mono.path.string()}).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&stereo, &mono}));
  quit(*p);
  EXPECT_EQ(log().find("ovPlay"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Modes, OpusModes,
                         ::testing::Values(ModeCase{"Memory", 0}, ModeCase{"VirtualDisk", 1}, ModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A conversion to WAV holds opusdec's samples, to the step, at 48 kHz.
TEST_F(OpusPlay, ConvertsToWavAsOpusdecDecodes) {
  const Song song = opus("song.opus", 2.5, 2);
  auto p = convert(song, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  const fs::path out = written(".wav");
  ASSERT_FALSE(out.empty()) << log();
  auto w = pcm::readWav(out);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rate, 48000);
  EXPECT_EQ(w->channels, 2);
  ASSERT_EQ(w->samples.size(), song.expected.size());
  int worst = 0;
  for (size_t i = 0; i < w->samples.size(); i++) worst = std::max(worst, std::abs(w->samples[i] - song.expected[i]));
  EXPECT_LE(worst, 1);
}

// Three parts of one 48 kHz signal, each encoded alone: with pre-skip and end trimming exact each
// decodes to its part's length, and the device receives the three decodes back to back, nothing
// inserted and nothing cut where one song meets the next.
TEST_F(OpusPlay, AnAlbumOfOpusSongsJoinsWithoutAGap) {
  writeDefaults(playSettings());
  const size_t kFrames = 144017;
  const std::vector<size_t> cuts = {40001, 91235};
  const pcm::Samples sig = pcm::testSignal(kFrames, 2, 11);
  std::vector<std::string> lines;
  Song whole{songs() / "whole", {}};
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(kFrames);
  for (size_t i = 0; i < ends.size(); i++) {
    const std::string name = "part" + std::to_string(i + 1);
    const pcm::Samples piece(sig.begin() + static_cast<long>(from * 2), sig.begin() + static_cast<long>(ends[i] * 2));
    ASSERT_TRUE(pcm::writeWav(songs() / (name + ".wav"), piece, 2, 48000));
    run("opusenc --quiet --bitrate 192 " + name + ".wav " + name + ".opus");
    const pcm::Samples decoded = reference(name + ".opus", 2);
    EXPECT_EQ(decoded.size(), piece.size()) << name;
    whole.expected.insert(whole.expected.end(), decoded.begin(), decoded.end());
    lines.push_back((songs() / (name + ".opus")).string());
    from = ends[i];
  }
  auto p = startPlaying({playlist("album.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&whole}));
  quit(*p);
  EXPECT_EQ(log().find("ovPlay"), std::string::npos) << log();
}

}  // namespace
}  // namespace orvtest
