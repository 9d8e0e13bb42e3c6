/*
 * Plays ASF songs and reports their details through one shared open routine. For playback the
 * input is opened first, which sets the channels and sample rate in g_state, and only then is the
 * output started. Each pass then sends the packets of stream 0 to a new decoder, converts the
 * frames that come out to 16-bit samples and hands them to the output chain. The number of blocks
 * handed on decides, with the repeat setting, whether the input is reopened for another pass.
 * Stops are noticed between packets through DecoderMustStop.
 */
#include "decoders/wma.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/playerstate.h"
#include "platform/text.h"

// Nothing but the ASF demuxer and the two WMA decoders may touch the data.
static const char* const l_demuxers = "asf";
// Used twice: as an option for the decoders libavformat opens while probing, and on the playing
// decoder's own context, which does not take it over from the demuxer.
static const char* const l_decoders = "wmav1,wmav2";

void WmaCloseInput(WmaInput* in) {
  // The demuxer reads through io, so it goes first. avformat_close_input nulls ctx, so the second
  // close at the end of wmamain skips it.
  if (in->ctx) avformat_close_input(&in->ctx);
  SongAvioClose(&in->io);
}

// Overwrites *in, so an input still open there must be closed beforehand. The channels and
// samplerate are written only on success; after a failure the caller's defaults stand.
int WmaOpenInput(const char* path, int direct, WmaInput* in, int* channels, int* samplerate) {
  const std::wstring wpath = ovWiden(path);
  *in = WmaInput{};
  if (!SongAvioOpen(&in->io, path, direct)) {
    ovLogf(L"ovPlayWma av_open_input_file err=%d '%ls'", AVERROR(ENOENT), wpath.c_str());
    return 1;
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "codec_whitelist", l_decoders, 0);
  int rc = SongAvioOpenInput(&in->io, av_find_input_format("asf"), l_demuxers, &opts, &in->ctx);
  // Opening leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&opts);
  if (rc < 0) {
    if (rc == AVERROR_INVALIDDATA)
      ovLogf(L"ovPlayWma av_open_input_file bad wma format '%ls'", wpath.c_str());
    else
      ovLogf(L"ovPlayWma av_open_input_file err=%d '%ls'", rc, wpath.c_str());
    WmaCloseInput(in);
    return 1;
  }
  // The stream count is checked here because the code below and PlayPass use streams[0] without
  // asking again.
  if (avformat_find_stream_info(in->ctx, nullptr) < 0 || in->ctx->nb_streams == 0) {
    ovLogf(L"ovPlayWma '%ls' could not find codec parameters", wpath.c_str());
    WmaCloseInput(in);
    return 1;
  }
  const AVCodecParameters* par = in->ctx->streams[0]->codecpar;
  *channels = par->ch_layout.nb_channels;
  *samplerate = par->sample_rate;
  return 0;
}

static uint64_t ContainerMs(const AVFormatContext* ctx) {
  // libavformat counts the duration in microseconds: 2500000 gives 2500 ms. An unknown duration is
  // negative and becomes 0.
  return ctx->duration > 0 ? static_cast<uint64_t>(ctx->duration / 1000) : 0;
}

static int RepeatOpen(WmaInput* in) {
  // Set before the open so that a failed one leaves plain stereo values. This also runs before
  // each repeat, replacing the channel count Drain stored last.
  g_state.channels = 2;
  g_state.samplerate = 44100;
  int channels = 2, rate = 44100;
  if (WmaOpenInput(g_state.path, g_state.direct, in, &channels, &rate) != 0) {
    ovLog(L"ovPlayWma wmamain Repeat opt_input_file failed");
    return 1;
  }
  // The output chain takes mono or stereo; more channels are mixed down to two.
  g_state.channels = channels == 1 ? 1 : 2;
  g_state.samplerate = rate;
  return 0;
}

