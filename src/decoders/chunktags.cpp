#include "decoders/chunktags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int OV_CHUNKWALK = 64;  // chunks looked at, at most, on each level
// More of a chunk's text than a shown field could ever hold is not read.
constexpr uint64_t OV_CHUNKTAGREAD = 8192;

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Chunk {
  char id[5] = {};
  uint64_t at = 0;    // first byte of the data
  uint64_t size = 0;  // as much of the declared size as the file holds
};

bool ReadAt(SongSource& song, uint64_t at, void* out, size_t n) {
  return song.Seek(static_cast<int64_t>(at), SEEK_SET) == 0 && song.Read(out, n) == n;
}

// Walks the chunks between `from` and `end`, calling `on` for each; false from `on` stops. Every
// size is checked against the file.
template <typename On>
void WalkChunks(SongSource& song, uint64_t from, uint64_t end, bool bigendian, On on) {
  uint64_t pos = from;
  for (int n = 0; n < OV_CHUNKWALK && pos + 8 <= end; n++) {
    unsigned char head[8];
    if (!ReadAt(song, pos, head, 8)) return;
    Chunk c;
    memcpy(c.id, head, 4);
    c.at = pos + 8;
    const uint64_t declared = bigendian ? Be32(head + 4) : Le32(head + 4);
    c.size = std::min<uint64_t>(declared, end - c.at);
    if (!on(c)) return;
    pos = c.at + declared + (declared & 1);  // chunks are padded to an even length
  }
}

struct Reader {
  SongSource& song;
  const TagFieldSink& field;
  bool any = false;

  void Take(const Chunk& c) {
    std::string text(static_cast<size_t>(std::min(c.size, OV_CHUNKTAGREAD)), '\0');
    if (song.Seek(static_cast<int64_t>(c.at), SEEK_SET) != 0) return;
    text.resize(song.Read(text.data(), text.size()));
    field(c.id, text);
    any = true;
  }
};

}  // namespace

bool ReadChunkTags(SongSource& song, const TagFieldSink& field) {
  const int64_t filesize = song.Size();
  unsigned char head[12];
  if (filesize < 12 || !ReadAt(song, 0, head, 12)) return false;
  const uint64_t size = static_cast<uint64_t>(filesize);
  Reader r{song, field};
  if (!memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) {
    WalkChunks(song, 12, size, false, [&](const Chunk& list) {
      if (strcmp(list.id, "LIST") != 0 || list.size < 4) return true;
      char type[4];
      if (!ReadAt(song, list.at, type, 4) || memcmp(type, "INFO", 4) != 0) return true;
      WalkChunks(song, list.at + 4, list.at + list.size, false, [&](const Chunk& c) {
        if (!strcmp(c.id, "INAM") || !strcmp(c.id, "IART") || !strcmp(c.id, "IPRD")) r.Take(c);
        return true;
      });
      return true;
    });
  } else if (!memcmp(head, "FORM", 4) && (!memcmp(head + 8, "AIFF", 4) || !memcmp(head + 8, "AIFC", 4))) {
    WalkChunks(song, 12, size, true, [&](const Chunk& c) {
      if (!strcmp(c.id, "NAME") || !strcmp(c.id, "AUTH")) r.Take(c);
      return true;
    });
  }
  return r.any;
}
