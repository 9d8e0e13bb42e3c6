#include "decoders/formats.h"

#include <cstring>

#include "base/errorlog.h"
#include "decoders/aac.h"
#include "decoders/audioin.h"
#include "decoders/aif.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/flac.h"
#include "decoders/mp3.h"
#include "decoders/mp4.h"
#include "decoders/ogg.h"
#include "decoders/opus.h"
#include "decoders/wma.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

const char* const g_exttable[OV_EXTCOUNT] = {
    ".mp1", ".mp2", ".mp3", ".ogg", ".wma", ".aif", ".aiff", ".wav", ".raw", ".aac", ".m2a",
    ".m4a", ".mp4", ".fla", ".flac", ".ova", ".ovf", ".ovs", ".ovr", ".m3u", ".cda", ".opus",
};

// Other names of formats in the table: they play, and are listed, as the format they name.
namespace {
struct ExtAlias {
  const char* ext;
  int code;
};
const ExtAlias l_aliases[] = {{".oga", FORMAT_OGG}, {".aifc", FORMAT_AIFF}};
}  // namespace

static int AliasCode(const char* path) {
  for (const ExtAlias& a : l_aliases)
    if (EndsWithExt(path, a.ext)) return a.code;
  return FORMAT_NONE;
}

// Sound files of formats this player has no reader for.
static const char* const l_othersound[] = {
    ".webm", ".weba", ".caf", ".w64", ".rf64", ".au", ".snd", ".ape", ".wv", ".mpc", ".mka",
    ".m4b", ".ac3", ".dts", ".tta", ".spx", ".amr", ".mid", ".midi", ".dsf", ".dff", ".voc", ".shn", ".ra",
};

int IsOtherSoundExt(const char* path) {
  for (const char* ext : l_othersound)
    if (EndsWithExt(path, ext)) return 1;
  return 0;
}

int (*g_isaudiocdhook)(const char* path) = nullptr;

static int OnAudioCd(const char* path) { return g_isaudiocdhook ? g_isaudiocdhook(path) : 0; }

int IsPlayableExt(const char* path) {
  for (int i = 0; i < OV_PLAYABLECOUNT; i++)
    if (EndsWithExt(path, g_exttable[i])) return 1;
  if (EndsWithExt(path, g_exttable[FORMAT_OPUS])) return 1;
  return AliasCode(path) != FORMAT_NONE;
}

int GetFormatCode(const char* path) {
  for (int i = 0; i < OV_EXTCOUNT; i++)
    if (EndsWithExt(path, g_exttable[i])) return i;
  if (const int alias = AliasCode(path); alias != FORMAT_NONE) return alias;
  if (OnAudioCd(path)) return FORMAT_CDA;
  return FORMAT_NONE;
}

int SongIsPresent(const char* path) { return IsPlayableExt(path) ? ovFileExists(path) : OnAudioCd(path); }

int FileIsPlayable(const char* path) {
  if (IsPlayableExt(path) || EndsWithExt(path, ".cda")) return 1;
  char name[OV_MAXPATH];
  if (path && FilenameFromPathname(path, name) == 0) {
    // Finder litter in copied folders: never worth a log line.
    if (!strcmp(name, ".DS_Store") || !strcmp(name, "Icon\r") || !strcmp(name, "Icon")) return 0;
  }
  if (OnAudioCd(path)) return 1;
  if (!(g_sets.logflags & 1) && (g_sets.logflags & 8))
    ovLogf(L"FileIsPlayable %ls '%ls'", L"not a playable file or on an Audio CD",
           ovWiden(path ? path : "").c_str());
  return 0;
}

namespace {
struct FormatEntry {
  DecoderEntry decoder;
  int expansion;
  const FormatPlugin* plugin = nullptr;  // played through its plugin instead of an entry
};
}  // namespace

static const FormatEntry l_entries[OV_EXTCOUNT] = {
    {nullptr, 0, &g_mp3plugin},
    {nullptr, 0, &g_mp3plugin},
    {nullptr, 0, &g_mp3plugin},
    {ovPlayOgg, 12},
    {ovPlayWma, 12},
    {ovPlayAif, 1},
    {ovPlayAif, 1},
    {ovPlayAif, 1},
    {ovPlayAif, 1},
    {nullptr, 0, &g_aacplugin},
    {nullptr, 0, &g_aacplugin},
    {ovPlayMp4, 12},
    {ovPlayMp4, 12},
    {ovPlayFlac, 8},
    {ovPlayFlac, 8},
    {ovPlayAudioIn, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {ovPlayCda, 0},
    {nullptr, 0, &g_opusplugin},
};

DecoderEntry DecoderForFormat(int code) {
  if (code < 0 || code >= OV_EXTCOUNT) return nullptr;
  return l_entries[code].decoder;
}

const FormatPlugin* PluginForFormat(int code) {
  if (code < 0 || code >= OV_EXTCOUNT) return nullptr;
  return l_entries[code].plugin;
}

int ExpansionForFormat(int code) {
  if (code < 0 || code >= OV_EXTCOUNT) return 0;
  if (const FormatPlugin* p = l_entries[code].plugin) return p->expansion;
  return l_entries[code].expansion;
}

int FormatCanSeek(int code) {
  if (const FormatPlugin* p = PluginForFormat(code)) return p->seekable ? 1 : 0;
  switch (code) {
    case FORMAT_WMA:
    case FORMAT_OVA:
      return 0;
    default:
      return code >= 0 && code < OV_PLAYABLECOUNT ? 1 : code == FORMAT_CDA;
  }
}

int SeekForFormat(int code, int64_t ms, uint64_t lengthms) {
  if (!FormatCanSeek(code)) return 0;
  switch (code) {
    case FORMAT_OGG:
      return OggSeek(ms, lengthms) < 0;
    case FORMAT_FLA:
    case FORMAT_FLAC:
      FlacSeek(ms);
      return 1;
    case FORMAT_AIF:
    case FORMAT_AIFF:
    case FORMAT_WAV:
    case FORMAT_RAW:
      return AifSeek(ms) < 0;
    case FORMAT_M4A:
    case FORMAT_MP4:
      return Mp4Seek(ms) == static_cast<int32_t>(ms);
    case FORMAT_CDA:
      return CdaSeek(ms) < 0;
    default:
      return 0;
  }
}
