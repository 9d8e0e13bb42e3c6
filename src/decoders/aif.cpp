#include "decoders/aif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/flac.h"
#include "decoders/formats.h"
#include "decoders/sndfileopen.h"
#include "decoders/songinfo.h"
#include "engine/batch.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/text.h"

std::atomic<int64_t> g_aifseek{-1};

constexpr int OV_BLOCKBYTES = 18816;  // the most the output chain takes in one piece
constexpr int OV_LISTWINDOW = 3;

// The song on the play path; AifSeek only offers targets while its file is open.
static AifSong l_play;
static std::atomic<bool> l_playopen{false};
static short l_pcm[OV_BLOCKBYTES / 2];
// Samples of wide encodings as the library gives them, before the dither.
static double l_wide[OV_BLOCKBYTES / 2];
static bool l_dithered;
// Samples beyond full scale in this song.
static int64_t l_clipped;
// Kept for the life of the program: the dither runs on across songs.
static FlacDither l_dither[2];
// Frames handed on since the song (re)started: a song that yields none must not repeat forever.
static int64_t l_framesout;

// libsndfile's I/O onto the program's file access: song memory through the memory file layer,
// other songs through plain descriptors.

static void LogSystemError(int err) {
  std::wstring text = L"System error : " + ovWiden(strerror(err));
  ovLogf(L"ovPlayAif: %ls", text.c_str());
}

static sf_count_t VioLength(void* user) {
  auto* io = static_cast<AifIo*>(user);
  struct stat st;
  int rc = io->memory ? memfstat(io->fd, &st) : fstat(io->fd, &st);
  if (rc != 0) {
    if (!io->memory) LogSystemError(errno);
    return -1;
  }
  return st.st_size;
}

static sf_count_t VioTell(void* user) {
  auto* io = static_cast<AifIo*>(user);
  if (io->memory) return memftell(memfdtofp(io->fd));
  off_t at = lseek(io->fd, 0, SEEK_CUR);
  if (at < 0) LogSystemError(errno);
  return at;
}

// Returns the new position, like lseek.
static sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  auto* io = static_cast<AifIo*>(user);
  if (io->memory) {
    if (memlseek(io->fd, offset, whence) != 0) return -1;
    return VioTell(user);
  }
  off_t at = lseek(io->fd, offset, whence);
  if (at < 0) LogSystemError(errno);
  return at;
}

static sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
  auto* io = static_cast<AifIo*>(user);
  if (io->memory) {
    long n = memread(io->fd, ptr, static_cast<long>(count));
    return n < 0 ? 0 : n;
  }
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = read(io->fd, static_cast<char*>(ptr) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogSystemError(errno);
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

static sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }

static SF_VIRTUAL_IO l_vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

static void InfoLine(const AifSong* rec, const std::wstring& text) {
  if (rec->infoline)
    rec->infoline(rec->infoout, text);
  else
    g_infoviewline(text);
}

