#include "decoders/mp3.h"

#include <id3tag.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/id3tags.h"
#include "engine/clipcount.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/text.h"

std::atomic<int32_t> g_mp3attgain{OV_MP3UNITY};
std::atomic<int> g_mp3gainflags{0};
std::atomic<int32_t> g_mp3usergain{OV_MP3UNITY};

constexpr int OV_GAINCOUNTCLIPS = 2;
constexpr int OV_GAINUSER = 4;
constexpr size_t OV_MP3REFILL = 49999;  // refill the input only when at most this much is left
constexpr size_t OV_MP3SCANBUF = 16384;
constexpr double OV_LEVELRESET = 0.00123;  // the main thread's request to lift the attenuation

// libmad reads no file of its own: the play loop and the header scan fill its buffer from the
// song source, and every seek is one on the source.

namespace {
// libmad's three decoder objects, released together. Too big for comfort on the stack.
struct MadDecoder {
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  MadDecoder() {
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
  }
  ~MadDecoder() {
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
  }
  MadDecoder(const MadDecoder&) = delete;
  MadDecoder& operator=(const MadDecoder&) = delete;
};

struct ClipStats {
  int clips = 0;
  int64_t peak = 0;  // the largest excess over full scale, 28 fraction bits
};

// Noise-shaping error feedback and the generator of the triangular dither, per channel.
struct DitherState {
  int64_t error[3] = {0, 0, 0};
  uint32_t random = 0;
};
}  // namespace

// Kept for the life of the program: the dither runs on across songs.
static DitherState l_dither[2];

// The Xing header sits in the first frame's ancillary data (the frame carries no audio).
static bool ParseXing(mad_bitptr ptr, unsigned bitlen, Mp3Xing* x) {
  constexpr unsigned long kXing = ('X' << 24) | ('i' << 16) | ('n' << 8) | 'g';
  *x = Mp3Xing{};
  if (bitlen < 64 || mad_bit_read(&ptr, 32) != kXing) return false;
  uint32_t flags = static_cast<uint32_t>(mad_bit_read(&ptr, 32));
  bitlen -= 64;
  auto take32 = [&](uint32_t* v) {
    if (bitlen < 32) return false;
    *v = static_cast<uint32_t>(mad_bit_read(&ptr, 32));
    bitlen -= 32;
    return true;
  };
  if ((flags & Mp3Xing::FRAMES) && !take32(&x->frames)) return *x = Mp3Xing{}, false;
  if ((flags & Mp3Xing::BYTES) && !take32(&x->bytes)) return *x = Mp3Xing{}, false;
  if (flags & Mp3Xing::TOC) {
    if (bitlen < 800) return *x = Mp3Xing{}, false;
    for (uint8_t& t : x->toc) t = static_cast<uint8_t>(mad_bit_read(&ptr, 8));
    bitlen -= 800;
  }
  if ((flags & Mp3Xing::SCALE) && !take32(&x->scale)) return *x = Mp3Xing{}, false;
  x->flags = flags;
  return true;
}

bool Mp3ParseGapless(mad_bitptr ptr, unsigned bitlen, Mp3Gapless* g) {
  constexpr unsigned long kXing = ('X' << 24) | ('i' << 16) | ('n' << 8) | 'g';
  constexpr unsigned long kInfo = ('I' << 24) | ('n' << 16) | ('f' << 8) | 'o';
  *g = Mp3Gapless{};
  if (bitlen < 64) return false;
  const unsigned long magic = mad_bit_read(&ptr, 32);
  if (magic != kXing && magic != kInfo) return false;
  const uint32_t flags = static_cast<uint32_t>(mad_bit_read(&ptr, 32));
  bitlen -= 64;
  g->infoframe = true;
  auto skip = [&](unsigned bits) {
    if (bitlen < bits) return false;
    mad_bit_skip(&ptr, bits);
    bitlen -= bits;
    return true;
  };
  if (flags & Mp3Xing::FRAMES) {
    if (bitlen < 32) return true;
    g->frames = static_cast<uint32_t>(mad_bit_read(&ptr, 32));
    bitlen -= 32;
  }
  if (((flags & Mp3Xing::BYTES) && !skip(32)) || ((flags & Mp3Xing::TOC) && !skip(800)) ||
      ((flags & Mp3Xing::SCALE) && !skip(32)))
    return true;
  // The LAME tag: a 9-byte encoder name, then 12 bytes of levels and flags, then 12 bits of
  // delay and 12 of padding.
  if (bitlen < 24 * 8) return true;
  char name[4];
  for (char& c : name) c = static_cast<char>(mad_bit_read(&ptr, 8));
  if (memcmp(name, "LAME", 4) != 0 && memcmp(name, "Lavf", 4) != 0 && memcmp(name, "Lavc", 4) != 0) return true;
  mad_bit_skip(&ptr, (5 + 12) * 8);
  g->delay = static_cast<int>(mad_bit_read(&ptr, 12));
  g->padding = static_cast<int>(mad_bit_read(&ptr, 12));
  g->lame = true;
  return true;
}

