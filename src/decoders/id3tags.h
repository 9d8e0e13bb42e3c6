// ID3 tags of MPEG audio and raw AAC songs: read through the song source, listed for the song
// information view and handed on frame by frame for the song's title, artist and album.
#pragma once
#include <id3tag.h>

#include <memory>

#include "decoders/plugin.h"
#include "decoders/source.h"

struct Id3TagDeleter {
  void operator()(id3_tag* tag) const { id3_tag_delete(tag); }
};
using Id3TagPtr = std::unique_ptr<id3_tag, Id3TagDeleter>;

// The ID3v2 tag at the start and the ID3v1 tag at the end of the song, merged into one (the v2
// frames first), or nullptr when there is none. *readok is false when the song could not be read.
Id3TagPtr ReadTagID3(SongSource& song, bool* readok);

// Lists the song's tag; 0, or -1 when the song could not be read ("DumpTagsID3 id3_file_open
// failed" is then the listing).
int DumpTagsID3(SongSource& song, const InfoLineSink& line);
void show_id3(const id3_tag* tag, const InfoLineSink& line);

// Every string of the tag's text frames as UTF-8, under the frame's id (libid3tag names v2.2 and
// v1 frames as v2.4 does: TIT2, TPE1, TALB); false when the song has no tag.
bool TagsID3(SongSource& song, const TagFieldSink& field);
