/*
 * Plays the AAC track of an MP4 song and lists its technical data and tags. Both jobs fill an
 * Mp4File through Mp4OpenFile and release it with Mp4CloseFile. In between, playing runs
 * DecodeSong, which reads one access unit at a time, decodes it, trims it with OutputCount and
 * passes it to the output chain. Positions are access unit numbers in sampleid, converted to and
 * from milliseconds with the song length in g_state. Seeks reach the loop through g_mp4seek, and a
 * repeat uses the same slot.
 */
#include "decoders/mp4.h"

#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "platform/text.h"

std::atomic<int64_t> g_mp4seek{-1};

constexpr size_t OV_MP4VALUEMAX = 495;
constexpr size_t OV_MP4NAMEMAX = 15;

// The product is formed in 64 bits before the division: 431 units without SBR at 44100 Hz give
// 1000 * 1023 * 431 / 44100 = 9998 ms, rounded down. A rate of 0 yields length 0, which
// SeekToSample has to handle.
uint64_t Mp4LengthMs(int sbr, uint32_t numsamples, unsigned long configrate) {
  if (configrate == 0) return 0;
  return 1000ull * (sbr ? 2047u : 1023u) * numsamples / configrate;
}

// Also cleans up after a half-finished open: a decoder or reader that is still null is skipped, so
// a second call does no harm.
void Mp4CloseFile(Mp4File* ctx) {
  if (!ctx) {
    ovLog(L"Mp4CloseFile null context pointer");
    return;
  }
  // config points into the decoder's own memory, so it is dropped along with the handle and not
  // freed.
  if (ctx->decoder) NeAACDecClose(ctx->decoder);
  ctx->decoder = nullptr;
  ctx->config = nullptr;
  Mp4ReaderClose(ctx->infile);  // closes the file too
  ctx->infile = nullptr;
  ctx->buffer.clear();
}

// The first track whose configuration FAAD2 accepts.
static int FindAacTrack(Mp4Reader* infile) {
  const int n = Mp4TotalTracks(infile);
  for (int i = 0; i < n; i++) {
    std::vector<unsigned char> cfg;
    if (!Mp4GetDecoderConfig(infile, i, &cfg)) continue;
    mp4AudioSpecificConfig asc;
    if (NeAACDecAudioSpecificConfig(cfg.data(), static_cast<unsigned long>(cfg.size()), &asc) >= 0) return i;
  }
  return -1;
}

