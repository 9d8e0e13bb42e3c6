#include "decoders/aac.h"

#include <neaacdec.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/id3tags.h"
#include "platform/text.h"

constexpr int OV_AACBUFFER = 4608;  // FAAD2's minimum stream size of 768 bytes for each of 6 channels
constexpr int OV_AACNOHEADERRATE = 12991;  // bytes a second assumed without headers (~104 kbit/s)
constexpr int OV_FAADOLDADTS = 12;         // the error that an old-style ADTS header may cause

// Indexed by the four-bit rate field of an ADTS header, so 4 gives 44100. The zeros at the end
// name no rate and make WalkAdts report one second.
static const unsigned long l_adtsrates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};

namespace {
struct AacStream {
  SongSource* song = nullptr;
  const wchar_t* who = L"AacOpenFile";  // names the routine in open messages
  NeAACDecHandle decoder = nullptr;
  int bytes_into_buffer = 0;
  int bytes_consumed = 0;
  int64_t file_offset = 0;
  int64_t filesize = 0;
  unsigned char* buffer = nullptr;
  int at_eof = 0;
  NeAACDecFrameInfo frameinfo{};
  NeAACDecConfigurationPtr config = nullptr;
  unsigned char oldadts = 0;
  // What the open finds.
  uint64_t lengthms = 0;
  unsigned long samplerate = 0;
  unsigned char channels = 0;       // what the decoder puts out (mono may come out as stereo)
  unsigned char streamchannels = 0;  // what the first ADTS header says, 0 when it says nothing
  int bitrate = 0;  // kbit/s
};
}  // namespace

// FAAD2 reads no file of its own: a refillable buffer over the song source feeds it.

static int ReadInto(AacStream* s, unsigned char* dst, int len) {
  return len > 0 ? static_cast<int>(s->song->Read(dst, static_cast<size_t>(len))) : 0;
}

// The count of used bytes is replaced, not added to, so a Refill must come between two calls.
// Until then the remaining bytes still lie n bytes into the buffer.
static void Advance(AacStream* s, int n) {
  s->file_offset += n;
  s->bytes_consumed = n;
  s->bytes_into_buffer -= n;
  if (s->bytes_into_buffer < 0) s->bytes_into_buffer = 0;
}

// Trailing tags are the end of the audio, not data to decode.
static bool AtTrailingTag(const AacStream* s) {
  const int n = s->bytes_into_buffer;
  const char* b = reinterpret_cast<const char*>(s->buffer);
  return (n > 3 && !memcmp(b, "TAG", 3)) || (n > 11 && !memcmp(b, "LYRICSBEGIN", 11)) ||
         (n > 8 && !memcmp(b, "APETAGEX", 8));
}

static void Refill(AacStream* s) {
  if (s->bytes_consumed > 0) {
    // With 1000 bytes held and 300 used, 700 move to the front and up to 300 are read in behind
    // them. Reading no more than was used keeps the data within the buffer.
    if (s->bytes_into_buffer) memmove(s->buffer, s->buffer + s->bytes_consumed, static_cast<size_t>(s->bytes_into_buffer));
    if (!s->at_eof) {
      const int got = ReadInto(s, s->buffer + s->bytes_into_buffer, s->bytes_consumed);
      if (got < s->bytes_consumed) s->at_eof = 1;
      s->bytes_into_buffer += got;
    }
    s->bytes_consumed = 0;
  }
  // An empty buffer is what ends both the ADTS walk and the play loop.
  if (AtTrailingTag(s)) s->bytes_into_buffer = 0;
}

// Fills the buffer afresh from `offset` of the file.
static void LoadAt(AacStream* s, int64_t offset) {
  s->song->Seek(offset, SEEK_SET);
  const int got = ReadInto(s, s->buffer, OV_AACBUFFER);
  s->bytes_into_buffer = got;
  s->at_eof = got < OV_AACBUFFER;
  s->bytes_consumed = 0;
  s->file_offset = offset;
}

// Releases the decoder and the buffer; the source stays with its owner.
static void AacCloseFile(AacStream* s) {
  if (s->decoder) NeAACDecClose(s->decoder);
  s->decoder = nullptr;
  free(s->buffer);
  s->buffer = nullptr;
}