// Answers 1 to decode again, 0 to use the frame as decoded. A lost sync over an ID3 tag skips the
// tag; of bad-CRC frames in a row the first plays as decoded, the following ones as silence.
static int Mp3ErrorHandler(mad_stream* stream, mad_frame* frame, int* badcrc) {
  switch (stream->error) {
    case MAD_ERROR_LOSTSYNC: {
      signed long tag = id3_tag_query(stream->this_frame, static_cast<id3_length_t>(stream->bufend - stream->this_frame));
      if (tag > 0) mad_stream_skip(stream, static_cast<unsigned long>(tag));
      return 1;
    }
    case MAD_ERROR_BADCRC:
      if (!badcrc) return 0;
      if (*badcrc == 0)
        *badcrc = 1;
      else if (frame)
        mad_frame_mute(frame);
      return 0;
    default:
      return 1;
  }
}

int madscanheader(SongSource& song, mad_header* header_out, Mp3Xing* xing_out, const char* path) {
  auto mad = std::make_unique<MadDecoder>();
  mad_stream& stream = mad->stream;
  if (xing_out) *xing_out = Mp3Xing{};
  std::vector<unsigned char> buf(OV_MP3SCANBUF + MAD_BUFFER_GUARD);
  mad_header found{};
  size_t n = 0;
  int counted = 0;
  bool guarded = false;
  for (;;) {
    if (n < OV_MP3SCANBUF && !guarded) {
      const size_t got = song.Read(buf.data() + n, OV_MP3SCANBUF - n);
      if (got == 0) {
        // libmad decodes the last frame only with MAD_BUFFER_GUARD bytes behind it.
        memset(buf.data() + n, 0, MAD_BUFFER_GUARD);
        n += MAD_BUFFER_GUARD;
        guarded = true;
      }
      n += got;
    } else if (guarded) {
      break;
    }
    mad_stream_buffer(&stream, buf.data(), n);
    counted = 0;
    while (counted < 2) {
      if (mad_frame_decode(&mad->frame, &stream) == -1) {
        if (!MAD_RECOVERABLE(stream.error)) break;
        if (Mp3ErrorHandler(&stream, nullptr, nullptr)) continue;
      }
      counted++;
      found = mad->frame.header;
      // A frame without a Xing header is audio: it is the answer.
      if (counted == 1 && xing_out && !ParseXing(stream.anc_ptr, stream.anc_bitlen, xing_out)) break;
    }
    if (counted > 0 || stream.error != MAD_ERROR_BUFLEN) break;
    size_t rest = stream.next_frame ? static_cast<size_t>(buf.data() + n - stream.next_frame) : 0;
    if (rest >= n && n >= OV_MP3SCANBUF) break;  // a full buffer and no progress
    memmove(buf.data(), stream.next_frame, rest);
    n = rest;
  }
  if (counted == 0) {
    if (path) ovLogf(L"madscanheader ovReadFile 3 failed on '%ls'", ovWiden(path).c_str());
    return -1;
  }
  if (header_out) *header_out = found;
  return 0;
}

// The header carries no bitrate in free format; libmad measures one, but the length estimate
// only trusts the header.
static unsigned long HeaderBitrate(const mad_header& h) {
  return (h.flags & MAD_FLAG_FREEFORMAT) ? 0 : h.bitrate;
}

