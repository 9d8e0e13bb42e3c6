#include "decoders/ogg.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "platform/files.h"
#include "platform/text.h"

std::atomic<int64_t> g_oggseek{-1};

constexpr int OV_OGGBLOCK = 4096;
constexpr size_t OV_OGGINFOLINE = 519;
// ov_read answers a hole or a damaged page once and then goes on; a stream that answers nothing
// but errors is over.
constexpr int OV_OGGMAXERRORS = 64;

// The song on the play path. OggSeek runs on the main thread: it sees the stream through these
// two words only, never through the library's state.
static OggFile l_play;
static std::atomic<OggFile*> g_oggfile{nullptr};
static std::atomic<int64_t> l_oggtotal{0};  // PCM samples of the open stream, 0 when unknown
static unsigned char l_block[OV_OGGBLOCK];
// Bytes handed on since the song (re)started: a song that yields none must not repeat forever.
static uint64_t l_bytesout;
// Holes and damaged packets libvorbisfile read past in this song.
static int l_damaged;

// libvorbisfile's I/O onto song memory; songs on disk go through ov_open on their FILE.

static size_t MemRead(void* ptr, size_t size, size_t count, void* ds) {
  return memfread(ptr, size, count, static_cast<FILE*>(ds));
}

static int MemSeek(void* ds, ogg_int64_t offset, int whence) {
  if (!ds) return -1;
  return memfseek(static_cast<FILE*>(ds), offset, whence);
}

static int MemClose(void* ds) { return memfclose(static_cast<FILE*>(ds)); }

static long MemTell(void* ds) { return memftell(static_cast<FILE*>(ds)); }

static const ov_callbacks l_memcallbacks = {MemRead, MemSeek, MemClose, MemTell};

void OggClose(OggFile* ctx) {
  if (ctx->open || ctx->file) {
    if (ctx->open) ov_clear(&ctx->vf);  // closes the file too
    else if (ctx->direct) fclose(ctx->file);
    else memfclose(ctx->file);
  }
  ctx->open = 0;
  ctx->file = nullptr;
}

int OggOpenFile(OggFile* ctx) {
  OggClose(ctx);
  const std::wstring wpath = ovWiden(ctx->path);
  ctx->file = ctx->direct ? ovfopen(ctx->path, "rb") : memfopen(ctx->path);
  if (!ctx->file) {
    ovLogf(ctx->direct ? L"OggOpenFile ovfopen failed on '%ls'" : L"OggOpenFile memfopen failed on '%ls'",
           wpath.c_str());
    return 1;
  }
  memset(&ctx->vf, 0, sizeof ctx->vf);
  int rc = ctx->direct ? ov_open(ctx->file, &ctx->vf, nullptr, 0)
                       : ov_open_callbacks(ctx->file, &ctx->vf, nullptr, 0, l_memcallbacks);
  if (rc < 0) {
    // A failed open leaves the file to its owner.
    ovLog(L"OggOpenFile input does not appear to be an Ogg bitstream.");
    if (ctx->direct) fclose(ctx->file);
    else memfclose(ctx->file);
    ctx->file = nullptr;
    return 1;
  }
  ctx->open = 1;
  vorbis_info* vi = ov_info(&ctx->vf, -1);
  if (!vi) ovLog(L"OggOpenFile unable to get ogg info.");
  // Chained files and more than two channels are not for the output chain.
  if (!vi || ov_streams(&ctx->vf) != 1 || vi->channels < 1 || vi->channels > 2) {
    OggClose(ctx);
    return 1;
  }
  const double total = ov_time_total(&ctx->vf, -1);
  ctx->lengthms = total > 0 ? static_cast<uint64_t>(std::trunc(1000.0 * total)) : 0;
  ctx->stereo = vi->channels == 2;
  ctx->bitrate = static_cast<int>(ov_bitrate(&ctx->vf, -1) / 1000);
  ctx->samplerate = static_cast<int>(vi->rate);
  return 0;
}

// ms / lengthms x total samples, in double precision as the position is shown.
static int64_t SampleAt(int64_t ms, uint64_t lengthms, int64_t total) {
  if (ms <= 0 || lengthms == 0) return 0;
  return static_cast<int64_t>(std::trunc(static_cast<double>(ms) / static_cast<double>(lengthms) *
                                         static_cast<double>(total)));
}

int64_t OggSeek(int64_t ms, uint64_t lengthms) {
  const int64_t total = l_oggtotal.load();
  if (!g_oggfile.load() || lengthms == 0 || total <= 0) return g_oggseek.load();
  return OfferSeek(g_oggseek, SampleAt(ms, lengthms, total));
}

static void EndPlayStream() {
  l_oggtotal = 0;
  g_oggfile = nullptr;
  OggClose(&l_play);
}

