/*
 * Reads, writes, generates and compares 16-bit sound samples for tests. testSignal() makes a
 * signal that writeWav() can store for playing; a capture of it is loaded with readRawS16le() and
 * passed to matchSignal(). That first finds where the signal starts, using findSignal(), and then
 * counts differing samples with compareAt(). Positions and lengths are in samples rather than
 * frames, so in stereo a frame advances them by two.
 */
#include "support/pcm.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orvtest::pcm {

namespace {

// The low byte goes first whatever the byte order of the machine, as WAV requires; put32 builds on
// this by writing the low half first.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// A file that cannot be opened gives an empty string, which the readers below turn into no result
// or no samples.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The division drops an odd last byte, which can occur when a capture is read while its last
// sample is still being written.
Samples decodeS16le(const unsigned char* p, size_t bytes) {
  Samples s(bytes / 2);
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<int16_t>(get16(p + 2 * i));
  return s;
}

}  // namespace

bool writeWav(const std::filesystem::path& p, const Samples& s, int channels, int rate) {
  const uint32_t dataBytes = static_cast<uint32_t>(s.size() * 2);
  std::string out = "RIFF";
  // The RIFF size leaves out its own eight-byte header: 4 bytes for WAVE, 24 for the format chunk
  // and 8 for the data header make 36. With 200 samples the data takes 400 bytes, the field holds
  // 436 and the file has 444.
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, static_cast<uint16_t>(channels));
  put32(out, static_cast<uint32_t>(rate));
  // Bytes per second, for example 44100 * 2 * 2 = 176400 for stereo at 44100 Hz.
  put32(out, static_cast<uint32_t>(rate * channels * 2));
  put16(out, static_cast<uint16_t>(channels * 2));
  put16(out, 16);
  out += "data";
  put32(out, dataBytes);
  for (int16_t v : s) put16(out, static_cast<uint16_t>(v));
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

std::optional<Wav> readWav(const std::filesystem::path& p) {
  std::string d = slurp(p);
  const auto* b = reinterpret_cast<const unsigned char*>(d.data());
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  Wav w;
  bool haveFmt = false;
  // Walks the chunks and skips unknown ones. The loop condition guarantees a complete eight-byte
  // chunk header before it is read. A data chunk counts only after a valid format chunk, since the
  // samples cannot be interpreted without one.
  for (size_t pos = 12; pos + 8 <= d.size();) {
    const uint32_t len = get32(b + pos + 4);
    const size_t body = pos + 8;
    if (d.compare(pos, 4, "fmt ") == 0 && len >= 16 && body + len <= d.size()) {
      uint16_t format = get16(b + body);
      // The length test also makes sure that the two bytes at offset 24 belong to the chunk.
      if (format == 0xFFFE && len >= 40) format = get16(b + body + 24);  // extensible: sub-format
      if (format != 1 || get16(b + body + 14) != 16) return std::nullopt;
      w.channels = get16(b + body + 2);
      w.rate = static_cast<int>(get32(b + body + 4));
      haveFmt = true;
    } else if (d.compare(pos, 4, "data") == 0 && haveFmt) {
      // A declared length beyond the end of the file is cut to what is there, so a truncated file
      // still yields its samples.
      const size_t n = std::min<size_t>(len, d.size() - body);
      w.samples = decodeS16le(b + body, n);
      return w;
    }
    // Chunks start at even offsets, so a chunk of 5 bytes is followed by one padding byte that its
    // length does not count.
    pos = body + len + (len & 1);
  }
  return std::nullopt;
}

// An odd skip would pair the wrong bytes into samples, and a skip that is not a whole number of
// frames would swap the channels. Skipping the whole file or more gives no samples.
Samples readRawS16le(const std::filesystem::path& p, size_t skipBytes) {
  std::string d = slurp(p);
  if (skipBytes >= d.size()) return {};
  return decodeS16le(reinterpret_cast<const unsigned char*>(d.data()) + skipBytes,
                     d.size() - skipBytes);
}