// 0 with the length; 1 when neither Xing frames nor a bitrate give one. A Xing header claiming
// 0 frames is treated as absent: the bitrate still gives an estimate.
static int Mp3LengthMs(const mad_header& h, const Mp3Xing& x, uint64_t size, uint64_t* ms) {
  if ((x.flags & Mp3Xing::FRAMES) && x.frames) {
    mad_timer_t t = h.duration;
    mad_timer_multiply(&t, static_cast<signed long>(x.frames));
    *ms = static_cast<uint64_t>(mad_timer_count(t, MAD_UNITS_MILLISECONDS));
    return 0;
  }
  unsigned long b = HeaderBitrate(h);
  if (b < 1000) {
    *ms = 0;
    return 1;
  }
  *ms = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * 8 / (b / 1000));
  return 0;
}

// The bytes of a song that hold audio: after the ID3v2 tags at its start (their
// length from libid3tag) and before an ID3v1 tag at its end. Tags are no audio: counted in, a big
// picture tag makes the length estimate and the proportional seek far off. Leaves the song at
// its start.
Mp3AudioSpan Mp3FindAudioSpan(SongSource& song) {
  const uint64_t size = static_cast<uint64_t>(song.Size());
  Mp3AudioSpan span{0, size};
  unsigned char head[ID3_TAG_QUERYSIZE];
  // Tags may follow each other; each is measured at its own start.
  for (int tags = 0; tags < 8; tags++) {
    if (song.Seek(static_cast<int64_t>(span.start), SEEK_SET) != 0) break;
    if (song.Read(head, sizeof head) < sizeof head) break;
    const signed long tag = id3_tag_query(head, sizeof head);
    if (tag <= 0 || span.start + static_cast<uint64_t>(tag) >= size) break;
    span.start += static_cast<uint64_t>(tag);
  }
  span.bytes = size - span.start;
  unsigned char tail[3];
  if (span.bytes >= 128 + sizeof tail && song.Seek(static_cast<int64_t>(size - 128), SEEK_SET) == 0 &&
      song.Read(tail, sizeof tail) == sizeof tail && memcmp(tail, "TAG", 3) == 0)
    span.bytes -= 128;
  song.Seek(0, SEEK_SET);
  return span;
}

void Mp3SetGain() {
  const int m = g_sets.gainmode;
  const int g = g_sets.gain;
  double db = g == 32 ? 0.0 : g >= 64 ? 16.0 : g <= 0 ? -16.0 : g * 0.5 - 16.0;
  if (!(m & OV_GAINUSER)) db = 0.0;
  if (!(m & OV_GAINCOUNTCLIPS)) g_mp3attgain = OV_MP3UNITY;
  g_mp3gainflags = m;
  if (db == 0.0) {
    g_mp3usergain = OV_MP3UNITY;
  } else {
    if (db > 18.0) db = 18.0;
    g_mp3usergain = static_cast<int32_t>(std::pow(10.0, db / 20.0) * OV_MP3UNITY + 0.5);
  }
}

// Both gains work on the subband samples, before synthesis: one multiply per sample. A channel's
// rows lie end to end, so each gain is one plain loop over them.
static void ScaleSubbands(mad_fixed_t* x, int n, mad_fixed_t gain) {
  for (int i = 0; i < n; i++) x[i] = mad_f_mul(x[i], gain);
}

static void ApplyGains(mad_frame* frame) {
  const mad_fixed_t att = g_mp3attgain.load(std::memory_order_relaxed);
  const bool user = (g_mp3gainflags.load(std::memory_order_relaxed) & OV_GAINUSER) != 0;
  const mad_fixed_t ug = g_mp3usergain.load(std::memory_order_relaxed);
  // Unity is exact in both multiplies: skipping it changes nothing.
  const bool scaleatt = att != OV_MP3UNITY;
  const bool scaleuser = user && ug != OV_MP3UNITY;
  if (!scaleatt && !scaleuser) return;
  const int nch = MAD_NCHANNELS(&frame->header);
  const int n = MAD_NSBSAMPLES(&frame->header) * 32;
  for (int ch = 0; ch < nch; ch++) {
    mad_fixed_t* x = &frame->sbsample[ch][0][0];
    if (scaleatt) ScaleSubbands(x, n, att);
    if (scaleuser) ScaleSubbands(x, n, ug);
  }
}

