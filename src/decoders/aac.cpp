#include "decoders/aac.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "platform/text.h"

std::atomic<int64_t> g_aacseek{-1};
std::atomic<AacStream*> g_aacstream{nullptr};

constexpr int OV_AACNOHEADERRATE = 12991;  // bytes a second assumed without headers (~104 kbit/s)
constexpr int OV_FAADOLDADTS = 12;         // the error that an old-style ADTS header may cause

static const unsigned long l_adtsrates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// The refillable buffer over the song file.

static int ReadInto(AacStream* s, unsigned char* dst, int len) {
  size_t got = 0;
  if (len <= 0 || !ovReadFile(s->file, dst, static_cast<size_t>(len), &got, s->direct)) return 0;
  return static_cast<int>(got);
}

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
    if (s->bytes_into_buffer) memmove(s->buffer, s->buffer + s->bytes_consumed, static_cast<size_t>(s->bytes_into_buffer));
    if (!s->at_eof) {
      const int got = ReadInto(s, s->buffer + s->bytes_into_buffer, s->bytes_consumed);
      if (got < s->bytes_consumed) s->at_eof = 1;
      s->bytes_into_buffer += got;
    }
    s->bytes_consumed = 0;
  }
  if (AtTrailingTag(s)) s->bytes_into_buffer = 0;
}

// Fills the buffer afresh from `offset` of the file.
static void LoadAt(AacStream* s, int64_t offset) {
  ovSetFilePointer64(s->file, offset, SEEK_SET, s->direct);
  const int got = ReadInto(s, s->buffer, OV_AACBUFFER);
  s->bytes_into_buffer = got;
  s->at_eof = got < OV_AACBUFFER;
  s->bytes_consumed = 0;
  s->file_offset = offset;
}

static void CloseSongFile(AacStream* s) {
  if (!s->file) return;
  if (s->direct)
    fclose(s->file);
  else
    memfclose(s->file);
  s->file = nullptr;
}

void AacCloseFile(AacStream* s) {
  if (!s) {
    ovLog(L"AacCloseFile null context pointer");
    return;
  }
  if (s->decoder) NeAACDecClose(s->decoder);
  s->decoder = nullptr;
  CloseSongFile(s);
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

int AacOpenFile(AacStream* s) {
  const std::wstring wpath = ovWiden(s->path);
  s->oldadts = 0;
  s->file = ovCreateFile(s->path, s->direct);
  if (!s->file) {
    ovLogf(ovFormat(L"%ls %ls failed on '%%ls'", s->who, s->direct ? L"ovfopen" : L"memfopen").c_str(),
           wpath.c_str());
    return 1;
  }
  const int64_t size = ovGetFileSize(s->file, s->direct);
  s->filesize = size > 0 ? size : 0;
  ovSetFilePointer64(s->file, 0, SEEK_SET, s->direct);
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

int64_t AacSeek(int64_t ms) {
  if (!g_aacstream.load()) return g_aacseek.load();
  return OfferSeek(g_aacseek, ms);
}

static AacStream l_play;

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

void ovPlayAac() {
  if (g_aacstream.load()) ovLog(L"ovPlayAac unclosed context");
  BeginDecoding();
  AacStream& s = l_play;
  s = AacStream{};
  s.path = g_state.path;
  s.direct = g_state.direct;
  const std::wstring wpath = ovWiden(g_state.path);
  if (AacOpenFile(&s) != 0) {
    ovLogf(L"ovPlayAac AacOpenFile failed on '%ls'", wpath.c_str());
    AacCloseFile(&s);
    return;
  }
  g_aacstream = &s;
  g_state.samplerate = static_cast<int>(s.samplerate);
  g_state.channels = s.channels > 2 ? 2 : s.channels;
  g_state.lengthms = s.lengthms;
  g_state.posms = 0;
  if (DecoderIOStart() < 0) {
    ovLog(L"ovPlayAac ovIOStart failed");
    AacCloseFile(&s);
    g_aacstream = nullptr;
    return;
  }
  ClampLoopEnd();
  uint64_t blocksout = 0;  // since the song (re)started: a repeat that yields nothing must end
  // ADTS frames each carry a sync word, so a damaged one is passed over; other streams end there.
  const bool adts = s.bytes_into_buffer >= 2 && AtAdtsSync(s.buffer);
  int damaged = 0;
  while (!DecoderMustStop()) {
    g_aacseek = -1;  // raw streams do not seek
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
      g_state.channels = s.frameinfo.channels;
      blocksout++;
      if (DecoderOutChain1(samples, static_cast<int>(s.frameinfo.samples * 2)) != 0) break;
    }
    Refill(&s);
    g_state.posms = PositionMs(s.lengthms, static_cast<uint64_t>(s.file_offset), static_cast<uint64_t>(s.filesize));
    // A decode that consumed nothing would never reach the end.
    if (s.bytes_into_buffer > 0 && samples && s.frameinfo.bytesconsumed > 0) continue;
    if (!SongShouldRepeat() || blocksout == 0) break;
    blocksout = 0;
    AacCloseFile(&s);
    if (AacOpenFile(&s) != 0) {
      ovLogf(L"ovPlayAac AacOpenFile Repeat failed on '%ls'", wpath.c_str());
      break;
    }
  }
  g_aacseek = -1;
  AacCloseFile(&s);
  g_aacstream = nullptr;
  LogDamagedFrames(L"ovPlayAac", damaged, g_state.path);
  EndOfSong(g_aacseek);
}

static void DurationLine(const SongInfoRec* rec, uint64_t ms) {
  if (ms >= 1000)
    rec->Line(ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str()));
  else
    rec->Line(ovFormat(L"Duration : %d ms.", static_cast<int>(ms)));
}

int DumpInfoAac(SongInfoRec* rec) {
  AacStream s;
  s.path = rec->path;
  s.direct = rec->direct;
  s.who = L"DumpInfoAac";
  if (AacOpenFile(&s) != 0) {
    AacCloseFile(&s);
    return 1;
  }
  AacCloseFile(&s);
  rec->lengthms = s.lengthms;
  rec->samplerate = static_cast<int>(s.samplerate);
  // The stream's own count: FAAD2 answers 2 for a mono stream, which it may up-mix.
  rec->channels = s.streamchannels ? s.streamchannels : s.channels;
  DurationLine(rec, s.lengthms);
  rec->Line(ovFormat(L"Channels : %d", rec->channels));
  rec->Line(ovFormat(L"Bitrate : %d", s.bitrate * 1000));
  rec->Line(ovFormat(L"Samplerate : %lu", s.samplerate));
  return 0;
}
