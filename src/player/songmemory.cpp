#include "player/songmemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/messagebox.h"
#include "base/registry.h"
#include "decoders/formats.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "engine/display.h"
#include "player/mainrequests.h"
#include "player/outputchain.h"
#include "player/runtally.h"

// Owned here and released by FreeSongMem; the pointers in g_songptr point into this block.
unsigned char* g_songmem;
// One past the last byte of the block.
unsigned char* g_songmemend;
// End of the loaded songs: equal to g_songmem after allocation, moved on once a batch is complete.
unsigned char* g_songmemwrite;
size_t g_songmemsize;
// The size setting that was last acted on. PlayStep compares it with g_sets.songmem to notice a
// change between batches.
int g_lastmemmb;
char g_vdiskdir[260];
// Constant-initialized, so the function stored during start-up by playthread.cpp is not
// overwritten. While null, FillSongBuffer fails instead of calling it.
int (*g_getnextsong)(int* index, uint16_t* chosen) = nullptr;

constexpr size_t OV_MB = 1048576;

// Also fine before any allocation, since free accepts null. The song pointers are cleared with the
// block because they would otherwise dangle.
void FreeSongMem() {
  free(g_songmem);
  g_songmem = g_songmemend = g_songmemwrite = nullptr;
  g_songmemsize = 0;
  memset(g_songptr, 0, sizeof g_songptr);
}

// Frees the old block before asking for the new one, so the two never exist together; after a
// failure there is no block at all. A setting of 0 or less counts as a failure. For 64 the request
// is 64 x 1048576 = 67108864 bytes.
int GetSongMem() {
  FreeSongMem();
  // Stored before the allocation, so it holds the requested size even when malloc fails.
  g_lastmemmb = g_sets.songmem;
  size_t bytes = static_cast<size_t>(g_sets.songmem > 0 ? g_sets.songmem : 0) * OV_MB;
  auto* mem = bytes ? static_cast<unsigned char*>(malloc(bytes)) : nullptr;
  if (!mem) {
    ovLogf(L"GetSongMem OVMALLOC failed for %d MB (%lu bytes)", g_sets.songmem, static_cast<unsigned long>(bytes));
    return 1;
  }
  g_songmem = g_songmemwrite = mem;
  g_songmemend = mem + bytes;
  g_songmemsize = bytes;
  return 0;
}

// Only builds the folder's path; FillSongBuffer creates or empties the folder itself. Returns 1
// when the configured parent is unset or missing, or when the path is too long.
int VDiskFolder() {
  if (!g_sets.vdiskfolder[0] || !ovDirExists(g_sets.vdiskfolder)) return 1;
  int n = snprintf(g_vdiskdir, sizeof g_vdiskdir, "%s/ovvdisktmp%d", g_sets.vdiskfolder, g_instance);
  // snprintf returns the length it needed, so a value of 260 or more means the path was cut. It is
  // emptied because a cut path would name a different folder.
  if (n < 0 || n >= static_cast<int>(sizeof g_vdiskdir)) {
    g_vdiskdir[0] = 0;
    return 1;
  }
  return 0;
}

// No folder chooser in a terminal: the folder comes from the settings file.
int ChooseVDiskFolder() {
  PrintLine(ovFormat(L"ovGUI ovDirSelector '%ls' '%ls'", L"Select a FOLDER on a virtual disk",
                     ovWiden(g_sets.vdiskfolder).c_str()));
  // Always a failure, so PlayStep ends the run when VDiskFolder has failed.
  return 1;
}

// Opens a song for copying and finds its size; 1 when it cannot be opened.
static FILE* OpenSized(const char* path, int64_t* size, const wchar_t* seekfailed) {
  // The caller owns the returned file, which is left positioned at its end; null means it could
  // not be opened.
  FILE* f = ovfopen(path, "rb");
  if (!f) return nullptr;
  if (fseeko(f, 0, SEEK_END) != 0) ovLogf(seekfailed, errno);
  *size = ftello(f);
  return f;
}

