#include "decoders/songtags.h"

#include <FLAC/metadata.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoders/ffmpegio.h"
#include "decoders/formats.h"
#include "decoders/source.h"
#include "engine/memfile.h"

// An Ogg stream whose headers need more than this (a huge embedded picture) is not worth reading
// for three short texts.
constexpr uint64_t OV_OGGTAGREAD = 16u << 20;
// More of a raw tag than could ever survive the field cap is not looked at.
constexpr size_t OV_SONGTAGSCAN = 8 * OV_SONGTAGFIELD;

namespace {

// The song's handle: the file itself, or the song in song memory.
class SongFile {
 public:
  SongFile(const char* path, int direct) : fp_(ovCreateFile(path, direct)), direct_(direct) {}
  ~SongFile() {
    if (fp_) direct_ ? fclose(fp_) : memfclose(fp_);
  }
  SongFile(const SongFile&) = delete;
  SongFile& operator=(const SongFile&) = delete;
  FILE* get() const { return fp_; }
  int direct() const { return direct_; }
  // Hands the handle to a reader that closes it.
  FILE* release() {
    FILE* f = fp_;
    fp_ = nullptr;
    return f;
  }
  size_t read(void* buf, size_t len) {
    size_t got = 0;
    return ovReadFile(fp_, buf, len, &got, direct_) ? got : 0;
  }
  int64_t tell() const { return direct_ ? static_cast<int64_t>(ftello(fp_)) : memftell(fp_); }

 private:
  FILE* fp_;
  int direct_;
};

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

// A Vorbis-style field, the key in any case.
void TakeField(std::string_view key, std::string_view value, SongTags* out) {
  if (KeyIs(key, "TITLE")) Take(&out->title, value);
  else if (KeyIs(key, "ARTIST")) Take(&out->artist, value);
  else if (KeyIs(key, "ALBUM")) Take(&out->album, value);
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

// "KEY=value".
void TakeComment(const char* entry, size_t len, SongTags* out) {
  if (!entry) return;
  const std::string_view e(entry, len);
  const size_t eq = e.find('=');
  if (eq != std::string_view::npos) TakeField(e.substr(0, eq), e.substr(eq + 1), out);
}

void ReadPlugin(const FormatPlugin& plugin, const char* path, int direct, SongTags* out) {
  SongSource song(path, direct);
  if (!song.IsOpen() || !plugin.tags) return;
  plugin.tags(song, [out, &plugin](std::string_view key, std::string_view value) {
    TakeFormatField(key, value, plugin.latin1tags, out);
  });
}

// Ogg Vorbis: the comment header, read as a stream that cannot seek, so libvorbisfile reads the
// headers only and never scans the file for further links.

struct OggIn {
  SongFile* file;
  uint64_t left;
};

size_t OggRead(void* ptr, size_t size, size_t count, void* ds) {
  auto* in = static_cast<OggIn*>(ds);
  if (size == 0 || count == 0) return 0;
  size_t want = count;
  if (want > in->left / size) want = static_cast<size_t>(in->left / size);
  const size_t got = in->file->read(ptr, want * size);
  in->left -= got;
  return got / size;
}

void ReadVorbis(SongFile& f, SongTags* out) {
  OggIn in{&f, OV_OGGTAGREAD};
  const ov_callbacks io = {OggRead, nullptr, nullptr, nullptr};
  OggVorbis_File vf;
  // ov_open_callbacks: 0 for success, less than zero for failure (the file is then cleared).
  if (ov_open_callbacks(&in, &vf, nullptr, 0, io) != 0) return;
  if (const vorbis_comment* vc = ov_comment(&vf, -1)) {
    for (int i = 0; i < vc->comments; i++)
      if (vc->comment_lengths[i] >= 0)
        TakeComment(vc->user_comments[i], static_cast<size_t>(vc->comment_lengths[i]), out);
  }
  ov_clear(&vf);
}

// FLAC: the VORBIS_COMMENT block of the metadata chain.

size_t FlacRead(void* ptr, size_t size, size_t count, FLAC__IOHandle h) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return static_cast<SongFile*>(h)->read(ptr, size * count) / size;
}
int FlacSeek(FLAC__IOHandle h, FLAC__int64 offset, int whence) {
  auto* f = static_cast<SongFile*>(h);
  return ovSetFilePointer64(f->get(), offset, whence, f->direct()) < 0 ? -1 : 0;
}
FLAC__int64 FlacTell(FLAC__IOHandle h) { return static_cast<SongFile*>(h)->tell(); }

void ReadFlac(SongFile& f, SongTags* out) {
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  if (!chain) return;
  const FLAC__IOCallbacks io = {FlacRead, nullptr, FlacSeek, FlacTell, nullptr, nullptr};
  if (FLAC__metadata_chain_read_with_callbacks(chain, &f, io)) {
    if (FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new()) {
      FLAC__metadata_iterator_init(it, chain);
      do {
        const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it);
        if (!b || b->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
        const FLAC__StreamMetadata_VorbisComment& vc = b->data.vorbis_comment;
        for (unsigned i = 0; i < vc.num_comments; i++)
          TakeComment(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length, out);
      } while (FLAC__metadata_iterator_next(it));
      FLAC__metadata_iterator_delete(it);
    }
  }
  FLAC__metadata_chain_delete(chain);
}

// MP4 items and ASF tags: libavformat's demuxer names them title, artist (MP4 (c)ART, ASF Author)
// and album (MP4 (c)alb, ASF WM/AlbumTitle).

void ReadAv(SongFile& f, const char* demuxer, const char* whitelist, SongTags* out) {
  SongAvio io;
  const int direct = f.direct();
  if (!SongAvioAttach(&io, f.release(), direct)) return;
  AVFormatContext* ctx = nullptr;
  if (SongAvioOpenInput(&io, av_find_input_format(demuxer), whitelist, nullptr, &ctx) == 0) {
    const struct {
      const char* key;
      std::string* field;
    } fields[] = {{"title", &out->title}, {"artist", &out->artist}, {"album", &out->album}};
    for (const auto& k : fields)
      if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, k.key, nullptr, 0)) Take(k.field, e->value);
    avformat_close_input(&ctx);
  }
  SongAvioClose(&io);
}

