// ID3 tags of MPEG audio songs: read through the song's open file (song memory or disk alike)
// and listed for the song information view.
#pragma once
#include <id3tag.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "decoders/songinfo.h"

struct Id3TagDeleter {
  void operator()(id3_tag* tag) const { id3_tag_delete(tag); }
};
using Id3TagPtr = std::unique_ptr<id3_tag, Id3TagDeleter>;

// The ID3v2 tag at the start and the ID3v1 tag at the end of a song of `size` bytes, merged into
// one (the v2 frames first), or nullptr when there is none. *readok is false when the file could
// not be read.
Id3TagPtr ReadTagID3(FILE* file, int direct, uint64_t size, bool* readok);

// Lists the song's tag; 0, or -1 when the song could not be read ("DumpTagsID3 id3_file_open
// failed" is then the listing).
int DumpTagsID3(SongInfoRec* rec);
void show_id3(const id3_tag* tag, FILE* out);
