#include "decoders/ogg.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "platform/text.h"

namespace {

constexpr int OV_OGGBLOCK = 4096;
constexpr size_t OV_OGGINFOLINE = 519;
// ov_read answers a hole or a damaged page once and then goes on; a stream that answers nothing
// but errors is over.
constexpr int OV_OGGMAXERRORS = 64;
// Headers larger than this (a huge embedded picture) are not worth reading for three short tags.
constexpr uint64_t OV_OGGTAGREAD = 16u << 20;

// libvorbisfile's I/O onto the song source.

size_t SourceRead(void* ptr, size_t size, size_t count, void* s) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return static_cast<SongSource*>(s)->Read(ptr, size * count) / size;
}
// "0 on success, -1 on failure", as fseek.
int SourceSeek(void* s, ogg_int64_t offset, int whence) { return static_cast<SongSource*>(s)->Seek(offset, whence); }
long SourceTell(void* s) { return static_cast<long>(static_cast<SongSource*>(s)->Tell()); }
// No close: the source stays with its owner.
const ov_callbacks l_sourceio = {SourceRead, SourceSeek, nullptr, SourceTell};

// Reads the headers only: without a seek libvorbisfile never scans the file for further links.
struct HeaderIn {
  SongSource* song;
  uint64_t left;
};
size_t HeaderRead(void* ptr, size_t size, size_t count, void* s) {
  auto* in = static_cast<HeaderIn*>(s);
  if (size == 0 || count == 0) return 0;
  size_t want = count;
  if (want > in->left / size) want = static_cast<size_t>(in->left / size);
  const size_t got = in->song->Read(ptr, want * size);
  in->left -= got;
  return got / size;
}
const ov_callbacks l_headerio = {HeaderRead, nullptr, nullptr, nullptr};

// One accepted stream: a single logical bitstream of one or two channels.
struct OggStream {
  OggVorbis_File vf = {};
  bool open = false;
  uint64_t lengthms = 0;
  int samplerate = 0;
  int channels = 0;
  int64_t total = 0;  // PCM samples, 0 when unknown

  OggStream() = default;
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;
  ~OggStream() {
    if (open) ov_clear(&vf);
  }
  bool Open(SongSource& song);
};

bool OggStream::Open(SongSource& song) {
  memset(&vf, 0, sizeof vf);
  // ov_open_callbacks: 0 for success, less than zero for failure (vf is then cleared).
  if (ov_open_callbacks(&song, &vf, nullptr, 0, l_sourceio) < 0) {
    ovLog(L"OggOpenFile input does not appear to be an Ogg bitstream.");
    return false;
  }
  open = true;
  const vorbis_info* vi = ov_info(&vf, -1);
  if (!vi) ovLog(L"OggOpenFile unable to get ogg info.");
  // Chained files and more than two channels are not for the output chain.
  if (!vi || ov_streams(&vf) != 1 || vi->channels < 1 || vi->channels > 2) return false;
  const double seconds = ov_time_total(&vf, -1);
  lengthms = seconds > 0 ? static_cast<uint64_t>(std::trunc(1000.0 * seconds)) : 0;
  samplerate = static_cast<int>(vi->rate);
  channels = vi->channels;
  const ogg_int64_t pcm = ov_pcm_total(&vf, -1);
  total = pcm > 0 ? pcm : 0;
  return true;
}

// ms / lengthms x total samples, in double precision as the position is shown.
int64_t SampleAt(uint64_t ms, uint64_t lengthms, int64_t total) {
  if (ms == 0 || lengthms == 0) return 0;
  return static_cast<int64_t>(std::trunc(static_cast<double>(ms) / static_cast<double>(lengthms) *
                                         static_cast<double>(total)));
}

uint64_t TimeTellMs(OggVorbis_File* vf) {
  const double t = ov_time_tell(vf);
  return t > 0 ? static_cast<uint64_t>(std::floor(t * 1000.0)) : 0;
}

