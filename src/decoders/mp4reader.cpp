/*
 * Opens an MP4 file through libavformat and answers questions by track and sample number.
 * Mp4ReaderOpen attaches the song, reads the headers and copies the tags; later calls look things
 * up in the demuxer's tables, with TrackOf as the shared check of reader and track number. Audio
 * data does not go through the demuxer's packet reading: Mp4ReadSample seeks and reads at the
 * offset the index gives, so samples can be fetched in any order.
 */
#include "decoders/mp4reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>

#include "decoders/ffmpegio.h"

// Checked before the buffer is sized, so a corrupt table entry cannot demand more than 16 MiB.
constexpr int OV_MP4MAXSAMPLE = 1 << 24;  // no AAC access unit comes near this

struct Mp4Reader {
  SongAvio io;
  AVFormatContext* ctx = nullptr;
  std::vector<std::pair<std::string, std::string>> meta;
};

static const AVStream* TrackOf(const Mp4Reader* r, int track) {
  if (!r || track < 0 || track >= static_cast<int>(r->ctx->nb_streams)) return nullptr;
  return r->ctx->streams[track];
}

// The demuxer's names for the iTunes items, given the names the information listing knows.
static std::string ItemName(const char* key) {
  static const struct { const char* lavf; const char* item; } names[] = {
      {"encoder", "tool"}, {"composer", "writer"}, {"album_artist", "album artist"},
  };
  for (const auto& n : names)
    if (!strcmp(key, n.lavf)) return n.item;
  return key;
}

// The file type box's fields are not tags.
static bool IsTag(const char* key) {
  return strcmp(key, "major_brand") && strcmp(key, "minor_version") && strcmp(key, "compatible_brands");
}

Mp4Reader* Mp4ReaderOpen(SongSource& song) {
  auto* r = new Mp4Reader;
  if (!SongAvioAttach(&r->io, song)) {
    Mp4ReaderClose(r);
    return nullptr;
  }
  // The raw sample table: the decoder trims the encoder delay itself.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "ignore_editlist", "1", 0);
  int rc = SongAvioOpenInput(&r->io, av_find_input_format("mp4"), "mov,mp4,m4a,3gp,3g2,mj2", &opts, &r->ctx);
  // Freed in both outcomes, since options the demuxer did not use stay in the dictionary.
  av_dict_free(&opts);
  if (rc < 0) {
    Mp4ReaderClose(r);
    return nullptr;
  }
  const AVDictionaryEntry* e = nullptr;
  // An empty key with this flag matches all entries, and passing the last one back moves to the
  // next. The strings are copied into meta.
  while ((e = av_dict_get(r->ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (IsTag(e->key)) r->meta.emplace_back(ItemName(e->key), e->value);
  return r;
}

void Mp4ReaderClose(Mp4Reader* r) {
  if (!r) return;
  // The context goes first because it reads through io; it is null when the song could not be
  // attached.
  if (r->ctx) avformat_close_input(&r->ctx);
  SongAvioClose(&r->io);
  delete r;
}

int Mp4TotalTracks(const Mp4Reader* r) { return r ? static_cast<int>(r->ctx->nb_streams) : -1; }

bool Mp4GetDecoderConfig(const Mp4Reader* r, int track, std::vector<unsigned char>* config) {
  // For AAC in MP4 the extradata is the AudioSpecificConfig that FAAD2 expects. On false, config
  // is untouched.
  const AVStream* st = TrackOf(r, track);
  if (!st || st->codecpar->codec_id != AV_CODEC_ID_AAC || !st->codecpar->extradata ||
      st->codecpar->extradata_size <= 0)
    return false;
  config->assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
  return true;
}

uint32_t Mp4TimeScale(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  // Ticks per second: a time base of 1/44100 gives 44100. The 0 for other forms never equals the
  // decoder's rate, so OutputCount then does not trim.
  if (!st || st->time_base.num != 1 || st->time_base.den <= 0) return 0;
  return static_cast<uint32_t>(st->time_base.den);
}

int32_t Mp4NumSamples(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  return st ? avformat_index_get_entries_count(const_cast<AVStream*>(st)) : 0;
}

int32_t Mp4SampleDuration(const Mp4Reader* r, int track, int sample) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return -1;
  auto* s = const_cast<AVStream*>(st);
  const int n = avformat_index_get_entries_count(s);
  if (sample < 0 || sample >= n) return -1;
  const AVIndexEntry* e = avformat_index_get_entry(s, sample);
  // The index holds start times, so a duration is the gap to the next start. For the last sample
  // the end of the stream stands in: a start of 10240 and an end of 10540 give 300. Without a
  // known stream duration the result is 0.
  int64_t next;
  if (sample + 1 < n)
    next = avformat_index_get_entry(s, sample + 1)->timestamp;
  else
    next = st->duration != AV_NOPTS_VALUE ? st->start_time == AV_NOPTS_VALUE ? st->duration : st->start_time + st->duration : e->timestamp;
  int64_t d = next - e->timestamp;
  return d < 0 || d > INT32_MAX ? 0 : static_cast<int32_t>(d);
}

bool Mp4ReadSample(Mp4Reader* r, int track, int sample, std::vector<unsigned char>* data) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return false;
  auto* s = const_cast<AVStream*>(st);
  if (sample < 0 || sample >= avformat_index_get_entries_count(s)) return false;
  const AVIndexEntry* e = avformat_index_get_entry(s, sample);
  if (e->size < 0 || e->size > OV_MP4MAXSAMPLE || e->pos < 0) return false;
  // data is changed before the read, so after false its contents mean nothing.
  data->resize(static_cast<size_t>(e->size));
  if (avio_seek(r->ctx->pb, e->pos, SEEK_SET) < 0) return false;
  // An empty unit is a success here; DecodeMp4 tests for it separately.
  if (e->size == 0) return true;
  return avio_read(r->ctx->pb, data->data(), e->size) == e->size;
}

int32_t Mp4SampleRate(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  return st ? st->codecpar->sample_rate : -1;
}

int32_t Mp4ChannelCount(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  return st ? st->codecpar->ch_layout.nb_channels : -1;
}

int32_t Mp4AvgBitrate(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return -1;
  return st->codecpar->bit_rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st->codecpar->bit_rate);
}