// The header log helps when a song will not play; it is shown with the song information view.
static void PrintLibraryLog(const AifSong* rec) {
  if (rec->aif1 || !g_sets.windows[OV_LISTWINDOW].open || (g_sets.listboxmode & 30) != 16) return;
  std::string log(16384, '\0');
  sf_command(rec->aif2, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  const char* p = log.c_str();
  while (*p) {
    const char* nl = strchr(p, '\n');
    if (!nl) break;  // only complete lines
    std::wstring line = ovWiden(std::string(p, nl));
    if (line.size() > 8190) line.resize(8190);
    InfoLine(rec, line);
    p = nl + 1;
  }
}

// Bytes a sample takes in the file, for the size of a read: a compressed encoding counts as its
// 16-bit samples.
static int FileSampleBytes(const SF_INFO& info) {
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
static bool NeedsDither(const SF_INFO& info) {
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
static bool AcceptedContainer(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_RAW: return true;
    default: return false;
  }
}

static std::wstring FormatName(int format) {
  SF_FORMAT_INFO fi{};
  fi.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return ovWiden(fi.name);
  return ovFormat(L"0x%x", format);
}

// The encoding a failed open stopped at, from the library's header log; empty when the header
// named none the library lacks (a damaged or foreign file). The log is the library's last failed
// open: it is this file's only when it names this file's length.
static std::wstring UnsupportedEncoding(AifIo* io) {
  std::string log(16384, '\0');
  sf_command(nullptr, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(strlen(log.c_str()));
  const std::string length = "Length : " + std::to_string(VioLength(io)) + "\n";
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

void AifClose(AifSong* rec) {
  if (rec->aif2) sf_close(rec->aif2);
  rec->aif2 = nullptr;
  if (rec->io.fd >= 0) {
    if (rec->io.memory)
      memfclose(memfdtofp(rec->io.fd));
    else
      close(rec->io.fd);
  }
  rec->io = AifIo{};
}

int AifOpenFile(AifSong* rec) {
  std::wstring wpath = ovWiden(rec->path);
  AifClose(rec);
  SF_INFO& info = rec->aif3;
  memset(&info, 0, sizeof info);
  if (rec->format == FORMAT_RAW) {
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  }
  if (rec->direct) {
    rec->io.fd = open(rec->path, O_RDONLY | O_CLOEXEC);
    rec->io.memory = false;
    if (rec->io.fd < 0) LogSystemError(errno);
  } else {
    rec->io.fd = memfopenfd(rec->path);
    rec->io.memory = true;
  }
  bool abandoned = false;
  if (rec->io.fd >= 0)
    rec->aif2 = SfOpenGuarded(&l_vio, &rec->io, &info, rec->format != FORMAT_RAW, rec->path, &abandoned);

  if (!rec->aif2) {
    // An abandoned open still owns the library's log.
    const std::wstring encoding = rec->io.fd >= 0 && !abandoned ? UnsupportedEncoding(&rec->io) : L"";
    AifClose(rec);
    if (!encoding.empty())
      ovLogf(L"AifOpenFile encoding %ls is not supported on '%ls'", encoding.c_str(), wpath.c_str());
    else
      ovLogf(L"AifOpenFile sf_open failed on '%ls'", wpath.c_str());
    return 1;
  }
  // Other containers the library reads (FLAC, Ogg, CAF...) belong to other readers or none.
  if (!AcceptedContainer(info)) {
    const std::wstring container = FormatName(info.format & SF_FORMAT_TYPEMASK);
    AifClose(rec);
    ovLogf(L"AifOpenFile container %ls is not supported on '%ls'", container.c_str(), wpath.c_str());
    return 1;
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    AifClose(rec);
    ovLogf(L"AifOpenFile sf_open failed on '%ls'", wpath.c_str());
    return 1;
  }
  PrintLibraryLog(rec);
  rec->posms = 0;
  rec->samplerate = info.samplerate;
  rec->channels = info.channels;
  // From the frame count, so 8-, 24- and 32-bit songs get their true length too.
  rec->lengthms = PositionMs(1000, static_cast<uint64_t>(info.frames), static_cast<uint64_t>(info.samplerate));
  return 0;
}

int64_t AifSeek(int64_t ms) {
  if (!l_playopen.load()) return g_aifseek.load();
  return OfferSeek(g_aifseek, ms);
}

// A sample of full scale 1.0 to 24 bits and on through the dither; what lies beyond full scale
// (float sources may go there) is clipped and counted.
static int16_t DitherTo16(double x, FlacDither* d) {
  const double s = x * 8388608.0;
  int32_t v;
  if (s >= 8388607.5) {
    v = 8388607;
    l_clipped++;
  } else if (s < -8388608.5) {
    v = -8388608;
    l_clipped++;
  } else {
    v = s == s ? static_cast<int32_t>(std::lrint(s)) : 0;  // NaN: silence
  }
  return static_cast<int16_t>(FlacDitherSample(v, 24, 16, d));
}

static sf_count_t ReadDithered(sf_count_t n, int channels) {
  const sf_count_t frames = sf_readf_double(l_play.aif2, l_wide, n);
  const sf_count_t count = frames > 0 ? frames * channels : 0;
  for (sf_count_t i = 0; i < count; i++) l_pcm[i] = DitherTo16(l_wide[i], &l_dither[channels == 1 ? 0 : i & 1]);
  return frames;
}

int AifDecodeStream() {
  const SF_INFO& info = l_play.aif3;
  int w = FileSampleBytes(info) * info.channels;
  int out = 2 * info.channels;  // bytes of a 16-bit output frame
  sf_count_t n = (info.channels == 1 ? 9408 : 18816) / w;
  if (n > OV_BLOCKBYTES / out) n = OV_BLOCKBYTES / out;
  sf_count_t frames = l_dithered ? ReadDithered(n, info.channels) : sf_readf_short(l_play.aif2, l_pcm, n);
  if (frames > 0) {
    l_framesout += frames;
    int bytes = static_cast<int>(frames) * out;
    if (DecoderOutChain1(l_pcm, bytes) != 0) {
      ovLogf(L"AifDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x", bytes, g_state.stop.load());
      return 1;
    }
    return 0;
  }
  if (!SongShouldRepeat() || l_framesout == 0) return 1;
  l_framesout = 0;
  OfferSeek(g_aifseek, RepeatStartMs());
  return 0;
}

void ovPlayAif() {
  BeginDecoding();
  AifSong& s = l_play;
  AifClose(&s);
  s = AifSong{};
  s.format = g_state.format;
  ovCopyText(s.path, sizeof s.path, g_state.path);
  s.direct = g_state.direct;
  s.aif1 = 1;
  std::wstring wpath = ovWiden(s.path);
  if (AifOpenFile(&s) != 0) {
    ovLogf(L"ovPlayAif AifOpenFile failed on '%ls'", wpath.c_str());
    AifClose(&s);
    return;
  }
  // The output chain takes mono or interleaved stereo only.
  if (s.channels > 2) {
    ovLogf(L"ovPlayAif %d channels not supported, mono or stereo only '%ls'", s.channels, wpath.c_str());
    AifClose(&s);
    return;
  }
  g_state.samplerate = s.samplerate;
  g_state.channels = s.channels;
  g_state.lengthms = s.lengthms;
  g_state.posms = 0;
  g_aifseek = -1;
  l_framesout = 0;
  l_dithered = NeedsDither(s.aif3);
  l_clipped = 0;
  l_playopen = true;
  if (DecoderIOStart() < 0) {
    l_playopen = false;
    AifClose(&s);
    ovLog(L"ovPlayAif ovIOStart failed");
    return;
  }
  ClampLoopEnd();
  const uint64_t total = static_cast<uint64_t>(s.aif3.frames);
  while (!DecoderMustStop()) {
    int64_t t;
    if (TakeSeek(g_aifseek, &t)) {
      uint64_t len = g_state.lengthms;
      sf_count_t frame = len ? static_cast<sf_count_t>(PositionMs(total, static_cast<uint64_t>(t), len)) : 0;
      if (frame > static_cast<sf_count_t>(total)) frame = static_cast<sf_count_t>(total);
      sf_seek(s.aif2, frame, SEEK_SET);
      g_state.posms = PositionMs(len, static_cast<uint64_t>(frame), total);
    }
    if (AifDecodeStream() != 0) break;
    sf_count_t at = sf_seek(s.aif2, 0, SEEK_CUR);
    if (at >= 0) g_state.posms = PositionMs(g_state.lengthms, static_cast<uint64_t>(at), total);
  }
  l_playopen = false;
  g_aifseek = -1;
  AifClose(&s);
  if (l_clipped > 0) ovLogf(L"ovPlayAif %lld samples clipped on '%ls'", static_cast<long long>(l_clipped), wpath.c_str());
  EndOfSong(g_aifseek);
}

static int DumpInfo(AifSong* rec, const wchar_t* failed) {
  if (AifOpenFile(rec) != 0) {
    ovLogf(failed, ovWiden(rec->path).c_str());
    AifClose(rec);
    return 1;
  }
  InfoLine(rec, ovFormat(L"Channels : %d", rec->channels == 1 ? 1 : 2));
  InfoLine(rec, ovFormat(L"SampleRate : %d", rec->samplerate));
  if (rec->lengthms >= 1000)
    InfoLine(rec, ovFormat(L"Duration : %ls", ovFormatMs(rec->lengthms).c_str()));
  else
    InfoLine(rec, ovFormat(L"Duration : %d ms.", static_cast<int>(rec->lengthms)));
  AifClose(rec);
  return 0;
}

int DumpInfoWav(AifSong* rec) { return DumpInfo(rec, L"DumpInfoWav AifOpenFile failed on '%ls'"); }
int DumpInfoAif(AifSong* rec) { return DumpInfo(rec, L"DumpInfoAif AifOpenFile failed on '%ls'"); }