// The same seed gives the same samples, so a test can rebuild its reference at will.
Samples testSignal(size_t frames, int channels, uint32_t seed) {
  Samples s(frames * static_cast<size_t>(channels));
  uint32_t x = seed * 2654435761u + 1;
  double phase = 0;
  for (size_t f = 0; f < frames; f++) {
    // The sweep climbs from 200 Hz towards 2200 Hz over 44100 frames and then starts again; the
    // noise keeps the repeats apart.
    const double freq = 200.0 + 2000.0 * static_cast<double>(f % 44100) / 44100.0;
    phase += 2 * M_PI * freq / 44100.0;
    for (int c = 0; c < channels; c++) {
      x = x * 1664525u + 1013904223u;
      // The top byte of the generator gives noise from -128 to 127. With the sine's 9000 the peak
      // stays within 9128, well inside 16 bits.
      const int noise = static_cast<int>(x >> 24) - 128;
      // Adding the channel number to the phase makes left and right differ, so swapped channels do
      // not match.
      int v = static_cast<int>(9000 * std::sin(phase + c)) + noise;
      // findSignal() treats zero samples as silence, so the signal itself must not contain one.
      if (v == 0) v = 1;
      s[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(v);
    }
  }
  return s;
}

std::optional<size_t> findSignal(const Samples& capture, const Samples& reference, int channels,
                                 size_t from) {
  const size_t ch = static_cast<size_t>(channels);
  size_t r0 = 0;  // first non-silent frame of the reference
  while (r0 < reference.size() && reference[r0] == 0) r0++;
  if (r0 >= reference.size()) return std::nullopt;
  // Rounds down to the start of the frame: in stereo a first non-zero sample at index 5 gives 4.
  r0 -= r0 % ch;
  size_t c0 = from;
  while (c0 < capture.size() && capture[c0] == 0) c0++;
  c0 -= c0 % ch;
  // Only up to 2048 samples are used to find the place, so differences further on do not hide the
  // signal; compareAt() counts those.
  const size_t key = std::min<size_t>(reference.size() - r0, 2048);
  // Starting no earlier than r0 keeps the subtraction below from going under zero. If the
  // reference begins with 4 silent samples and its sound is found at 10, the result is 6, where
  // its first sample belongs.
  for (size_t at = std::max(c0, r0); at + key <= capture.size(); at += ch) {
    if (std::memcmp(&capture[at], &reference[r0], key * sizeof(int16_t)) == 0) return at - r0;
  }
  return std::nullopt;
}

// An offset past the end of the capture compares nothing and leaves the result incomplete, unless
// the reference is empty.
Comparison compareAt(const Samples& capture, size_t offset, const Samples& reference) {
  Comparison c;
  const size_t avail = offset < capture.size() ? capture.size() - offset : 0;
  c.compared = std::min(avail, reference.size());
  c.complete = avail >= reference.size();
  for (size_t i = 0; i < c.compared; i++) {
    if (capture[offset + i] != reference[i]) {
      if (c.mismatches++ == 0) c.firstMismatch = i;
    }
  }
  return c;
}

std::string Comparison::describe() const {
  std::ostringstream os;
  os << compared << " samples compared, " << mismatches << " differ";
  if (mismatches) os << " (first at reference sample " << firstMismatch << ")";
  if (!complete) os << ", capture ends before the reference";
  return os.str();
}

// Without an offset the comparison keeps its defaults, and exact() is then false.
Match matchSignal(const Samples& capture, const Samples& reference, int channels, size_t from) {
  Match m;
  m.offset = findSignal(capture, reference, channels, from);
  if (m.offset) m.cmp = compareAt(capture, *m.offset, reference);
  return m;
}

std::string Match::describe() const {
  if (!offset) return "signal not found in the capture";
  return "at capture sample " + std::to_string(*offset) + ": " + cmp.describe();
}

}  // namespace orvtest::pcm