// Walks every ADTS frame: the sample rate of the first, the frame count and their total size.
static void WalkAdts(AacStream* s, float* seconds) {
  int frames = 0;
  double total = 0;
  unsigned long rate = 0;
  for (;;) {
    Refill(s);
    if (s->bytes_into_buffer < 8) break;
    const unsigned char* b = s->buffer;
    if (!(b[0] == 0xFF && (b[1] & 0xF6) == 0xF0)) break;
    if (frames == 0) {
      rate = l_adtsrates[(b[2] & 0x3c) >> 2];
      // The channel configuration: 1 to 6 channels, 7 for 7.1; 0 leaves it to the stream's data.
      const int config = ((b[2] & 1) << 2) | (b[3] >> 6);
      s->streamchannels = static_cast<unsigned char>(config == 7 ? 8 : config);
    }
    const int len = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    // A length shorter than the header would never move on.
    if (len < 7 || len > s->bytes_into_buffer) break;
    total += len;
    Advance(s, len);
    frames++;
  }
  const float fps = static_cast<float>(rate) / 1024.0f;
  s->bitrate = frames ? static_cast<int>(8.0 * (total / (frames * 1000.0)) * fps + 0.5) : 0;
  *seconds = fps != 0 ? static_cast<float>(frames) / fps : 1.0f;
}

// Opens the stream from the song's first byte: past an ID3v2 tag, the length from the headers,
// the decoder initialised. 0 on success; on failure nothing is left open.
static int AacOpenFile(AacStream* s) {
  s->oldadts = 0;
  s->filesize = s->song->Size();
  s->song->Seek(0, SEEK_SET);
  s->buffer = static_cast<unsigned char*>(calloc(OV_AACBUFFER, 1));
  if (!s->buffer) {
    ovLogf(L"%ls Memory allocation error", s->who);
    AacCloseFile(s);
    return 1;
  }
  LoadAt(s, 0);
  int64_t tagsize = 0;
  if (s->bytes_into_buffer >= 10 && !memcmp(s->buffer, "ID3", 3)) {
    const unsigned char* b = s->buffer;
    tagsize = ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + 10;
    // A tag larger than the buffer is passed over by reading from behind it.
    if (tagsize < s->bytes_into_buffer) {
      Advance(s, static_cast<int>(tagsize));
      Refill(s);
    } else {
      LoadAt(s, tagsize);
    }
  }
  s->decoder = NeAACDecOpen();
  s->config = NeAACDecGetCurrentConfiguration(s->decoder);
  s->config->defObjectType = LC;
  s->config->defSampleRate = 44100;
  s->config->outputFormat = FAAD_FMT_16BIT;
  // No down-matrix: FAAD2 would then also put mono out as stereo.
  s->config->downMatrix = 0;
  s->config->useOldADTSFormat = s->oldadts;
  s->config->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(s->decoder, s->config);

  float seconds = 0;
  const unsigned char* b = s->buffer;
  s->bitrate = 0;
  if (s->bytes_into_buffer >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) {
    WalkAdts(s, &seconds);
    LoadAt(s, tagsize);
  } else if (s->bytes_into_buffer >= 4 && !memcmp(b, "ADIF", 4)) {
    const int skip = s->bytes_into_buffer > 4 && (b[4] & 0x80) ? 9 : 0;
    if (s->bytes_into_buffer >= 8 + skip) {
      const int bits = ((b[4 + skip] & 0x0F) << 19) | (b[5 + skip] << 11) | (b[6 + skip] << 3) | (b[7 + skip] & 0xE0);
      if (s->filesize != 0 && bits != 0) seconds = static_cast<float>(s->filesize * 8.0 / bits + 0.5);
      s->bitrate = static_cast<int>(bits / 1000.0 + 0.5);
    }
  } else {
    seconds = static_cast<float>(s->filesize / OV_AACNOHEADERRATE);
  }
  s->lengthms = static_cast<uint64_t>(1000.0f * seconds);

  Refill(s);
  long used = s->bytes_into_buffer == 0 ? -1
                                        : NeAACDecInit(s->decoder, s->buffer, static_cast<unsigned long>(s->bytes_into_buffer),
                                                       &s->samplerate, &s->channels);
  // A header that names no rate or no channels would start the output with nothing to play.
  if (used < 0 || s->samplerate == 0 || s->channels == 0) {
    AacCloseFile(s);
    return 1;
  }
  Advance(s, static_cast<int>(used));
  Refill(s);
  return 0;
}

static bool AtAdtsSync(const unsigned char* b) { return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0; }

// Past a damaged ADTS frame: on to the next sync word behind its start. False when the data ends
// before one.
static bool SkipToNextAdtsFrame(AacStream* s) {
  for (int from = 1;;) {
    int at = from;
    while (at + 1 < s->bytes_into_buffer && !AtAdtsSync(s->buffer + at)) at++;
    Advance(s, at);
    Refill(s);
    if (s->bytes_into_buffer < 7) return false;  // too little left for a frame header
    if (AtAdtsSync(s->buffer)) return true;
    from = 0;
  }
}

