#include "decoders/aif.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/chunktags.h"
#include "decoders/decodercontract.h"
#include "decoders/flac.h"
#include "decoders/sndfileopen.h"
#include "persist/settings.h"
#include "platform/text.h"

namespace {

constexpr int OV_BLOCKBYTES = 18816;  // the most the output chain takes in one piece
constexpr int OV_LISTWINDOW = 3;

short l_pcm[OV_BLOCKBYTES / 2];
// Samples of wide encodings as the library gives them, before the dither.
double l_wide[OV_BLOCKBYTES / 2];
// Kept for the life of the program: the dither runs on across songs.
FlacDither l_dither[2];

// libsndfile's I/O onto the song source.
sf_count_t VioLength(void* s) { return static_cast<SongSource*>(s)->Size(); }
sf_count_t VioTell(void* s) { return static_cast<SongSource*>(s)->Tell(); }
// Returns the new position, like lseek.
sf_count_t VioSeek(sf_count_t offset, int whence, void* s) {
  auto* song = static_cast<SongSource*>(s);
  return song->Seek(offset, whence) == 0 ? song->Tell() : -1;
}
sf_count_t VioRead(void* ptr, sf_count_t count, void* s) {
  return count > 0 ? static_cast<sf_count_t>(static_cast<SongSource*>(s)->Read(ptr, static_cast<size_t>(count))) : 0;
}
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
SF_VIRTUAL_IO l_vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

// An open song: closed with its owner.
struct Sndfile {
  SNDFILE* f = nullptr;
  SF_INFO info = {};
  uint64_t lengthms = 0;
  Sndfile() = default;
  Sndfile(const Sndfile&) = delete;
  Sndfile& operator=(const Sndfile&) = delete;
  ~Sndfile() {
    if (f) sf_close(f);
  }
};

// Bytes a sample takes in the file, for the size of a read: a compressed encoding counts as its
// 16-bit samples.
int FileSampleBytes(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8: return 1;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 2;
  }
}

// Encodings of at most 16 bits are read as they are; every other one (24 and 32 bits, float, and
// any the library adds) goes through the 24-bit dither of FLAC songs.
bool NeedsDither(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16: return false;
    default: return true;
  }
}

// RF64 is the WAV of files beyond 4 GB.
bool AcceptedContainer(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_RAW: return true;
    default: return false;
  }
}

std::wstring FormatName(int format) {
  SF_FORMAT_INFO fi{};
  fi.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return ovWiden(fi.name);
  return ovFormat(L"0x%x", format);
}

