// The title, artist and album the desktop is shown, read from every tagged format. The first byte
// chooses song memory or the file (bit 0) and the extension; the rest is the song. Whatever the
// tags hold, each field must come back as valid UTF-8 without control characters, within its cap.
#include "decoders/songtags.h"
#include "fuzzcommon.h"

namespace {

bool Showable(const std::string& s) {
  if (s.size() > OV_SONGTAGFIELD) return false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || s.size() - i < n) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.mp3", "song.aac", "song.ogg", "song.flac",
                                      "song.m4a", "song.wma", "song.wav", "song.aiff"};
  constexpr int kCount = sizeof kExts / sizeof kExts[0];
  fuzz::Reset();
  const std::filesystem::path path = fuzz::LoadSong(kExts[(data[0] >> 1) % kCount], data + 1, size - 1);
  const int direct = data[0] & 1;
  SongTags tags;
  const bool found = ReadSongTags(path.c_str(), GetFormatCode(path.c_str()), &tags, direct);
  fuzz::Check(Showable(tags.title) && Showable(tags.artist) && Showable(tags.album), "a tag field is not showable");
  fuzz::Check(found == !(tags.title.empty() && tags.artist.empty() && tags.album.empty()),
              "the result disagrees with the fields");
  g_batchcount = 0;
  return 0;
}
