#include "decoders/chunkwalk.h"

#include <cstring>

namespace {
// More chunks than any song header holds: such a tree is not walked to its end, it is refused.
constexpr int OV_MAXCHUNKS = 65536;

struct Walk {
  int64_t length;
  const ChunkReadAt& readat;
  bool bigendian;
  int chunks = 0;

  // The id and size of the chunk header at `at`; false when it cannot be read whole.
  bool Header(int64_t at, unsigned char id[4], int64_t* size) {
    unsigned char h[8];
    if (readat(at, h, 8) != 8) return false;
    memcpy(id, h, 4);
    const unsigned char* p = h + 4;
    *size = bigendian ? (int64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3])
                      : (int64_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    return true;
  }

  // The sub-chunks of a LIST between `from` (behind its type) and `end`: each within the list.
  bool ListSound(int64_t from, int64_t end) {
    for (int64_t at = from; at < end;) {
      unsigned char id[4];
      int64_t size;
      if (++chunks > OV_MAXCHUNKS || at + 8 > end || !Header(at, id, &size) || at + 8 + size > end) return false;
      at += 8 + size + (size & 1);
    }
    return true;
  }
};

bool Is(const unsigned char* p, const char* id) { return memcmp(p, id, 4) == 0; }
}  // namespace

bool ChunkTreeSound(int64_t length, const ChunkReadAt& readat) {
  unsigned char h[12];
  if (length < 12 || readat(0, h, 12) != 12) return true;
  const bool riff = (Is(h, "RIFF") || Is(h, "RIFX") || Is(h, "RF64")) && Is(h + 8, "WAVE");
  const bool iff = Is(h, "FORM") && (Is(h + 8, "AIFF") || Is(h + 8, "AIFC"));
  if (!riff && !iff) return true;
  Walk w{length, readat, !Is(h, "RIFF") && !Is(h, "RF64")};
  const char* sound = riff ? "data" : "SSND";
  bool aftersound = false;
  // The form's own size is not the bound: streaming writers leave it 0 or at its largest.
  for (int64_t at = 12; at + 8 <= length;) {
    unsigned char id[4];
    int64_t size;
    if (++w.chunks > OV_MAXCHUNKS || !w.Header(at, id, &size)) return false;
    const int64_t end = at + 8 + size;
    const bool list = riff && Is(id, "LIST");
    if (end > length) {
      if (Is(id, sound)) return true;
      return aftersound && !list;
    }
    if (list && size >= 4 && !w.ListSound(at + 12, end)) return false;
    if (Is(id, sound)) aftersound = true;
    at = end + (size & 1);
  }
  return true;
}
