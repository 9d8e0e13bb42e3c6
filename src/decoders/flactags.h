// The FLAC song information: the length, then a listing of every metadata block.
#pragma once
#include "decoders/songinfo.h"

// Reads the blocks from the record's open song file. 0 after listing, 1 on failure.
int DumpTagsFlac(SongInfoRec* rec);
