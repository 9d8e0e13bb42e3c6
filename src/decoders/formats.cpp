#include "decoders/formats.h"

#include <array>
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

namespace {
struct FormatRow {
  const char* ext;
  const FormatPlugin* plugin;  // nullptr: not a song
};
// The index is the format code stored in g_state.format.
constexpr FormatRow l_formats[OV_EXTCOUNT] = {
    {".mp1", &g_mp3plugin},       {".mp2", &g_mp3plugin},   {".mp3", &g_mp3plugin},   {".ogg", &g_oggplugin},
    {".wma", &g_wmaplugin},       {".aif", &g_aifplugin},   {".aiff", &g_aifplugin},  {".wav", &g_wavplugin},
    {".raw", &g_rawplugin},       {".aac", &g_aacplugin},   {".m2a", &g_aacplugin},   {".m4a", &g_mp4plugin},
    {".mp4", &g_mp4plugin},       {".fla", &g_flacplugin},  {".flac", &g_flacplugin}, {".ova", &g_audioinplugin},
    {".ovf", nullptr},            {".ovs", nullptr},        {".ovr", nullptr},        {".m3u", nullptr},
    {".cda", &g_cdaplugin},       {".opus", &g_opusplugin},
};

constexpr std::array<const char*, OV_EXTCOUNT> ExtColumn() {
  std::array<const char*, OV_EXTCOUNT> exts{};
  for (int i = 0; i < OV_EXTCOUNT; i++) exts[i] = l_formats[i].ext;
  return exts;
}

// The code of the path's extension: a row's own, else another name a row's plugin gives its format
// (.oga, .aifc), taken as the last such row's (.aifc as .aiff); FORMAT_NONE for none.
int ExtCode(const char* path) {
  for (int i = 0; i < OV_EXTCOUNT; i++)
    if (EndsWithExt(path, l_formats[i].ext)) return i;
  int code = FORMAT_NONE;
  for (int i = 0; i < OV_EXTCOUNT; i++) {
    if (!l_formats[i].plugin) continue;
    for (const char* const* ext = l_formats[i].plugin->exts; ext && *ext; ext++)
      if (EndsWithExt(path, *ext)) code = i;
  }
  return code;
}
}  // namespace

const std::array<const char*, OV_EXTCOUNT> g_exttable = ExtColumn();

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
  // A CD track is no file: SongIsPresent and FileIsPlayable ask the CD layer for it.
  const int code = ExtCode(path);
  return PluginForFormat(code) && code != FORMAT_CDA;
}

int GetFormatCode(const char* path) {
  if (const int code = ExtCode(path); code != FORMAT_NONE) return code;
  if (OnAudioCd(path)) return FORMAT_CDA;
  return FORMAT_NONE;
}

// A .cda path lies outside the playable range, so the CD test answers for it and the file system
// is not asked.
int SongIsPresent(const char* path) { return IsPlayableExt(path) ? ovFileExists(path) : OnAudioCd(path); }

int FileIsPlayable(const char* path) {
  if (IsPlayableExt(path) || EndsWithExt(path, ".cda")) return 1;
  char name[OV_MAXPATH];
  if (path && FilenameFromPathname(path, name) == 0) {
    // Finder litter in copied folders: never worth a log line.
    if (!strcmp(name, ".DS_Store") || !strcmp(name, "Icon\r") || !strcmp(name, "Icon")) return 0;
  }
  if (OnAudioCd(path)) return 1;
  // Logged only while bit value 1 of logflags is clear and bit value 8 is set.
  if (!(g_sets.logflags & 1) && (g_sets.logflags & 8))
    ovLogf(L"FileIsPlayable %ls '%ls'", L"not a playable file or on an Audio CD",
           ovWiden(path ? path : "").c_str());
  return 0;
}

const FormatPlugin* PluginForFormat(int code) {
  return code >= 0 && code < OV_EXTCOUNT ? l_formats[code].plugin : nullptr;
}

int ExpansionForFormat(int code) {
  const FormatPlugin* p = PluginForFormat(code);
  return p ? p->expansion : 0;
}

int FormatCanSeek(int code) {
  const FormatPlugin* p = PluginForFormat(code);
  return p && p->seekable ? 1 : 0;
}
