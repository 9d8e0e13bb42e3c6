/*
 * Plays AAC from MP4 files and lists their properties and tags, reached through the plugin record
 * at the end. Playing and listing both begin with Mp4OpenFile, which fills an Mp4File with
 * decoder, reader and chosen track. DecodeMp4 then loops around sampleid, the access unit to read
 * next: read, decode, trim, submit, then step on or seek as the client answers. Positions in ms
 * are converted through lengthms and numsamples, so both must be set before the first seek.
 */
#include "decoders/mp4.h"

#include <neaacdec.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/ffmpegio.h"
#include "decoders/mp4reader.h"
#include "platform/text.h"

namespace {

constexpr size_t OV_MP4VALUEMAX = 495;
constexpr size_t OV_MP4NAMEMAX = 15;

// An open song: the reader over its source and FAAD2 set up for its AAC track.
struct Mp4File {
  NeAACDecHandle decoder = nullptr;
  int sampleid = 0;
  uint32_t numsamples = 0;
  std::vector<unsigned char> buffer;  // the access unit just read
  std::vector<int16_t> mixed;         // a unit put into the stream's channel count
  Mp4Reader* infile = nullptr;
  int track = -1;
  // Stays 1 until a decode has yielded samples; while it is 1, OutputCount does not judge the
  // container's durations.
  int initial = 1;
  unsigned long samplerate = 0;  // from the decoder's initialisation
  unsigned char channels = 0;
  int useaaclength = 0;          // 1 once the container's sample durations proved unreliable
  int framesize = 1024;
  uint32_t timescale = 0;
  int sbr = 0;
  unsigned long configrate = 0;  // the configuration's sampling frequency
  uint64_t lengthms = 0;

