// A song's title, artist and album from the tags its format has, for the desktop's view of the
// current song: ID3 (MPEG audio, raw AAC), Vorbis comments (Ogg Vorbis, Opus, FLAC), MP4 items,
// ASF (WMA), AIFF NAME/AUTH and WAV LIST/INFO chunks. A tag is outside input: every field comes back
// as valid UTF-8 without control characters, cut to OV_SONGTAGFIELD bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t OV_SONGTAGFIELD = 1024;

struct SongTags {
  std::string title, artist, album;  // empty when the song has no such tag
};

// Reads the tags of the song at `path` with format code `format` (decoders/formats.h) from the
// file (direct 1) or from the song of the current batch in song memory (0). false when the song
// has none of the three fields or cannot be read; *out is then empty.
bool ReadSongTags(const char* path, int format, SongTags* out, int direct = 1);

// A tag's bytes as they may be shown: cut at the first NUL, invalid UTF-8 replaced by U+FFFD (or,
// with `eightbit`, text that is no UTF-8 read as Latin-1, as older chunk formats store it), control
// characters made spaces, surrounding spaces dropped, at most OV_SONGTAGFIELD bytes, never half a
// character.
std::string SongTagText(std::string_view raw, bool eightbit = false);
