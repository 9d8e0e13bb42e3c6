#include "playlist/openplaylist.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/messagebox.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/formats.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "player/playthread.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "playlist/playlistfile.h"
#include "engine/display.h"
#include "player/mainrequests.h"

namespace {
std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

void LogTooLong(const wchar_t* fmt, const char* path) {
  char cut[260];
  ovCopyText(cut, sizeof cut, path);
  ovLogf(fmt, 259, strlen(path));
  ovLog(W(cut));
}

// These lists sit at fixed paths while their contents change, so OpenPlaylist gives them new song
// records instead of loading saved ones.
bool IsFixedPlaylist() { return IsCdPlaylist() || IsDropPlaylist() || IsAudioInPlaylist(); }

// A playlist named relative to the working folder is kept by its full path, so the recent list
// still finds it when the program starts from another folder. Links are not resolved: a playlist
// reached through a link keeps the link's name, settings and records whichever form named it.
std::string FullPath(const char* path) { return ovAbsolutePath(path); }

// An empty recent file (or one holding only the byte-order mark) is an empty list, not an error.
bool RecentFileIsEmpty() { return ovfilereadraw(nullptr, g_recentlistpath, 1) <= 3; }
}  // namespace

void FreePlaylistText() { g_playlisttext.reset(); }

int OpenPlaylist() {
  FreePlaylistText();
  g_songsnum = 0;
  if (!g_playlistpath[0]) return 1;
  if (strlen(g_playlistpath) >= 260) {
    LogTooLong(L"OpenPlaylist g_playlistpath > max %d : %zu", g_playlistpath);
    g_settingspath[0] = 0;
    return 1;
  }
  if (SetSettingsPaths() != 0 || !g_settingspath[0]) {
    g_recordspath[0] = g_settingspath[0] = 0;
    ovLogf(L"OpenPlaylist SetSettingsPaths failed on '%ls'", W(g_playlistpath).c_str());
    return 1;
  }
  if (SetRecordsPaths() != 0 || !g_recordspath[0]) {
    g_recordspath[0] = g_settingspath[0] = 0;
    ovLogf(L"OpenPlaylist SetRecordsPaths failed on '%ls'", W(g_playlistpath).c_str());
    return 1;
  }
  auto text = std::make_unique<std::wstring>();
  if (ovfileread(*text, g_playlistpath, OV_READMAX_PLAYLIST) == 0) {
    ovLog(L"OpenPlaylist ovfileread failed");
    return 1;
  }
  // Only the songs counted now are kept: a song's index (and its played mark) stays its own even
  // when a file of the list is deleted or appears later.
  auto songs = std::make_unique<std::wstring>();
  wchar_t wline[260];
  char line[260];
  for (const wchar_t* p = text->c_str(); (p = NextListLine(p, wline, 260));) {
    ovWcsToMbs(line, sizeof line, wline);
    if (line[0] == '#') continue;
    if (SongIsPresent(line)) {
      g_songsnum++;
      songs->append(wline).push_back(L'\n');
    } else {
      ovLogf(L"OpenPlaylist file not playable or not found: '%ls'", wline);
    }
  }
  g_playlisttext = std::move(songs);
  if (g_songsnum == 0) ovLogf(L"OpenPlaylist no playable songs in playlist '%ls'", W(g_playlistpath).c_str());

  if (LoadSettings() != 0) {
    ovLogf(L"OpenPlaylist LoadSettings failed on '%ls'", W(g_playlistpath).c_str());
    return 1;
  }
  FreePlayedMarks();
  if (g_songsnum == 0) return 0;
  if (IsFixedPlaylist()) {
    if (AllocSongRec(&g_played, g_songsnum) != 0)
      ovLogf(L"OpenPlaylist AllocSongRec failed on '%ls'", W(g_playlistpath).c_str());
  } else if (LoadRecords() != 0) {
    ovLogf(L"OpenPlaylist LoadRecords failed on '%ls'", W(g_playlistpath).c_str());
  }
  return 0;
}

