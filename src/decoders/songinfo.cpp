/*
 * Prints a song's size and then the lines its format supplies. DumpSongInfo opens the song, has
 * SizeLine write the size and passes the format's routine a callback, so both kinds of line end in
 * InfoLine, which picks the view or the text file.
 */
#include "decoders/songinfo.h"

#include <cerrno>

#include "base/errorlog.h"
#include "decoders/formats.h"
#include "decoders/source.h"
#include "engine/display.h"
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
  // Cut before the line feed is added, so a shortened line still ends in one.
  std::wstring line = text.substr(0, OV_INFOFILELINE);
  line += L'\n';
  ovfilewrite(0, line, out);
}

// Splits the size into groups of three digits: 1234567 gives 1, 234 and 567. The %03d keeps inner
// zeros, so 1005 prints as 1,005.
static void SizeLine(FILE* out, uint64_t size) {
  const int units = static_cast<int>(size % 1000);
  const int thousands = static_cast<int>(size / 1000 % 1000);
  if (size >= 1000000)
    InfoLine(out, ovFormat(L"Size : %d,%03d,%03d bytes", static_cast<int>(size / 1000000), thousands, units));
  else if (size >= 1000)
    InfoLine(out, ovFormat(L"Size : %d,%03d bytes", static_cast<int>(size / 1000), units));
  else
    InfoLine(out, ovFormat(L"Size : %d bytes", units));
}

uint64_t DumpSongInfo(const char* path, FILE* out, int direct) {
  if (!path || !IsPlayableExt(path)) return 0;
  SongSource song;
  if (!song.Open(path, direct)) {
    if (direct)
      ovLogf(L"DumpSongInfo %d ovfopen '%ls'", errno, ovWiden(path).c_str());
    else
      ovLogf(L"DumpSongInfo %d memfopen", errno);
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(song.Size());
  SizeLine(out, size);
  // A format without an info routine (raw PCM, live input) has its size and nothing more.
  const FormatPlugin* plugin = PluginForFormat(GetFormatCode(path));
  if (plugin && plugin->info) {
    SongFacts facts;
    // A failing routine only adds a line; the size is returned all the same.
    if (plugin->info(song, [out](const std::wstring& text) { InfoLine(out, text); }, &facts) != 0)
      InfoLine(out, ovFormat(L"DumpInfo%ls failed", ovWiden(plugin->name).c_str()));
  }
  return size;
}