  Mp4File() = default;
  Mp4File(const Mp4File&) = delete;
  Mp4File& operator=(const Mp4File&) = delete;
  ~Mp4File() { Close(); }
  // May run twice, as it does when Mp4OpenFile fails and the destructor follows: the pointers are
  // nulled, and Mp4ReaderClose accepts nullptr.
  void Close() {
    if (decoder) NeAACDecClose(decoder);
    decoder = nullptr;
    Mp4ReaderClose(infile);
    infile = nullptr;
    buffer.clear();
  }
};

// The first track whose configuration FAAD2 accepts.
int FindAacTrack(Mp4Reader* infile) {
  const int n = Mp4TotalTracks(infile);
  for (int i = 0; i < n; i++) {
    std::vector<unsigned char> cfg;
    if (!Mp4GetDecoderConfig(infile, i, &cfg)) continue;
    mp4AudioSpecificConfig asc;
    if (NeAACDecAudioSpecificConfig(cfg.data(), static_cast<unsigned long>(cfg.size()), &asc) >= 0) return i;
  }
  return -1;
}

// 0 when open and the decoder initialised, 1 after logging the failure (nothing left open).
int Mp4OpenFile(Mp4File* ctx, SongSource& song) {
  const std::wstring wpath = ovWiden(song.path());
  ctx->initial = 1;
  // An MP4 box starts with a four-byte size, so its type is at offset 4. A failed seek counts as
  // nothing read and is logged as an empty file.
  unsigned char head[8] = {};
  const size_t got = song.Seek(0, SEEK_SET) == 0 ? song.Read(head, sizeof head) : 0;
  if (got == 0) {
    ovLogf(L"Mp4OpenFile empty file '%ls'", wpath.c_str());
    return 1;
  }
  if (got < 8 || memcmp(head + 4, "ftyp", 4) != 0) {
    ovLogf(L"Mp4OpenFile not an MP4 file '%ls'", wpath.c_str());
    return 1;
  }
  ctx->decoder = NeAACDecOpen();
  if (!ctx->decoder) {
    ovLogf(L"Mp4OpenFile faacDecOpen failed, '%ls'", wpath.c_str());
    return 1;
  }
  // These settings have to be in place before NeAACDecInit2, which takes them into account. The
  // 16-bit format is what lets DecodeMp4 treat the output as int16_t.
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(ctx->decoder);
  config->outputFormat = FAAD_FMT_16BIT;
  // No down-matrix: FAAD2 would then also put mono out as stereo.
  config->downMatrix = 0;
  // Keeps FAAD2 from doubling the rate of low-rate AAC that does not signal SBR.
  config->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(ctx->decoder, config);

  ctx->infile = Mp4ReaderOpen(song);
  if (!ctx->infile) {
    ovLogf(L"Mp4OpenFile error opening file '%ls'", wpath.c_str());
    ctx->Close();
    return 1;
  }
  ctx->track = FindAacTrack(ctx->infile);
  if (ctx->track < 0) {
    ovLogf(L"Mp4OpenFile unable to find correct AAC sound track in MP4 file '%ls'", wpath.c_str());
    ctx->Close();
    return 1;
  }
  std::vector<unsigned char> cfg;
  Mp4GetDecoderConfig(ctx->infile, ctx->track, &cfg);
  // A configuration that names no rate or no channels would start the output with nothing to play.
  if (NeAACDecInit2(ctx->decoder, cfg.data(), static_cast<unsigned long>(cfg.size()), &ctx->samplerate,
                    &ctx->channels) < 0 ||
      ctx->samplerate == 0 || ctx->channels == 0) {
    ovLog(L"Mp4OpenFile error initializing aac decoder library.");
    ctx->Close();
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
  // Compared with 1 because FAAD2 also uses -1, for a configuration that does not say whether SBR
  // is present.
  ctx->sbr = asc.sbr_present_flag == 1;
  ctx->configrate = asc.samplingFrequency;
  const int32_t n = Mp4NumSamples(ctx->infile, ctx->track);
  ctx->numsamples = n > 0 ? static_cast<uint32_t>(n) : 0;
  ctx->lengthms = Mp4LengthMs(ctx->sbr, ctx->numsamples, ctx->configrate);
  ctx->sampleid = 0;
  return 0;
}

// The access unit a target in ms falls in; numsamples when it is past the last.
void SeekToMs(Mp4File* ctx, uint64_t ms) {
  // An unknown length, 0, sends any target to the first unit.
  const uint64_t id = ctx->lengthms ? PositionMs(ctx->numsamples, ms, ctx->lengthms) : 0;
  // A target past the end stops at numsamples, which makes DecodeMp4's closing loop call EndOfData
  // instead of reading.
  ctx->sampleid = static_cast<int>(id < ctx->numsamples ? id : ctx->numsamples);
}

// Where a seek really ended: derived from sampleid, not from the requested ms, as playback resumes
// at the start of a unit.
uint64_t StandsAtMs(const Mp4File* ctx) {
  return PositionMs(ctx->lengthms, static_cast<uint64_t>(ctx->sampleid), ctx->numsamples);
}

// Samples of this access unit to hand on: the container's duration drops the encoder delay of
// the first unit, unless the durations have proved unreliable.
unsigned long OutputCount(Mp4File* ctx, int32_t dur, const NeAACDecFrameInfo& info) {
  // Durations are in timescale ticks and equal samples only when the two rates match. With a
  // timescale of 22050 and output at 44100, 1024 ticks would cover 2048 samples per channel, so
  // the unit is passed on whole.
  if (ctx->useaaclength || ctx->timescale != ctx->samplerate) return info.samples;
  if (ctx->sampleid == 0) dur = 0;
  // FAAD2 counts samples over all channels, hence the multiplication. A stereo unit with duration
  // 300 gives 600 of its 2048 samples, which are 300 frames; a duration longer than the unit is
  // cut to what was decoded.
  unsigned long count = static_cast<unsigned long>(dur < 0 ? 0 : dur) * info.channels;
  if (count > info.samples) count = info.samples;
  // A short unit in the first half of the song is not taken for end padding: it marks the
  // durations as unreliable, and from then on whole units go out. In the second half the shorter
  // count is accepted as the trim.
  if (!ctx->initial && static_cast<uint32_t>(ctx->sampleid) < ctx->numsamples / 2 && count != info.samples) {
    ctx->useaaclength = 1;
    count = info.samples;
  }
  return count;
}

// A unit whose channel count is not the one the stream started with (a damaged or odd file) is
// put into that count: mono doubled, stereo mixed.
int16_t* ToChannels(const int16_t* in, size_t frames, int from, int to, std::vector<int16_t>* out) {
  out->resize(frames * static_cast<size_t>(to));
  for (size_t i = 0; i < frames; i++) {
    // The two counts differ and both are 1 or 2, as the caller ensures, so the other branch is
    // stereo to mono. The sum is taken as int and cannot overflow: 1000 and -400 give 300.
    if (from == 1) {
      (*out)[2 * i] = (*out)[2 * i + 1] = in[i];
    } else {
      (*out)[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    }
  }
  return out->data();
}

void DecodeMp4(DecoderClient& client, SongSource& song) {
  const std::wstring wpath = ovWiden(song.path());
  Mp4File ctx;
  if (Mp4OpenFile(&ctx, song) != 0) {
    ovLogf(L"ovPlayMp4 Mp4OpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  // What FAAD2 puts out; the sample description may give the rate before SBR.
  const int channels = ctx.channels > 2 ? 2 : ctx.channels;
  if (!client.Ready(static_cast<int>(ctx.samplerate), channels, ctx.lengthms, ctx.numsamples > 0)) return;
  // sampleid moves first, because the position reported to the client is computed from it.
  auto seek = [&](uint64_t ms) {
    SeekToMs(&ctx, ms);
    client.SeekDone(StandsAtMs(&ctx));
  };
  for (;;) {
    const int32_t dur = Mp4SampleDuration(ctx.infile, ctx.track, ctx.sampleid);
    if (!Mp4ReadSample(ctx.infile, ctx.track, ctx.sampleid, &ctx.buffer)) {
      ovLogf(L"ovPlayMp4 mp4ff_read_sample failed '%ls'", wpath.c_str());
      return;
    }
    if (ctx.buffer.empty()) {
      ovLogf(L"ovPlayMp4 mp4ff_read_sample null buffer '%ls'", wpath.c_str());
      return;
    }
    NeAACDecFrameInfo info;
    void* samples = NeAACDecDecode(ctx.decoder, &info, ctx.buffer.data(), static_cast<unsigned long>(ctx.buffer.size()));
    // Has to come before initial is cleared, so the first unit that yields samples is still exempt
    // from the reliability test.
    const unsigned long count = OutputCount(&ctx, dur, info);
    if (info.samples > 0) ctx.initial = 0;
    DecoderCommand next;
    // Decoding errors, units without output and fully trimmed units take the other branch, so stop
    // and seek commands are still noticed.
    if (info.error == 0 && samples && info.samples > 0 && count > 0 && info.channels > 0) {
      if (info.channels > 2) {
        ovLogf(L"ovPlayMp4 %d channels not supported, mono or stereo only '%ls'", info.channels, wpath.c_str());
        return;
      }
      auto* pcm = static_cast<int16_t*>(samples);
      const size_t frames = count / info.channels;
      if (info.channels != channels) pcm = ToChannels(pcm, frames, info.channels, channels, &ctx.mixed);
      next = client.Submit(pcm, frames);
    } else {
      next = client.Submit(nullptr, 0);  // nothing to hand on: only the client's word
    }
    if (info.error != 0)
      ovLogf(L"ovPlayMp4 Warning: %ls, '%ls'", ovWiden(NeAACDecGetErrorMessage(info.error)).c_str(), wpath.c_str());
    if (next.kind == DecoderCommand::kStop) return;
    // A seek has set sampleid to the unit to read next, so adding one would skip it.
    if (next.kind == DecoderCommand::kSeek) {
      seek(next.ms);
    } else {
      ctx.sampleid++;
    }
    // Loops because a seek given at the end may itself land past the last unit, which calls for
    // EndOfData again. An answer other than a seek ends playback.
    while (static_cast<uint32_t>(ctx.sampleid) >= ctx.numsamples) {
      next = client.EndOfData();
      if (next.kind != DecoderCommand::kSeek) return;
      seek(next.ms);
    }
  }
}

void DurationLine(const InfoLineSink& line, uint64_t ms) {
  if (ms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(ms)));
}

int InfoMp4(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  const std::wstring wpath = ovWiden(song.path());
  Mp4File ctx;
  if (Mp4OpenFile(&ctx, song) != 0) {
    ovLogf(L"DumpInfoMp4 Mp4OpenFile failed on '%ls'", wpath.c_str());
    return 1;
  }
  facts->lengthms = ctx.lengthms;
  facts->samplerate = static_cast<int>(ctx.samplerate);
  facts->channels = ctx.channels;
  const int tracks = Mp4TotalTracks(ctx.infile);
  if (tracks < 0) ovLogf(L"DumpInfoMp4 mp4ff_total_tracks failed on '%ls'", wpath.c_str());
  // A negative value means failure and goes to the log; 0 is printed like other values.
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
    DurationLine(line, ctx.lengthms);
    for (const auto& f : fields) {
      const int32_t v = f.get(ctx.infile, i);
      if (v < 0)
        ovLogf(f.failed, i, wpath.c_str());
      else
        line(ovFormat(f.line, static_cast<int>(v)));
    }
  }
  const int items = Mp4MetaNumItems(ctx.infile);
  for (int i = 0; i < items; i++) {
    std::string name, value;
    // A bad item is skipped, and the remaining ones are still listed.
    if (!Mp4MetaByIndex(ctx.infile, i, &name, &value) || name.empty() || value.empty()) {
      ovLogf(L"DumpInfoMp4 mp4ff_meta_get_num_items failed on '%ls'", wpath.c_str());
      continue;
    }
    std::wstring wname = ovWiden(name), wvalue = ovWiden(value);
    if (wname.size() > OV_MP4NAMEMAX) wname.resize(OV_MP4NAMEMAX);
    if (wvalue.size() > OV_MP4VALUEMAX) wvalue.resize(OV_MP4VALUEMAX);
    line(ovFormat(L"%ls : %ls", wname.c_str(), wvalue.c_str()));
  }
  return 0;
}

// The demuxer names the items title, artist ((c)ART) and album ((c)alb).
bool TagsMp4(SongSource& song, const TagFieldSink& field) {
  return SongAvioTags(song, "mp4", "mov,mp4,m4a,3gp,3g2,mj2", field);
}

bool ProbeMp4(const unsigned char* head, size_t len) { return head && len >= 8 && memcmp(head + 4, "ftyp", 4) == 0; }

const char* const l_exts[] = {".m4a", ".mp4", nullptr};

}  // namespace

// The factor 1000ull makes the product 64 bits wide, enough for the largest numsamples. Without
// SBR, 1000 units at 44100 give 1000 * 1023 * 1000 / 44100 = 23197 ms. A rate of 0 yields 0, which
// SeekToMs takes as unknown length.
uint64_t Mp4LengthMs(int sbr, uint32_t numsamples, unsigned long configrate) {
  if (configrate == 0) return 0;
  return 1000ull * (sbr ? 2047u : 1023u) * numsamples / configrate;
}

const FormatPlugin g_mp4plugin = {
    "Mp4", L"ovPlayMp4", l_exts, ProbeMp4, 12, true, DecodeMp4, InfoMp4, TagsMp4,
};
