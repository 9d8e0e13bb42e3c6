/*
 * Keeps a played mark for each song of the current playlist and stores the marks in a file named
 * after that playlist. SetRecordsPaths must run first, because loading and saving both depend on
 * g_recordspath, and g_songsnum must already hold the song count. LoadRecords fills g_played,
 * counts the marks and remembers them in l_storedmarks; SavePlayedMarks later compares against
 * that copy and writes only when something differs. The CD, drop and audio-in playlists start with
 * cleared marks and are left out of that later save.
 */
#include "persist/records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "persist/currentlist.h"

std::unique_ptr<SongRec[]> g_played;
int g_playedcount;
char g_recordspath[260];

namespace {
std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// Log texts of one caller, so that the settings path and the records path can share the builder
// and still be told apart in the log.
struct ListFileMessages {
  const wchar_t* toolong;
  const wchar_t* noname;
  const wchar_t* resulttoolong;
};

// Builds folder + "/" + the playlist's file name without extension + ext into out.
int BuildListFilePath(char* out, const char* folder, const char* ext, const ListFileMessages& msg) {
  // Cleared first, so each failure below leaves an empty path, which the load and save functions
  // take as having no file.
  out[0] = 0;
  if (!g_playlistpath[0]) return 1;
  size_t len = strlen(g_playlistpath);
  if (len >= 260) {
    char cut[260];
    ovCopyText(cut, sizeof cut, g_playlistpath);
    ovLogf(msg.toolong, 259, len);
    ovLog(W(cut));
    return 1;
  }
  char name[260];
  if (FilenameFromPathname(g_playlistpath, name) != 0) {
    ovLogf(msg.noname, W(g_playlistpath).c_str());
    return 1;
  }
  // Only the last extension goes: "a.b.m3u" becomes "a.b".
  if (char* dot = strrchr(name, '.')) *dot = 0;
  // The 5 covers the slash and a four-character extension such as ".ovr". The terminator is not
  // counted, hence the limit below 260: folder 20 and name 10 give 35.
  size_t n = strlen(folder) + strlen(name) + 5;
  if (n < 260) {
    ovCopyText(out, 260, (std::string(folder) + "/" + name + ext).c_str());
    return 0;
  }
  ovLogf(msg.resulttoolong, 259, n);
  if (n <= 518) ovLogf(L"%ls%lc%ls%ls", W(folder).c_str(), L'/', W(name).c_str(), W(ext).c_str());
  return 1;
}

// The marks as the records file holds them, to tell whether a save is due.
std::vector<SongRec> l_storedmarks;

void RememberStoredMarks() {
  if (g_played && g_songsnum > 0) l_storedmarks.assign(g_played.get(), g_played.get() + g_songsnum);
  else l_storedmarks.clear();
}

// The fixed playlists keep fresh marks and no records file.
bool IsFixedPlaylist() { return IsCdPlaylist() || IsDropPlaylist() || IsAudioInPlaylist(); }
}  // namespace

int SetSettingsPaths() {
  static const ListFileMessages msg{L"SetSettingsPaths g_playlistpath > max %d : %zu",
                                    L"SetSettingsPaths failed to get filename from '%ls'",
                                    L"SetSettingsPaths g_settingspath > max %d : %zu"};
  return BuildListFilePath(g_settingspath, g_settingsdir, ".ovs", msg);
}

int SetRecordsPaths() {
  static const ListFileMessages msg{L"SetRecordsPaths g_playlistpath > max %d : %zu",
                                    L"SetRecordsPaths failed to get filename from '%ls'",
                                    L"SetRecordsPaths g_recordspath > max %d : %zu"};
  return BuildListFilePath(g_recordspath, g_recordsdir, ".ovr", msg);
}

int ZeroRecords(SongRec* array, int count) {
  if (!array) {
    ovLog(L"ZeroRecords cannot reset settings, null settings pointer");
    return 1;
  }
  if (count <= 0) {
    ovLog(L"ZeroRecords songsnum <= 0");
    return 1;
  }
  memset(array, 0, sizeof(SongRec) * static_cast<size_t>(count));
  return 0;
}

int AllocSongRec(std::unique_ptr<SongRec[]>* array, int count) {
  if (!array) {
    ovLog(L"AllocSongRec null ppsongrec");
    return 1;
  }
  // The old array is freed before the count is checked, so a failed call with a valid pointer
  // leaves no stale marks of another length.
  array->reset();
  if (count <= 0) {
    ovLog(L"AllocSongRec songsnum <= 0");
    return 1;
  }
  array->reset(new (std::nothrow) SongRec[static_cast<size_t>(count)]);
  if (!*array) {
    ovLog(L"AllocSongRec OVMALLOC failed");
    return 1;
  }
  if (ZeroRecords(array->get(), count) != 0) {
    ovLog(L"AllocSongRec ZeroRecords failed");
    return 2;
  }
  return 0;
}

