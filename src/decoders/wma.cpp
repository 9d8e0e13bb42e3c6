#include "decoders/wma.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "decoders/ffmpegio.h"
#include "platform/text.h"

namespace {

// Nothing but the ASF demuxer and the two WMA decoders may touch the data.
const char* const l_demuxers = "asf";
const char* const l_decoders = "wmav1,wmav2";

// An open song: the I/O over its source, and the demuxer reading it.
struct WmaInput {
  SongAvio io;
  AVFormatContext* ctx = nullptr;

  WmaInput() = default;
  WmaInput(const WmaInput&) = delete;
  WmaInput& operator=(const WmaInput&) = delete;
  ~WmaInput() { Close(); }
  void Close() {
    if (ctx) avformat_close_input(&ctx);
    SongAvioClose(&io);
  }
};

// 0 with the input open from the song's first byte, its stream information read and
// channels/samplerate set from the first stream; 1 after logging the failure (nothing left open).
int WmaOpenInput(SongSource& song, WmaInput* in, int* channels, int* samplerate) {
  const std::wstring wpath = ovWiden(song.path());
  in->Close();
  if (!SongAvioAttach(&in->io, song)) {
    ovLogf(L"ovPlayWma av_open_input_file err=%d '%ls'", AVERROR(ENOENT), wpath.c_str());
    in->Close();
    return 1;
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "codec_whitelist", l_decoders, 0);
  int rc = SongAvioOpenInput(&in->io, av_find_input_format("asf"), l_demuxers, &opts, &in->ctx);
  av_dict_free(&opts);
  if (rc < 0) {
    if (rc == AVERROR_INVALIDDATA)
      ovLogf(L"ovPlayWma av_open_input_file bad wma format '%ls'", wpath.c_str());
    else
      ovLogf(L"ovPlayWma av_open_input_file err=%d '%ls'", rc, wpath.c_str());
    in->Close();
    return 1;
  }
  if (avformat_find_stream_info(in->ctx, nullptr) < 0 || in->ctx->nb_streams == 0) {
    ovLogf(L"ovPlayWma '%ls' could not find codec parameters", wpath.c_str());
    in->Close();
    return 1;
  }
  const AVCodecParameters* par = in->ctx->streams[0]->codecpar;
  *channels = par->ch_layout.nb_channels;
  *samplerate = par->sample_rate;
  return 0;
}

uint64_t ContainerMs(const AVFormatContext* ctx) {
  return ctx->duration > 0 ? static_cast<uint64_t>(ctx->duration / 1000) : 0;
}

// The libav free functions take the address of a pointer and null it. Here that is the parameter's
// copy, which is enough because unique_ptr drops its own.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Decoded frames to interleaved signed 16-bit in the channels the client was promised: mono
// stays mono, everything else is mixed to stereo.
class ToS16 {
 public:
  explicit ToS16(int channels) : outch_(channels == 1 ? 1 : 2) {}
  ~ToS16() { av_channel_layout_uninit(&layout_); }
  // The frames of `f` at `out`; false when it cannot be converted.
  bool Convert(const AVFrame* f, std::vector<int16_t>* out, size_t* frames) {
    if (!swr_ || f->format != format_ || f->sample_rate != rate_ ||
        av_channel_layout_compare(&f->ch_layout, &layout_) != 0) {
      if (!Setup(f)) return false;
    }
    const int n = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (n < 0) return false;
    out->resize(static_cast<size_t>(n) * static_cast<size_t>(outch_));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->data());
    const int got = swr_convert(swr_.get(), &dst, n, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) return false;
    *frames = static_cast<size_t>(got);
    return true;
  }

 private:
  bool Setup(const AVFrame* f) {
    swr_.reset();
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &f->ch_layout) < 0) return false;
    format_ = f->format;
    rate_ = f->sample_rate;
    AVChannelLayout outlayout;
    av_channel_layout_default(&outlayout, outch_);
    SwrContext* s = nullptr;
    int rc = swr_alloc_set_opts2(&s, &outlayout, AV_SAMPLE_FMT_S16, rate_, &layout_,
                                 static_cast<AVSampleFormat>(format_), rate_, 0, nullptr);
    av_channel_layout_uninit(&outlayout);
    if (rc < 0 || !s || swr_init(s) < 0) {
      swr_free(&s);
      return false;
    }
    swr_.reset(s);
    return true;
  }

  std::unique_ptr<SwrContext, SwrFree> swr_;
  AVChannelLayout layout_{};
  int format_ = -1;
  int rate_ = 0;
  const int outch_;
};

// Hands every frame the decoder has ready to the client; the first answer that is not kNone.
DecoderCommand Drain(DecoderClient& client, AVCodecContext* dec, AVFrame* frame, ToS16* conv,
                     std::vector<int16_t>* pcm) {
  DecoderCommand next;
  while (next.kind == DecoderCommand::kNone && avcodec_receive_frame(dec, frame) == 0) {
    size_t frames = 0;
    if (conv->Convert(frame, pcm, &frames) && frames > 0) next = client.Submit(pcm->data(), frames);
    av_frame_unref(frame);
  }
  return next;
}

