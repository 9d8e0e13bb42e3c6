// What the FFmpeg-based readers share: the library kept quiet, and its input read through the
// program's own file access (song memory or the file itself).
#pragma once
#include <cstdint>
#include <cstdio>

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;

// FFmpeg prints its diagnostics on stderr by default, which is the user's terminal.
void QuietFfmpeg();

// An open song file handed to libavformat. Owns the file handle and the I/O context.
struct SongAvio {
  FILE* fp = nullptr;
  int direct = 0;
  int64_t size = 0;
  int64_t pos = 0;        // where the library thinks it is
  bool synced = false;    // the file handle is at pos
  struct AVIOContext* avio = nullptr;
};

// Opens `path` (song memory when direct is 0) and makes its I/O context. false when the file
// cannot be opened; the caller logs.
bool SongAvioOpen(SongAvio* io, const char* path, int direct);
// The same over a handle already open (a real file or a song memory handle); takes it over, and
// closes it on failure too.
bool SongAvioAttach(SongAvio* io, FILE* fp, int direct);
void SongAvioClose(SongAvio* io);

// avformat_open_input with the given demuxer on the song's I/O; the library's error code (0 ok).
// `whitelist` names the only demuxers the context may use.
int SongAvioOpenInput(SongAvio* io, const AVInputFormat* fmt, const char* whitelist,
                      AVDictionary** options, AVFormatContext** ctx_out);
