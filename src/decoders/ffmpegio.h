// What the FFmpeg-based readers share: the library kept quiet, and its input read through the
// song source, whichever of the file or song memory holds the song.
#pragma once
#include <cstdint>

#include "decoders/plugin.h"
#include "decoders/source.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;

// FFmpeg prints its diagnostics on stderr by default, which is the user's terminal.
void QuietFfmpeg();

// A song handed to libavformat: the I/O context over a song source its owner keeps open.
struct SongAvio {
  SongSource* song = nullptr;
  int64_t pos = 0;  // where the library thinks it is
  struct AVIOContext* avio = nullptr;
};

// Makes the I/O context, reading the song from its first byte. false when the libraries cannot be
// loaded or out of memory; the caller logs.
bool SongAvioAttach(SongAvio* io, SongSource& song);
// Frees the I/O context; the song stays open.
void SongAvioClose(SongAvio* io);

// avformat_open_input with the given demuxer on the song's I/O; the library's error code (0 ok).
// `whitelist` names the only demuxers the context may use.
int SongAvioOpenInput(SongAvio* io, const AVInputFormat* fmt, const char* whitelist,
                      AVDictionary** options, AVFormatContext** ctx_out);

// Every item of the container's metadata, under the demuxer's key (title, artist, album...);
// false when the song cannot be opened with `demuxer` or its container has no metadata at all.
bool SongAvioTags(SongSource& song, const char* demuxer, const char* whitelist, const TagFieldSink& field);
