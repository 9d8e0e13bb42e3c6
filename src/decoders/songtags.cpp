#include "decoders/songtags.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoders/formats.h"
#include "decoders/source.h"

// More of a raw tag than could ever survive the field cap is not looked at.
constexpr size_t OV_SONGTAGSCAN = 8 * OV_SONGTAGFIELD;

namespace {

// One code point at s[i]: its length, or 0 when the bytes there are no valid UTF-8 (overlong
// forms, surrogates and values beyond U+10FFFF included).
size_t Utf8At(std::string_view s, size_t i, uint32_t* cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t v, min;
  if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07, min = 0x10000;
  else return 0;
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; k++) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    v = v << 6 | (d & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | cp >> 18);
    *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

bool IsUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8At(s, i, &cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

// The first non-empty value of a field wins.
void Take(std::string* field, std::string_view raw, bool eightbit = false) {
  if (field->empty()) *field = SongTagText(raw, eightbit);
}

bool KeyIs(std::string_view key, const char* name) {
  const size_t n = strlen(name);
  if (key.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if ((key[i] >= 'a' && key[i] <= 'z' ? key[i] - 32 : key[i]) != name[i]) return false;
  return true;
}

// A plugin's field under the name its format gives it: Vorbis comments and the demuxers' metadata
// (TITLE), ID3v2 frames (TIT2, and v2.2's TT2), AIFF chunks (NAME, AUTH) and RIFF INFO (INAM, IART,
// IPRD).
void TakeFormatField(std::string_view key, std::string_view value, bool eightbit, SongTags* out) {
  if (KeyIs(key, "TITLE") || KeyIs(key, "TIT2") || KeyIs(key, "TT2") || KeyIs(key, "NAME") || KeyIs(key, "INAM"))
    Take(&out->title, value, eightbit);
  else if (KeyIs(key, "ARTIST") || KeyIs(key, "TPE1") || KeyIs(key, "TP1") || KeyIs(key, "AUTH") ||
           KeyIs(key, "IART"))
    Take(&out->artist, value, eightbit);
  else if (KeyIs(key, "ALBUM") || KeyIs(key, "TALB") || KeyIs(key, "TAL") || KeyIs(key, "IPRD"))
    Take(&out->album, value, eightbit);
}

}  // namespace

std::string SongTagText(std::string_view raw, bool eightbit) {
  raw = raw.substr(0, raw.find('\0'));
  if (raw.size() > OV_SONGTAGSCAN) raw = raw.substr(0, OV_SONGTAGSCAN);
  const bool latin1 = eightbit && !IsUtf8(raw);
  std::string out;
  size_t kept = 0;  // out's length without its trailing spaces
  for (size_t i = 0; i < raw.size();) {
    uint32_t cp;
    size_t n = latin1 ? 1 : Utf8At(raw, i, &cp);
    if (latin1) cp = static_cast<unsigned char>(raw[i]);
    if (n == 0) cp = 0xFFFD, n = 1;
    i += n;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) cp = ' ';
    if (cp == ' ' && out.empty()) continue;
    if (out.size() + Utf8Length(cp) > OV_SONGTAGFIELD) break;
    AppendUtf8(&out, cp);
    if (cp != ' ') kept = out.size();
  }
  out.resize(kept);
  return out;
}

bool ReadSongTags(const char* path, int format, SongTags* out, int direct) {
  *out = SongTags{};
  // Headerless PCM, live input, CD tracks, lists and records have none.
  const FormatPlugin* plugin = PluginForFormat(format);
  if (!plugin || !plugin->tags || !path || !*path) return false;
  SongSource song(path, direct);
  if (!song.IsOpen()) return false;
  plugin->tags(song, [out, plugin](std::string_view key, std::string_view value) {
    TakeFormatField(key, value, plugin->latin1tags, out);
  });
  return !out->title.empty() || !out->artist.empty() || !out->album.empty();
}
