// What a FLAC song's metadata blocks say: the song information (the length, then a listing of
// every block) and the tags of its VORBIS_COMMENT block.
#pragma once
#include "decoders/plugin.h"

// 0 after listing, 1 when the blocks cannot be read.
int InfoFlac(SongSource& song, const InfoLineSink& line, SongFacts* facts);
// Every comment as KEY and value; false when there is none.
bool TagsFlac(SongSource& song, const TagFieldSink& field);