static void DecodeAac(DecoderClient& client, SongSource& song) {
  AacStream s;
  s.song = &song;
  const std::wstring wpath = ovWiden(song.path());
  if (AacOpenFile(&s) != 0) {
    ovLogf(L"ovPlayAac AacOpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  const int channels = s.channels > 2 ? 2 : s.channels;
  if (!client.Ready(static_cast<int>(s.samplerate), channels, s.lengthms, false)) {
    AacCloseFile(&s);
    return;
  }
  // ADTS frames each carry a sync word, so a damaged one is passed over; other streams end there.
  const bool adts = s.bytes_into_buffer >= 2 && AtAdtsSync(s.buffer);
  int damaged = 0;
  for (;;) {
    void* samples = NeAACDecDecode(s.decoder, &s.frameinfo, s.buffer, static_cast<unsigned long>(s.bytes_into_buffer));
    if (s.frameinfo.error == OV_FAADOLDADTS) {
      s.config->useOldADTSFormat = !s.oldadts;
      NeAACDecSetConfiguration(s.decoder, s.config);
      samples = NeAACDecDecode(s.decoder, &s.frameinfo, s.buffer, static_cast<unsigned long>(s.bytes_into_buffer));
    }
    if (s.frameinfo.error != 0) {
      if (adts && SkipToNextAdtsFrame(&s)) {
        damaged++;
        continue;
      }
      ovLogf(L"faacDecDecode failed : %ls '%ls'", ovWiden(NeAACDecGetErrorMessage(s.frameinfo.error)).c_str(),
             wpath.c_str());
      break;
    }
    Advance(&s, static_cast<int>(s.frameinfo.bytesconsumed));
    if (samples && s.frameinfo.samples > 0) {
      if (s.frameinfo.channels > 2) {
        ovLogf(L"ovPlayAac %d channels not supported, mono or stereo only '%ls'", s.frameinfo.channels, wpath.c_str());
        break;
      }
      // The song cannot seek: the client answers a block with none or stop.
      const size_t frames = static_cast<size_t>(s.frameinfo.samples) / static_cast<size_t>(channels);
      if (client.Submit(static_cast<int16_t*>(samples), frames).kind == DecoderCommand::kStop) break;
    }
    Refill(&s);
    // A decode that consumed nothing would never reach the end.
    if (s.bytes_into_buffer > 0 && samples && s.frameinfo.bytesconsumed > 0) continue;
    // Repeat is a seek to 0: a raw stream starts again from its first byte.
    if (client.EndOfData().kind != DecoderCommand::kSeek) break;
    AacCloseFile(&s);
    if (AacOpenFile(&s) != 0) {
      ovLogf(L"ovPlayAac AacOpenFile Repeat failed on '%ls'", wpath.c_str());
      break;
    }
    client.SeekDone(0);
  }
  AacCloseFile(&s);
  LogDamagedFrames(L"ovPlayAac", damaged, song.path());
}

static void DurationLine(const InfoLineSink& line, uint64_t ms) {
  if (ms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(ms)));
}

static int InfoAac(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  AacStream s;
  s.song = &song;
  s.who = L"DumpInfoAac";
  if (AacOpenFile(&s) != 0) return 1;
  AacCloseFile(&s);
  facts->lengthms = s.lengthms;
  facts->samplerate = static_cast<int>(s.samplerate);
  // The stream's own count: FAAD2 answers 2 for a mono stream, which it may up-mix.
  facts->channels = s.streamchannels ? s.streamchannels : s.channels;
  DurationLine(line, s.lengthms);
  line(ovFormat(L"Channels : %d", facts->channels));
  line(ovFormat(L"Bitrate : %d", s.bitrate * 1000));
  line(ovFormat(L"Samplerate : %lu", s.samplerate));
  return 0;
}

// An ADTS sync word or an ADIF header; a stream with neither still plays when named so.
static bool ProbeAac(const unsigned char* head, size_t len) {
  return head && ((len >= 2 && AtAdtsSync(head)) || (len >= 4 && !memcmp(head, "ADIF", 4)));
}

static const char* const l_exts[] = {".aac", ".m2a", nullptr};

const FormatPlugin g_aacplugin = {
    "Aac", L"ovPlayAac", l_exts, ProbeAac, 12, false, DecodeAac, InfoAac, TagsID3,
};