// One sample to 16 bits: error feedback shapes the requantisation noise, a triangular dither
// decorrelates it. Full scale is -0x10000000..0x0fffffff; the sum is held in 64 bits so loud
// input (gain on a full-scale signal) cannot overflow before it is clipped.
static inline int16_t DitherSample(mad_fixed_t sample, DitherState* d, bool count, ClipStats* st) {
  constexpr int64_t kMax = 0x0fffffff, kMin = -0x10000000;
  int64_t s = static_cast<int64_t>(sample) + d->error[0] - d->error[1] + d->error[2];
  d->error[2] = d->error[1];
  d->error[1] = d->error[0] / 2;
  const uint32_t r = d->random * 1664525u + 1013904223u;
  const int64_t o = s + static_cast<int64_t>(r & 0x1fff) - static_cast<int64_t>(d->random & 0x1fff) + 4096;
  d->random = r;
  int64_t q = o & ~int64_t{0x1fff};
  if (o > kMax) {
    q = 0x0fffe000;
    if (count) {
      st->clips++;
      st->peak = std::max(st->peak, o - kMax);
    }
    d->error[0] = std::min(s, kMax) - q;
  } else if (o < kMin) {
    q = kMin;
    if (count) {
      st->clips++;
      st->peak = std::max(st->peak, kMin - o);
    }
    d->error[0] = std::max(s, kMin) - q;
  } else {
    d->error[0] = s - q;
  }
  return static_cast<int16_t>(q >> 13);
}

