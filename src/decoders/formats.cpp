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

int (*g_isaudiocdhook)(const char* path) = IsAudioCd;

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
    {ovPlayMp3, 12},
    {ovPlayMp3, 12},
    {ovPlayMp3, 12},
    {nullptr, 0, &g_oggplugin},
    {nullptr, 0, &g_wmaplugin},
    {nullptr, 0, &g_aifplugin},
    {nullptr, 0, &g_aifplugin},
    {nullptr, 0, &g_wavplugin},
    {nullptr, 0, &g_rawplugin},
    {ovPlayAac, 12},
    {ovPlayAac, 12},
    {nullptr, 0, &g_mp4plugin},
    {nullptr, 0, &g_mp4plugin},
    {nullptr, 0, &g_flacplugin},
    {nullptr, 0, &g_flacplugin},
    {nullptr, 0, &g_audioinplugin},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0, &g_cdaplugin},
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
    case FORMAT_AAC:  // raw streams: the decoder drops every seek
    case FORMAT_M2A:
      return 0;
    default:
      return code >= 0 && code < OV_PLAYABLECOUNT ? 1 : 0;
  }
}

int SeekForFormat(int code, int64_t ms, uint64_t /*lengthms*/) {
  if (!FormatCanSeek(code)) return 0;
  switch (code) {
    case FORMAT_MP1:
    case FORMAT_MP2:
    case FORMAT_MP3:
      Mp3Seek(ms);
      return 1;
    default:
      return 0;
  }
}