int Mp4OpenFile(Mp4File* ctx) {
  const std::wstring wpath = ovWiden(ctx->path);
  ctx->initial = 1;
  FILE* fp = ovCreateFile(ctx->path, ctx->direct);
  if (!fp) {
    ovLogf(ctx->direct ? L"Mp4OpenFile ovfopen failed on '%ls'" : L"Mp4OpenFile memfopen failed on '%ls'",
           wpath.c_str());
    return 1;
  }
  // The type of the first box stands in bytes 4 to 7. A file shorter than 8 bytes fails the test
  // too, so it is refused before a decoder exists.
  unsigned char head[8] = {};
  size_t got = 0;
  ovReadFile(fp, head, sizeof head, &got, ctx->direct);
  auto closefp = [&] {
    if (ctx->direct)
      fclose(fp);
    else
      memfclose(fp);
  };
  if (got == 0 && ctx->direct) {
    ovLogf(L"Mp4OpenFile empty file '%ls'", wpath.c_str());
    closefp();
    return 1;
  }
  if (got < 8 || memcmp(head + 4, "ftyp", 4) != 0) {
    ovLogf(L"Mp4OpenFile not an MP4 file '%ls'", wpath.c_str());
    closefp();
    return 1;
  }
  // The test read has moved the position, and the demuxer must start at the first byte.
  ovSetFilePointer64(fp, 0, SEEK_SET, ctx->direct);
  ctx->decoder = NeAACDecOpen();
  if (!ctx->decoder) {
    ovLogf(L"Mp4OpenFile faacDecOpen failed, '%ls'", wpath.c_str());
    closefp();
    return 1;
  }
  // The settings go in before NeAACDecInit2, so that initialising already works with them.
  // DecodeSong relies on the 16-bit format when it counts two bytes per sample.
  ctx->config = NeAACDecGetCurrentConfiguration(ctx->decoder);
  ctx->config->outputFormat = FAAD_FMT_16BIT;
  // No down-matrix: FAAD2 would then also put mono out as stereo.
  ctx->config->downMatrix = 0;
  ctx->config->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(ctx->decoder, ctx->config);

  ctx->infile = Mp4ReaderOpen(fp, ctx->direct);
  if (!ctx->infile) {
    ovLogf(L"Mp4OpenFile error opening file '%ls'", wpath.c_str());
    Mp4CloseFile(ctx);
    return 1;
  }
  ctx->track = FindAacTrack(ctx->infile);
  if (ctx->track < 0) {
    ovLogf(L"Mp4OpenFile unable to find correct AAC sound track in MP4 file '%ls'", wpath.c_str());
    Mp4CloseFile(ctx);
    return 1;
  }
  std::vector<unsigned char> cfg;
  Mp4GetDecoderConfig(ctx->infile, ctx->track, &cfg);
  // A configuration that names no rate or no channels would start the output with nothing to play.
  if (NeAACDecInit2(ctx->decoder, cfg.data(), static_cast<unsigned long>(cfg.size()), &ctx->samplerate,
                    &ctx->channels) < 0 ||
      ctx->samplerate == 0 || ctx->channels == 0) {
    ovLog(L"Mp4OpenFile error initializing aac decoder library.");
    Mp4CloseFile(ctx);
    return 1;
  }
  ctx->timescale = Mp4TimeScale(ctx->infile, ctx->track);
  ctx->framesize = 1024;
  ctx->useaaclength = 0;
  mp4AudioSpecificConfig asc{};
  if (NeAACDecAudioSpecificConfig(cfg.data(), static_cast<unsigned long>(cfg.size()), &asc) >= 0) {
    if (asc.frameLengthFlag == 1) ctx->framesize = 960;
    if (asc.sbr_present_flag == 1) ctx->framesize *= 2;
  }
  ctx->sbr = asc.sbr_present_flag == 1;
  ctx->configrate = asc.samplingFrequency;
  // A count of zero or less is stored as 0; DecodeSong then fails on its first read and ends.
  const int32_t n = Mp4NumSamples(ctx->infile, ctx->track);
  ctx->numsamples = n > 0 ? static_cast<uint32_t>(n) : 0;
  ctx->lengthms = Mp4LengthMs(ctx->sbr, ctx->numsamples, ctx->configrate);
  ctx->sampleid = 0;
  return 0;
}

int64_t Mp4Seek(int64_t ms) {
  OfferSeek(g_mp4seek, static_cast<int32_t>(ms));
  return g_mp4seek.load();
}

// Where playing goes on after a seek to t; false when the song is over.
static bool SeekToSample(Mp4File* ctx, int64_t t) {
  // The same helper turns time into a unit number here and a unit number into time in DecodeSong,
  // with length and unit count changing places. A length of 0 cannot be scaled by, so every target
  // then means unit 0.
  const uint64_t len = g_state.lengthms;
  uint64_t id = len ? PositionMs(ctx->numsamples, static_cast<uint64_t>(t), len) : 0;
  if (id < ctx->numsamples) {
    ctx->sampleid = static_cast<int>(id);
    return true;
  }
  // A target at or behind the end counts as the song being over. With repeat on, playing goes on
  // at the repeat start; if that lies behind the end as well, the song stops.
  if (!SongShouldRepeat()) return false;
  id = len ? PositionMs(ctx->numsamples, static_cast<uint64_t>(RepeatStartMs()), len) : 0;
  if (id >= ctx->numsamples) return false;
  ctx->sampleid = static_cast<int>(id);
  return true;
}

