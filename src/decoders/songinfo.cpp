#include "decoders/songinfo.h"

#include <cerrno>

#include "base/errorlog.h"
#include "decoders/aif.h"
#include "decoders/flactags.h"
#include "decoders/formats.h"
#include "decoders/mp4.h"
#include "decoders/ogg.h"
#include "decoders/source.h"
#include "decoders/wma.h"
#include "engine/display.h"
#include "engine/memfile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

constexpr size_t OV_INFOFILELINE = 520;

void (*g_infoviewline)(const std::wstring& text) = PrintLine;

void InfoLine(FILE* out, const std::wstring& text) {
  if (text.empty()) return;
  if (!out) {
    g_infoviewline(text);
    return;
  }
  std::wstring line = text.substr(0, OV_INFOFILELINE);
  line += L'\n';
  ovfilewrite(0, line, out);
}

static void SizeLine(const SongInfoRec& rec, uint64_t size) {
  const int units = static_cast<int>(size % 1000);
  const int thousands = static_cast<int>(size / 1000 % 1000);
  if (size >= 1000000)
    rec.Line(ovFormat(L"Size : %d,%03d,%03d bytes", static_cast<int>(size / 1000000), thousands, units));
  else if (size >= 1000)
    rec.Line(ovFormat(L"Size : %d,%03d bytes", static_cast<int>(size / 1000), units));
  else
    rec.Line(ovFormat(L"Size : %d bytes", units));
}

// The AIF/WAV reader opens the song again by its path, with its own record.
static int DumpInfoSndfile(const SongInfoRec& rec, int (*dump)(AifSong*)) {
  AifSong song;
  song.format = GetFormatCode(rec.path);
  ovCopyText(song.path, sizeof song.path, rec.path);
  song.direct = rec.direct;
  song.infoout = rec.infoout;
  song.infoline = InfoLine;
  return dump(&song);
}

// A format played through a plugin reads its own copy of the song.
static int DumpInfoPlugin(SongInfoRec& rec, const FormatPlugin& plugin) {
  SongSource song(rec.path, rec.direct);
  if (!song.IsOpen()) return 1;
  SongFacts facts;
  if (plugin.info(song, [&rec](const std::wstring& text) { rec.Line(text); }, &facts) != 0) return 1;
  rec.samplerate = facts.samplerate;
  rec.channels = facts.channels;
  rec.lengthms = facts.lengthms;
  return 0;
}

uint64_t DumpSongInfo(const char* path, FILE* out, int direct) {
  if (!path || !IsPlayableExt(path)) return 0;
  SongInfoRec rec;
  ovCopyText(rec.path, sizeof rec.path, path);
  rec.direct = direct;
  rec.infoout = out;
  if (direct) {
    rec.file = ovfopen(path, "rb");
    if (!rec.file) {
      ovLogf(L"DumpSongInfo %d ovfopen '%ls'", errno, ovWiden(path).c_str());
      return 0;
    }
  } else {
    rec.file = memfopen(path);
    if (!rec.file) {
      ovLogf(L"DumpSongInfo %d memfopen", errno);
      return 0;
    }
  }
  const int64_t got = ovGetFileSize(rec.file, direct);
  const uint64_t size = got > 0 ? static_cast<uint64_t>(got) : 0;
  rec.SetFileSize(size);
  SizeLine(rec, size);

  // Formats played through a plugin first; the others by their code.
  if (const FormatPlugin* plugin = PluginForFormat(GetFormatCode(path))) {
    if (DumpInfoPlugin(rec, *plugin) != 0) rec.Line(ovFormat(L"DumpInfo%ls failed", ovWiden(plugin->name).c_str()));
  } else {
    switch (GetFormatCode(path)) {
      case FORMAT_OGG:
        if (DumpInfoOgg(&rec) != 0) rec.Line(L"DumpInfoOgg failed");
        break;
      case FORMAT_FLA: case FORMAT_FLAC:
        if (DumpTagsFlac(&rec) != 0) rec.Line(L"DumpInfoFlac failed");
        break;
      case FORMAT_WMA:
        if (DumpInfoWma(&rec) != 0) rec.Line(L"DumpInfoWma failed");
        break;
      case FORMAT_M4A: case FORMAT_MP4:
        if (DumpInfoMp4(&rec) != 0) rec.Line(L"DumpInfoMp4 failed");
        break;
      case FORMAT_AIF: case FORMAT_AIFF:
        if (DumpInfoSndfile(rec, DumpInfoAif) != 0) rec.Line(L"DumpInfoAif failed");
        break;
      case FORMAT_WAV:
        if (DumpInfoSndfile(rec, DumpInfoWav) != 0) rec.Line(L"DumpInfoWav failed");
        break;
      default:
        break;
    }
  }
  // ".raw" and ".ova": the size is all there is.

  if (direct)
    fclose(rec.file);
  else
    memfclose(rec.file);
  return size;
}