// AIFF NAME/AUTH and WAV LIST/INFO INAM/IART/IPRD, walked here rather than by libsndfile, which
// can loop forever on a damaged LIST chunk. Every size is checked against the file; the chunks
// have no declared character set, so text that is no UTF-8 is taken for Latin-1.

constexpr int OV_CHUNKWALK = 64;  // chunks looked at, at most, on each level

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Chunk {
  char id[5] = {};
  uint64_t at = 0;    // first byte of the data
  uint64_t size = 0;  // as much of the declared size as the file holds
};

// Walks the chunks between `from` and `end`, calling `on` for each; false from `on` stops.
template <typename On>
void WalkChunks(SongFile& f, uint64_t from, uint64_t end, bool bigendian, On on) {
  uint64_t pos = from;
  for (int n = 0; n < OV_CHUNKWALK && pos + 8 <= end; n++) {
    unsigned char head[8];
    if (ovSetFilePointer64(f.get(), static_cast<int64_t>(pos), SEEK_SET, f.direct()) < 0 || f.read(head, 8) != 8) return;
    Chunk c;
    memcpy(c.id, head, 4);
    c.at = pos + 8;
    const uint64_t declared = bigendian ? Be32(head + 4) : Le32(head + 4);
    c.size = std::min<uint64_t>(declared, end - c.at);
    if (!on(c)) return;
    pos = c.at + declared + (declared & 1);  // chunks are padded to an even length
  }
}

void TakeChunk(SongFile& f, const Chunk& c, std::string* field) {
  if (!field->empty()) return;
  std::string text(static_cast<size_t>(std::min<uint64_t>(c.size, OV_SONGTAGSCAN)), '\0');
  if (ovSetFilePointer64(f.get(), static_cast<int64_t>(c.at), SEEK_SET, f.direct()) < 0) return;
  text.resize(f.read(text.data(), text.size()));
  *field = SongTagText(text, true);
}

void ReadChunks(SongFile& f, SongTags* out) {
  const int64_t filesize = ovGetFileSize(f.get(), f.direct());
  unsigned char head[12];
  if (filesize < 12 || f.read(head, 12) != 12) return;
  const uint64_t size = static_cast<uint64_t>(filesize);
  if (!memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) {
    WalkChunks(f, 12, size, false, [&](const Chunk& list) {
      if (strcmp(list.id, "LIST") != 0 || list.size < 4) return true;
      char type[4];
      if (ovSetFilePointer64(f.get(), static_cast<int64_t>(list.at), SEEK_SET, f.direct()) < 0 ||
          f.read(type, 4) != 4 || memcmp(type, "INFO", 4) != 0)
        return true;
      WalkChunks(f, list.at + 4, list.at + list.size, false, [&](const Chunk& c) {
        if (!strcmp(c.id, "INAM")) TakeChunk(f, c, &out->title);
        else if (!strcmp(c.id, "IART")) TakeChunk(f, c, &out->artist);
        else if (!strcmp(c.id, "IPRD")) TakeChunk(f, c, &out->album);
        return true;
      });
      return true;
    });
  } else if (!memcmp(head, "FORM", 4) && (!memcmp(head + 8, "AIFF", 4) || !memcmp(head + 8, "AIFC", 4))) {
    WalkChunks(f, 12, size, true, [&](const Chunk& c) {
      if (!strcmp(c.id, "NAME")) TakeChunk(f, c, &out->title);
      else if (!strcmp(c.id, "AUTH")) TakeChunk(f, c, &out->artist);
      return true;
    });
  }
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
  if (const FormatPlugin* plugin = PluginForFormat(format)) {
    if (path && *path) ReadPlugin(*plugin, path, direct, out);
    return !out->title.empty() || !out->artist.empty() || !out->album.empty();
  }
  switch (format) {
    case FORMAT_OGG: case FORMAT_FLA: case FORMAT_FLAC: case FORMAT_M4A: case FORMAT_MP4:
    case FORMAT_WMA: case FORMAT_AIF: case FORMAT_AIFF: case FORMAT_WAV: break;
    default: return false;  // headerless PCM, live input, CD tracks, lists and records
  }
  if (!path || !*path) return false;
  SongFile f(path, direct);
  if (!f.get()) return false;
  switch (format) {
    case FORMAT_OGG: ReadVorbis(f, out); break;
    case FORMAT_FLA: case FORMAT_FLAC: ReadFlac(f, out); break;
    case FORMAT_M4A: case FORMAT_MP4: ReadAv(f, "mp4", "mov,mp4,m4a,3gp,3g2,mj2", out); break;
    case FORMAT_WMA: ReadAv(f, "asf", "asf", out); break;
    case FORMAT_AIF: case FORMAT_AIFF: case FORMAT_WAV: ReadChunks(f, out); break;
    default: break;
  }
  return !out->title.empty() || !out->artist.empty() || !out->album.empty();
}