namespace {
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

// Decoded frames to interleaved signed 16-bit, as many channels as the chain plays.
class ToS16 {
 public:
  // Samples of the frame at `out`; false when it cannot be converted.
  bool Convert(const AVFrame* f, std::vector<int16_t>* out, int* chans) {
    // The converter is kept from frame to frame and rebuilt when the format, rate or channel
    // layout changes. It is also built on the first frame and after a failed Setup, when swr_ is
    // empty.
    if (!swr_ || f->format != format_ || f->sample_rate != rate_ ||
        av_channel_layout_compare(&f->ch_layout, &layout_) != 0) {
      if (!Setup(f)) return false;
    }
    // This is an upper bound, so the buffer is sized for it and cut to the real count afterwards.
    // With n = 2048 and two channels it holds 4096 values.
    const int n = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (n < 0) return false;
    out->resize(static_cast<size_t>(n) * static_cast<size_t>(outch_));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->data());
    const int got = swr_convert(swr_.get(), &dst, n, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) return false;
    out->resize(static_cast<size_t>(got) * static_cast<size_t>(outch_));
    *chans = outch_;
    return true;
  }
  ~ToS16() { av_channel_layout_uninit(&layout_); }

 private:
  bool Setup(const AVFrame* f) {
    swr_.reset();
    av_channel_layout_uninit(&layout_);
    // A copy of its own is needed because Drain unreferences the frame, which also releases the
    // frame's layout.
    if (av_channel_layout_copy(&layout_, &f->ch_layout) < 0) return false;
    format_ = f->format;
    rate_ = f->sample_rate;
    AVChannelLayout outlayout;
    // The same rule as in RepeatOpen: mono stays mono, and 2 or 6 channels both give 2.
    outch_ = f->ch_layout.nb_channels == 1 ? 1 : 2;
    av_channel_layout_default(&outlayout, outch_);
    SwrContext* s = nullptr;
    // Input and output rates are equal, so only the sample format and the channels are converted,
    // never the speed.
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
  int outch_ = 2;
};
}  // namespace

// Hands every frame the decoder has ready to the output chain; the number of blocks handed on.
static int Drain(AVCodecContext* dec, AVFrame* frame, ToS16* conv, std::vector<int16_t>* pcm) {
  int blocks = 0;
  // One packet may yield several frames. All are taken before the next packet is sent, as a full
  // decoder would refuse that packet and PlayPass would drop it.
  while (avcodec_receive_frame(dec, frame) == 0) {
    int chans = 2;
    if (conv->Convert(frame, pcm, &chans) && !pcm->empty()) {
      g_state.channels = chans;
      // Its result does not end the song: the stop bits do.
      DecoderOutChain1(pcm->data(), static_cast<int>(pcm->size() * sizeof(int16_t)));
      blocks++;
    }
    av_frame_unref(frame);
  }
  return blocks;
}

// One pass over the open song; the number of blocks handed on.
static int PlayPass(WmaInput* in) {
  AVStream* st = in->ctx->streams[0];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = nullptr;
  // Other codecs that ASF can carry leave codec null. The -1 then ends the song without a repeat.
  if (par->codec_id == AV_CODEC_ID_WMAV1 || par->codec_id == AV_CODEC_ID_WMAV2) codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    ovLogf(L"ovPlayWma av_encode_output_open unsupported codec (id=%d) for input stream #%d.%d",
           static_cast<int>(par->codec_id), 0, st->index);
    return -1;
  }
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  // The context frees its whitelist string itself, so it gets an av_strdup copy and not the static
  // text.
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
      !(dec->codec_whitelist = av_strdup(l_decoders)) || avcodec_open2(dec.get(), codec, nullptr) < 0) {
    ovLogf(L"ovPlayWma av_encode_output_open error while opening codec for input stream #%d.%d", 0, st->index);
    return -1;
  }
  ClampLoopEnd();
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!frame || !pkt) return -1;
  ToS16 conv;
  std::vector<int16_t> pcm;
  int blocks = 0;
  // Negative when the size is unknown; the position is then not updated.
  const int64_t size = avio_size(in->ctx->pb);
  while (!DecoderMustStop()) {
    if (av_read_frame(in->ctx, pkt.get()) < 0) break;  // end of file or a read error
    if (pkt->stream_index == st->index) {
      // The position follows the bytes read so far against the file size, not the packet's
      // timestamp, so it is approximate.
      const int64_t at = avio_tell(in->ctx->pb);
      if (size > 0 && at >= 0) g_state.posms = PositionMs(g_state.lengthms, static_cast<uint64_t>(at), static_cast<uint64_t>(size));
      // A packet that fails to decode is dropped; the next one plays.
      if (avcodec_send_packet(dec.get(), pkt.get()) == 0) blocks += Drain(dec.get(), frame.get(), &conv, &pcm);
    }
    av_packet_unref(pkt.get());
  }
  // A null packet makes the decoder give out the frames it still holds at the end of the song.
  // After a stop they are not wanted.
  if (!DecoderMustStop() && avcodec_send_packet(dec.get(), nullptr) == 0) blocks += Drain(dec.get(), frame.get(), &conv, &pcm);
  return blocks;
}

