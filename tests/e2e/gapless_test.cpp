// Albums cut from one signal: consecutive songs of one rate and channel count follow each other at
// the device with nothing inserted and nothing cut, so the album plays back as the signal it was
// cut from. A change of rate, Stop and Next keep the stream's drain and restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "play_fixture.h"

namespace orvtest {
namespace {

class Gapless : public PlayTest {
 protected:
  // Runs a shell command in the songs folder; fails the test when it fails.
  void run(const std::string& cmd) {
    fs::create_directories(songs());
    const std::string full = "cd '" + songs().string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // Cuts `sig` (interleaved, `channels`) at the given frames into WAV files part1.wav, part2.wav, ...
  std::vector<Song> cut(const pcm::Samples& sig, int channels, const std::vector<size_t>& at) {
    std::vector<Song> parts;
    size_t from = 0;
    std::vector<size_t> ends = at;
    ends.push_back(sig.size() / channels);
    for (size_t i = 0; i < ends.size(); i++) {
      const pcm::Samples piece(sig.begin() + from * channels, sig.begin() + ends[i] * channels);
      Song s{songs() / ("part" + std::to_string(i + 1) + ".wav"), toStereo(piece, channels)};
      EXPECT_TRUE(pcm::writeWav(s.path, piece, channels, 44100));
      parts.push_back(s);
      from = ends[i];
    }
    return parts;
  }
  // Each WAV part encoded by `tool` (a command with %i for the input and %o for the output file)
  // into the extension `ext`.
  std::vector<std::string> encode(const std::vector<Song>& parts, const std::string& tool, const std::string& ext) {
    std::vector<std::string> lines;
    for (const Song& s : parts) {
      const std::string in = s.path.filename().string();
      const std::string out = s.path.stem().string() + ext;
      std::string cmd = tool;
      cmd.replace(cmd.find("%i"), 2, in);
      cmd.replace(cmd.find("%o"), 2, out);
      run(cmd);
      lines.push_back((songs() / out).string());
    }
    return lines;
  }
  std::unique_ptr<PtyDriver> playAlbum(const std::vector<std::string>& lines) {
    auto p = startPlaying({playlist("album.ovf", lines).string()});
    EXPECT_TRUE(ready(*p));
    return p;
  }
};

// Where a segment of `ref` (from frame `at`, `len` frames) lines up in `cap`, searched over the
// frames [lo, hi) of the capture: least squared difference.
size_t bestOffset(const pcm::Samples& cap, const pcm::Samples& ref, size_t at, size_t len, size_t lo, size_t hi) {
  size_t best = lo;
  double bestsq = 1e300;
  for (size_t d = lo; d < hi && (d + at + len) * 2 <= cap.size(); d++) {
    double sq = 0;
    for (size_t i = 0; i < len * 2 && sq < bestsq; i++) {
      const double e = cap[(d + at) * 2 + i] - ref[at * 2 + i];
      sq += e * e;
    }
    if (sq < bestsq) {
      bestsq = sq;
      best = d;
    }
  }
  return best;
}

// Signal to error ratio in dB of `cap` at frame offset d against `ref`, over the frames [from, to).
double snr(const pcm::Samples& cap, const pcm::Samples& ref, size_t d, size_t from, size_t to) {
  double sig = 0, err = 0;
  for (size_t i = from * 2; i < to * 2; i++) {
    const double r = ref[i], e = cap[d * 2 + i] - r;
    sig += r * r;
    err += e * e;
  }
  return 10 * std::log10(sig / std::max(err, 1.0));
}

const std::vector<size_t> kCuts = {40001, 91235};  // no block, frame or packet boundary
constexpr size_t kFrames = 150017;

struct LosslessCase {
  const char* name;
  int channels;
  const char* encoder;  // nullptr: the WAV parts themselves
  const char* ext;
};
void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

class GaplessLossless : public Gapless, public ::testing::WithParamInterface<LosslessCase> {};

TEST_P(GaplessLossless, AlbumPlaysBackAsTheSignalItWasCutFrom) {
  writeDefaults(playSettings());
  const int ch = GetParam().channels;
  const pcm::Samples sig = pcm::testSignal(kFrames, ch, 7);
  const std::vector<Song> parts = cut(sig, ch, kCuts);
  std::vector<std::string> lines;
  if (GetParam().encoder) {
    lines = encode(parts, GetParam().encoder, GetParam().ext);
  } else {
    for (const Song& s : parts) lines.push_back(s.path.string());
  }
  const Song whole{songs() / "whole", toStereo(sig, ch)};
  auto p = playAlbum(lines);
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&whole}));
  quit(*p);
  EXPECT_EQ(log().find("ovPlay"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessLossless,
                         ::testing::Values(LosslessCase{"Wav", 2, nullptr, nullptr},
                                           LosslessCase{"MonoWav", 1, nullptr, nullptr},
                                           LosslessCase{"Flac", 2, "flac -s -f %i -o %o", ".flac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lossy albums: each part encoded on its own, as a gapless rip is. Played gapless, the decoded
// parts line up with the original signal at one offset, to the sample, from the first song's
// first sample to the last song's last: a cut or an inserted sample at a boundary would shift all
// that follows, and one sample of shift costs the sweep far more than the codec's own error.
struct LossyCase {
  const char* name;
  const char* encoder;
  const char* ext;
  double minsnr;      // dB over each part
  double minedgesnr;  // dB around each boundary
};
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class GaplessLossy : public Gapless, public ::testing::WithParamInterface<LossyCase> {};

TEST_P(GaplessLossy, AlbumLinesUpWithTheSignalAtOneOffset) {
  SettingsRecord settings = playSettings();
  settings.set(68, 32);  // MP3 decoder gain 0 dB (the factory +4 dB would change every sample)
  writeDefaults(settings);
  fs::create_directories(songs());
  const fs::path wav = songs() / "whole.wav";
  sox({"-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "4", "sine", "300-3000", "sine",
       "3000-300", "gain", "-6", "trim", "0", std::to_string(kFrames) + "s"});
  const auto read = pcm::readWav(wav);
  ASSERT_TRUE(read && read->channels == 2);
  fs::remove(wav);
  const pcm::Samples& sig = read->samples;
  ASSERT_EQ(sig.size(), kFrames * 2);
  const std::vector<Song> parts = cut(sig, 2, kCuts);
  const std::vector<std::string> lines = encode(parts, GetParam().encoder, GetParam().ext);
  auto p = playAlbum(lines);
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  quit(*p);

  // The first song starts as it always did (its encoder delay included); its first loud sample
  // tells roughly where the signal starts.
  pcm::Samples cap;
  std::optional<size_t> d;
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& c) {
        size_t loud = 0;
        while (loud < c.size() && std::abs(c[loud]) < 1000) loud++;
        if (loud >= c.size() || (loud / 2 + kFrames + 8192) * 2 > c.size()) return false;
        cap = c;
        const size_t guess = loud / 2;
        d = bestOffset(c, sig, 10000, 2048, guess > 12000 ? guess - 12000 : 0, guess + 4000);
        return true;
      },
      "the whole album"));
  ASSERT_TRUE(d);
  std::vector<size_t> edges = {0};
  edges.insert(edges.end(), kCuts.begin(), kCuts.end());
  edges.push_back(kFrames);
  for (size_t i = 0; i + 1 < edges.size(); i++) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    // The codecs' first and last milliseconds of a song are their own: left out.
    const double partsnr = snr(cap, sig, *d, edges[i] + 256, edges[i + 1] - 256);
    EXPECT_GE(partsnr, GetParam().minsnr);
    RecordProperty("snr_part" + std::to_string(i + 1), std::to_string(partsnr));
    // Each part is where the first one puts it, to the sample.
    const size_t mid = (edges[i] + edges[i + 1]) / 2;
    EXPECT_EQ(bestOffset(cap, sig, mid, 4096, *d - 40, *d + 41), *d);
  }
  for (size_t cut : kCuts) {
    SCOPED_TRACE("boundary at " + std::to_string(cut));
    const double edgesnr = snr(cap, sig, *d, cut - 2048, cut + 2048);
    EXPECT_GE(edgesnr, GetParam().minedgesnr);
    RecordProperty("snr_boundary" + std::to_string(cut), std::to_string(edgesnr));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessLossy,
                         ::testing::Values(LossyCase{"Mp3Lame", "lame --quiet -b 256 %i %o", ".mp3", 50, 35},
                                           LossyCase{"M4aFfmpegAac", "ffmpeg -v quiet -y -i %i -c:a aac -b:a 256k %o",
                                                     ".m4a", 22, 15}),
                         [](const auto& info) { return std::string(info.param.name); });


// A song of another rate between two of the same: the stream drains and restarts as before, so
// the songs around it arrive whole and exact, with silence where the stream was restarted.
TEST_F(Gapless, ChangeOfRateDrainsAndRestartsTheStream) {
  writeDefaults(playSettings());
  const pcm::Samples sig = pcm::testSignal(60000, 2, 8);
  const std::vector<Song> parts = cut(sig, 2, {30011});
  const Song other = wav("other.wav", 20000, 2, 9, 48000);
  auto p = playAlbum({parts[0].path.string(), other.path.string(), parts[1].path.string()});
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  size_t end = 0;
  EXPECT_TRUE(heardInOrder({&parts[0]}, 0, &end));
  EXPECT_TRUE(heardInOrder({&parts[1]}, end));
  quit(*p);
  // The restart leaves the device silent for a while (the old stream is stopped, the new one
  // opened, at least one exchange with the sound server): the frames after the first song are
  // zeros, not the other song joined on.
  const pcm::Samples cap = server_.recorded();
  ASSERT_GE(cap.size(), end + 2000);
  size_t zeros = 0;
  while (end + zeros < cap.size() && cap[end + zeros] == 0) zeros++;
  EXPECT_GE(zeros, 128u);
}

// Next during the first song and Stop during the third keep their behaviour: the song after Next
// plays from its first sample, the one after it follows without a gap, and after Stop and Play the
// next song starts the run again exactly.
TEST_F(Gapless, NextAndStopKeepTheirBehaviour) {
  writeDefaults(playSettings());
  // The first and third songs are long: Next and Stop reach them well before their ends.
  const pcm::Samples sig = pcm::testSignal(441000 + 88201 + 441000 + 88202, 2, 10);
  const std::vector<Song> parts = cut(sig, 2, {441000, 441000 + 88201, 441000 + 88201 + 441000});
  std::vector<std::string> lines;
  for (const Song& s : parts) lines.push_back(s.path.string());
  auto p = playAlbum(lines);
  ASSERT_TRUE(p->waitFor("\npart1.wav\n")) << p->tail();
  p->send("b");
  ASSERT_TRUE(p->waitFor("key b : Next")) << p->tail();
  // The second song whole, then the third from its first sample on, with nothing between.
  Song second{parts[1].path, parts[1].expected};
  second.expected.insert(second.expected.end(), parts[2].expected.begin(), parts[2].expected.begin() + 2 * 4096);
  size_t end = 0;
  EXPECT_TRUE(heardInOrder({&second}, 0, &end));
  p->send("v");
  ASSERT_TRUE(p->waitFor("Stopped")) << p->tail();
  p->send("x");
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&parts[3]}, end));
  quit(*p);
}

}  // namespace
}  // namespace orvtest
