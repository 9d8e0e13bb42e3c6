// The tags of AIFF (NAME, AUTH) and WAV (LIST/INFO INAM, IART, IPRD) chunks, walked here rather
// than by libsndfile, which can loop forever on a damaged LIST chunk.
#pragma once
#include "decoders/plugin.h"

// Every such chunk of the song, under its chunk id, its bytes as stored (no declared character
// set); false when there is none. Other files have none.
bool ReadChunkTags(SongSource& song, const TagFieldSink& field);
