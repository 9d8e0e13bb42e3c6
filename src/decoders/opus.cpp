#include "decoders/opus.h"

#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/errorlog.h"
#include "platform/text.h"

namespace {

constexpr int OV_OPUSRATE = 48000;  // libopusfile always decodes at 48 kHz
// 120 ms at 48 kHz in stereo, the longest packet libopusfile returns in one call.
constexpr int OV_OPUSBLOCK = 11520;
// op_read answers a hole or a damaged packet once and then goes on; a stream that answers nothing
// but errors is over.
constexpr int OV_OPUSMAXERRORS = 64;
// Headers larger than this (a huge embedded picture) are not worth reading for three short tags.
constexpr int64_t OV_OPUSTAGREAD = 16 << 20;
constexpr size_t OV_OPUSINFOLINE = 519;

// libopusfile's I/O onto the song source.

int SourceRead(void* s, unsigned char* ptr, int n) {
  // "The number of bytes successfully read, or a negative value on error"; 0 is the end.
  return n > 0 ? static_cast<int>(static_cast<SongSource*>(s)->Read(ptr, static_cast<size_t>(n))) : 0;
}
int SourceSeek(void* s, opus_int64 offset, int whence) { return static_cast<SongSource*>(s)->Seek(offset, whence); }
opus_int64 SourceTell(void* s) { return static_cast<SongSource*>(s)->Tell(); }
const OpusFileCallbacks l_sourceio = {SourceRead, SourceSeek, SourceTell, nullptr};

// Reads the headers only: no seek, so libopusfile never scans the file for its end.
struct HeaderIn {
  SongSource* song;
  int64_t left;
};
int HeaderRead(void* s, unsigned char* ptr, int n) {
  auto* in = static_cast<HeaderIn*>(s);
  const int want = static_cast<int>(std::min<int64_t>(std::max(n, 0), in->left));
  const int got = want > 0 ? static_cast<int>(in->song->Read(ptr, static_cast<size_t>(want))) : 0;
  in->left -= got;
  return got;
}
const OpusFileCallbacks l_headerio = {HeaderRead, nullptr, nullptr, nullptr};

struct FreeOpus {
  void operator()(OggOpusFile* f) const { op_free(f); }
};
using OpusPtr = std::unique_ptr<OggOpusFile, FreeOpus>;

// What an open's failure means, for the log line.
const wchar_t* OpenError(int error) {
  switch (error) {
    case OP_EREAD: return L"the song could not be read";
    case OP_EFAULT: return L"out of memory";
    case OP_EIMPL: return L"a channel mapping or feature libopusfile does not implement";
    case OP_ENOTFORMAT: return L"not an Ogg Opus stream";
    case OP_EBADHEADER: return L"a damaged or missing header";
    case OP_EVERSION: return L"an Opus version not known";
    case OP_EBADLINK: return L"a damaged link";
    case OP_EBADTIMESTAMP: return L"a granule position out of order";
    default: return L"damaged";
  }
}

// The source stays with its owner: op_free does not close it.
OpusPtr OpenOpus(SongSource& song, int* error) {
  *error = 0;
  return OpusPtr(op_open_callbacks(&song, &l_sourceio, nullptr, 0, error));
}

// Mono and stereo play as they are; more channels, or links that change the count, are down-mixed
// to stereo by libopusfile.
bool NeedsDownmix(const OggOpusFile* f) {
  const int first = op_channel_count(f, 0);
  for (int li = 0; li < op_link_count(f); li++)
    if (op_channel_count(f, li) != first) return true;
  return first > 2;
}

uint64_t LengthMs(const OggOpusFile* f) {
  const opus_int64 total = op_pcm_total(f, -1);
  return total > 0 ? static_cast<uint64_t>(total) * 1000 / OV_OPUSRATE : 0;
}

// Rounded to the nearest step and clipped, without dither, so a conversion is repeatable to the
// sample (libopusfile's own 16-bit output dithers).
int16_t ToSample(float v) {
  const float x = v * 32768.0f;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrint(x));
}