// Samples of this access unit to hand on: the container's duration drops the encoder delay of
// the first unit, unless the durations have proved unreliable.
static unsigned long OutputCount(Mp4File* ctx, int32_t dur, const NeAACDecFrameInfo& info) {
  // Durations count in the track's timescale, so they equal samples per channel only when it
  // matches the output rate. With 22050 against 44100, or with timescale 0, the decoder's count is
  // used whole.
  if (ctx->useaaclength || ctx->timescale != ctx->samplerate) return info.samples;
  if (ctx->sampleid == 0) dur = 0;
  // info.samples counts all channels together: a stereo unit with duration 1024 gives 2048, and
  // one with duration 500 keeps only its first 1000 samples.
  unsigned long count = static_cast<unsigned long>(dur < 0 ? 0 : dur) * info.channels;
  if (count > info.samples) count = info.samples;
  // A short unit is plausible before the first sound and in the second half, where the end is
  // trimmed. A mismatch elsewhere, such as at unit 50 of 400, switches to the decoder's counts
  // until the song is opened again.
  if (!ctx->initial && static_cast<uint32_t>(ctx->sampleid) < ctx->numsamples / 2 && count != info.samples) {
    ctx->useaaclength = 1;
    count = info.samples;
  }
  return count;
}

static void DecodeSong(Mp4File* ctx, const std::wstring& wpath) {
  uint64_t blocksout = 0;  // since the song (re)started: a repeat that yields nothing must end
  while (!DecoderMustStop()) {
    int64_t t;
    if (TakeSeek(g_mp4seek, &t)) {
      if (!SeekToSample(ctx, t)) break;
      g_state.posms = PositionMs(g_state.lengthms, static_cast<uint64_t>(ctx->sampleid), ctx->numsamples);
    }
    const int32_t dur = Mp4SampleDuration(ctx->infile, ctx->track, ctx->sampleid);
    if (!Mp4ReadSample(ctx->infile, ctx->track, ctx->sampleid, &ctx->buffer)) {
      ovLogf(L"ovPlayMp4 mp4ff_read_sample failed '%ls'", wpath.c_str());
      break;
    }
    if (ctx->buffer.empty()) {
      ovLogf(L"ovPlayMp4 mp4ff_read_sample null buffer '%ls'", wpath.c_str());
      break;
    }
    NeAACDecFrameInfo info;
    void* samples = NeAACDecDecode(ctx->decoder, &info, ctx->buffer.data(), static_cast<unsigned long>(ctx->buffer.size()));
    const unsigned long count = OutputCount(ctx, dur, info);
    // Cleared only after OutputCount, so the first unit that yields samples still counts as
    // initial and a short duration there does not discredit the others.
    if (info.samples > 0) ctx->initial = 0;
    if (info.error == 0 && samples && info.samples > 0 && count > 0) {
      // ovPlayMp4 starts the output with at most two channels, so a wider frame ends the song.
      if (info.channels > 2) {
        ovLogf(L"ovPlayMp4 %d channels not supported, mono or stereo only '%ls'", info.channels, wpath.c_str());
        break;
      }
      g_state.channels = info.channels;
      const int bytes = static_cast<int>(count * 2);
      blocksout++;
      if (DecoderOutChain1(samples, bytes) != 0) {
        ovLogf(L"ovPlayMp4 ovOutChain1 failed : len=%d g_state.stop=x%x", bytes, g_state.stop.load());
        break;
      }
    }
    // A unit that fails to decode is only logged and the loop goes on with the next, whereas a
    // failed read ends the song.
    if (info.error != 0)
      ovLogf(L"ovPlayMp4 Warning: %ls, '%ls'", ovWiden(NeAACDecGetErrorMessage(info.error)).c_str(), wpath.c_str());
    g_state.posms = PositionMs(g_state.lengthms, static_cast<uint64_t>(ctx->sampleid), ctx->numsamples);
    ctx->sampleid++;
    // The repeat is placed as a seek, which the next pass takes before it reads; a seek already
    // pending keeps the slot. Without the blocksout test, a song whose units all fail to decode
    // would repeat forever.
    if (static_cast<uint32_t>(ctx->sampleid) >= ctx->numsamples) {
      if (!SongShouldRepeat() || blocksout == 0) break;
      blocksout = 0;
      OfferSeek(g_mp4seek, RepeatStartMs());
    }
  }
}

