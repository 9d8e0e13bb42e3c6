#include "playlist/playlistfile.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/messagebox.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/formats.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "playlist/naturalorder.h"
#include "engine/display.h"

int g_scancount;
void (*g_scanpollhook)();

namespace {
std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// Folders and m3u lists being walked, by device and inode: a link back into one of them (or an
// m3u list naming itself) would otherwise make the walk recurse forever.
std::vector<std::pair<dev_t, ino_t>> l_walk;

struct WalkEntry {
  bool entered = false;
  explicit WalkEntry(const struct stat& st) {
    for (auto& w : l_walk)
      if (w.first == st.st_dev && w.second == st.st_ino) return;
    l_walk.emplace_back(st.st_dev, st.st_ino);
    entered = true;
  }
  ~WalkEntry() {
    if (entered) l_walk.pop_back();
  }
};

// Every folder walked for the item being resolved, by device and inode: a folder reached again
// (through a link from elsewhere, /proc/*/cwd and the like) is passed over, so every walk ends.
// Each item named (an argument, an m3u line) starts afresh: a folder named twice is listed twice,
// as a song named twice is.
std::set<std::pair<dev_t, ino_t>> l_seen;

// True while the item being resolved was named (an argument, a list's line), false for what a
// folder's listing holds: a file named and left out is always told, one in a folder only when
// it is a sound file.
bool l_named = true;
// True for the call that resolves a name given on the command line itself.
bool l_toplevel = false;

struct NamedItem {
  std::set<std::pair<dev_t, ino_t>> outer;
  bool named;
  NamedItem() : named(l_named) {
    outer.swap(l_seen);
    l_named = true;
  }
  ~NamedItem() {
    l_seen.swap(outer);
    l_named = named;
  }
};

struct FolderListing {
  bool named = l_named;
  FolderListing() { l_named = false; }
  ~FolderListing() { l_named = named; }
};

void TellLeftOut(const char* path, const wchar_t* reason) {
  PrintLine(ovFormat(L"Left out of the list: '%ls', %ls", W(path).c_str(), reason));
}

// The device of a /dev mounted apart (devtmpfs has no magic of its own); 0 when none.
dev_t l_devfs;

void StartWalk() {
  l_walk.clear();
  l_seen.clear();
  struct stat root, dev;
  l_devfs = stat("/", &root) == 0 && stat("/dev", &dev) == 0 && dev.st_dev != root.st_dev ? dev.st_dev : 0;
}

// Kernel views (processes, devices, kernel objects) hold no songs and never end.
bool IsSystemFolder(const char* folder, const struct stat& st) {
  if (l_devfs && st.st_dev == l_devfs) return true;
  struct statfs fs;
  if (statfs(folder, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC: case SECURITYFS_MAGIC: case SELINUX_MAGIC: case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: case BPF_FS_MAGIC: case PSTOREFS_MAGIC: case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The keyboard is looked at every 256 steps of a scan (a poll costs one system call), so a key
// typed during a scan is always seen while the scan still has work left.
void PollDuringScan() {
  static unsigned calls;
  if (g_scanpollhook && (++calls & 255) == 0) g_scanpollhook();
}

// Ctrl-C during a make acts as Stop on the make; the flag stays for the main loop, which quits.
bool ScanStopped() {
  if (!g_scanstop) PollDuringScan();
  if (g_interrupted && !g_scanstop && g_state.scanning) {
    g_scanstop = 1;
    SetStatus(L"Scanning interrupted");
    g_state.scanning = 0;
  }
  return g_scanstop != 0;
}

int EndScan(int result) {
  g_state.scanning = 0;
  return result;
}

bool WriteLine(FILE* file, const char* text) { return fprintf(file, "%s\n", text) >= 0; }

// Names are stored precomposed. A name that is no valid UTF-8 (another character set) keeps its
// bytes: with "?" in their place the line would name no file.
std::string Precomposed(const char* path) {
  // Plain ASCII needs no converter (opening one per file dominated folder scans).
  if (std::all_of(path, path + strlen(path), [](char c) { return static_cast<unsigned char>(c) < 128; }))
    return path;
  std::string out;
  if (ovConvert("UTF-8-MAC", "UTF-8", path, out, '?') == 0) return out;
  return path;
}

bool IsComment(const char* line) { return line[0] == '#'; }

// The track count of the Audio CD the path names, with the CD's name; -1 when it names none.
int AudioCdTracks(const char* path, std::string* cdname) {
  const int drive = IsAudioCd(path);
  if (drive == 0) return -1;
  *cdname = g_cd[drive].name;
  return g_cd[drive].lasttrack;
}

bool AppendFile(FILE* out, const char* path) {
  FILE* in = fopen(path, "rb");
  if (!in) return false;
  char buf[8192];
  bool ok = true;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0)
    if (fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  ok = ok && !ferror(in);
  fclose(in);
  return ok;
}

// A made list's first line, after the byte order mark, up to the time it was made.
std::wstring ListHeadLine(const std::wstring& when) {
  return ovFormat(L"# %ls playlist", L"orvane") + ovFormat(L" created %ls", when.c_str());
}

bool WriteListHead(FILE* f) {
  return fwrite("\xEF\xBB\xBF", 1, 3, f) == 3 && ovfilewrite(0, ListHeadLine(ovTimeText()), f) > 0 &&
         fwrite("\n\n", 1, 2, f) == 2;
}

// A list made before (a file, not a link) lists, after its head, what the scratch list holds now.
bool ListsTheSameSongs(const char* list) {
  static const std::string kHead = "\xEF\xBB\xBF" + ovNarrow(ListHeadLine(L""));
  struct stat st {};
  std::string old, made;
  if (lstat(list, &st) != 0 || !S_ISREG(st.st_mode) || ovfilereadraw(&old, list, 0) <= 0 ||
      old.compare(0, kHead.size(), kHead) != 0)
    return false;
  const size_t body = old.find("\n\n");
  if (body == std::string::npos || ovfilereadraw(&made, g_tmplistpath, 0) <= 0) return false;
  return old.compare(body + 2, std::string::npos, made) == 0;
}

void CopyOut(char* outpath, const char* path) {
  if (outpath) ovCopyText(outpath, 260, path);
}
int ResolveRegularFile(FILE* file, const char* path, PlaylistCounters& counters);

}  // namespace

// The last make listed nothing, and a line told the user why for each name.
bool l_toldwhy = false;
bool ovPlaylistMakeToldWhy() { return l_toldwhy; }

int ovPlaylistMake(int count, const char* const* items, char* outpath) {
  l_toldwhy = false;
  if (g_state.scanning == 1) return 1;
  g_state.scanning = 1;
  g_scanstop = 0;
  g_scancount = 0;
  StartWalk();
  if (count <= 0 || !items) return EndScan(1);

  if (count == 1 && EndsWithExt(items[0], ".ovf")) {
    size_t len = strlen(items[0]);
    if (len <= 259) {
      CopyOut(outpath, items[0]);
      return EndScan(0);
    }
    char cut[260];
    ovCopyText(cut, sizeof cut, items[0]);
    ovLogf(L"ovPlaylistMake file path > max %d : %zu", 259, len);
    ovLog(W(cut));
    return EndScan(1);
  }

  // The scratch list too is made beside its name and renamed: a kill during a long scan leaves a
  // temporary the next start removes, never a cut list under the scratch name.
  ovReplaceFile scratch;
  FILE* tmp = scratch.open(g_tmplistpath);
  if (!tmp) {
    ovLogf(L"ovPlaylistMake ovfopen failed on '%ls'", W(g_tmplistpath).c_str());
    return EndScan(1);
  }
  PlaylistCounters counters;
  if (ovPlaylistAddItems(tmp, count, items, counters) != 0) {
    scratch.discard();
    l_toldwhy = counters.explained >= count;
    if (counters.explained < count) ovLogf(L"ovPlaylistMake ovPlaylistAddItems failed on '%ls'", W(items[0]).c_str());
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  // Lines wait in the stream's buffer: a full disk shows at the close of the scratch list. It is
  // copied into its target and removed at once: only the target is synced.
  if (!scratch.commit(false)) {
    ovLogf(L"ovPlaylistMake fclose errno=%d '%ls'", errno, W(g_tmplistpath).c_str());
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  if (ScanStopped()) {
    ovunlink(g_tmplistpath);
    return 1;
  }

  // Nothing listed, and the user told why: no empty list is made to be opened.
  if (!counters.cdtracks && !counters.songs && !counters.lists && !counters.listsongs &&
      ((count == 1 && !EndsWithExt(items[0], ".ova")) || counters.explained > 0)) {
    l_toldwhy = counters.explained > 0;
    if (!counters.explained)
      ovLog(g_sets.appendlist ? L"ovPlaylistMake no new items for the playlist"
                            : L"ovPlaylistMake no items for a new playlist");
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  if (!counters.cdtracks && !counters.songs && counters.lists == 1 && counters.listsongs) {
    CopyOut(outpath, counters.firstlist);
    ovunlink(g_tmplistpath);
    return EndScan(0);
  }

  const bool drop = counters.cdtracks == 0 || counters.songs != 0;
  const char* target = drop ? g_droplistpath : g_cdlistpath;
  bool append = drop && g_sets.appendlist;
  if (g_playlistpath[0] && ovSamePath(target, g_playlistpath)) g_playlisttext.reset();

  if (ovFileExists(target)) {
    if (FILE* f = ovfopen(target, "rb")) {
      if (ovGetFileSize(f) == 0) append = false;  // an empty file gets its header
      fclose(f);
    } else {
      ovLogf(L"ovPlaylistMake ovfopen failed on '%ls'", W(target).c_str());
    }
  } else {
    append = false;
  }

  // The same songs made again (a disc still in its drive, the same names given again) leave the
  // list as it is, header and all: nothing is written, and no sync waits for the disk.
  if (!append && ListsTheSameSongs(target)) {
    ovunlink(g_tmplistpath);
    CopyOut(outpath, target);
    if (ScanStopped()) return 1;
    return EndScan(0);
  }

  // The new list is written beside the old one and renamed over it: an interrupted or failed
  // write never leaves a cut playlist.
  ovReplaceFile out;
  FILE* f = out.open(target);
  if (!f) {
    ovLogf(L"ovPlaylistMake ovfopen failed on '%ls'", W(target).c_str());
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  bool ok;
  if (append) {
    ok = AppendFile(f, target);
  } else {
    ok = WriteListHead(f);
  }
  ok = ok && AppendFile(f, g_tmplistpath);
  if (!ok) {
    out.discard();
    ovLogf(L"ovPlaylistMake error copying '%ls' to '%ls'", W(g_tmplistpath).c_str(), W(target).c_str());
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  if (!out.commit()) {
    ovLogf(L"ovPlaylistMake %ls failed errno=%d on '%ls'", out.failedstep(), errno, W(target).c_str());
    ovunlink(g_tmplistpath);
    return EndScan(1);
  }
  if (ovunlink(g_tmplistpath) != 0)
    ovLogf(L"ovPlaylistMake ovunlink errno=%d '%ls'", errno, W(g_tmplistpath).c_str());
  CopyOut(outpath, target);
  if (ScanStopped()) return 1;
  return EndScan(0);
}

int ovPlaylistMakeAt(const char* folder, const char* target, int* songs) {
  if (songs) *songs = 0;
  if (g_state.scanning == 1) return 1;
  g_state.scanning = 1;
  g_scanstop = 0;
  g_scancount = 0;
  StartWalk();
  ovReplaceFile out;
  FILE* f = out.open(target);
  if (!f) {
    ovLogf(L"ovPlaylistMake ovfopen failed on '%ls'", W(target).c_str());
    return EndScan(1);
  }
  bool ok = WriteListHead(f);
  PlaylistCounters counters;
  ok = ok && ovPlaylistResolveFolder(f, folder, counters) == 0 && !ScanStopped();
  // A folder without songs makes no list.
  if (!ok || counters.songs == 0) {
    out.discard();
    return EndScan(1);
  }
  if (!out.commit()) {
    ovLogf(L"ovPlaylistMake %ls failed errno=%d on '%ls'", out.failedstep(), errno, W(target).c_str());
    return EndScan(1);
  }
  if (songs) *songs = counters.songs;
  return EndScan(0);
}

int ovPlaylistAddItems(FILE* file, int count, const char* const* items, PlaylistCounters& counters) {
  bool any = false;
  for (int i = 0; i < count; i++) {
    NamedItem item;
    const int before = counters.songs + counters.cdtracks + counters.listsongs;
    l_toplevel = true;
    const int resolved = ovPlaylistResolveItem(file, items[i], counters);
    l_toplevel = false;
    if (resolved == 0) {
      any = true;
      // A folder named that holds nothing to play says so in words, not through the list file.
      struct stat st;
      if (counters.songs + counters.cdtracks + counters.listsongs == before && stat(items[i], &st) == 0 &&
          S_ISDIR(st.st_mode) && !ScanStopped()) {
        PrintLine(ovFormat(L"No songs in folder %ls", W(items[i]).c_str()));
        counters.explained++;
      }
      continue;
    }
    struct stat st;
    if (!ScanStopped() && items[i] && *items[i] && lstat(items[i], &st) != 0 && errno == ENOENT) {
      PrintLine(ovFormat(L"No such file: %ls", W(items[i]).c_str()));
      counters.explained++;
    } else {
      ovLogf(L"ovPlaylistAddItems ovPlaylistResolveItem failed on '%ls'", W(items[i]).c_str());
    }
  }
  return any ? 0 : 1;
}

int ovPlaylistResolveItem(FILE* file, const char* path, PlaylistCounters& counters) {
  const bool toplevel = l_toplevel;  // a name given; what it holds is resolved below it
  l_toplevel = false;
  if (ScanStopped()) return 1;
  if (!path || !*path) return 1;
  size_t len = strlen(path);
  if (len >= 260) {
    char cut[260];
    ovCopyText(cut, sizeof cut, path);
    ovLogf(L"ovPlaylistResolveItem file path > max %d : %zu", 259, len);
    ovLog(W(cut));
    return 1;
  }

  std::string cdname;
  int tracks = AudioCdTracks(path, &cdname);
  if (tracks >= 0) {
    for (int t = 1; t <= tracks; t++) {
      if (fprintf(file, "%s/Track%02d%s\n", cdname.c_str(), t, ".cda") < 0) {
        ovLogf(L"ovPlaylistResolveItem fsfprintf errno=%d", errno);
        return 1;
      }
      counters.cdtracks++;
    }
    return 0;
  }

  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT) {
      if (l_named && !toplevel) TellLeftOut(path, L"no such file");  // a name given gets "No such file"
      return 1;
    }
    ovLogf(L"ovPlaylistResolveItem lstat failed on '%ls' errno=%d", W(path).c_str(), errno);
    return 1;
  }
  if (S_ISLNK(st.st_mode)) {
    char* real = realpath(path, nullptr);
    if (!real) {
      ovLogf(L"ovPlaylistResolveItem realpath failed on '%ls' errno=%d", W(path).c_str(), errno);
      return 1;
    }
    std::string target(real);
    free(real);
    return ovPlaylistResolveItem(file, target.c_str(), counters);
  }
  if (S_ISDIR(st.st_mode)) {
    if (ovPlaylistResolveFolder(file, path, counters) != 0) {
      ovLogf(L"ovPlaylistResolveItem ovPlaylistResolveFolder failed on '%ls'", W(path).c_str());
      return 1;
    }
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    if (l_named) TellLeftOut(path, L"not a regular file");
    return -1;
  }
  return ResolveRegularFile(file, path, counters);
}

namespace {
// A regular file: a playlist, an m3u list, a song or nothing.
int ResolveRegularFile(FILE* file, const char* path, PlaylistCounters& counters) {
  if (ScanStopped()) return 1;
  if (++g_scancount % 500 == 0) PrintLine(ovFormat(L"Orvane scanning... %d", g_scancount));

  if (EndsWithExt(path, ".ovf")) {
    if (!strcmp(path, g_cdlistpath) || !strcmp(path, g_droplistpath) || !strcmp(path, g_tmplistpath)) return 0;
    if (counters.lists++ == 0) ovCopyText(counters.firstlist, sizeof counters.firstlist, path);
    if (ovPlaylistAddFromPlaylist(file, path, counters.listsongs) != 0) {
      ovLogf(L"ovPlaylistResolveItem ovPlaylistAddFromPlaylist failed on '%ls'", W(path).c_str());
      return 1;
    }
    return 0;
  }
  if (EndsWithExt(path, ".m3u")) {
    if (ovPlaylistAddFromPlaylistm3u(file, path, counters.songs, counters.listsongs) != 0) {
      ovLogf(L"ovPlaylistResolveItem ovPlaylistAddFromPlaylistm3u failed on '%ls'", W(path).c_str());
      return 1;
    }
    return 0;
  }
  if (FileIsPlayable(path)) {
    counters.songs++;
    if (!WriteLine(file, Precomposed(path).c_str())) {
      ovLogf(L"ovPlaylistResolveItem fsfprintf errno=%d", errno);
      return 1;
    }
  } else if (l_named || IsOtherSoundExt(path)) {
    TellLeftOut(path, L"not a format the player plays");
  }
  return 0;
}
}  // namespace

int ovPlaylistResolveFolder(FILE* file, const char* folder, PlaylistCounters& counters) {
  if (ScanStopped()) return 1;
  struct stat st;
  if (stat(folder, &st) != 0) {
    ovLogf(L"ovPlaylistResolveFolder 4 opendir failed on '%ls'", W(folder).c_str());
    return 0;
  }
  WalkEntry entry(st);
  if (!entry.entered) {
    ovLogf(L"ovPlaylistResolveFolder link loop on '%ls'", W(folder).c_str());
    return 0;
  }
  FolderListing listing;
  if (!l_seen.emplace(st.st_dev, st.st_ino).second) return 0;
  if (IsSystemFolder(folder, st)) {
    ovLogf(L"ovPlaylistResolveFolder system folder passed over '%ls'", W(folder).c_str());
    return 0;
  }
  // "/" and "music/" as named: no doubled slash in the lines written.
  const bool slashed = folder[0] && folder[strlen(folder) - 1] == '/';
  auto child = [&](const char* name) { return std::string(folder) + (slashed ? "" : "/") + name; };
  auto closeDir = [&](DIR* d) {
    if (closedir(d) != 0) ovLogf(L"ovPlaylistResolveFolder closedir errno=%d on '%ls'", errno, W(folder).c_str());
  };

  if (g_sets.folderm3u) {
    DIR* d = opendir(folder);
    if (!d) {
      ovLogf(L"ovPlaylistResolveFolder 3 opendir failed on '%ls'", W(folder).c_str());
      return 0;
    }
    std::vector<std::string> lists;
    while (struct dirent* e = readdir(d))
      if (EndsWithExt(e->d_name, ".m3u")) lists.emplace_back(e->d_name);
    closeDir(d);
    std::sort(lists.begin(), lists.end(), NaturalLess);
    const bool found = !lists.empty();
    for (const std::string& name : lists) {
      ovPlaylistResolveItem(file, child(name.c_str()).c_str(), counters);
      if (ScanStopped()) break;
    }
    if (ScanStopped()) return 1;
    if (found) return 0;
  }

  DIR* d = opendir(folder);
  if (!d) {
    ovLogf(L"ovPlaylistResolveFolder 4 opendir failed on '%ls'", W(folder).c_str());
    return 0;
  }
  // Listed by name, as a person reads the folder, not in the order the disk keeps it.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (!g_sets.folderm3u && EndsWithExt(e->d_name, ".m3u")) continue;
    entries.emplace_back(e->d_name, e->d_type);
  }
  closeDir(d);
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return NaturalLess(x.first, y.first); });
  for (const auto& [name, type] : entries) {
    const std::string path = child(name.c_str());
    // The folder already says what a plain file is: no lstat per file for the common case.
    if (type == DT_REG && path.size() < 260)
      ResolveRegularFile(file, path.c_str(), counters);
    else
      ovPlaylistResolveItem(file, path.c_str(), counters);
    if (ScanStopped()) break;
  }
  return ScanStopped() ? 1 : 0;
}

int ovPlaylistAddFromPlaylist(FILE* file, const char* listpath, int& listsongs) {
  if (ScanStopped()) return 1;
  std::wstring text;
  if (ovfileread(text, listpath, OV_READMAX_PLAYLIST) == 0) {
    ovLog(L"ovPlaylistAddFromPlaylist ovfileread failed");
    return 1;
  }
  wchar_t wline[260];
  char line[260];
  for (const wchar_t* p = text.c_str(); (p = NextListLine(p, wline, 260));) {
    if (ScanStopped()) return 1;
    ovWcsToMbs(line, sizeof line, wline);
    if (IsComment(line)) continue;
    if (!FileIsPlayable(line)) {
      TellLeftOut(line, L"not a format the player plays");
      continue;
    }
    listsongs++;
    if (!WriteLine(file, line)) {
      ovLogf(L"ovPlaylistAddFromPlaylist fsfprintf errno=%d", errno);
      return 1;
    }
  }
  return 0;
}

int ovPlaylistAddFromPlaylistm3u(FILE* file, const char* m3upath, int& songs, int& listsongs) {
  if (ScanStopped()) return 1;
  char dir[260];
  if (ovDirName(m3upath, dir) != 0) {
    ovLogf(L"ovPlaylistAddFromPlaylistm3u failed to get m3u dir from '%ls'", W(m3upath).c_str());
    return 1;
  }
  struct stat st;
  if (stat(m3upath, &st) != 0) {
    ovLog(L"ovPlaylistAddFromPlaylistm3u ovfileread failed");
    return 1;
  }
  WalkEntry entry(st);
  if (!entry.entered) {
    ovLogf(L"ovPlaylistAddFromPlaylistm3u list loop on '%ls'", W(m3upath).c_str());
    return 0;
  }
  std::wstring text;
  if (ovfileread(text, m3upath, OV_READMAX_PLAYLIST) == 0) {
    ovLog(L"ovPlaylistAddFromPlaylistm3u ovfileread failed");
    return 1;
  }
  // CD tracks and playlists met inside the list are counted apart.
  PlaylistCounters inner;
  wchar_t wline[260];
  char line[260];
  for (const wchar_t* p = text.c_str(); (p = NextListLine(p, wline, 260));) {
    if (ScanStopped()) return 1;
    ovWcsToMbs(line, sizeof line, wline);
    if (IsComment(line)) continue;
    std::string resolved = line[0] == '/' ? std::string(line) : std::string(dir) + "/" + line;
    inner.songs = songs;
    inner.listsongs = listsongs;
    int r;
    {
      NamedItem item;
      r = ovPlaylistResolveItem(file, resolved.c_str(), inner);
    }
    songs = inner.songs;
    listsongs = inner.listsongs;
    if (r != 0) ovLogf(L"ovPlaylistAddFromPlaylistm3u ovPlaylistResolveItem failed on '%ls'", W(resolved.c_str()).c_str());
  }
  return ScanStopped() ? 1 : 0;
}

int ovPlaylistMakeCda() {
  std::vector<const char*> drives;
  for (int d = 1; d <= g_cdcount && d <= OV_CDDRIVES; d++)
    if (g_cd[d].ready && g_cd[d].hasdisc) drives.push_back(g_cd[d].name);
  if (drives.empty()) {
    ovMessageBox(L"Insert an Audio CD or open another playlist");
    return 1;
  }
  if (ovPlaylistMake(static_cast<int>(drives.size()), drives.data(), nullptr) != 0) {
    ovLog(L"ovPlaylistMakeCda ovPlaylistMake failed");
    return 1;
  }
  return 0;
}

int ovPlaylistMakeAudioIn() {
  struct stat st;
  if (stat(g_audioinlistpath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return 0;
  ovReplaceFile out;
  FILE* f = out.open(g_audioinlistpath);
  const std::string text = std::string("\xEF\xBB\xBF") + g_audioinsongpath + "\n";
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || !out.commit()) {
    ovLogf(L"OnInit_ ovfopen failed on '%ls'", W(g_audioinlistpath).c_str());
    return 1;
  }
  return 0;
}