void DecodeOpus(DecoderClient& client, SongSource& song) {
  int error = 0;
  OpusPtr f = OpenOpus(song, &error);
  if (!f) {
    ovLogf(L"ovPlayOpus op_open_callbacks failed on '%ls' : %ls (%d)", ovWiden(song.path()).c_str(), OpenError(error),
           error);
    return;
  }
  const bool downmix = NeedsDownmix(f.get());
  const int channels = downmix ? 2 : op_channel_count(f.get(), 0);
  const opus_int64 total = op_pcm_total(f.get(), -1);
  const bool seekable = op_seekable(f.get()) != 0 && total > 0;
  if (!client.Ready(OV_OPUSRATE, channels, LengthMs(f.get()), seekable)) return;
  auto floats = std::make_unique<float[]>(OV_OPUSBLOCK);
  auto pcm = std::make_unique<int16_t[]>(OV_OPUSBLOCK);
  int errors = 0;
  bool atend = false;  // sought to the end: libopusfile seeks only to a sample that exists
  for (;;) {
    const int n = atend     ? 0
                  : downmix ? op_read_float_stereo(f.get(), floats.get(), OV_OPUSBLOCK)
                            : op_read_float(f.get(), floats.get(), OV_OPUSBLOCK, nullptr);
    DecoderCommand next;
    if (n > 0) {
      errors = 0;
      const int values = n * channels;
      for (int i = 0; i < values; i++) pcm[i] = ToSample(floats[i]);
      next = client.Submit(pcm.get(), static_cast<size_t>(n));
    } else if (n < 0 && ++errors <= OV_OPUSMAXERRORS) {
      continue;  // a hole or a damaged packet: the samples after it still play
    } else {
      errors = 0;
      next = client.EndOfData();
      if (next.kind == DecoderCommand::kNone) break;  // nothing more to hand on
    }
    if (next.kind == DecoderCommand::kStop) break;
    if (next.kind == DecoderCommand::kSeek && !seekable) {
      // A stream that cannot seek is only asked for its start again: it is opened anew.
      f.reset();
      if (song.Seek(0, SEEK_SET) != 0 || !(f = OpenOpus(song, &error))) break;
      client.SeekDone(0);
    } else if (next.kind == DecoderCommand::kSeek) {
      const opus_int64 target = std::min<opus_int64>(static_cast<opus_int64>(next.ms) * (OV_OPUSRATE / 1000), total);
      atend = target >= total;
      // op_pcm_seek: 0 on success, negative on failure (the position is then unchanged or lost).
      if (!atend && op_pcm_seek(f.get(), std::max<opus_int64>(target, 0)) != 0)
        ovLogf(L"ovPlayOpus op_pcm_seek failed at %llu ms", static_cast<unsigned long long>(next.ms));
      const opus_int64 at = atend ? total : op_pcm_tell(f.get());
      client.SeekDone(at > 0 ? static_cast<uint64_t>(at) * 1000 / OV_OPUSRATE : 0);
    }
  }
}

void Comments(const OpusTags* tags, const TagFieldSink& field) {
  if (!tags) return;
  for (int i = 0; i < tags->comments; i++) {
    const char* c = tags->user_comments[i];
    const int len = tags->comment_lengths ? tags->comment_lengths[i] : 0;
    if (!c || len <= 0) continue;
    const std::string_view entry(c, static_cast<size_t>(len));
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos) field(entry.substr(0, eq), entry.substr(eq + 1));
  }
}

int InfoOpus(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  int error = 0;
  OpusPtr f = OpenOpus(song, &error);
  if (!f) {
    ovLogf(L"DumpInfoOpus op_open_callbacks failed on '%ls' : %ls (%d)", ovWiden(song.path()).c_str(),
           OpenError(error), error);
    return 1;
  }
  const OpusHead* head = op_head(f.get(), 0);
  const uint64_t lengthms = LengthMs(f.get());
  const int channels = op_channel_count(f.get(), 0);
  facts->samplerate = OV_OPUSRATE;
  facts->channels = NeedsDownmix(f.get()) ? 2 : channels;
  facts->lengthms = lengthms;
  if (lengthms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(lengthms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(lengthms)));
  if (channels > 2)
    line(ovFormat(L"Channels=%d, played down-mixed to stereo", channels));
  else
    line(ovFormat(L"Channels=%d", channels));
  line(L"Samplerate=48000 Hz");
  if (head && head->input_sample_rate > 0)
    line(ovFormat(L"Input samplerate=%u Hz", static_cast<unsigned>(head->input_sample_rate)));
  if (head) {
    line(ovFormat(L"Pre-skip=%u samples", head->pre_skip));
    // Q7.8 dB, applied by the decoder.
    line(ovFormat(L"Output gain=%.2f dB", head->output_gain / 256.0));
    line(ovFormat(L"Channel mapping family=%d", head->mapping_family));
  }
  if (op_link_count(f.get()) > 1) line(ovFormat(L"Links=%d", op_link_count(f.get())));
  const opus_int32 bitrate = op_bitrate(f.get(), -1);
  if (bitrate > 0) line(ovFormat(L"Bitrate=%ld bps", static_cast<long>(bitrate)));
  const opus_int64 total = op_pcm_total(f.get(), -1);
  line(ovFormat(L"Decoded length=%lld samples", static_cast<long long>(total > 0 ? total : 0)));
  line(L"opus tags:");
  if (const OpusTags* tags = op_tags(f.get(), 0)) {
    Comments(tags, [&](std::string_view key, std::string_view value) {
      std::wstring text = ovWiden(std::string(key) + "=" + std::string(value));
      if (text.size() > OV_OPUSINFOLINE) text.resize(OV_OPUSINFOLINE);  // an embedded picture, say
      line(text);
    });
    line(ovFormat(L"Encoded by: %ls", ovWiden(tags->vendor ? tags->vendor : "").c_str()));
  }
  return 0;
}

bool TagsOpus(SongSource& song, const TagFieldSink& field) {
  HeaderIn in{&song, OV_OPUSTAGREAD};
  int error = 0;
  OpusPtr f(op_open_callbacks(&in, &l_headerio, nullptr, 0, &error));
  if (!f) return false;
  const OpusTags* tags = op_tags(f.get(), 0);
  if (!tags || tags->comments <= 0) return false;
  Comments(tags, field);
  return true;
}

bool ProbeOpus(const unsigned char* head, size_t len) {
  // op_test: 0 when the data starts an Ogg Opus stream.
  return head && op_test(nullptr, head, len) == 0;
}

const char* const l_exts[] = {".opus", nullptr};

}  // namespace

const FormatPlugin g_opusplugin = {
    "Opus", L"ovPlayOpus", l_exts, ProbeOpus, 16, true, DecodeOpus, InfoOpus, TagsOpus,
};