int ChangePlaylist(const char* path) {
  if (!path) return 1;
  std::string target = FullPath(path);  // path may be g_pendinglist or g_playlistpath itself
  if (ovSamePath(target.c_str(), g_cdlistpath) && CdaInitCDRom() != 0) {
    ovMessageBox(L"Insert an Audio CD or open another playlist");
    return 1;
  }
  if (g_state.playing) {
    StopOperation();
    ovCopyText(g_pendinglist, sizeof g_pendinglist, target.c_str());
    return 1;
  }
  // What the keys changed in the playlist being left is kept before its settings give way.
  if (g_playlistpath[0] && !ovSamePath(target.c_str(), g_playlistpath)) SaveSettingsIfChanged();
  ovCopyText(g_playlistpath, sizeof g_playlistpath, target.c_str());
  g_pendinglist[0] = 0;
  if (g_mainwindowmade) SetStatus(L"");
  g_batchcount = 0;
  if (OpenPlaylist() != 0) {
    ovLogf(L"ChangePlaylist OpenPlaylist failed on '%ls'", W(target.c_str()).c_str());
    return 1;
  }
  UpdateRecent(g_playlistpath);
  if (g_mainwindowmade) {
    UpdateListWindowList(0);
    ApplySettingsToWindows();
  }
  if (g_sets.fileoutformat == 0 && g_sets.autoplay && g_songsnum > 0) PostStartPlay(100);
  return 0;
}

int ChangePlaylistAndPlay(const char* path) {
  if (!path) return 1;
  std::string target = path;
  // Set before ChangePlaylist because that may itself post the start of play. They remain set when
  // the change fails.
  g_retrysong = -1;
  g_forcedsong = 1;
  g_order[0] = -1;
  int r = ChangePlaylist(target.c_str());
  if (g_mainwindowmade) {
    ovLog(g_logrefresh);
  } else {
    if (r != 0) LoadDefaultSettings(g_sets);
    ShowStartupDisplay();
  }
  if (r != 0) return 1;
  // The drop playlist (the program's arguments) starts only with autoplay; any other at once.
  if (g_sets.fileoutformat == 0 && g_songsnum > 0 && (!IsDropPlaylist() || g_sets.autoplay)) PostStartPlay(100);
  return 0;
}

int PlayPlaylist(const char* path) {
  if (!path) return 1;
  if (strlen(path) > 259) {
    LogTooLong(L"PlayPlaylist file path > max %d : %zu", path);
    return 1;
  }
  if (!g_mainwindowmade) return ChangePlaylistAndPlay(path);
  std::string target = path;
  ovCopyText(g_pendingplaylist, sizeof g_pendingplaylist, target.c_str());
  // ChangePlaylist puts a change off while g_state.playing is set, so the run is stopped and its
  // thread waited for before the request is posted.
  StopOperation();
  WaitPlayThread();
  PostPlayPlaylist(10);
  return 1;
}

void PlayArguments() { PlayItems(g_argc - 1, g_argv + 1); }

void PlayItems(int count, const char* const* items) {
  if (g_state.scanning) return;
  g_state.scanning = 2;
  g_scanstop = 0;
  g_scancount = 0;
  if (!g_mainwindowmade) {
    ovCopyText(g_settingspath, sizeof g_settingspath, g_dropsetspath);
    ovCopyText(g_playlistpath, sizeof g_playlistpath, g_droplistpath);
    LoadSettings();
    DoWindow(2, 1);
  }
  char out[260] = "";
  int r = count > 0 ? ovPlaylistMake(count, items, out) : 1;
  if (!g_scanstop) g_state.scanning = 0;
  if (r == 0 && !g_scanstop) {
    PlayPlaylist(out);
    return;
  }
  if (!g_scanstop) {
    // The drop list still holds the songs of an earlier run (its new text could not be written,
    // a full disk or a read-only home): Play must not take those for the songs named.
    FreePlaylistText();
    g_playlistpath[0] = 0;
    g_songsnum = 0;
    // Names that listed nothing were each told already; anything else is said here.
    if (!ovPlaylistMakeToldWhy())
      ovMessageBox(L"PlayArguments the songs named cannot be played (see the log), and the list of an earlier run "
                   L"is not played instead");
  }
  RefreshTitle();
}