int wmamain() {
  WmaInput in;
  if (RepeatOpen(&in) != 0) return 1;
  // The input is already open here, so a song that cannot be opened returns 1 without the output
  // having been started.
  if (DecoderIOStart() < 0) {
    ovLog(L"ovPlayWma wmamain ovIOStart failed");
    WmaCloseInput(&in);
    return 1;
  }
  for (;;) {
    if (DecoderMustStop()) break;
    // Must precede PlayPass, which scales posms by this length.
    g_state.lengthms = ContainerMs(in.ctx);
    const int blocks = PlayPass(&in);
    // Closed before RepeatOpen, which would overwrite the open handles.
    WmaCloseInput(&in);
    g_state.posms = 0;
    // A song that yields nothing must not repeat forever.
    if (blocks <= 0 || !SongShouldRepeat() || RepeatOpen(&in) != 0) break;
  }
  WmaCloseInput(&in);
  return 0;
}

void ovPlayWma() {
  BeginDecoding();
  // A result of 1 means the output never started, so there is nothing to end.
  if (wmamain() == 0) g_decoderoutput.ioend();
}

// The container's text under the first of the keys given, empty when it has none.
static std::string Tag(const AVFormatContext* ctx, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    // Flags of 0 match the whole key regardless of case. An entry with an empty value counts as
    // missing, and the next key is tried.
    const AVDictionaryEntry* e = av_dict_get(ctx->metadata, k, nullptr, 0);
    if (e && e->value && *e->value) return e->value;
  }
  return {};
}

int DumpInfoWma(SongInfoRec* rec) {
  rec->channels = 2;
  rec->samplerate = 44100;
  WmaInput in;
  // Fills the record directly with the stream's own channel count, so a 6-channel song shows 6
  // although it plays as 2.
  if (WmaOpenInput(rec->path, rec->direct, &in, &rec->channels, &rec->samplerate) != 0) return 1;
  rec->lengthms = ContainerMs(in.ctx);
  // An unknown length is 0 and shows as "0 ms.".
  if (rec->lengthms >= 1000)
    rec->Line(ovFormat(L"Duration : %ls", ovFormatMs(rec->lengthms).c_str()));
  else
    rec->Line(ovFormat(L"Duration : %d ms.", static_cast<int>(rec->lengthms)));
  rec->Line(ovFormat(L"Samplerate : %d", rec->samplerate));
  rec->Line(ovFormat(L"Bitrate : %d", static_cast<int>(in.ctx->bit_rate)));
  rec->Line(ovFormat(L"Channels : %d", rec->channels));
  auto text = [&](const wchar_t* fmt, std::initializer_list<const char*> keys) {
    const std::string v = Tag(in.ctx, keys);
    if (!v.empty()) rec->Line(ovFormat(fmt, ovWiden(v).c_str()));
  };
  auto number = [&](const wchar_t* fmt, std::initializer_list<const char*> keys) {
    // atoi reads the leading digits: "2004-05-01" gives 2004 and "3/12" gives 3. Missing or
    // non-numeric text gives 0, and the line is left out.
    const int v = atoi(Tag(in.ctx, keys).c_str());
    if (v != 0) rec->Line(ovFormat(fmt, v));
  };
  text(L"Author : %ls", {"author", "artist"});
  text(L"Copyright : %ls", {"copyright"});
  text(L"Comment : %ls", {"comment", "description"});
  text(L"Album : %ls", {"album"});
  number(L"Year : %d", {"year", "date", "WM/Year"});
  number(L"Track : %d", {"track", "WM/TrackNumber"});
  text(L"Genre : %ls", {"genre"});
  WmaCloseInput(&in);
  return 0;
}