void DecodeOgg(DecoderClient& client, SongSource& song) {
  OggStream s;
  if (!s.Open(song)) {
    ovLogf(L"ovPlayOgg OggOpenFile failed on '%ls'", ovWiden(song.path()).c_str());
    return;
  }
  if (!client.Ready(s.samplerate, s.channels, s.lengthms, s.total > 0)) return;
  int16_t block[OV_OGGBLOCK / 2];
  char* bytes = reinterpret_cast<char*>(block);
  const int framebytes = 2 * s.channels;
  int section = 0;
  int damaged = 0;  // holes and damaged packets read past, logged once at the end
  for (;;) {
    // A block is filled to the last byte unless the stream ends in it.
    int got = 0;
    bool ended = false;
    int errors = 0;
    while (got < OV_OGGBLOCK) {
      const long n = ov_read(&s.vf, bytes + got, OV_OGGBLOCK - got, 0, 2, 1, &section);
      if (n > 0) {
        got += static_cast<int>(n);
        errors = 0;
      } else if (n < 0) {
        damaged++;
      }
      if (n == 0 || (n < 0 && ++errors > OV_OGGMAXERRORS)) {
        ended = true;
        break;
      }
    }
    DecoderCommand next;
    if (got > 0) next = client.Submit(block, static_cast<size_t>(got / framebytes));
    if (next.kind == DecoderCommand::kNone && ended) {
      next = client.EndOfData();
      if (next.kind == DecoderCommand::kNone) break;  // nothing to play on from
    }
    if (next.kind == DecoderCommand::kStop) break;
    if (next.kind == DecoderCommand::kSeek) {
      ov_pcm_seek(&s.vf, SampleAt(next.ms, s.lengthms, s.total));
      client.SeekDone(TimeTellMs(&s.vf));
    }
  }
  LogDamagedFrames(L"ovPlayOgg", damaged, song.path());
}

int InfoOgg(SongSource& song, const InfoLineSink& sink, SongFacts* facts) {
  OggStream s;
  if (!s.Open(song)) {
    ovLogf(L"DumpInfoOgg OggOpenFile failed on '%ls'", ovWiden(song.path()).c_str());
    return 1;
  }
  facts->samplerate = s.samplerate;
  facts->channels = s.channels;
  facts->lengthms = s.lengthms;
  auto line = [&sink](std::wstring text) {
    if (text.size() > OV_OGGINFOLINE) text.resize(OV_OGGINFOLINE);
    sink(text);
  };
  const vorbis_info* vi = ov_info(&s.vf, -1);
  if (s.lengthms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(s.lengthms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(s.lengthms)));
  line(ovFormat(L"Channels=%d", vi->channels));
  line(ovFormat(L"Samplerate=%ld Hz", vi->rate));
  if (vi->bitrate_upper > 0) line(ovFormat(L"Bitrate_upper=%ld bps", vi->bitrate_upper));
  if (vi->bitrate_nominal > 0) line(ovFormat(L"Bitrate_nominal=%ld bps", vi->bitrate_nominal));
  if (vi->bitrate_lower > 0) line(ovFormat(L"Bitrate_lower=%ld bps", vi->bitrate_lower));
  if (vi->bitrate_window > 0) line(ovFormat(L"Bitrate_window=%ld bps", vi->bitrate_window));
  line(ovFormat(L"Decoded length=%ld samples", static_cast<long>(ov_pcm_total(&s.vf, -1))));
  line(L"ogg tags:");
  if (const vorbis_comment* vc = ov_comment(&s.vf, -1)) {
    for (int i = 0; i < vc->comments; i++) {
      const int len = vc->comment_lengths ? vc->comment_lengths[i] : 0;
      if (!vc->user_comments[i] || len <= 0) continue;
      line(ovWiden(std::string(vc->user_comments[i], static_cast<size_t>(len))));
    }
    line(ovFormat(L"Encoded by: %ls", ovWiden(vc->vendor ? vc->vendor : "").c_str()));
  }
  return 0;
}

bool TagsOgg(SongSource& song, const TagFieldSink& field) {
  HeaderIn in{&song, OV_OGGTAGREAD};
  OggVorbis_File vf;
  if (ov_open_callbacks(&in, &vf, nullptr, 0, l_headerio) != 0) return false;
  bool any = false;
  if (const vorbis_comment* vc = ov_comment(&vf, -1)) {
    for (int i = 0; i < vc->comments; i++) {
      const char* c = vc->user_comments[i];
      const int len = vc->comment_lengths ? vc->comment_lengths[i] : -1;
      if (!c || len < 0) continue;
      // "KEY=value"
      const std::string_view entry(c, static_cast<size_t>(len));
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      field(entry.substr(0, eq), entry.substr(eq + 1));
      any = true;
    }
  }
  ov_clear(&vf);
  return any;
}

// An Ogg page whose first packet is a Vorbis identification header.
bool ProbeOgg(const unsigned char* head, size_t len) {
  if (!head || len < 27 || memcmp(head, "OggS", 4) != 0) return false;
  const size_t at = 27 + static_cast<size_t>(head[26]);
  return len >= at + 7 && memcmp(head + at, "\x01vorbis", 7) == 0;
}

const char* const l_exts[] = {".ogg", ".oga", nullptr};

}  // namespace

const FormatPlugin g_oggplugin = {
    "Ogg", L"ovPlayOgg", l_exts, ProbeOgg, 12, true, DecodeOgg, InfoOgg, TagsOgg, false,
    L"OggDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x",
};