void ovPlayMp4() {
  BeginDecoding();
  Mp4File ctx;
  ctx.path = g_state.path;
  ctx.direct = g_state.direct;
  const std::wstring wpath = ovWiden(g_state.path);
  if (Mp4OpenFile(&ctx) != 0) {
    ovLogf(L"ovPlayMp4 Mp4OpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  // What FAAD2 puts out; the sample description may give the rate before SBR.
  g_state.samplerate = static_cast<int>(ctx.samplerate);
  g_state.channels = ctx.channels > 2 ? 2 : ctx.channels;
  g_state.lengthms = ctx.lengthms;
  g_state.posms = 0;
  // Drops a seek left over from before this song.
  g_mp4seek = -1;
  if (DecoderIOStart() < 0) {
    ovLog(L"ovPlayMp4 ovIOStart failed");
    Mp4CloseFile(&ctx);
    return;
  }
  ClampLoopEnd();
  DecodeSong(&ctx, wpath);
  g_mp4seek = -1;
  Mp4CloseFile(&ctx);
  EndOfSong(g_mp4seek);
}

static void DurationLine(const SongInfoRec* rec, uint64_t ms) {
  if (ms >= 1000)
    rec->Line(ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str()));
  else
    rec->Line(ovFormat(L"Duration : %d ms.", static_cast<int>(ms)));
}

// Opens the song with a decoder of its own and stores the results in rec, not in g_state, which
// belongs to the playing song.
int DumpInfoMp4(SongInfoRec* rec) {
  Mp4File ctx;
  ctx.path = rec->path;
  ctx.direct = rec->direct;
  const std::wstring wpath = ovWiden(rec->path);
  if (Mp4OpenFile(&ctx) != 0) {
    ovLogf(L"DumpInfoMp4 Mp4OpenFile failed on '%ls'", wpath.c_str());
    return 1;
  }
  rec->lengthms = ctx.lengthms;
  rec->samplerate = static_cast<int>(ctx.samplerate);
  rec->channels = ctx.channels;
  const int tracks = Mp4TotalTracks(ctx.infile);
  if (tracks < 0) ovLogf(L"DumpInfoMp4 mp4ff_total_tracks failed on '%ls'", wpath.c_str());
  // Each row pairs a getter with its listing line and the log text for a negative result. A value
  // of 0 is no failure and gets printed.
  static const struct {
    int32_t (*get)(const Mp4Reader*, int);
    const wchar_t* line;
    const wchar_t* failed;
  } fields[] = {
      {Mp4ChannelCount, L"channels : %d", L"DumpInfoMp4 mp4ff_get_channel_count failed on track %d of file '%ls'"},
      {Mp4SampleRate, L"samplerate : %d", L"DumpInfoMp4 mp4ff_get_sample_rate failed on track %d of file '%ls'"},
      {Mp4AvgBitrate, L"avgbitrate : %d", L"DumpInfoMp4 mp4ff_get_avg_bitrate failed on track %d of file '%ls'"},
      {Mp4MaxBitrate, L"maxbitrate : %d", L"DumpInfoMp4 mp4ff_get_max_bitrate failed on track %d of file '%ls'"},
      {Mp4TrackKind, L"tracktype : %d", L"DumpInfoMp4 mp4ff_get_track_type failed on track %d of file '%ls'"},
      {Mp4AudioType, L"audiotype : %d", L"DumpInfoMp4 mp4ff_get_audio_type failed on track %d of file '%ls'"},
  };
  for (int i = 0; i < tracks; i++) {
    DurationLine(rec, ctx.lengthms);
    for (const auto& f : fields) {
      const int32_t v = f.get(ctx.infile, i);
      if (v < 0)
        ovLogf(f.failed, i, wpath.c_str());
      else
        rec->Line(ovFormat(f.line, static_cast<int>(v)));
    }
  }
  const int items = Mp4MetaNumItems(ctx.infile);
  for (int i = 0; i < items; i++) {
    std::string name, value;
    if (!Mp4MetaByIndex(ctx.infile, i, &name, &value) || name.empty() || value.empty()) {
      ovLogf(L"DumpInfoMp4 mp4ff_meta_get_num_items failed on '%ls'", wpath.c_str());
      continue;
    }
    std::wstring wname = ovWiden(name), wvalue = ovWiden(value);
    if (wname.size() > OV_MP4NAMEMAX) wname.resize(OV_MP4NAMEMAX);
    if (wvalue.size() > OV_MP4VALUEMAX) wvalue.resize(OV_MP4VALUEMAX);
    rec->Line(ovFormat(L"%ls : %ls", wname.c_str(), wvalue.c_str()));
  }
  Mp4CloseFile(&ctx);
  return 0;
}