// Returns 0, 1 on an error, or OV_DOESNOTFIT. In the last case size_out still gets the file's
// size, which lets the caller tell a song that is too big for the space left from one that is too
// big for the whole block.
int FileToMem(const char* path, unsigned char* dst, size_t room, int64_t* size_out) {
  *size_out = 0;
  if (!path) {
    ovLog(L"FileToMem null from filename");
    return 1;
  }
  if (!dst) {
    ovLog(L"FileToMem null tomem");
    return 1;
  }
  if (room == 0) {
    ovLog(L"FileToMem null maxmem");
    return 1;
  }
  int64_t size = 0;
  FILE* f = OpenSized(path, &size, L"FileToMem fseek errno=%d");
  if (!f) {
    ovLogf(L"FileToMem failed on ovfopen '%ls'", ovWiden(path).c_str());
    return 1;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  if (size < 0) size = 0;
  // Checked before anything is read, so dst is never written past room. A file of exactly room
  // bytes is accepted.
  if (static_cast<uint64_t>(size) > room) {
    *size_out = size;
    return OV_DOESNOTFIT;
  }
  rewind(f);
  size_t got = fread(dst, 1, static_cast<size_t>(size), f);
  if (got != static_cast<size_t>(size)) {
    ovLogf(L"FileToMem fread '%ls' failed to read %d oschars, ret=%d", ovWiden(path).c_str(),
           static_cast<int>(size), static_cast<int>(got));
    return 1;
  }
  *size_out = size;
  return 0;
}

// Returns the same codes as FileToMem. Here room is a budget taken from the settings, not the free
// space of the disk, so the copy itself can still fail and give 1.
int FileToVDisk(const char* path, const char* name, size_t room, int64_t* size_out) {
  // Starts from 0: the caller's count of an earlier song must not count twice.
  *size_out = 0;
  if (!path) {
    ovLog(L"FileToVDisk null from filename");
    return 1;
  }
  if (!IsPlayableExt(path)) {
    ovLogf(L"FileToVDisk not a playable file '%ls'", ovWiden(path).c_str());
    return 1;
  }
  if (!name || !*name) {
    ovLog(L"FileToVDisk null tomem");
    return 1;
  }
  int64_t size = 0;
  FILE* f = OpenSized(path, &size, L"FileToVDisk fseek errno=%d");
  if (!f) {
    ovLogf(L"FileToVDisk failed to open '%ls'", ovWiden(path).c_str());
    return 1;
  }
  // The file was opened only to learn its size; the copy works from the path.
  fclose(f);
  if (size < 0) size = 0;
  *size_out += size;
  if (room < static_cast<uint64_t>(*size_out)) return OV_DOESNOTFIT;
  // Two songs of the same name in one batch: name, name1, name2, ...
  std::string dest = std::string(g_vdiskdir) + "/" + name;
  for (int n = 1; dest.size() < OV_MAXPATH && ovFileExists(dest.c_str()); n++)
    dest = std::string(g_vdiskdir) + "/" + name + std::to_string(n);
  if (dest.size() >= OV_MAXPATH) {
    ovLogf(L"FileToVDisk file path too long '%ls'", ovWiden(dest).c_str());
    return 1;
  }
  int rc = ovFileCopy(path, dest.c_str(), 0);
  if (rc != 0) {
    ovLogf(L"FileToVDisk ovFileCopy error %d '%ls'", rc, ovWiden(dest).c_str());
    return 1;
  }
  return 0;
}

namespace {
// The songs of the playlist text in order, found as far as a batch needs them. The text holds the
// songs counted when the playlist was opened, so the index-th line is always song index, whether
// or not its file is still there.
class PlayableLines {
 public:
  // `quiet`: a missing file is not logged (a look over the list, not its playing).
  explicit PlayableLines(const wchar_t* text, bool quiet = false) : pos_(text), quiet_(quiet) {}
  enum Result { FOUND, MISSING, PAST_END };
  // The path of the index-th song (from 0); MISSING when its file is no longer playable.
  Result Find(int index, std::string* path) {
    while (static_cast<int>(lines_.size()) <= index && pos_) {
      wchar_t line[OV_MAXPATH];
      pos_ = NextListLine(pos_, line, OV_MAXPATH);
      if (!pos_) break;
      if (line[0] == L'#') continue;
      last_ = line;
      lines_.push_back(line);
    }
    if (static_cast<int>(lines_.size()) <= index) return PAST_END;
    *path = ovNarrow(lines_[index]);
    // A path cut to fit the batch buffer would name another file.
    if (path->size() < OV_MAXPATH && SongIsPresent(path->c_str())) return FOUND;
    if (!quiet_) ovLogf(L"FillSongBuffer file not playable or not found: '%ls'", lines_[index].c_str());
    return MISSING;
  }
  const std::wstring& LastLine() const { return last_; }

 private:
  const wchar_t* pos_;
  bool quiet_;
  std::vector<std::wstring> lines_;
  std::wstring last_;
};

// A song whose file has gone is passed over as if it had played, so the run goes on to the others
// and ends (or loops) as usual.
void PassOverMissingSong(int index, std::vector<uint16_t>& chosen) {
  chosen[index] += 1;
  if (g_played && g_played[index] == 0) {
    g_played[index] = 1;
    g_playedcount++;
  }
}

void ShowEmptySongStatus() {
  if (g_sets.titlemode == 0) SetStatus(L"");
}

// The name a batch gives the song at this path: its file name, or a CD track's own path.
bool SongDisplayName(const std::string& path, char* name /*260*/) {
  if (IsPlayableExt(path.c_str())) return FilenameFromPathname(path.c_str(), name) == 0;
  ovCopyText(name, 260, path.c_str());
  return true;
}
}  // namespace

std::vector<int> SongNameCopies() {
  std::vector<int> copies;
  if (!g_playlisttext) return copies;
  PlayableLines lines(g_playlisttext->c_str(), true);
  std::map<std::string, int> seen;
  std::string path;
  for (int i = 0; i < g_songsnum && lines.Find(i, &path) != PlayableLines::PAST_END; i++) {
    char name[260] = "";
    SongDisplayName(path, name);
    // As the output file names them: a "/" in a name is a "_" there.
    std::string key = name;
    std::replace(key.begin(), key.end(), '/', '_');
    copies.push_back(++seen[key]);
  }
  return copies;
}

namespace {
std::vector<int> l_namecopies;  // SongNameCopies of the run l_namecopiesrun
int l_namecopiesrun = -1;
}  // namespace

int OutputNameCopy(int song) {
  if (l_namecopiesrun != RunNumber()) {
    l_namecopies = SongNameCopies();
    l_namecopiesrun = RunNumber();
  }
  return song >= 0 && song < static_cast<int>(l_namecopies.size()) ? l_namecopies[song] : 1;
}

int FillSongBuffer(int mode) {
  size_t room = 0;
  switch (mode) {
    case BUFFER_MEMORY:
      memset(g_songptr, 0, sizeof g_songptr);
      g_songptr[0] = g_songmem;
      room = g_songmemsize;
      break;
    case BUFFER_VDISK:
      room = static_cast<size_t>(g_sets.songmem > 0 ? g_sets.songmem : 0) * OV_MB;
      if (ovDirExists(g_vdiskdir)) {
        if (ovClearDir(g_vdiskdir) != 0) {
          ovLogf(L"FillSongBuffer ovClearDir failed on '%ls'", ovWiden(g_vdiskdir).c_str());
          return 1;
        }
      } else if (ovCreateDir(g_vdiskdir) != 0) {
        ovLogf(L"ovCreateDir failed on '%ls'", ovWiden(g_vdiskdir).c_str());
        return 1;
      }
      break;
    case BUFFER_DIRECT:
      g_batchcount = 0;
      break;
    default:
      ovLog(L"FillSongBuffer error bad dest");
      return 1;
  }
  const size_t wholeroom = room;

  auto stop = [] {
    g_reusebatch = 0;
    ShowEmptySongStatus();
    return 1;
  };
  std::vector<uint16_t> chosen;
  if (g_songsnum <= 0) {
    ovLog(L"FillSongBuffer no playable songs in playlist");
    return stop();
  }
  if (!g_played) {
    ovLog(L"FillSongBuffer error NULL l_psongrec");
    return 1;
  }
  chosen.assign(g_played.get(), g_played.get() + g_songsnum);
  g_batchcount = 0;

  // Songs that may repeat, in order, walk on from the last song of the previous batch (in
  // direct play the song just played), so a list longer than a batch plays through.
  int index = -1;
  if (g_sets.repeatplayed && !g_sets.random && g_order[0] >= 0) {
    for (int k = 0; k < OV_BATCHMAX && g_order[k] >= 0; k++) index = g_order[k];
  }
  if (mode == BUFFER_DIRECT && g_sets.repeatplayed && !g_sets.random) {
    if (g_prevdirect) {
      index = g_order[0] - 2;
      if (index < -1) index = g_songsnum - 2;
      g_prevdirect = 0;
    } else if (g_nextdirect) {
      g_nextdirect = 0;
    }
  }
  // Past the end (or left from a longer playlist): from the first song.
  if (index >= g_songsnum - 1 || index < -1) index = -1;
  for (int& o : g_order) o = -1;
  for (bool& d : g_batchdirect) d = false;

  const bool audioin = IsAudioInPlaylist();
  PlayableLines lines(g_playlisttext ? g_playlisttext->c_str() : nullptr);
  int j = 0;
  int missing = 0;
  bool allplayed = false, nofit = false;
  int64_t size = 0;
  while (j < OV_BATCHMAX && j < g_songsnum && missing < g_songsnum) {
    ovYield();
    if (g_state.stop.load() & STOP_REQUEST) return stop();

    if (audioin) {
      // The recording gave nothing (its file exists, or no input): not again at once.
      if (ListGaveNothing()) {
        allplayed = true;
        break;
      }
      index = 0;
    } else {
      int rc = g_getnextsong ? g_getnextsong(&index, chosen.data()) : -1;
      if (rc == -2) {
        allplayed = true;
        break;
      }
      if (rc != 0) {
        ovLogf(L"FillSongBuffer GetNextSong failed for '%ls'", ovWiden(g_playlistpath).c_str());
        return stop();
      }
    }
    if (index < 0 || index >= g_songsnum) {
      ovLogf(L"FillSongBuffer bad l_songsindex[%d]=%d", j, index);
      return stop();
    }

    if (!g_playlisttext) {
      ovLogf(L"FillSongBuffer playlist not loaded '%ls'", ovWiden(g_playlistpath).c_str());
      return stop();
    }
    std::string path;
    const PlayableLines::Result found = lines.Find(index, &path);
    if (found == PlayableLines::MISSING) {
      PassOverMissingSong(index, chosen);
      missing++;
      if (g_forcedsong >= 2) {
        g_forcedsong = 0;
        if (j == 0) return stop();
        break;
      }
      continue;
    }
    if (found == PlayableLines::PAST_END) {
      std::wstring wlist = ovWiden(g_playlistpath);
      ovMessageBoxf(L"FillSongBuffer song file'%ls%ls%ls%ls%ls'could not be found for index %d in"
                    L"'%ls%ls%ls%ls%ls'Re-open a playlist or restart Orvane",
                    L"\n", L"\n", lines.LastLine().c_str(), L"\n", L"\n", index + 1, L"\n", L"\n",
                    wlist.c_str(), L"\n", L"\n");
      return stop();
    }

    ovCopyText(g_batchpaths[j], sizeof g_batchpaths[j], path.c_str());
    int rc = 0;
    size = 0;
    if (IsPlayableExt(path.c_str())) {
      if (!SongDisplayName(path, g_batchnames[j])) {
        ovLogf(L"FillSongBuffer failed to get filename from '%ls'", ovWiden(path).c_str());
        return stop();
      }
      if (mode == BUFFER_MEMORY) {
        if (j == 0) SetStatus(L"loading memory...");
        ovYield();
        rc = FileToMem(path.c_str(), g_songptr[j], room, &size);
      } else if (mode == BUFFER_VDISK) {
        if (j == 0) SetStatus(L"loading Virtual Disk...");
        ovYield();
        rc = FileToVDisk(path.c_str(), g_batchnames[j], room, &size);
      }
    } else {
      // A CD track is read from the disc; its path is its name.
      ovCopyText(g_batchnames[j], sizeof g_batchnames[j], path.c_str());
    }

    bool fromfile = false;
    if (rc == OV_DOESNOTFIT) {
      // It opens the next batch; one larger than all the room plays there from its own file.
      const bool never = size <= 0 || static_cast<uint64_t>(size) > wholeroom;
      if (!never || j > 0) {
        nofit = true;
        g_retrysong = index;
        break;
      }
      ovLogf(L"FillSongBuffer '%ls' does not fit in %d MB, played from its file", ovWiden(path).c_str(),
             static_cast<int>(wholeroom / OV_MB));
      g_batchdirect[j] = fromfile = true;
      rc = 0;
      size = 0;
    }
    if (rc != 0) {
      const wchar_t* fmt = mode == BUFFER_MEMORY ? L"FillSongBuffer FileToMem failed '%ls'"
                           : mode == BUFFER_VDISK ? L"FillSongBuffer FileToVDisk failed '%ls'"
                                                  : L"FillSongBuffer FileDirect failed '%ls'";
      ovLogf(fmt, ovWiden(path).c_str());
      return stop();
    }

    room -= static_cast<size_t>(size);
    g_order[j] = index;
    chosen[index] += 1;
    if (mode == BUFFER_MEMORY) g_songptr[j + 1] = g_songptr[j] + size;
    j++;
    if (g_forcedsong >= 2) {
      g_forcedsong = 0;
      break;
    }
    if (mode == BUFFER_DIRECT || fromfile) break;
  }

  g_batchcount = j;
  if (j > 0) {
    if (mode == BUFFER_MEMORY) g_songmemwrite = g_songptr[j];
    ShowEmptySongStatus();
    for (int k = 0; k < j; k++) {
      if (g_order[k] < 0 || g_order[k] >= g_songsnum) {
        ovLogf(L"FillSongBuffer bad l_songsindex[%d]=%d", k, g_order[k]);
        return 1;
      }
    }
    return 0;
  }
  if (!allplayed && !nofit) {
    // Every song chosen had gone.
    ovLog(L"FillSongBuffer no playable songs in playlist");
    return stop();
  }
  if (allplayed) {
    // Said once the last song has been heard, not while the device still plays its end.
    ovFinishOutput();
    if (g_sets.endquit) {
      g_quitafterstop = 1;
    } else if (ListGaveNothing()) {
      // Nothing of the list gave sound: the run ends as stopped, the end of the run says why.
    } else if (IsCdPlaylist()) {
      ovMessageBox(AllPlayedLine() + L"\n\nTo play the list again press Play.\n\n"
                   L"To avoid this message set the LoopList checkbox.");
    } else {
      ovMessageBox(AllPlayedLine() + L"\n\nTo play the list again, either :\n\n"
                   L"- Zero List from the Tools menu, or\n\n- Set the LoopList checkbox.");
    }
    return 1;
  }
  // Not reached: a first song that does not fit plays from its file.
  return 1;
}