// The encoding a failed open stopped at, from the library's header log; empty when the header
// named none the library lacks (a damaged or foreign file). The log is the library's last failed
// open: it is this file's only when it names this file's length.
std::wstring UnsupportedEncoding(SongSource* song) {
  std::string log(16384, '\0');
  sf_command(nullptr, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(strlen(log.c_str()));
  const std::string length = "Length : " + std::to_string(VioLength(song)) + "\n";
  if (log.rfind(length, 0) != 0 && log.find("\n" + length) == std::string::npos) return L"";
  auto rest = [&](size_t at) { return log.substr(at, log.find('\n', at) - at); };
  // AIFC: "AIFC : Unimplemented format : MAC3"
  const char* aifc = "Unimplemented format : ";
  if (size_t at = log.find(aifc); at != std::string::npos) return ovWiden(rest(at + strlen(aifc)));
  // WAV: "Format        : 0x20 => WAVE_FORMAT_YAMAHA_ADPCM", then no reader for it.
  if (log.find("No 'fmt ' chunk dumper") == std::string::npos) return L"";
  const size_t tag = log.find("Format        : ");
  if (tag == std::string::npos) return L"";
  std::string text = rest(tag + 16);
  const size_t arrow = text.find(" => ");
  if (arrow != std::string::npos && text.compare(arrow + 4, std::string::npos, "Unknown format") != 0)
    text = text.substr(arrow + 4);
  else if (arrow != std::string::npos)
    text.resize(arrow);
  return ovWiden(text);
}

// The header log helps when a song will not play; it is shown with the song information view.
void PrintLibraryLog(SNDFILE* f, const InfoLineSink& line) {
  if (!g_sets.windows[OV_LISTWINDOW].open || (g_sets.listboxmode & 30) != 16) return;
  std::string log(16384, '\0');
  sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  const char* p = log.c_str();
  while (*p) {
    const char* nl = strchr(p, '\n');
    if (!nl) break;  // only complete lines
    std::wstring text = ovWiden(std::string(p, nl));
    if (text.size() > 8190) text.resize(8190);
    line(text);
    p = nl + 1;
  }
}

// Opens the song; 1 when it cannot be played, said in the log. `raw`: headerless PCM, whose chunk
// tree is not walked. `line`: where the library's header log goes (the information view), or
// nullptr.
int OpenSong(SongSource& song, bool raw, const InfoLineSink* line, Sndfile* out) {
  const std::wstring wpath = ovWiden(song.path());
  SF_INFO& info = out->info;
  memset(&info, 0, sizeof info);
  if (raw) {
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  }
  bool abandoned = false;
  out->f = SfOpenGuarded(&l_vio, &song, &info, !raw, song.path(), &abandoned);
  if (!out->f) {
    // An abandoned open still owns the library's log.
    const std::wstring encoding = !abandoned ? UnsupportedEncoding(&song) : L"";
    if (!encoding.empty())
      ovLogf(L"AifOpenFile encoding %ls is not supported on '%ls'", encoding.c_str(), wpath.c_str());
    else
      ovLogf(L"AifOpenFile sf_open failed on '%ls'", wpath.c_str());
    return 1;
  }
  // Other containers the library reads (FLAC, Ogg, CAF...) belong to other readers or none.
  if (!AcceptedContainer(info)) {
    ovLogf(L"AifOpenFile container %ls is not supported on '%ls'", FormatName(info.format & SF_FORMAT_TYPEMASK).c_str(),
           wpath.c_str());
    return 1;
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    ovLogf(L"AifOpenFile sf_open failed on '%ls'", wpath.c_str());
    return 1;
  }
  if (line) PrintLibraryLog(out->f, *line);
  // From the frame count, so 8-, 24- and 32-bit songs get their true length too.
  out->lengthms = PositionMs(1000, static_cast<uint64_t>(info.frames), static_cast<uint64_t>(info.samplerate));
  return 0;
}

// A sample of full scale 1.0 to 24 bits and on through the dither; what lies beyond full scale
// (float sources may go there) is clipped and counted.
int16_t DitherTo16(double x, FlacDither* d, int64_t* clipped) {
  const double s = x * 8388608.0;
  int32_t v;
  if (s >= 8388607.5) {
    v = 8388607;
    ++*clipped;
  } else if (s < -8388608.5) {
    v = -8388608;
    ++*clipped;
  } else {
    v = s == s ? static_cast<int32_t>(std::lrint(s)) : 0;  // NaN: silence
  }
  return static_cast<int16_t>(FlacDitherSample(v, 24, 16, d));
}

sf_count_t ReadDithered(SNDFILE* f, sf_count_t n, int channels, int64_t* clipped) {
  const sf_count_t frames = sf_readf_double(f, l_wide, n);
  const sf_count_t count = frames > 0 ? frames * channels : 0;
  for (sf_count_t i = 0; i < count; i++)
    l_pcm[i] = DitherTo16(l_wide[i], &l_dither[channels == 1 ? 0 : i & 1], clipped);
  return frames;
}

void Decode(DecoderClient& client, SongSource& song, bool raw) {
  const std::wstring wpath = ovWiden(song.path());
  Sndfile s;
  if (OpenSong(song, raw, nullptr, &s) != 0) {
    ovLogf(L"ovPlayAif AifOpenFile failed on '%ls'", wpath.c_str());
    return;
  }
  const SF_INFO& info = s.info;
  // The output chain takes mono or interleaved stereo only.
  if (info.channels > 2) {
    ovLogf(L"ovPlayAif %d channels not supported, mono or stereo only '%ls'", info.channels, wpath.c_str());
    return;
  }
  const bool dithered = NeedsDither(info);
  int64_t clipped = 0;
  if (!client.Ready(info.samplerate, info.channels, s.lengthms, true)) return;
  // A read never gives more than the chain takes in one piece.
  sf_count_t n = (info.channels == 1 ? 9408 : 18816) / (FileSampleBytes(info) * info.channels);
  n = std::min<sf_count_t>(n, OV_BLOCKBYTES / (2 * info.channels));
  const uint64_t total = static_cast<uint64_t>(info.frames);
  for (;;) {
    const sf_count_t frames = dithered ? ReadDithered(s.f, n, info.channels, &clipped) : sf_readf_short(s.f, l_pcm, n);
    const DecoderCommand next =
        frames > 0 ? client.Submit(l_pcm, static_cast<size_t>(frames)) : client.EndOfData();
    if (next.kind == DecoderCommand::kStop) break;
    if (next.kind == DecoderCommand::kSeek) {
      const uint64_t len = s.lengthms;
      const uint64_t frame = len ? std::min(PositionMs(total, next.ms, len), total) : 0;
      sf_seek(s.f, static_cast<sf_count_t>(frame), SEEK_SET);
      client.SeekDone(PositionMs(len, frame, total));
    }
  }
  if (clipped > 0) ovLogf(L"ovPlayAif %lld samples clipped on '%ls'", static_cast<long long>(clipped), wpath.c_str());
}

void DecodeSndfile(DecoderClient& client, SongSource& song) { Decode(client, song, false); }
void DecodeRaw(DecoderClient& client, SongSource& song) { Decode(client, song, true); }

int Info(SongSource& song, const InfoLineSink& line, SongFacts* facts, const wchar_t* failed) {
  Sndfile s;
  if (OpenSong(song, false, &line, &s) != 0) {
    ovLogf(failed, ovWiden(song.path()).c_str());
    return 1;
  }
  const int channels = s.info.channels == 1 ? 1 : 2;
  facts->samplerate = s.info.samplerate;
  facts->channels = channels;
  facts->lengthms = s.lengthms;
  line(ovFormat(L"Channels : %d", channels));
  line(ovFormat(L"SampleRate : %d", s.info.samplerate));
  if (s.lengthms >= 1000)
    line(ovFormat(L"Duration : %ls", ovFormatMs(s.lengthms).c_str()));
  else
    line(ovFormat(L"Duration : %d ms.", static_cast<int>(s.lengthms)));
  return 0;
}

int InfoAif(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  return Info(song, line, facts, L"DumpInfoAif AifOpenFile failed on '%ls'");
}
int InfoWav(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  return Info(song, line, facts, L"DumpInfoWav AifOpenFile failed on '%ls'");
}

bool Is(const unsigned char* p, const char* id) { return memcmp(p, id, 4) == 0; }
bool ProbeAif(const unsigned char* head, size_t len) {
  return head && len >= 12 && Is(head, "FORM") && (Is(head + 8, "AIFF") || Is(head + 8, "AIFC"));
}
bool ProbeWav(const unsigned char* head, size_t len) {
  return head && len >= 12 && (Is(head, "RIFF") || Is(head, "RIFX") || Is(head, "RF64")) && Is(head + 8, "WAVE");
}

const char* const l_aifexts[] = {".aif", ".aiff", ".aifc", nullptr};
const char* const l_wavexts[] = {".wav", nullptr};
const char* const l_rawexts[] = {".raw", nullptr};

}  // namespace

// The libsndfile formats are played, and their chunk tags read, whatever their name says; only
// the information view's lines name the one the extension gave.
const FormatPlugin g_aifplugin = {
    "Aif", L"ovPlayAif", l_aifexts, ProbeAif, 1, true, DecodeSndfile, InfoAif, ReadChunkTags, true,
    L"AifDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x",
};
const FormatPlugin g_wavplugin = {
    "Wav", L"ovPlayAif", l_wavexts, ProbeWav, 1, true, DecodeSndfile, InfoWav, ReadChunkTags, true,
    L"AifDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x",
};
// No header: nothing to show beyond the size, no tags.
const FormatPlugin g_rawplugin = {
    "Raw", L"ovPlayAif", l_rawexts, nullptr, 1, true, DecodeRaw, nullptr, nullptr, false,
    L"AifDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x",
};