int32_t Mp4MaxBitrate(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return -1;
  size_t size = 0;
  const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_CPB_PROPERTIES, &size);
  // Missing side data is reported as 0, not -1, so InfoMp4 prints it instead of logging a failure.
  if (!sd || size < sizeof(AVCPBProperties)) return 0;
  int64_t max = reinterpret_cast<const AVCPBProperties*>(sd)->max_bitrate;
  return max > INT32_MAX || max < 0 ? 0 : static_cast<int32_t>(max);
}

int32_t Mp4TrackKind(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return -1;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: return MP4_TRACK_AUDIO;
    case AVMEDIA_TYPE_VIDEO: return MP4_TRACK_VIDEO;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE: return MP4_TRACK_SYSTEM;
    default: return MP4_TRACK_UNKNOWN;
  }
}

int32_t Mp4AudioType(const Mp4Reader* r, int track) {
  const AVStream* st = TrackOf(r, track);
  if (!st) return -1;
  // A negative result is kept for a bad track; 0 covers other media and unlisted codecs.
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  switch (st->codecpar->codec_id) {
    case AV_CODEC_ID_AAC: return 0x40;
    case AV_CODEC_ID_MP3: return 0x6B;
    case AV_CODEC_ID_MP2: return 0x69;
    default: return 0;
  }
}

int Mp4MetaNumItems(const Mp4Reader* r) { return r ? static_cast<int>(r->meta.size()) : 0; }

bool Mp4MetaByIndex(const Mp4Reader* r, int index, std::string* name, std::string* value) {
  // On false, name and value are left as they were.
  if (!r || index < 0 || index >= static_cast<int>(r->meta.size())) return false;
  *name = r->meta[static_cast<size_t>(index)].first;
  *value = r->meta[static_cast<size_t>(index)].second;
  return true;
}