static void PutSample(unsigned char* p, int16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

// Signed 16-bit little-endian, interleaved for stereo. Returns the byte count.
// The dither state and the counts stay in locals for the frame: the byte stores through `out`
// could alias the globals, which would be written back and read again at every sample.
static int ConvertFrame(const mad_pcm& pcm, unsigned char* out, bool count, ClipStats* st) {
  const mad_fixed_t* left = pcm.samples[0];
  const mad_fixed_t* right = pcm.samples[1];
  const unsigned n = pcm.length;
  ClipStats clip = *st;
  DitherState dl = l_dither[0];
  unsigned char* p = out;
  if (pcm.channels > 1) {
    DitherState dr = l_dither[1];
    for (unsigned i = 0; i < n; i++, p += 4) {
      PutSample(p, DitherSample(left[i], &dl, count, &clip));
      PutSample(p + 2, DitherSample(right[i], &dr, count, &clip));
    }
    l_dither[1] = dr;
  } else {
    for (unsigned i = 0; i < n; i++, p += 2) PutSample(p, DitherSample(left[i], &dl, count, &clip));
  }
  l_dither[0] = dl;
  CountClipped(static_cast<uint64_t>(clip.clips - st->clips));
  *st = clip;
  return static_cast<int>(p - out);
}

// Lowers the gain by 1 + 0.75 x the frame's peak excess; a frame without clipping answers the
// main thread's reset request.
static void Attenuate(const ClipStats& clip) {
  if (clip.peak > 0) {
    const int64_t d = OV_MP3UNITY + ((clip.peak * 0xc000000LL) >> 28);
    const double a = std::trunc(static_cast<double>(g_mp3attgain.load()) / static_cast<double>(d) * OV_MP3UNITY + 0.5);
    g_mp3attgain = static_cast<int32_t>(a);
    g_state.level = a / OV_MP3UNITY;
  } else if (g_state.level.load(std::memory_order_relaxed) == OV_LEVELRESET) {
    g_mp3attgain = OV_MP3UNITY;
    g_state.level = 1.0;
  }
}

// After a seek the bit reservoir and the filter bank hold nothing of this place: two frames
// settle them, their sound is dropped but their time counts.
static void PrimeAfterSeek(MadDecoder* mad, mad_timer_t* pos) {
  int frames = 0;
  while (frames < 2) {
    if (mad_frame_decode(&mad->frame, &mad->stream) == -1) {
      if (MAD_RECOVERABLE(mad->stream.error)) continue;
      break;
    }
    mad_timer_add(pos, mad->frame.header.duration);
    if (++frames == 2) mad_synth_frame(&mad->synth, &mad->frame);
  }
}

namespace {
// Where a song's recorded encoder delay and end padding lie in what libmad decodes: the info frame
// (metadata, decoded as silence), then delay + 529 samples before the first sample encoded, and
// the padding less those 529 at the end. All three are left out, so the song has the length that
// was encoded and follows the last one without a gap.
struct GaplessTrim {
  bool counting = false;
  uint64_t done = 0;              // audio samples decoded, per channel
  uint64_t skip = 0;              // the first ones to drop
  uint64_t end = UINT64_MAX;      // where the padding starts

  void Begin(const Mp3Gapless& g, int framesamples) {
    if (!g.lame) return;
    skip = static_cast<uint64_t>(g.delay) + OV_MP3DECODERDELAY;
    const uint64_t total = static_cast<uint64_t>(g.frames) * static_cast<uint64_t>(framesamples);
    if (g.frames && g.padding > OV_MP3DECODERDELAY && total > static_cast<uint64_t>(g.padding))
      end = total - static_cast<uint64_t>(g.padding - OV_MP3DECODERDELAY);
  }

  // Hands one decoded frame on, in frames of the song's channel count; the client's answer.
  DecoderCommand Output(DecoderClient& client, unsigned char* pcm, int bytes, int framebytes, int songframebytes,
                        bool infoframe) {
    if (infoframe) return DecoderCommand::None();
    size_t from = 0, count = static_cast<size_t>(bytes);
    if (counting) {
      const uint64_t n = static_cast<uint64_t>(bytes / framebytes);
      const uint64_t first = done;
      done += n;
      const uint64_t drop = skip > first ? std::min(n, skip - first) : 0;
      const uint64_t plain = end > first ? std::min(n, end - first) : 0;
      if (plain <= drop) return DecoderCommand::None();
      from = static_cast<size_t>(drop) * static_cast<size_t>(framebytes);
      count = static_cast<size_t>(plain - drop) * static_cast<size_t>(framebytes);
    }
    // The samples are 16-bit little-endian, the host's order.
    return client.Submit(reinterpret_cast<int16_t*>(pcm + from), count / static_cast<size_t>(songframebytes));
  }
};
}  // namespace

static uint64_t TimerMs(const mad_timer_t& t) {
  return static_cast<uint64_t>(std::max(0L, mad_timer_count(t, MAD_UNITS_MILLISECONDS)));
}

// The play loop: frames from the source through libmad to the client, seeking where it asks.
// `start` is where playing begins (0: the first frame).
static void PlayFrames(DecoderClient& client, SongSource& song, const Mp3AudioSpan& audio, uint64_t lengthms,
                       int channels, int64_t start) {
  auto mad = std::make_unique<MadDecoder>();
  mad_stream& stream = mad->stream;
  mad_frame& frame = mad->frame;
  mad_synth& synth = mad->synth;
  unsigned char* const in = g_mp3inpbuf;
  g_mp3bufsused = true;
  const uint64_t size = static_cast<uint64_t>(song.Size());
  const int songframebytes = channels > 1 ? 4 : 2;
  mad_timer_t pos = mad_timer_zero;
  size_t n = 0;
  bool eof = false;
  int64_t seekto = start != 0 ? start : -1;  // a target not yet carried out
  bool prime = false;   // a seek to a place past the start was just made
  bool landed = false;  // ... and the client is told where once the decoder has settled
  int badcrc = 0;
  int damaged = 0;  // frames libmad refused or found damaged; lost sync is a search, not damage
  bool quit = false;
  // Trimming needs the song decoded from its first frame on, without a seek: audio samples (per
  // channel, after the info frame) are counted from there.
  GaplessTrim trim;
  trim.counting = seekto < 0;
  bool firstframe = true;
  while (!quit) {
    if (n <= OV_MP3REFILL) {
      size_t got = song.Read(in + n, OV_MP3INPBUFSIZE - n);
      // libmad decodes the last frame only with MAD_BUFFER_GUARD bytes behind it.
      if (got == 0) {
        memset(in + n, 0, MAD_BUFFER_GUARD);
        got = MAD_BUFFER_GUARD;
        eof = true;
      } else {
        eof = false;
      }
      n += got;
    }
    mad_stream_buffer(&stream, in, n);
    if (prime) {
      PrimeAfterSeek(mad.get(), &pos);
      prime = false;
    }
    if (landed) {
      client.SeekDone(TimerMs(pos));
      landed = false;
    }
    bool seeked = false;
    for (;;) {
      if (seekto >= 0) {
        const int64_t t = seekto;
        seekto = -1;
        // Where the target lies by proportion of the audio bytes.
        double at = static_cast<double>(size);
        if (lengthms != 0)
          at = std::min(at, static_cast<double>(audio.start) + std::trunc(static_cast<double>(audio.bytes) *
                                                                          static_cast<double>(t) /
                                                                          static_cast<double>(lengthms)));
        if (lengthms != 0 && song.Seek(static_cast<int64_t>(at), SEEK_SET) == 0) {
          mad_timer_set(&pos, static_cast<unsigned long>(t / 1000), static_cast<unsigned long>(t % 1000), 1000);
          mad_frame_mute(&frame);
          mad_synth_mute(&synth);
          stream.error = MAD_ERROR_BUFLEN;
          stream.sync = 0;
          n = 0;
          prime = t != 0;
          landed = true;
          seeked = true;
          trim.counting = false;
          eof = false;
          break;
        }
        client.SeekDone(TimerMs(pos));  // decoding goes on where the stream is
      }
      if (mad_frame_decode(&frame, &stream) == -1) {
        if (!MAD_RECOVERABLE(stream.error)) break;
        if (stream.error != MAD_ERROR_LOSTSYNC) damaged++;
        if (Mp3ErrorHandler(&stream, &frame, &badcrc)) continue;
      } else {
        badcrc = 0;
      }
      bool infoframe = false;
      if (firstframe) {
        firstframe = false;
        Mp3Gapless g;
        if (trim.counting && frame.header.layer == MAD_LAYER_III &&
            Mp3ParseGapless(stream.anc_ptr, stream.anc_bitlen, &g)) {
          infoframe = true;
          trim.Begin(g, MAD_NSBSAMPLES(&frame.header) * 32);
        }
      }
      ApplyGains(&frame);
      mad_synth_frame(&synth, &frame);
      ClipStats clip;
      const bool count = (g_mp3gainflags.load(std::memory_order_relaxed) & OV_GAINCOUNTCLIPS) != 0;
      const int bytes = ConvertFrame(synth.pcm, g_mp3decbuf, count, &clip);
      Attenuate(clip);
      if (synth.pcm.samplerate) {
        mad_timer_t block;
        const unsigned samples = static_cast<unsigned>(bytes / (synth.pcm.channels > 1 ? 4 : 2));
        mad_timer_set(&block, 0, samples, synth.pcm.samplerate);
        mad_timer_add(&pos, block);
      }
      const DecoderCommand next =
          trim.Output(client, g_mp3decbuf, bytes, synth.pcm.channels > 1 ? 4 : 2, songframebytes, infoframe);
      if (next.kind == DecoderCommand::kStop) {
        quit = true;
        break;
      }
      if (next.kind == DecoderCommand::kSeek) seekto = static_cast<int64_t>(next.ms);
    }
    if (quit || stream.error != MAD_ERROR_BUFLEN) break;
    if (!seeked) {
      size_t rest = stream.next_frame ? static_cast<size_t>(in + n - stream.next_frame) : 0;
      if (rest >= n && n > OV_MP3REFILL) break;  // nothing consumed and no room to read more
      memmove(in, stream.next_frame, rest);
      n = rest;
    }
    if (eof) {
      const DecoderCommand next = client.EndOfData();
      if (next.kind != DecoderCommand::kSeek) break;
      seekto = static_cast<int64_t>(next.ms);
    }
  }
  LogDamagedFrames(L"ovPlayMp3", damaged, song.path());
}

static void DecodeMp3(DecoderClient& client, SongSource& song) {
  g_mp3attgain = OV_MP3UNITY;
  Mp3SetGain();
  const std::wstring wpath = ovWiden(song.path());
  mad_header header;
  Mp3Xing xing;
  if (madscanheader(song, &header, &xing, song.path()) != 0) {
    ovLogf(L"ovPlayMp3 madscanheader failed on '%ls'", wpath.c_str());
    return;
  }
  song.Seek(0, SEEK_SET);
  const Mp3AudioSpan audio = Mp3FindAudioSpan(song);
  uint64_t lengthms = 0;
  if (Mp3LengthMs(header, xing, audio.bytes, &lengthms) != 0) {
    ovLogf(L"ovPlayMp3 zero bitrate on '%ls'", wpath.c_str());
    return;
  }
  // A song starts at the loop start when one is set.
  const int64_t start = RepeatStartMs();
  const int channels = MAD_NCHANNELS(&header);
  if (!client.Ready(static_cast<int>(header.samplerate), channels, lengthms, true)) return;
  if (!g_mp3inpbuf || !g_mp3decbuf) {
    ovLog(!g_mp3inpbuf ? L"ovPlayMp3 OVMALLOC g_mp3inpbuf failed" : L"ovPlayMp3 OVMALLOC g_mp3decbuf failed");
    return;
  }
  PlayFrames(client, song, audio, lengthms, channels, start);
}

// The header scan behind both the length estimate and the information lines.
static int ScanSongHeader(SongSource& song, SongFacts* facts, Mp3Xing* xing, mad_header* header) {
  *header = mad_header{};
  song.Seek(0, SEEK_SET);
  if (madscanheader(song, header, xing, song.path()) != 0) {
    ovLogf(L"Mp3GetHeaderInfo madscanheader failed on '%ls'", ovWiden(song.path()).c_str());
    facts->lengthms = 0;
    return 1;
  }
  // Without a usable bitrate the song does not play; the information still shows what was found.
  uint64_t ms = 0;
  Mp3LengthMs(*header, *xing, Mp3FindAudioSpan(song).bytes, &ms);
  facts->lengthms = ms;
  facts->samplerate = static_cast<int>(header->samplerate);
  facts->channels = MAD_NCHANNELS(header);
  return 0;
}

static const wchar_t* ModeText(int mode) {
  switch (mode) {
    case MAD_MODE_SINGLE_CHANNEL: return L"Mode : single channel";
    case MAD_MODE_DUAL_CHANNEL: return L"Mode : dual channel";
    case MAD_MODE_JOINT_STEREO: return L"Mode : joint (MS/intensity) stereo";
    case MAD_MODE_STEREO: return L"Mode : normal LR stereo";
    default: return nullptr;
  }
}

// A VBR song's frames each have their own bitrate: its average comes from the frame count and the
// bytes its Xing header records; otherwise the header's bitrate is the song's.
static long SongBitrate(const mad_header& h, const Mp3Xing& x) {
  const uint64_t samples = static_cast<uint64_t>(x.frames) * 32 * MAD_NSBSAMPLES(&h);
  if ((x.flags & Mp3Xing::FRAMES) && (x.flags & Mp3Xing::BYTES) && samples && h.samplerate)
    return static_cast<long>((static_cast<uint64_t>(x.bytes) * 8 * h.samplerate + samples / 2) / samples);
  return static_cast<long>(h.bitrate);
}

// The MPEG lines of the song information and its ID3 tags; 1 when no frame was found.
static int InfoMp3(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  mad_header header;
  Mp3Xing xing;
  if (ScanSongHeader(song, facts, &xing, &header) != 0) return 1;
  if (facts->lengthms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(facts->lengthms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(facts->lengthms)));
  if (xing.flags & Mp3Xing::FRAMES) {
    line(L"Xing:");
    line(ovFormat(L"Frames : %lu", static_cast<unsigned long>(xing.frames)));
    line(ovFormat(L"Bytes : %lu", static_cast<unsigned long>(xing.bytes)));
  }
  line(ovFormat(L"Layer : %d", static_cast<int>(header.layer)));
  const wchar_t* mode = ModeText(header.mode);
  line(mode ? std::wstring(mode) : ovFormat(L"Mode : unknown %d", static_cast<int>(header.mode)));
  line(ovFormat(L"Bitrate : %ld", SongBitrate(header, xing)));
  line(ovFormat(L"Samplerate : %d", static_cast<int>(header.samplerate)));
  DumpTagsID3(song, line);
  return 0;
}

static const char* const l_exts[] = {".mp1", ".mp2", ".mp3", nullptr};

// MPEG audio has no magic of its own: tags and garbage may stand before the first frame.
const FormatPlugin g_mp3plugin = {
    "Mp3", L"ovPlayMp3", l_exts, nullptr, 12, true, DecodeMp3, InfoMp3, TagsID3,
};
