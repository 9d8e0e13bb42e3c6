#include "decoders/flac.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"

std::atomic<FlacCtx*> g_flacctx{nullptr};

// The largest FLAC block (65535 samples) x 8 channels x 2 bytes.
constexpr size_t OV_FLACOUTBYTES = 1048560;
static unsigned char l_flacout[OV_FLACOUTBYTES];
static FlacCtx l_ctx;
// Kept for the life of the program: the dither runs on across songs.
static FlacDither l_dither[8];

// libFLAC's I/O onto the program's file access: the FILE itself, or song memory.

static FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                  void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  const size_t want = *bytes;
  if (want == 0) {
    SetStopBits(STOP_SKIPPED);
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  size_t got;
  bool err;
  if (c->direct) {
    got = fread(buffer, 1, want, c->file);
    err = ferror(c->file) != 0;
  } else {
    got = memfread(buffer, 1, want, c->file);
    err = memferror(memfptofd(c->file)) != 0;
  }
  *bytes = got;
  if (err) {
    SetStopBits(STOP_SKIPPED);
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  // "END_OF_STREAM: the read was attempted at or beyond the end of the stream"
  if (got == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

static FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  const int rc = c->direct ? fseeko(c->file, static_cast<off_t>(offset), SEEK_SET)
                           : memfseek(c->file, static_cast<int64_t>(offset), SEEK_SET);
  return rc < 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

static FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  const int64_t at = c->direct ? static_cast<int64_t>(ftello(c->file)) : memftell(c->file);
  *offset = at > 0 ? static_cast<FLAC__uint64>(at) : 0;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                      void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  struct stat st;
  const int rc = c->direct ? fstat(fileno(c->file), &st) : memfstat(memfptofd(c->file), &st);
  if (rc != 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(st.st_size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

static FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  return c->direct ? feof(c->file) != 0 : memfeof(memfptofd(c->file)) != 0;
}

static void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* c = static_cast<FlacCtx*>(client);
  const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
  c->totalsamples = si.total_samples;
  if (c->totalsamples == 0 && si.channels && si.bits_per_sample) {
    // Not recorded by the encoder: assume the file holds 1.5 times fewer bits than the PCM.
    const int64_t size = ovGetFileSize(c->file, c->direct);
    const uint64_t s = size > 0 ? static_cast<uint64_t>(size) : 0;
    g_state.mp3a = static_cast<int>(static_cast<uint32_t>(s));
    g_state.mp3b = static_cast<int>(static_cast<uint32_t>(s >> 32));
    c->totalsamples = s * 12 / (si.channels * si.bits_per_sample);
  }
  c->bps = static_cast<int>(si.bits_per_sample);
  c->channels = static_cast<int>(si.channels);
  c->samplerate = static_cast<int>(si.sample_rate);
  c->lengthms = si.sample_rate ? static_cast<uint64_t>(std::trunc(static_cast<double>(c->totalsamples) /
                                                                  si.sample_rate * 1000.0 + 0.5))
                               : 0;
}

int32_t FlacDitherSample(int32_t sample, int sbits, int tbits, FlacDither* d) {
  const int64_t max = (int64_t{1} << (sbits - 1)) - 1, min = -(int64_t{1} << (sbits - 1));
  int64_t x = static_cast<int64_t>(sample) + d->e0 - d->e1 + d->e2;
  d->e2 = d->e1;
  d->e1 = d->e0 / 2;
  const int shift = sbits - tbits;
  int64_t o = x + (int64_t{1} << (shift - 1));
  const uint32_t mask = (uint32_t{1} << shift) - 1;
  const uint32_t r = d->rnd * 1664525u + 1013904223u;
  o += static_cast<int64_t>(r & mask) - static_cast<int64_t>(d->rnd & mask);
  d->rnd = r;
  if (o > max) {
    o = max;
    if (x > max) x = max;
  } else if (o < min) {
    o = min;
    if (x < min) x = min;
  }
  o &= ~static_cast<int64_t>(mask);
  d->e0 = static_cast<int32_t>(x - o);
  return static_cast<int32_t>(o >> shift);
}

static void RefuseFormat(FlacCtx* c) {
  ovLog(L"ovPlayFlac failed, only 16-bit or 24-bit mono or stereo is supported, on file:");
  ovLogf(L"'%ls'", ovWiden(c->path).c_str());
}

static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[], void* client) {
  auto* c = static_cast<FlacCtx*>(client);
  if (DecoderMustStop()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const int nch = static_cast<int>(frame->header.channels);
  const int bps = static_cast<int>(frame->header.bits_per_sample);
  // The stream's own format was checked before the output opened; a frame of another one is
  // damage (a header that passed its check by chance), dropped like any other damaged frame.
  if (nch != c->channels || bps != c->bps) {
    c->badframes++;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  c->cursample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                     ? frame->header.number.sample_number
                     : static_cast<uint64_t>(frame->header.number.frame_number) * frame->header.blocksize;
  const unsigned n = frame->header.blocksize;
  unsigned char* p = l_flacout;
  for (unsigned i = 0; i < n; i++) {
    for (int ch = 0; ch < nch; ch++) {
      const int32_t v = bps == 16 ? buffer[ch][i] : FlacDitherSample(buffer[ch][i], 24, 16, &l_dither[ch]);
      p[0] = static_cast<unsigned char>(v & 0xff);
      p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
      p += 2;
    }
  }
  c->framesout++;
  if (DecoderOutChain1(l_flacout, static_cast<int>(p - l_flacout)) != 0) {
    ovLog(L"ovPlayFlac ovwrite_callback ovOutChain1 failed");
    c->running = 0;
    SetStopBits(STOP_SKIPPED);
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// "LOST_SYNC: an error in the stream caused the decoder to lose synchronization"; the others name
// a damaged frame, after which libFLAC looks for the next one (a frame that fails its CRC comes
// out as silence of its length). Either way decoding goes on; the damage is counted.
static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) return;
  static_cast<FlacCtx*>(client)->badframes++;
}

static bool safe_decoder_init_(FlacCtx* c) {
  FLAC__StreamDecoder* d = c->decoder;
  if (FLAC__stream_decoder_get_state(d) != FLAC__STREAM_DECODER_UNINITIALIZED) FLAC__stream_decoder_finish(d);
  FLAC__stream_decoder_set_md5_checking(d, false);
  FLAC__stream_decoder_set_metadata_ignore_all(d);
  FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_STREAMINFO);
  FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (FLAC__stream_decoder_init_stream(d, ReadCallback, SeekCallback, TellCallback, LengthCallback, EofCallback,
                                       WriteCallback, MetadataCallback, ErrorCallback,
                                       c) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  return FLAC__stream_decoder_process_until_end_of_metadata(d) != 0;
}

void FlacCloseFile(FlacCtx* ctx) {
  if (!ctx) {
    ovLog(L"FlacCloseFile null context pointer");
    return;
  }
  if (ctx->decoder) {
    FLAC__stream_decoder_finish(ctx->decoder);
    FLAC__stream_decoder_delete(ctx->decoder);
    ctx->decoder = nullptr;
  }
  if (ctx->file) {
    if (ctx->direct) fclose(ctx->file);
    else memfclose(ctx->file);
    ctx->file = nullptr;
  }
}

int FlacOpenFile(FlacCtx* ctx) {
  const std::wstring wpath = ovWiden(ctx->path);
  ctx->file = ctx->direct ? ovfopen(ctx->path, "rb") : memfopen(ctx->path);
  if (!ctx->file) {
    ovLogf(ctx->direct ? L"FlacOpenFile ovfopen failed on '%ls'" : L"FlacOpenFile memfopen failed on '%ls'",
           wpath.c_str());
    return 1;
  }
  ctx->decoder = FLAC__stream_decoder_new();
  if (!ctx->decoder) {
    ovLogf(L"FlacOpenFile FLAC__stream_decoder_new failed on '%ls'", wpath.c_str());
    FlacCloseFile(ctx);
    return 1;
  }
  if (!safe_decoder_init_(ctx)) {
    ovLogf(L"FlacOpenFile safe_decoder_init_ failed on '%ls'", wpath.c_str());
    FlacCloseFile(ctx);
    return 1;
  }
  return 0;
}

void FlacSeek(int64_t ms) {
  FlacCtx* c = g_flacctx.load();
  if (!c || c->seekms.load() >= 0) return;
  c->ended = 0;
  int64_t freeslot = -1;
  if (!c->seekms.compare_exchange_strong(freeslot, ms)) return;
  // The play thread takes the target after its next frame. A paused or stopping decoder may hold
  // that frame in the output chain for as long as the main thread waits here: do not wait then.
  while (g_flacctx.load() == c && c->seekms.load() >= 0) {
    if (g_state.paused.load() || (g_state.stop.load() & STOP_REQUEST)) break;
    ovSleep(10);
  }
}

static void EndFlacSong(FlacCtx* c) {
  g_flacctx = nullptr;
  c->running = 0;
  c->seekms = -1;
  FlacCloseFile(c);
}

void ovPlayFlac() {
  if (g_flacctx.load()) {
    ovLog(L"ovPlayFlac unclosed context");
    return;
  }
  FlacCtx* c = &l_ctx;
  FlacCloseFile(c);
  c->path = g_state.path;
  c->direct = g_state.direct;
  c->decoder = nullptr;
  c->ended = 0;
  c->totalsamples = 0;
  c->bps = c->channels = c->samplerate = 0;
  c->lengthms = 0;
  c->cursample = 0;
  c->outbytes = 0;
  c->running = 0;
  c->seekms = -1;
  c->file = nullptr;
  c->framesout = 0;
  c->badframes = 0;
  BeginDecoding();
  const std::wstring wpath = ovWiden(c->path);
  if (FlacOpenFile(c) != 0) {
    ovLogf(L"ovPlayFlac FlacOpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  g_state.samplerate = c->samplerate;
  g_state.lengthms = c->lengthms;
  g_state.channels = c->channels;
  g_state.posms = 0;
  const wchar_t* bad = c->channels == 0     ? L"ovPlayFlac FlacOpenFile null channels  on '%ls'"
                       : c->samplerate == 0 ? L"ovPlayFlac FlacOpenFile null sample rate on '%ls'"
                       : c->lengthms == 0   ? L"ovPlayFlac FlacOpenFile 0 duration  on '%ls'"
                                            : nullptr;
  if (bad) {
    ovLogf(bad, wpath.c_str());
    FlacCloseFile(c);
    return;
  }
  if (c->bps == 8) {
    c->outbytes = 1;
  } else if (c->bps == 16 || c->bps == 24) {
    c->outbytes = 2;
  } else {
    FlacCloseFile(c);
    return;
  }
  // 8-bit and multichannel songs would stop at their first frame: refuse them before any output
  // stream or output file is opened for them.
  if (c->bps == 8 || c->channels > 2) {
    RefuseFormat(c);
    FlacCloseFile(c);
    return;
  }
  g_flacctx = c;
  if (DecoderIOStart() < 0) {
    EndFlacSong(c);
    ovLog(L"ovPlayFlac ovIOStart failed");
    return;
  }
  ClampLoopEnd();
  c->running = 1;
  while (c->running == 1 && !DecoderMustStop()) {
    if (!c->ended && c->seekms.load() == -1) {
      if (FLAC__stream_decoder_get_state(c->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM ||
          !FLAC__stream_decoder_process_single(c->decoder)) {
        c->ended = 1;
        // A song that delivered nothing since it (re)started must not repeat forever.
        if (!SongShouldRepeat() || c->framesout == 0) break;
        c->ended = 0;
        c->framesout = 0;
        c->seekms = RepeatStartMs();
        continue;
      }
    }
    const int64_t t = c->seekms.load();
    if (t >= 0) {
      uint64_t sample = c->lengthms ? static_cast<uint64_t>(std::trunc(static_cast<double>(t) /
                                                                       static_cast<double>(c->lengthms) *
                                                                       static_cast<double>(c->totalsamples)))
                                    : 0;
      if (c->totalsamples != 0 && sample >= c->totalsamples) sample = c->totalsamples - 1;
      if (FLAC__stream_decoder_seek_absolute(c->decoder, sample)) {
        c->ended = 0;
      } else if (FLAC__stream_decoder_get_state(c->decoder) == FLAC__STREAM_DECODER_SEEK_ERROR) {
        FLAC__stream_decoder_flush(c->decoder);
        c->ended = 0;
      }
      c->seekms = -1;
    }
    g_state.posms = PositionMs(c->lengthms, c->cursample, c->totalsamples);
  }
  EndFlacSong(c);
  LogDamagedFrames(L"ovPlayFlac", c->badframes, c->path);
  EndOfSong(c->seekms);
}
