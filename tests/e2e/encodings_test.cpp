// WAV, AIFF and AIFC songs in every encoding people have (Audacity's float export, A-law, µ-law,
// ADPCM, GSM, DWVW...), each written by libsndfile here, converted in one run to 16-bit WAV:
// every song comes out at its length, as the library decodes it, wide samples dithered.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/fileout_fixture.h"

namespace orvtest {
namespace {

using EncodingsTest = FileOutTest;

struct Encoding {
  const char* name;  // the file name; its stem names the output too
  int format;
  int channels;
  bool wide;  // more than 16 bits: dithered, else the library's 16-bit samples exactly
};

const Encoding kEncodings[] = {
    {"wav_f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, true},
    {"wav_f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, true},
    {"wavex_f32.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2, true},
    {"wav_s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, true},
    {"wav_s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, true},
    {"wav_alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, false},
    {"wav_ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, false},
    {"wav_ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, false},
    {"wav_msadpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, false},
    {"wav_gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, false},
    {"aif_f32.aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, true},
    {"aif_f64.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, true},
    {"aif_s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, true},
    {"aif_alaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 2, false},
    {"aif_ulaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 2, false},
    {"aif_ima.aif", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, false},
    {"aif_gsm.aif", SF_FORMAT_AIFF | SF_FORMAT_GSM610, 1, false},
    {"aif_dwvw16.aif", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, false},
    {"aif_dwvw24.aif", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24, 1, true},
};

constexpr sf_count_t kFrames = 22050;
constexpr int kClipped = 4;  // samples beyond full scale put into the 32-bit float WAV

// Two sweeps at -4 dBFS, full of fractions of a 16-bit step.
std::vector<double> Signal(int channels) {
  std::vector<double> x(static_cast<size_t>(kFrames * channels));
  double a = 0, b = 0;
  for (sf_count_t i = 0; i < kFrames; i++) {
    a += 2 * M_PI * (200 + 3000.0 * i / kFrames) / 44100;
    b += 2 * M_PI * (3100 - 2900.0 * i / kFrames) / 44100;
    x[static_cast<size_t>(i * channels)] = 0.63 * std::sin(a);
    if (channels == 2) x[static_cast<size_t>(i * channels + 1)] = 0.63 * std::sin(b);
  }
  return x;
}

bool WriteSong(const fs::path& path, const Encoding& e) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = e.channels;
  info.format = e.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<double> x = Signal(e.channels);
  if (e.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT))
    for (int i = 0; i < kClipped; i++) x[static_cast<size_t>(1000 + 2 * i)] = i % 2 ? -1.3 : 1.6;
  const bool ok = sf_writef_double(f, x.data(), kFrames) == kFrames;
  return sf_close(f) == 0 && ok;
}

// What the library itself reads from the song: 16-bit samples, and the exact values behind them.
struct Decoded {
  sf_count_t frames = 0;
  std::vector<short> shorts;
  std::vector<double> exact;
};
Decoded Decode(const fs::path& path) {
  Decoded d;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return d;
  d.frames = info.frames;
  d.shorts.resize(static_cast<size_t>(info.frames * info.channels));
  d.exact.resize(d.shorts.size());
  sf_readf_short(f, d.shorts.data(), info.frames);
  sf_seek(f, 0, SEEK_SET);
  sf_readf_double(f, d.exact.data(), info.frames);
  sf_close(f);
  return d;
}

TEST_F(EncodingsTest, EveryEncodingConvertsAtItsLengthAsTheLibraryDecodesIt) {
  fs::create_directories(songs());
  std::vector<Song> list;
  for (const Encoding& e : kEncodings) {
    list.push_back(Song{songs() / e.name, {}});
    ASSERT_TRUE(WriteSong(list.back().path, e)) << e.name;
  }
  std::vector<const Song*> order;
  for (const Song& s : list) order.push_back(&s);
  auto p = convert(order, 3);
  ASSERT_TRUE(allPlayed(*p)) << p->text();
  quit(*p);
  const std::string l = log();
  EXPECT_EQ(l.find("AifOpenFile"), std::string::npos) << l;
  EXPECT_NE(l.find("ovPlayAif " + std::to_string(kClipped) + " samples clipped on '" + list[0].path.string() + "'"),
            std::string::npos)
      << l;

  for (size_t n = 0; n < list.size(); n++) {
    const Encoding& e = kEncodings[n];
    SCOPED_TRACE(e.name);
    const Decoded ref = Decode(list[n].path);
    ASSERT_GT(ref.frames, kFrames - 1);
    const fs::path out = written(".wav", list[n].path.stem().string());
    ASSERT_FALSE(out.empty());
    const auto w = pcm::readWav(out);
    ASSERT_TRUE(w) << out;
    ASSERT_EQ(w->samples.size() / w->channels, static_cast<size_t>(ref.frames));
    // Mono songs may come out doubled to stereo: each output channel holds the song's channel.
    const int step = w->channels / e.channels;
    ASSERT_GE(step, 1);
    size_t mismatches = 0;
    double worst = 0, bias = 0;
    for (size_t i = 0; i < ref.shorts.size(); i++) {
      const int ours = w->samples[i * step];
      if (!e.wide) {
        mismatches += ours != ref.shorts[i];
        continue;
      }
      const double want = std::clamp(ref.exact[i] * 32768, -32768.0, 32767.0);
      worst = std::max(worst, std::abs(ours - want));
      bias += ours - want;
    }
    EXPECT_EQ(mismatches, 0u);
    // The dither: a few steps at most, and no floor's half-step drift.
    EXPECT_LE(worst, 4.5);
    EXPECT_LT(std::abs(bias / static_cast<double>(ref.shorts.size())), 0.05);
  }
}

}  // namespace
}  // namespace orvtest
