#include "persist/currentlist.h"

#include <cwchar>

#include "base/homepaths.h"
#include "platform/paths.h"
#include "platform/text.h"

char g_playlistpath[260];
int g_songsnum;
std::unique_ptr<std::wstring> g_playlisttext;

bool IsCdPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_cdlistpath); }
bool IsAudioInPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_audioinlistpath); }
bool IsDropPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_droplistpath); }

const wchar_t* NextListLine(const wchar_t* pos, wchar_t* line, int max) {
  if (max > 0) line[0] = 0;
  // Leading line ends (a text that starts with an empty line) are no line either.
  while (pos && (*pos == 13 || *pos == 10)) pos++;
  if (!pos || !*pos) return nullptr;
  const wchar_t* next = memgets(line, max, pos);
  if (!next) return nullptr;
  // After an inner line memgets stands just behind a CR/LF run; after the last line it stands on
  // that line's last character.
  bool last = *next && next[1] == 0 && (next == pos || (next[-1] != 13 && next[-1] != 10));
  return last ? next + 1 : next;
}
