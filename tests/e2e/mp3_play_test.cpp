// An MP3 made by lame reaches the device as libmad decodes it: the same samples as an independent
// libmad-based decoder (madplay without dither), apart from this player's own dither noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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
// `len` frames taken at `at` in the reference. Coarse by loud onset, then fine by least difference.
std::optional<size_t> align(const pcm::Samples& cap, const pcm::Samples& ref, size_t at, size_t len) {
  auto loud = [](const pcm::Samples& s) -> std::optional<size_t> {
    for (size_t i = 0; i < s.size(); i++)
      if (std::abs(s[i]) > 1000) return i / 2;
    return std::nullopt;
  };
  auto c = loud(cap), r = loud(ref);
  if (!c || !r) return std::nullopt;
  long guess = static_cast<long>(*c) - static_cast<long>(*r);
  long best = -1;
  double bestsad = 1e300;
  for (long d = guess - 2400; d <= guess + 2400; d++) {
    if (d < 0 || (d + at + len) * 2 > cap.size()) continue;
    double sad = 0;
    for (size_t i = 0; i < len * 2 && sad < bestsad; i++)
      sad += std::abs(cap[(d + at) * 2 + i] - ref[at * 2 + i]);
    if (sad < bestsad) {
      bestsad = sad;
      best = d;
    }
  }
  if (best < 0) return std::nullopt;
  return static_cast<size_t>(best);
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
        return at && (*at + expected.size() / 2) * 2 <= c.size();
      },
      "the whole song"));
  auto at = align(cap, expected, 22050, 2048);
  ASSERT_TRUE(at);
  // Compare all but the first and last frames, where the two decoders' start-up may differ.
  double sum2 = 0;
  int worst = 0;
  size_t n = 0;
  for (size_t i = 2 * 1152; i + 2 * 1152 < expected.size(); i++, n++) {
    int d = cap[*at * 2 + i] - expected[i];
    worst = std::max(worst, std::abs(d));
    sum2 += static_cast<double>(d) * d;
  }
  ASSERT_GT(n, 0u);
  EXPECT_LE(worst, 16) << "beyond dither noise";
  EXPECT_LE(std::sqrt(sum2 / n), 2.0) << "beyond dither noise";
}

}  // namespace
}  // namespace orvtest
