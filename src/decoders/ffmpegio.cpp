/*
 * Lets libavformat read a song through its SongSource, using read and seek callbacks behind an
 * AVIOContext. Attaching builds that context, opening hangs it on a format context, and closing
 * frees it. The callbacks hold the SongAvio's address, so it must not move between attach and
 * close. The format context has to be closed before the I/O context it reads from.
 */
#include "decoders/ffmpegio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <mutex>

#include "decoders/avlibrary.h"

constexpr int OV_AVIOBUFFER = 32768;

static void DropFfmpegLog(void*, int, const char*, va_list) {}

void QuietFfmpeg() {
  // The log level and callback are process-wide, so they are set once even when threads race here.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DropFfmpegLog);
  });
}

// libavformat's I/O onto the song source.

// The byte count, or AVERROR_EOF at the end.
static int AvioRead(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<SongAvio*>(opaque);
  if (size <= 0 || io->pos >= io->song->Size()) return AVERROR_EOF;
  const size_t got = io->song->Read(buf, static_cast<size_t>(size));
  if (got == 0) return AVERROR_EOF;
  io->pos += static_cast<int64_t>(got);
  return static_cast<int>(got);
}

// The new position, or negative. The library may seek past the end and expects to read nothing
// there; the source then stands at its end.
static int64_t AvioSeek(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<SongAvio*>(opaque);
  int64_t to;
  // AVSEEK_FORCE is a flag bit on top of the mode, so it is masked off first. A size query moves
  // nothing.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return io->song->Size();
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = io->pos + offset; break;
    case SEEK_END: to = io->song->Size() + offset; break;
    default: return -1;
  }
  if (to < 0 || io->song->Seek(to, SEEK_SET) != 0) return -1;
  // Keeps the position asked for, even past the end: in a 1000-byte song a seek to 1500 reads as
  // EOF, and a relative seek of -600 then lands on 900.
  io->pos = to;
  return to;
}

bool SongAvioAttach(SongAvio* io, SongSource& song) {
  *io = SongAvio{};
  io->song = &song;
  if (!ovAvLibraryLoaded() || song.Seek(0, SEEK_SET) != 0) return false;
  QuietFfmpeg();
  auto* buf = static_cast<unsigned char*>(av_malloc(OV_AVIOBUFFER));
  if (buf) io->avio = avio_alloc_context(buf, OV_AVIOBUFFER, 0, io, AvioRead, nullptr, AvioSeek);
  if (!io->avio) {
    // No context took the buffer over, so it is freed here; av_free accepts null.
    av_free(buf);
    return false;
  }
  return true;
}

void SongAvioClose(SongAvio* io) {
  if (io->avio) {
    av_freep(&io->avio->buffer);  // the library may have replaced the buffer given
    avio_context_free(&io->avio);
  }
  *io = SongAvio{};
}

int SongAvioOpenInput(SongAvio* io, const AVInputFormat* fmt, const char* whitelist,
                      AVDictionary** options, AVFormatContext** ctx_out) {
  *ctx_out = nullptr;
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return AVERROR(ENOMEM);
  ctx->pb = io->avio;
  // Keeps the library from closing pb itself; SongAvioClose frees it.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->format_whitelist = av_strdup(whitelist);
  // avformat_open_input frees the context when it fails.
  int rc = avformat_open_input(&ctx, nullptr, fmt, options);
  if (rc < 0) return rc;
  *ctx_out = ctx;
  return 0;
}

bool SongAvioTags(SongSource& song, const char* demuxer, const char* whitelist, const TagFieldSink& field) {
  SongAvio io;
  bool any = false;
  AVFormatContext* ctx = nullptr;
  if (SongAvioAttach(&io, song) && SongAvioOpenInput(&io, av_find_input_format(demuxer), whitelist, nullptr, &ctx) == 0) {
    const AVDictionaryEntry* e = nullptr;
    // The empty key with this flag matches every entry, and passing the last entry back moves on
    // to the next.
    while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
      if (!e->key || !e->value) continue;
      field(e->key, e->value);
      any = true;
    }
    avformat_close_input(&ctx);
  }
  SongAvioClose(&io);
  return any;
}
