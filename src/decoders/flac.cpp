#include "decoders/flac.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/flactags.h"
#include "engine/playerstate.h"
#include "platform/text.h"

namespace {

// The largest FLAC block (65535 samples) x 8 channels.
constexpr size_t OV_FLACOUTSAMPLES = 65535 * 8;
int16_t l_flacout[OV_FLACOUTSAMPLES];
// Kept for the life of the program: the dither runs on across songs.
FlacDither l_dither[8];

// The song playing; the callbacks reach it through libFLAC's client data.
struct FlacSong {
  FlacSong(SongSource* s, DecoderClient* c) : song(s), client(c) {}
  SongSource* song;
  DecoderClient* client;
  uint64_t totalsamples = 0;  // per channel, from STREAMINFO or estimated from the file size
  int bps = 0;
  int channels = 0;
  int samplerate = 0;
  uint64_t lengthms = 0;
  uint64_t cursample = 0;     // first sample of the frame last delivered
  bool started = false;       // the client took the stream: frames go to it
  bool seekpending = false;   // the next frame delivered is where a seek landed
  DecoderCommand next;        // the client's last answer, obeyed between frames
  int badframes = 0;          // damaged frames decoded past, logged once at the end
};

// libFLAC's I/O onto the song source.

FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                           void* client) {
  auto* c = static_cast<FlacSong*>(client);
  const size_t want = *bytes;
  if (want == 0) {
    SetStopBits(STOP_SKIPPED);
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = c->song->Read(buffer, want);
  if (*bytes > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  // Nothing before the end is a read error: the song is skipped.
  const int64_t at = c->song->Tell();
  if (at < 0 || at < c->song->Size()) {
    SetStopBits(STOP_SKIPPED);
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  // "END_OF_STREAM: the read was attempted at or beyond the end of the stream"
  return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
  auto* c = static_cast<FlacSong*>(client);
  if (offset > static_cast<FLAC__uint64>(INT64_MAX)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return c->song->Seek(static_cast<int64_t>(offset), SEEK_SET) == 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
  const int64_t at = static_cast<FlacSong*>(client)->song->Tell();
  *offset = at > 0 ? static_cast<FLAC__uint64>(at) : 0;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
  *length = static_cast<FLAC__uint64>(static_cast<FlacSong*>(client)->song->Size());
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* client) {
  const SongSource* s = static_cast<FlacSong*>(client)->song;
  return s->Tell() >= s->Size();
}

void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* c = static_cast<FlacSong*>(client);
  const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
  c->totalsamples = si.total_samples;
  if (c->totalsamples == 0 && si.channels && si.bits_per_sample) {
    // Not recorded by the encoder: assume the file holds 1.5 times fewer bits than the PCM.
    c->totalsamples = static_cast<uint64_t>(c->song->Size()) * 12 / (si.channels * si.bits_per_sample);
  }
  c->bps = static_cast<int>(si.bits_per_sample);
  c->channels = static_cast<int>(si.channels);
  c->samplerate = static_cast<int>(si.sample_rate);
  c->lengthms = si.sample_rate ? static_cast<uint64_t>(std::trunc(static_cast<double>(c->totalsamples) /
                                                                  si.sample_rate * 1000.0 + 0.5))
                               : 0;
}

FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
  auto* c = static_cast<FlacSong*>(client);
  if (!c->started) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  // Before the dither: a frame nobody hears must not move its state on.
  if (DecoderMustStop()) {
    c->next = DecoderCommand::Stop();
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const int nch = static_cast<int>(frame->header.channels);
  const int bps = static_cast<int>(frame->header.bits_per_sample);
  // The stream's own format was checked before the output opened; a frame of another one is
  // damage (a header that passed its check by chance), dropped like any other damaged frame.
  if (nch != c->channels || bps != c->bps) {
    c->badframes++;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // During a seek libFLAC hands over the target's frame from the target sample on.
  c->cursample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                     ? frame->header.number.sample_number
                     : static_cast<uint64_t>(frame->header.number.frame_number) * frame->header.blocksize;
  if (c->seekpending) {
    c->seekpending = false;
    c->client->SeekDone(PositionMs(c->lengthms, c->cursample, c->totalsamples));
  }
  const unsigned n = frame->header.blocksize;
  int16_t* p = l_flacout;
  for (unsigned i = 0; i < n; i++)
    for (int ch = 0; ch < nch; ch++)
      *p++ = static_cast<int16_t>(bps == 16 ? buffer[ch][i] : FlacDitherSample(buffer[ch][i], 24, 16, &l_dither[ch]));
  c->next = c->client->Submit(l_flacout, n);
  if (c->next.kind != DecoderCommand::kStop) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  // Not asked to stop: the output refused the block, and the song is skipped.
  if (!DecoderMustStop()) SetStopBits(STOP_SKIPPED);
  return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// "LOST_SYNC: an error in the stream caused the decoder to lose synchronization"; the others name
// a damaged frame, after which libFLAC looks for the next one (a frame that fails its CRC comes
// out as silence of its length). Either way decoding goes on; the damage is counted.
void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) return;
  static_cast<FlacSong*>(client)->badframes++;
}

struct FreeDecoder {
  void operator()(FLAC__StreamDecoder* d) const {
    FLAC__stream_decoder_finish(d);
    FLAC__stream_decoder_delete(d);
  }
};
using DecoderPtr = std::unique_ptr<FLAC__StreamDecoder, FreeDecoder>;

bool safe_decoder_init_(FLAC__StreamDecoder* d, FlacSong* c) {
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

// The decoder with the metadata read; nullptr after saying why.
DecoderPtr OpenFlac(FlacSong* c, const std::wstring& wpath) {
  DecoderPtr d(FLAC__stream_decoder_new());
  if (!d) {
    ovLogf(L"FlacOpenFile FLAC__stream_decoder_new failed on '%ls'", wpath.c_str());
    return nullptr;
  }
  if (!safe_decoder_init_(d.get(), c)) {
    ovLogf(L"FlacOpenFile safe_decoder_init_ failed on '%ls'", wpath.c_str());
    return nullptr;
  }
  return d;
}

// ms / lengthms of the samples, the last one at most.
void SeekFlac(FLAC__StreamDecoder* d, FlacSong* c, uint64_t ms) {
  uint64_t sample = c->lengthms ? static_cast<uint64_t>(std::trunc(static_cast<double>(ms) /
                                                                  static_cast<double>(c->lengthms) *
                                                                  static_cast<double>(c->totalsamples)))
                                : 0;
  if (c->totalsamples != 0 && sample >= c->totalsamples) sample = c->totalsamples - 1;
  c->seekpending = true;
  // A failed seek leaves libFLAC lost: it reads on from wherever the file stands.
  if (!FLAC__stream_decoder_seek_absolute(d, sample) &&
      FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_SEEK_ERROR)
    FLAC__stream_decoder_flush(d);
}

void DecodeFlac(DecoderClient& client, SongSource& song) {
  FlacSong c{&song, &client};
  const std::wstring wpath = ovWiden(song.path());
  DecoderPtr d = OpenFlac(&c, wpath);
  if (!d) {
    ovLogf(L"ovPlayFlac FlacOpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  const wchar_t* bad = c.channels == 0     ? L"ovPlayFlac FlacOpenFile null channels  on '%ls'"
                       : c.samplerate == 0 ? L"ovPlayFlac FlacOpenFile null sample rate on '%ls'"
                       : c.lengthms == 0   ? L"ovPlayFlac FlacOpenFile 0 duration  on '%ls'"
                                           : nullptr;
  if (bad) {
    ovLogf(bad, wpath.c_str());
    return;
  }
  if (c.bps != 8 && c.bps != 16 && c.bps != 24) return;
  // 8-bit and multichannel songs would stop at their first frame: refuse them before any output
  // stream or output file is opened for them.
  if (c.bps == 8 || c.channels > 2) {
    ovLog(L"ovPlayFlac failed, only 16-bit or 24-bit mono or stereo is supported, on file:");
    ovLogf(L"'%ls'", wpath.c_str());
    return;
  }
  if (!client.Ready(c.samplerate, c.channels, c.lengthms, true)) return;
  c.started = true;
  // Frames dropped as damage reach no client: a stop is looked for between frames too.
  while (!DecoderMustStop()) {
    const DecoderCommand next = std::exchange(c.next, DecoderCommand::None());
    if (next.kind == DecoderCommand::kStop) break;
    if (next.kind == DecoderCommand::kSeek) {
      SeekFlac(d.get(), &c, next.ms);
      continue;
    }
    if (FLAC__stream_decoder_get_state(d.get()) == FLAC__STREAM_DECODER_END_OF_STREAM ||
        !FLAC__stream_decoder_process_single(d.get())) {
      if (c.next.kind != DecoderCommand::kNone) continue;  // the block's answer stopped the frame
      if (c.seekpending) {
        c.seekpending = false;
        client.SeekDone(c.lengthms);
      }
      c.next = client.EndOfData();
      if (c.next.kind == DecoderCommand::kNone) break;  // nothing to play on from
    }
  }
  d.reset();
  LogDamagedFrames(L"ovPlayFlac", c.badframes, song.path());
}

const char* const l_exts[] = {".flac", ".fla", nullptr};

bool ProbeFlac(const unsigned char* head, size_t len) { return head && len >= 4 && memcmp(head, "fLaC", 4) == 0; }

}  // namespace

// Reduces the word length with error feedback and random dither. Errors of earlier samples are
// added to the input, half a target step is added for rounding, and the difference of two
// successive random values is added as noise. From a fresh state, 1000 taken from 24 to 16 bits
// becomes 1000 + 128 + 95 = 1223, is cut to 1024 and returns 4; e0 keeps the error of -24. Needs
// sbits greater than tbits, as shift - 1 must not be negative.
int32_t FlacDitherSample(int32_t sample, int sbits, int tbits, FlacDither* d) {
  const int64_t max = (int64_t{1} << (sbits - 1)) - 1, min = -(int64_t{1} << (sbits - 1));
  int64_t x = static_cast<int64_t>(sample) + d->e0 - d->e1 + d->e2;
  d->e2 = d->e1;
  d->e1 = d->e0 / 2;
  const int shift = sbits - tbits;
  int64_t o = x + (int64_t{1} << (shift - 1));
  const uint32_t mask = (uint32_t{1} << shift) - 1;
  const uint32_t r = d->rnd * 1664525u + 1013904223u;
  // Subtracting the previous random value leaves noise that averages out to zero over time. This
  // needs rnd carried from call to call, and a separate state per channel.
  o += static_cast<int64_t>(r & mask) - static_cast<int64_t>(d->rnd & mask);
  d->rnd = r;
  // On overflow x is limited along with o; otherwise the clipped excess would be stored as error
  // and pushed into the next samples. At 24 bits the top value 8388607 is masked to 8388352 and
  // returns 32767.
  if (o > max) {
    o = max;
    if (x > max) x = max;
  } else if (o < min) {
    o = min;
    if (x < min) x = min;
  }
  // Clears the bits about to be shifted out, so that e0 measures the error against what is really
  // delivered.
  o &= ~static_cast<int64_t>(mask);
  d->e0 = static_cast<int32_t>(x - o);
  return static_cast<int32_t>(o >> shift);
}

const FormatPlugin g_flacplugin = {
    "Flac", L"ovPlayFlac", l_exts, ProbeFlac, 8, true, DecodeFlac, InfoFlac, TagsFlac, false,
    L"ovPlayFlac ovwrite_callback ovOutChain1 failed",
};