int OpenRecentPlaylist() {
  // Emptied first because GetRecentPlaylistName leaves the path alone when it cannot read the
  // file; an empty path then makes OpenPlaylist return 1.
  g_playlistpath[0] = 0;
  if (ovFileExists(g_recentlistpath)) GetRecentPlaylistName();
  if (g_playlistpath[0] && !ovFileExists(g_playlistpath)) {
    const wchar_t* nl = L"\n";
    ovMessageBoxf(L"Playlist not found :%ls%ls'%ls'%ls%lsOpen a playlist with the 'Open Playlist' menu%lsor%lsMake "
                  L"one with the 'Make Playlist' menu%lsor%lsDrop files on the Orvane icon or window.",
                  nl, nl, W(g_playlistpath).c_str(), nl, nl, nl, nl, nl, nl);
    g_playlistpath[0] = 0;
    return 1;
  }
  return OpenPlaylist() == 0 ? 0 : 1;
}

int GetRecentPlaylistName() {
  std::wstring text;
  if (ovfileread(text, g_recentlistpath) == 0) {
    ovLog(L"GetRecentPlaylistName ovfileread failed");
    return 1;
  }
  wchar_t wline[260];
  NextListLine(text.c_str(), wline, 260);
  ovWcsToMbs(g_playlistpath, sizeof g_playlistpath, wline);
  if (!g_playlistpath[0]) {
    ovLogf(L"GetRecentPlaylistName memgets '%ls'", W(g_recentlistpath).c_str());
    return 2;
  }
  return 0;
}

int GetRecent(char list[OV_RECENTMAX][260]) {
  for (int i = 0; i < OV_RECENTMAX; i++) list[i][0] = 0;
  if (!ovFileExists(g_recentlistpath) || RecentFileIsEmpty()) return 0;
  std::wstring text;
  if (ovfileread(text, g_recentlistpath) == 0) {
    ovLog(L"GetRecent ovfileread failed");
    return 1;
  }
  wchar_t wline[260];
  char line[260];
  int lines = 0, used = 0;
  // The limit counts lines read, not paths kept: ten lines with two missing files give eight
  // entries, closed up without gaps, and an eleventh line is not read.
  for (const wchar_t* p = text.c_str(); lines < OV_RECENTMAX && (p = NextListLine(p, wline, 260)); lines++) {
    ovWcsToMbs(line, sizeof line, wline);
    if (line[0] && ovFileExists(line)) ovCopyText(list[used++], 260, line);
  }
  return 0;
}

int UpdateRecent(const char* path) {
  if (!path || !path[0]) return 1;
  char list[OV_RECENTMAX][260];
  if (GetRecent(list) != 0) return 1;
  int found = -1;
  for (int i = 0; i < OV_RECENTMAX && found < 0; i++)
    if (!strcmp(list[i], path)) found = i;
  if (found == 0) return 0;
  std::string head = path;
  // Moving from the end keeps an entry from being overwritten before it is copied. Found at 3,
  // slots 2, 1 and 0 move to 3, 2 and 1 over the old copy; not found, 8 moves to 9 and so on,
  // dropping the tenth.
  for (int i = (found > 0 ? found : OV_RECENTMAX - 1); i > 0; i--) memcpy(list[i], list[i - 1], 260);
  ovCopyText(list[0], 260, head.c_str());

  // Written beside the old file and renamed over it: a crash never leaves a cut list.
  ovReplaceFile out;
  FILE* f = out.open(g_recentlistpath);
  if (!f) {
    ovLogf(L"UpdateRecent ovfopen '%ls'", W(g_recentlistpath).c_str());
    return 1;
  }
  fwrite("\xEF\xBB\xBF", 1, 3, f);
  for (int i = 0; i < OV_RECENTMAX && list[i][0]; i++)
    if (ovfilewrite(0, W(list[i]) + L"\n", f) == 0) ovLogf(L"UpdateRecent ovfilewrite failed '%ls' failed", W(list[i]).c_str());
  if (!out.commit()) {
    ovLogf(L"UpdateRecent %ls failed errno=%d '%ls'", out.failedstep(), errno, W(g_recentlistpath).c_str());
    return 1;
  }
  return 0;
}

// Writes the list without opening it: ovPlaylistMakeCda passes no buffer for the resulting path.
int MakeCdPlaylist() { return ovPlaylistMakeCda(); }

// The play thread lies below the playlist code and opens the current playlist through this.
[[maybe_unused]] static const bool l_openplaylistfilled = (g_openplaylist = OpenPlaylist, true);