// One pass over the open song, from its first packet to the end of the data: the client's last
// answer.
DecoderCommand PlayPass(DecoderClient& client, WmaInput* in, int channels) {
  AVStream* st = in->ctx->streams[0];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = nullptr;
  if (par->codec_id == AV_CODEC_ID_WMAV1 || par->codec_id == AV_CODEC_ID_WMAV2) codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    ovLogf(L"ovPlayWma av_encode_output_open unsupported codec (id=%d) for input stream #%d.%d",
           static_cast<int>(par->codec_id), 0, st->index);
    return DecoderCommand::Stop();
  }
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
      !(dec->codec_whitelist = av_strdup(l_decoders)) || avcodec_open2(dec.get(), codec, nullptr) < 0) {
    ovLogf(L"ovPlayWma av_encode_output_open error while opening codec for input stream #%d.%d", 0, st->index);
    return DecoderCommand::Stop();
  }
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!frame || !pkt) return DecoderCommand::Stop();
  ToS16 conv(channels);
  std::vector<int16_t> pcm;
  DecoderCommand next;
  while (next.kind == DecoderCommand::kNone) {
    if (av_read_frame(in->ctx, pkt.get()) < 0) break;  // end of file or a read error
    if (pkt->stream_index == st->index) {
      // A packet that fails to decode is dropped; the next one plays.
      if (avcodec_send_packet(dec.get(), pkt.get()) == 0) next = Drain(client, dec.get(), frame.get(), &conv, &pcm);
      else next = client.Submit(nullptr, 0);  // nothing to hand on: only the client's word
    }
    av_packet_unref(pkt.get());
  }
  if (next.kind == DecoderCommand::kNone && avcodec_send_packet(dec.get(), nullptr) == 0)
    next = Drain(client, dec.get(), frame.get(), &conv, &pcm);
  return next.kind == DecoderCommand::kNone ? client.EndOfData() : next;
}

void DecodeWma(DecoderClient& client, SongSource& song) {
  WmaInput in;
  int channels = 2, rate = 44100;
  if (WmaOpenInput(song, &in, &channels, &rate) != 0) {
    ovLog(L"ovPlayWma wmamain Repeat opt_input_file failed");
    return;
  }
  // The output chain takes mono or stereo; more channels are mixed down to two.
  channels = channels == 1 ? 1 : 2;
  if (!client.Ready(rate, channels, ContainerMs(in.ctx), false)) return;
  for (;;) {
    const DecoderCommand next = PlayPass(client, &in, channels);
    in.Close();
    if (next.kind != DecoderCommand::kSeek) return;
    // The song cannot seek: whatever the target, it starts again from its first byte.
    int again = 2, againrate = 44100;
    if (WmaOpenInput(song, &in, &again, &againrate) != 0) {
      ovLog(L"ovPlayWma wmamain Repeat opt_input_file failed");
      return;
    }
    client.SeekDone(0);
  }
}

// The container's text under the first of the keys given, empty when it has none.
std::string Tag(const AVFormatContext* ctx, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const AVDictionaryEntry* e = av_dict_get(ctx->metadata, k, nullptr, 0);
    if (e && e->value && *e->value) return e->value;
  }
  return {};
}

int InfoWma(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  facts->channels = 2;
  facts->samplerate = 44100;
  WmaInput in;
  if (WmaOpenInput(song, &in, &facts->channels, &facts->samplerate) != 0) return 1;
  facts->lengthms = ContainerMs(in.ctx);
  if (facts->lengthms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(facts->lengthms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(facts->lengthms)));
  line(ovFormat(L"Samplerate : %d", facts->samplerate));
  line(ovFormat(L"Bitrate : %d", static_cast<int>(in.ctx->bit_rate)));
  line(ovFormat(L"Channels : %d", facts->channels));
  auto text = [&](const wchar_t* fmt, std::initializer_list<const char*> keys) {
    const std::string v = Tag(in.ctx, keys);
    if (!v.empty()) line(ovFormat(fmt, ovWiden(v).c_str()));
  };
  auto number = [&](const wchar_t* fmt, std::initializer_list<const char*> keys) {
    const int v = atoi(Tag(in.ctx, keys).c_str());
    if (v != 0) line(ovFormat(fmt, v));
  };
  text(L"Author : %ls", {"author", "artist"});
  text(L"Copyright : %ls", {"copyright"});
  text(L"Comment : %ls", {"comment", "description"});
  text(L"Album : %ls", {"album"});
  number(L"Year : %d", {"year", "date", "WM/Year"});
  number(L"Track : %d", {"track", "WM/TrackNumber"});
  text(L"Genre : %ls", {"genre"});
  return 0;
}

// The demuxer names the ASF tags title, artist (Author) and album (WM/AlbumTitle).
bool TagsWma(SongSource& song, const TagFieldSink& field) { return SongAvioTags(song, "asf", l_demuxers, field); }

// The ASF header object's GUID.
bool ProbeWma(const unsigned char* head, size_t len) {
  static const unsigned char asf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  return head && len >= sizeof asf && memcmp(head, asf, sizeof asf) == 0;
}

const char* const l_exts[] = {".wma", nullptr};

}  // namespace

const FormatPlugin g_wmaplugin = {
    "Wma", L"ovPlayWma", l_exts, ProbeWma, 12, false, DecodeWma, InfoWma, TagsWma,
};
