// Signed 16-bit PCM for sound checks: WAV files, raw captures, and lining a capture up with the
// signal that should be in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvtest::pcm {

using Samples = std::vector<int16_t>;  // interleaved, left then right

struct Wav {
  int channels = 0;
  int rate = 0;
  Samples samples;
};

bool writeWav(const std::filesystem::path& p, const Samples& s, int channels, int rate);
// 16-bit integer PCM only (plain or extensible format chunk); nullopt for anything else.
std::optional<Wav> readWav(const std::filesystem::path& p);
Samples readRawS16le(const std::filesystem::path& p, size_t skipBytes = 0);

// A signal whose every stretch is unique (a sweep plus seeded noise), so that lining up is
// unambiguous; it never holds a run of zero samples.
Samples testSignal(size_t frames, int channels, uint32_t seed = 1);

// Where the reference starts in the capture, in samples: silence from `from` on is skipped, then
// the first place where the reference's first non-silent stretch matches exactly, at a frame
// boundary.
std::optional<size_t> findSignal(const Samples& capture, const Samples& reference, int channels,
                                 size_t from = 0);

struct Comparison {
  size_t compared = 0;        // samples compared
  size_t mismatches = 0;
  size_t firstMismatch = 0;   // index into the reference, when mismatches > 0
  bool complete = false;      // the capture holds the whole reference from the offset
  bool exact() const { return complete && mismatches == 0; }
  std::string describe() const;
};
Comparison compareAt(const Samples& capture, size_t offset, const Samples& reference);

// findSignal, then compareAt; describe() says what went wrong.
struct Match {
  std::optional<size_t> offset;
  Comparison cmp;
  bool exact() const { return offset && cmp.exact(); }
  std::string describe() const;
};
Match matchSignal(const Samples& capture, const Samples& reference, int channels,
                  size_t from = 0);

}  // namespace orvtest::pcm
