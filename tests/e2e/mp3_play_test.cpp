// An MP3 made by lame reaches the device as libmad decodes it: the same samples as an independent
// libmad-based decoder (madplay without dither), apart from this player's own dither noise and the
// encoder's delay and padding, which the player leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "e2e/fileout_fixture.h"
#include "play_fixture.h"

namespace orvtest {
namespace {

using Mp3Playback = PlayTest;

void runTool(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.argv = argv;
  o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
  o.stdinMode = StdinMode::Null;
  auto r = runToEnd(o);
  ASSERT_TRUE(r.status.is(0)) << argv[0] << " failed: " << r.output;
}

// Frame offset in `cap` (from `from` on) where `ref` lines up best, judged on a stretch of
// `len` frames taken at `at` in the reference; negative when the capture starts inside the
// reference. Coarse by loud onset, then fine by least difference.
std::optional<long> align(const pcm::Samples& cap, const pcm::Samples& ref, size_t at, size_t len) {
  auto loud = [](const pcm::Samples& s) -> std::optional<size_t> {
    for (size_t i = 0; i < s.size(); i++)
      if (std::abs(s[i]) > 1000) return i / 2;
    return std::nullopt;
  };
  auto c = loud(cap), r = loud(ref);
  if (!c || !r) return std::nullopt;
  const long guess = static_cast<long>(*c) - static_cast<long>(*r);
  const long first = -static_cast<long>(at);
  std::optional<long> best;
  double bestsad = 1e300;
  for (long d = std::max(guess - 2400, first); d <= guess + 2400; d++) {
    if ((d + static_cast<long>(at + len)) * 2 > static_cast<long>(cap.size())) continue;
    double sad = 0;
    for (size_t i = 0; i < len * 2 && sad < bestsad; i++)
      sad += std::abs(cap[(d + static_cast<long>(at)) * 2 + static_cast<long>(i)] - ref[at * 2 + i]);
    if (sad < bestsad) {
      bestsad = sad;
      best = d;
    }
  }
  return best;
}

TEST_F(Mp3Playback, ReachesTheDeviceAsLibmadDecodesIt) {
  SettingsRecord settings = playSettings();
  settings.set(68, 32);  // decoder gain 0 dB (the factory +4 dB would change every sample)
  writeDefaults(settings);
  fs::create_directories(songs());
  const fs::path wav = songs() / "src.wav", mp3 = songs() / "song.mp3", ref = home_ / "ref.raw";
  sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "3", "sine", "300-3000",
       "sine", "440", "gain", "-8"});
  runTool({"lame", "--quiet", "-b", "128", wav.string(), mp3.string()});
  runTool({"madplay", "-q", "-d", "-b", "16", "-o", "raw:" + ref.string(), mp3.string()});
  const pcm::Samples expected = pcm::readRawS16le(ref);
  ASSERT_GT(expected.size(), 44100u * 2 * 2);

  auto p = startPlaying({mp3.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  quit(*p);
  // The device has received the song once the tail of the reference is in the capture.
  pcm::Samples cap;
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& c) {
        cap = c;
        auto at = align(c, expected, 22050, 2048);
        return at && (*at + static_cast<long>(expected.size() / 2)) * 2 <= static_cast<long>(c.size());
      },
      "the whole song"));
  auto at = align(cap, expected, 22050, 2048);
  ASSERT_TRUE(at);
  // Compare all but the first and last two frames: the delay and padding madplay keeps, and
  // where the two decoders' start-up may differ.
  double sum2 = 0;
  int worst = 0;
  size_t n = 0;
  for (size_t i = 4 * 1152; i + 4 * 1152 < expected.size(); i++, n++) {
    int d = cap[*at * 2 + static_cast<long>(i)] - expected[i];
    worst = std::max(worst, std::abs(d));
    sum2 += static_cast<double>(d) * d;
  }
  ASSERT_GT(n, 0u);
  EXPECT_LE(worst, 16) << "beyond dither noise";
  EXPECT_LE(std::sqrt(sum2 / n), 2.0) << "beyond dither noise";
}

// LAME-made MP3s converted to WAV have their source's length to the sample, alone and in a list:
// no Info frame, no encoder or decoder delay, no padding, and the sound where the source has it.
TEST_F(FileOutTest, LameMp3sConvertToTheirSourcesLength) {
  SettingsRecord settings = playSettings();
  settings.set(68, 32);  // decoder gain 0 dB
  fs::create_directories(songs());
  const struct {
    const char* name;
    size_t frames;
    std::vector<std::string> lame;
    int channels;
  } cases[] = {{"cbr", 44117, {"-b", "256"}, 2}, {"vbr", 30011, {"-V", "2"}, 2}, {"mono", 66150, {"-b", "128"}, 1}};
  std::vector<Song> mp3s;
  std::vector<pcm::Samples> sources;
  for (const auto& c : cases) {
    const fs::path wav = songs() / (std::string(c.name) + "-src.wav");
    sox({"-r", "44100", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b", "16", wav.string(), "synth", "2",
         "sine", "300-3000", "sine", "3000-300", "gain", "-6", "trim", "0", std::to_string(c.frames) + "s"});
    const auto read = pcm::readWav(wav);
    ASSERT_TRUE(read);
    sources.push_back(read->samples);
    mp3s.push_back(Song{songs() / (std::string(c.name) + ".mp3"), {}});
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), c.lame.begin(), c.lame.end());
    argv.push_back(wav.string());
    argv.push_back(mp3s.back().path.string());
    runTool(argv);
    fs::remove(wav);
  }
  auto check = [&](size_t n) {
    SCOPED_TRACE(cases[n].name);
    const auto w = pcm::readWav(written(".wav", cases[n].name));
    ASSERT_TRUE(w) << log();
    ASSERT_EQ(w->samples.size() / w->channels, cases[n].frames);
    // First channels: at offset 0 the codec's error alone, one sample off more.
    auto snr = [&](long shift) {
      double sig = 0, err = 0;
      for (size_t i = 256; i + 256 < cases[n].frames; i++) {
        const double r = sources[n][i * cases[n].channels], e = w->samples[(i + shift) * w->channels] - r;
        sig += r * r;
        err += e * e;
      }
      return 10 * std::log10(sig / std::max(err, 1.0));
    };
    EXPECT_GT(snr(0), 25.0);
    EXPECT_LT(std::max(snr(-1), snr(1)), snr(0) - 3);
  };
  for (size_t n = 0; n < mp3s.size(); n++) {
    auto p = convert({&mp3s[n]}, 3, settings);
    ASSERT_TRUE(allPlayed(*p)) << p->text();
    quit(*p);
    check(n);
    fs::remove_all(outDir());
  }
  auto p = convert({&mp3s[0], &mp3s[1], &mp3s[2]}, 3, settings);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  for (size_t n = 0; n < mp3s.size(); n++) check(n);
}

}  // namespace
}  // namespace orvtest
