/*
 * Lets libavformat read a song through the program's own file access, from the real file or from
 * song memory. SongAvioOpen or SongAvioAttach builds the I/O context, SongAvioOpenInput opens a
 * demuxer on it, and SongAvioClose releases context and handle. In between, the library calls
 * AvioRead and AvioSeek, which share the position kept in SongAvio.
 */
#include "decoders/ffmpegio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <mutex>

#include "decoders/avlibrary.h"
#include "engine/memfile.h"

constexpr int OV_AVIOBUFFER = 32768;

static void DropFfmpegLog(void*, int, const char*, va_list) {}

// Safe to call before each open: the once flag lets the log set-up run a single time, even with
// several threads.
void QuietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DropFfmpegLog);
  });
}

// libavformat's read: the byte count, or AVERROR_EOF at the end.
static int AvioRead(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<SongAvio*>(opaque);
  if (size <= 0 || io->pos >= io->size) return AVERROR_EOF;
  // A seek just records the target, so the handle is moved here, before the first read that
  // follows it.
  if (!io->synced) {
    if (ovSetFilePointer64(io->fp, io->pos, SEEK_SET, io->direct) < 0) return AVERROR(EIO);
    io->synced = true;
  }
  int64_t left = io->size - io->pos;
  size_t want = static_cast<size_t>(size < left ? size : left);
  size_t got = 0;
  if (!ovReadFile(io->fp, buf, want, &got, io->direct)) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  io->pos += static_cast<int64_t>(got);
  return static_cast<int>(got);
}

// The position is kept here: song memory clamps a seek past the end to the last byte, where
// libavformat expects the end of the file.
static int64_t AvioSeek(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<SongAvio*>(opaque);
  int64_t to;
  // AVSEEK_FORCE is a modifier bit and would keep the cases from matching. AVSEEK_SIZE asks for
  // the size and moves nothing.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return io->size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = io->pos + offset; break;
    case SEEK_END: to = io->size + offset; break;
    default: return -1;
  }
  if (to < 0) return -1;
  io->pos = to;
  io->synced = false;
  return to;
}

bool SongAvioOpen(SongAvio* io, const char* path, int direct) {
  FILE* fp = ovCreateFile(path, direct);
  if (!fp) {
    *io = SongAvio{};
    return false;
  }
  return SongAvioAttach(io, fp, direct);
}

bool SongAvioAttach(SongAvio* io, FILE* fp, int direct) {
  *io = SongAvio{};
  // Set before any failure path, because SongAvioClose picks fclose or memfclose by it.
  io->direct = direct;
  io->fp = fp;
  if (!ovAvLibraryLoaded()) {
    SongAvioClose(io);
    return false;
  }
  QuietFfmpeg();
  int64_t size = ovGetFileSize(io->fp, direct);
  io->size = size > 0 ? size : 0;
  auto* buf = static_cast<unsigned char*>(av_malloc(OV_AVIOBUFFER));
  // The context keeps the address of io, so the SongAvio must stay where it is until it is closed.
  if (buf) io->avio = avio_alloc_context(buf, OV_AVIOBUFFER, 0, io, AvioRead, nullptr, AvioSeek);
  if (!io->avio) {
    // Without a context nothing else owns the buffer, so it is freed here; av_free accepts null.
    av_free(buf);
    SongAvioClose(io);
    return false;
  }
  return true;
}

void SongAvioClose(SongAvio* io) {
  if (io->avio) {
    av_freep(&io->avio->buffer);  // the library may have replaced the buffer given
    avio_context_free(&io->avio);
  }
  if (io->fp) {
    if (io->direct)
      fclose(io->fp);
    else
      memfclose(io->fp);
  }
  *io = SongAvio{};
}

int SongAvioOpenInput(SongAvio* io, const AVInputFormat* fmt, const char* whitelist,
                      AVDictionary** options, AVFormatContext** ctx_out) {
  *ctx_out = nullptr;
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return AVERROR(ENOMEM);
  ctx->pb = io->avio;
  // Tells the library that pb belongs to the caller, so closing the input leaves it for
  // SongAvioClose.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The context frees this string itself, hence the copy.
  ctx->format_whitelist = av_strdup(whitelist);
  // avformat_open_input frees the context when it fails.
  int rc = avformat_open_input(&ctx, nullptr, fmt, options);
  if (rc < 0) return rc;
  *ctx_out = ctx;
  return 0;
}