int LoadRecords() {
  if (g_songsnum <= 0) {
    ovLog(L"LoadRecords g_songsnum <= 0");
    return 1;
  }
  g_played.reset();
  g_playedcount = 0;
  l_storedmarks.clear();
  // Without a path the call succeeds, but g_played stays null; the other functions here test for
  // that.
  if (!g_recordspath[0]) {
    ovLog(L"LoadRecords cannot load records, no file name");
    return 0;
  }
  if (AllocSongRec(&g_played, g_songsnum) != 0) return 1;
  int got = 0;
  if (IsFixedPlaylist()) {
    // Nothing is read: the array fresh from AllocSongRec is already all zero and counts as
    // complete.
    got = g_songsnum;
  } else if (FILE* f = ovfopen(g_recordspath, "rb")) {
    if (fseek(f, 0, SEEK_END) != 0) ovLogf(L"LoadRecords fseek errno=%d", errno);
    long length = ftell(f);
    // The file has no header, so its length is the only check that it fits the playlist: 12 songs
    // need exactly 24 bytes.
    if (length == static_cast<long>(g_songsnum) * 2 && fseek(f, 0, SEEK_SET) == 0) {
      unsigned char* bytes = reinterpret_cast<unsigned char*>(g_played.get());
      // The bytes are read straight into g_played and converted in place. Element i covers exactly
      // bytes 2 * i and 2 * i + 1, so converting it does not disturb the elements still to come.
      got = static_cast<int>(fread(bytes, 2, static_cast<size_t>(g_songsnum), f));
      // Stored little-endian whatever the machine's order.
      for (int i = 0; i < got; i++) g_played[i] = static_cast<SongRec>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    // Closed before SaveRecords below may replace the same file.
    fclose(f);
  }
  if (got < g_songsnum) {
    // The playlist's length changed (or no file yet): its marks start again from nothing.
    if (ZeroRecords(g_played.get(), g_songsnum) != 0 || SaveRecords() != 0) return 1;
    return 0;
  }
  // Counts songs with a mark, whatever its value; a mark of 5 still adds 1.
  for (int i = 0; i < g_songsnum; i++) g_playedcount += g_played[i] != 0;
  RememberStoredMarks();
  return 0;
}

int SaveRecords() {
  if (!g_recordspath[0]) {
    ovLog(L"SaveRecords failed, null records path");
    return 6;
  }
  // Written beside the old file and renamed over it, so a crash or full disk keeps the old marks.
  ovReplaceFile out;
  FILE* f = out.open(g_recordspath);
  if (!f) {
    ovLogf(L"SaveRecords ovfopen failed on '%ls'", W(g_recordspath).c_str());
    return 3;
  }
  int written = 0;
  if (g_played && g_songsnum > 0) {
    for (int i = 0; i < g_songsnum; i++) {
      unsigned char le[2] = {static_cast<unsigned char>(g_played[i] & 0xFF),
                             static_cast<unsigned char>(g_played[i] >> 8)};
      if (fwrite(le, 2, 1, f) != 1) break;
      written++;
    }
  }
  // Without marks the expected number is 0, so an empty file is written and that is no error.
  if (written < (g_played && g_songsnum > 0 ? g_songsnum : 0)) {
    ovLogf(L"SaveRecords fwrite %d records instead of %d in '%ls'", written, g_songsnum, W(g_recordspath).c_str());
    return 4;
  }
  // Everything was handed to the file: what failed now is the flush to disk or the rename.
  if (!out.commit()) {
    ovLogf(L"SaveRecords %ls failed errno=%d in '%ls'", out.failedstep(), errno, W(g_recordspath).c_str());
    return 4;
  }
  // Reached only after a successful commit, so after a failed save the marks still differ and
  // SavePlayedMarks tries again.
  RememberStoredMarks();
  return 0;
}

int SavePlayedMarks() {
  if (!g_played || g_songsnum <= 0 || !g_recordspath[0] || IsFixedPlaylist()) return 0;
  // A different length counts as a change too, and checking it first keeps the comparison inside
  // both arrays.
  if (l_storedmarks.size() == static_cast<size_t>(g_songsnum) &&
      std::equal(l_storedmarks.begin(), l_storedmarks.end(), g_played.get()))
    return 0;
  return SaveRecords();
}

void ClearPlayedMarks() {
  // l_storedmarks stays as it was, so marks cleared here are seen as changed by the next
  // SavePlayedMarks.
  if (g_played && g_songsnum > 0 && ZeroRecords(g_played.get(), g_songsnum) == 0) g_playedcount = 0;
}

void FreePlayedMarks() {
  g_played.reset();
  g_playedcount = 0;
}