void OggDecodeStream() {
  OggFile* f = g_oggfile.load();
  if (!f) return;
  g_state.channels = f->stereo ? 2 : 1;
  int got = 0;
  bool ended = false;
  int errors = 0;
  while (got < OV_OGGBLOCK) {
    long n = ov_read(&f->vf, reinterpret_cast<char*>(l_block) + got, OV_OGGBLOCK - got, 0, 2, 1, &f->section);
    if (n > 0) {
      got += static_cast<int>(n);
      errors = 0;
    } else if (n < 0) {
      l_damaged++;
    }
    if (n == 0 || (n < 0 && ++errors > OV_OGGMAXERRORS)) {
      ended = true;
      break;
    }
  }
  if (got > 0) {
    l_bytesout += static_cast<uint64_t>(got);
    if (DecoderOutChain1(l_block, got) != 0) {
      ovLogf(L"OggDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x", got, g_state.stop.load());
      EndPlayStream();
      return;
    }
  }
  if (!ended) return;
  if (SongShouldRepeat() && l_bytesout > 0) {
    l_bytesout = 0;
    OfferSeek(g_oggseek, SampleAt(RepeatStartMs(), f->lengthms, l_oggtotal.load()));
    return;
  }
  EndPlayStream();
}

static uint64_t TimeTellMs(OggFile* f) {
  const double t = ov_time_tell(&f->vf);
  return t > 0 ? static_cast<uint64_t>(std::floor(t * 1000.0)) : 0;
}

void ovPlayOgg() {
  BeginDecoding();
  OggClose(&l_play);
  l_play = OggFile{};
  ovCopyText(l_play.path, sizeof l_play.path, g_state.path);
  l_play.direct = g_state.direct;
  if (OggOpenFile(&l_play) != 0) {
    ovLogf(L"ovPlayOgg OggOpenFile failed on '%ls'", ovWiden(l_play.path).c_str());
    return;
  }
  g_state.samplerate = l_play.samplerate;
  g_state.channels = l_play.stereo ? 2 : 1;
  g_state.lengthms = l_play.lengthms;
  g_state.posms = 0;
  g_oggseek = -1;
  l_bytesout = 0;
  l_damaged = 0;
  const ogg_int64_t total = ov_pcm_total(&l_play.vf, -1);
  l_oggtotal = total > 0 ? total : 0;
  g_oggfile = &l_play;
  if (DecoderIOStart() < 0) {
    EndPlayStream();
    ovLog(L"ovPlayOgg ovIOStart failed");
    return;
  }
  ClampLoopEnd();
  while (!DecoderMustStop() && g_oggfile.load()) {
    int64_t sample;
    if (TakeSeek(g_oggseek, &sample)) {
      ov_pcm_seek(&l_play.vf, sample);
      g_state.posms = TimeTellMs(&l_play);
    }
    OggDecodeStream();
    if (g_oggfile.load()) g_state.posms = TimeTellMs(&l_play);
  }
  g_oggseek = -1;
  EndPlayStream();
  LogDamagedFrames(L"ovPlayOgg", l_damaged, l_play.path);
  EndOfSong(g_oggseek);
}

static void InfoLineCut(const SongInfoRec* rec, std::wstring text) {
  if (text.size() > OV_OGGINFOLINE) text.resize(OV_OGGINFOLINE);
  rec->Line(text);
}

int DumpInfoOgg(SongInfoRec* rec) {
  OggFile f;
  ovCopyText(f.path, sizeof f.path, rec->path);
  f.direct = rec->direct;
  if (OggOpenFile(&f) != 0) {
    OggClose(&f);
    ovLogf(L"DumpInfoOgg OggOpenFile failed on '%ls'", ovWiden(rec->path).c_str());
    return 1;
  }
  rec->samplerate = f.samplerate;
  rec->lengthms = f.lengthms;
  rec->channels = f.stereo ? 2 : 1;
  const vorbis_info* vi = ov_info(&f.vf, -1);
  if (f.lengthms >= 1000)
    InfoLineCut(rec, ovFormat(L"Duration : %ls", ovFormatMs(f.lengthms).c_str()));
  else
    InfoLineCut(rec, ovFormat(L"Duration : %d ms.", static_cast<int>(f.lengthms)));
  InfoLineCut(rec, ovFormat(L"Channels=%d", vi->channels));
  InfoLineCut(rec, ovFormat(L"Samplerate=%ld Hz", vi->rate));
  if (vi->bitrate_upper > 0) InfoLineCut(rec, ovFormat(L"Bitrate_upper=%ld bps", vi->bitrate_upper));
  if (vi->bitrate_nominal > 0) InfoLineCut(rec, ovFormat(L"Bitrate_nominal=%ld bps", vi->bitrate_nominal));
  if (vi->bitrate_lower > 0) InfoLineCut(rec, ovFormat(L"Bitrate_lower=%ld bps", vi->bitrate_lower));
  if (vi->bitrate_window > 0) InfoLineCut(rec, ovFormat(L"Bitrate_window=%ld bps", vi->bitrate_window));
  InfoLineCut(rec, ovFormat(L"Decoded length=%ld samples", static_cast<long>(ov_pcm_total(&f.vf, -1))));
  InfoLineCut(rec, L"ogg tags:");
  if (const vorbis_comment* vc = ov_comment(&f.vf, -1)) {
    for (int i = 0; i < vc->comments; i++) {
      const int len = vc->comment_lengths ? vc->comment_lengths[i] : 0;
      if (!vc->user_comments[i] || len <= 0) continue;
      InfoLineCut(rec, ovWiden(std::string(vc->user_comments[i], static_cast<size_t>(len))));
    }
    InfoLineCut(rec, ovFormat(L"Encoded by: %ls", ovWiden(vc->vendor ? vc->vendor : "").c_str()));
  }
  OggClose(&f);
  return 0;
}
