#include "fileout/fileoutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <string>

#include "base/errorlog.h"
#include "base/messagebox.h"
#include "audio/streams.h"
#include "base/registry.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "fileout/flacwriter.h"
#include "fileout/oggwriter.h"
#include "fileout/wavaifwriter.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/text.h"

char g_outfilepath[260];
char g_tempfilepath[260];
FILE* g_tempfilefp = nullptr;
OutputFileOptions g_outfileoptions;
int g_outfileerrno = 0;

namespace {

enum { FMT_OGG = 1, FMT_FLAC = 2, FMT_WAV = 3, FMT_AIF = 4, FMT_RAW = 5 };

// Bytes of samples the current file was given.
int64_t l_written = 0;
// The first existing output file of a run has been told; the rest are passed over quietly.
bool l_existtold = false;
// Output folders already cleared of stale temporary files by this process.
std::set<std::string> l_swept;
// A write, header patch, close or copy of this song's output failed: the file is incomplete.
bool l_failed = false;
// What the user is told once the play thread has ended (set there, read after it has gone).
std::atomic<bool> l_failurepending{false};
std::wstring l_failurepath;
int l_failureerrno = 0;

constexpr int OV_NAMEMAX = 255;      // bytes of one file name
constexpr int OV_NAMECUT = 250;      // a name that is too long keeps this much before its extension
constexpr int OV_ANSWERNO = 8;
constexpr int OV_ANSWERYES = 2;

std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// The terminal cannot ask: it shows the text and the question and answers "no".
int AskMessageBox(const std::wstring& text, const wchar_t* question, int /*buttons*/) {
  ovMessageBox(text + L" " + question);
  return OV_ANSWERNO;
}

// Longest prefix of at most `max` bytes that does not end inside a UTF-8 sequence.
size_t Utf8Cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return n;
}

// Final path of a song's output file: folder "/" name ending (copy number and extension), the
// ending always kept.
// A name too long for one file name (255 bytes) keeps 250 bytes; a path too long for 259 bytes
// shortens the name further. False when not even one byte of the name fits.
bool BuildOutputPath(char* out, const char* folder, const char* displayname, const char* ext) {
  char name[260];
  ovCopyText(name, sizeof name, displayname);
  for (char* p = name; *p; p++)
    if (*p == '/') *p = '_';
  const size_t folderlen = strlen(folder), extlen = strlen(ext), namelen = strlen(name);
  if (folderlen + 1 + extlen >= OV_MAXPATH - 1) return false;
  size_t room = OV_MAXPATH - 1 - folderlen - 1 - extlen;
  if (namelen + extlen > OV_NAMEMAX && room > OV_NAMECUT) room = OV_NAMECUT;
  // A copy number lengthens the ending: the name still fits one file name.
  if (extlen <= OV_NAMEMAX && room > OV_NAMEMAX - extlen) room = OV_NAMEMAX - extlen;
  const size_t keep = Utf8Cut(name, namelen, room);
  if (keep == 0 && namelen > 0) return false;
  std::string path = std::string(folder) + "/" + std::string(name, keep) + ext;
  memcpy(out, path.c_str(), path.size() + 1);  // at most 259 bytes by the sums above
  return true;
}

// A full disk will not be better for the next song: the run stops, the incomplete file goes.
void Fail(int err) {
  if (l_failed) return;
  l_failed = true;
  // The writer's own note is nearer the fault than errno after its log line.
  if (g_outfileerrno != 0) err = g_outfileerrno;
  l_failureerrno = err != 0 ? err : EIO;
  err = l_failureerrno;
  l_failurepath = W(g_outfilepath);
  l_failurepending.store(true);
  ovLogf(L"ovOutputToFile output to '%ls' failed errno=%d, conversion stopped", l_failurepath.c_str(), err);
  SetStopBits(STOP_REQUEST);
}

void RemoveIncomplete(const char* path) {
  if (ovunlink(path) == 0)
    ovLogf(L"ovCloseOutputFile removed the incomplete file '%ls'", W(path).c_str());
  else if (errno != ENOENT)
    ovLogf(L"ovCloseOutputFile unlink errno=%d '%ls'", errno, W(path).c_str());
}

int OpenFormat(int format) {
  switch (format) {
    case FMT_OGG: return OpenWriteOgg();
    case FMT_FLAC: return OpenWriteFlac();
    case FMT_WAV: return OpenWriteWav(0);
    case FMT_AIF: return OpenWriteAif();
    case FMT_RAW: return OpenWriteWav(1);
    default: return 1;
  }
}

// The folder for FLAC temporary files of earlier versions: the user's choice, else /tmp.
const char* FlacTempFolder() {
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Removes a file some writer left behind: only this user's own regular file, a link never
// followed, and only when no writer holds its lock (each holds one from creation to rename).
bool RemoveIfStale(const std::string& path) {
  struct stat st, opened;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool gone = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                    flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0;
  close(fd);
  return gone;
}

constexpr char OV_PARTEXT[] = ".part";
constexpr size_t OV_FILEBUFFERSIZE = 131072;
constexpr int OV_RANDOMLEN = 6;

// ".<name>.XXXXXX.part": a hidden temporary file beside the final one.
bool IsTemporaryName(const char* name) {
  const size_t len = strlen(name), tail = 1 + OV_RANDOMLEN + strlen(OV_PARTEXT);
  if (name[0] != '.' || len < 1 + tail) return false;
  if (strcmp(name + len - strlen(OV_PARTEXT), OV_PARTEXT) != 0 || name[len - tail] != '.') return false;
  for (size_t i = len - tail + 1; i < len - strlen(OV_PARTEXT); i++)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The temporary files a killed run left in an output folder; once per folder and process, as a
// run of this process never leaves one behind.
void SweepOutputFolder(const char* folder) {
  if (!l_swept.insert(folder).second) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (!IsTemporaryName(e->d_name)) continue;
    const std::string path = std::string(folder) + "/" + e->d_name;
    if (RemoveIfStale(path)) ovLogf(L"MakeOutputFileName removed the stale '%ls'", W(path.c_str()).c_str());
  }
  closedir(dir);
}

// g_tempfilepath: "<folder>/.<name>.XXXXXX.part" for the final path, the name cut to leave room.
bool BuildTemporaryPath(const char* finalpath) {
  const char* slash = strrchr(finalpath, '/');
  if (!slash) return false;
  const size_t folderlen = static_cast<size_t>(slash - finalpath);
  const size_t extra = 2 + OV_RANDOMLEN + strlen(OV_PARTEXT);  // the two dots, the ending
  if (folderlen + 1 + extra + 1 > OV_MAXPATH - 1) return false;
  size_t room = std::min<size_t>(OV_MAXPATH - 1 - folderlen - 1 - extra, OV_NAMEMAX - extra);
  const char* name = slash + 1;
  const size_t keep = Utf8Cut(name, strlen(name), room);
  std::string path = std::string(finalpath, folderlen) + "/." + std::string(name, keep) + "." +
                     std::string(OV_RANDOMLEN, 'X') + OV_PARTEXT;
  memcpy(g_tempfilepath, path.c_str(), path.size() + 1);
  return true;
}

// Creates the temporary file from its template, exclusively and without following a link; the
// user's umask gives it, and so the final file, its permissions. Holds its lock until closed.
FILE* CreateTemporary() {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char* x = g_tempfilepath + strlen(g_tempfilepath) - strlen(OV_PARTEXT) - OV_RANDOMLEN;
  static unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
  for (int attempt = 0; attempt < 100; attempt++) {
    for (int i = 0; i < OV_RANDOMLEN; i++) {
      seed = seed * 1103515245u + 12345u + static_cast<unsigned>(attempt);
      x[i] = digits[(seed >> 16) % (sizeof digits - 1)];
    }
    const int fd = open(g_tempfilepath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
      const int err = errno;
      unlink(g_tempfilepath);
      close(fd);
      errno = err;
    }
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

// rename() that never replaces a file: a name taken meanwhile is not this song's to overwrite.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link refuses an existing name just the same.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

enum class Ending { COMPLETE, CUT, EMPTY };

// How the current song's output ended, read once its play thread is done with the file.
Ending SongEnding() {
  if (l_written <= 0) return Ending::EMPTY;
  // A recording's Stop (and quitting) is its normal end.
  if (g_state.format.load(std::memory_order_relaxed) == OV_LIVEINPUTFORMAT) return Ending::COMPLETE;
  const int stop = g_state.stop.load(std::memory_order_relaxed);
  // Quitting is a stop too, also in the moment before the stop itself is asked for.
  if ((stop & (STOP_REQUEST | STOP_SKIPPED | STOP_QUITTING)) || g_skip.load(std::memory_order_relaxed))
    return Ending::CUT;
  return Ending::COMPLETE;
}

}  // namespace

int MakeOutputFileNameFor(const char* displayname, int copy) {
  const int format = g_sets.fileoutformat;
  const FileOutSlotInfo* info = FileOutSlotFor(format);
  if (!info) return 1;
  const FormatSlot& slot = g_sets.formats[info->slot];
  const wchar_t* nl = L"\n";
  if (!ovDirExists(slot.folder)) {
    ovMessageBoxf(L"File output folder does not exist:%ls%ls'%ls'", nl, nl, W(slot.folder).c_str());
    return 1;
  }
  SweepOutputFolder(slot.folder);
  // The song's place among those of its name, kept whatever the cut: its own file, run after run.
  const std::string tail = (copy > 1 ? " (" + std::to_string(copy) + ")" : std::string()) + info->ext;
  if (!BuildOutputPath(g_outfilepath, slot.folder, displayname ? displayname : "", tail.c_str()) ||
      !BuildTemporaryPath(g_outfilepath)) {
    ovLogf(L"MakeOutputFileName output path too long in '%ls'", W(slot.folder).c_str());
    return 1;
  }
  if (ovFileExists(g_outfilepath)) {
    // One run tells the first: a list converted again would otherwise ask once per song.
    if (l_existtold) return OV_OUTPUTKEPT;
    l_existtold = true;
    std::wstring text =
        ovFormat(L"Output file already exists and will be overwritten%ls%ls'%ls'", nl, nl, W(g_outfilepath).c_str());
    if (AskMessageBox(text, L"CONTINUE ?", 1034) != OV_ANSWERYES) return OV_OUTPUTKEPT;
    if (ovunlink(g_outfilepath) != 0) {
      ovLogf(L"MakeOutputFileName failed to delete '%ls'", W(g_outfilepath).c_str());
      return 1;
    }
  }
  g_outfileoptions.format = format;
  g_outfileoptions.bitrateindex = slot.bitrateindex;
  g_outfileoptions.mono = slot.mono;
  return 0;
}

int MakeOutputFileName(int copy) {
  const char* name = g_pos >= 0 && g_pos < OV_BATCHMAX ? g_batchnames[g_pos] : "";
  return MakeOutputFileNameFor(name, copy);
}

void ovBeginOutputRun() { l_existtold = false; }

int ovOpenOutputFile() {
  const int format = g_outfileoptions.format;
  if (format < FMT_OGG || format > FMT_RAW) {
    ovLog(L"ovOpenOutputFile no output file named for this song");
    return 1;
  }
  l_failed = false;
  l_written = 0;
  g_outfileerrno = 0;
  // The song is written under a name of its own beside the final one, which it takes only once
  // the song is complete: a stop, a crash or a full disk never leaves a cut file that looks whole.
  g_tempfilefp = CreateTemporary();
  if (!g_tempfilefp) {
    ovLogf(L"ovOpenOutputFile ovfopen '%ls'", W(g_tempfilepath).c_str());
    return 1;
  }
  // Uncompressed blocks of a tenth of a second would cost several writes a second (a live
  // recording's): they go out in larger pieces, about one a second.
  if (format == FMT_WAV || format == FMT_AIF || format == FMT_RAW) {
    static char buffer[OV_FILEBUFFERSIZE];  // one output file is open at a time
    setvbuf(g_tempfilefp, buffer, _IOFBF, sizeof buffer);
  }
  if (OpenFormat(format) != 0) {
    // The header did not fit (a full disk) or the encoder refused the song: nothing of it stays.
    if (ferror(g_tempfilefp)) Fail(errno);
    ovForgetOutputFile();
    return 1;
  }
  return 0;
}

int ovOutputToFile(const void* block, int frames, int bytes) {
  if (!g_tempfilefp) {
    ovLog(L"ovOutputToFile error null g_tempfilefp");
    return 1;
  }
  // After a failure nothing more is written: the file is removed at the close.
  if (l_failed) return 1;
  int rc = 1;
  switch (g_outfileoptions.format) {
    case FMT_OGG: rc = WriteOgg(block, bytes); break;
    case FMT_FLAC: rc = WriteFlac(block, bytes); break;
    case FMT_WAV:
    case FMT_RAW: rc = WriteWav(block, bytes); break;
    case FMT_AIF: rc = WriteAif(block, frames, bytes); break;
    default: return 1;
  }
  if (rc == 0) l_written += bytes;
  // A block the writer refused for what it is (an empty Ogg block) leaves the file sound.
  if (rc != 0 && (g_outfileoptions.format == FMT_FLAC ? !FlacOutputComplete() : ferror(g_tempfilefp))) Fail(errno);
  return rc;
}

int ovCloseWriteFormat(int) {
  if (!g_tempfilefp) return 0;
  int rc = 0;
  switch (g_outfileoptions.format) {
    case FMT_OGG: rc = CloseWriteOgg(); break;
    case FMT_FLAC: rc = CloseWriteFlac(); break;
    case FMT_WAV: rc = CloseWriteWav(); break;
    case FMT_AIF: rc = CloseWriteAif(); break;
    default: return 0;
  }
  if (rc != 0) Fail(errno);
  return rc;
}

int ovCloseOutputFile() {
  if (!g_tempfilefp) {
    ovLogf(L"ovCloseOutputFile file not open '%ls'", W(g_tempfilepath).c_str());
    return 1;
  }
  // A name serves one song: a later open without a new name must not write this file again.
  const int format = g_outfileoptions.format;
  g_outfileoptions.format = 0;
  FILE* f = g_tempfilefp;
  g_tempfilefp = nullptr;
  const std::wstring temp = W(g_tempfilepath), final = W(g_outfilepath);
  if (format == FMT_FLAC) {
    // An encoder still here never finished: its file is not whole.
    ReleaseFlacWriter();
    if (!FlacOutputComplete() && !l_failed) {
      ovLogf(L"ovCloseOutputFile FLAC output incomplete, '%ls' not written", final.c_str());
      Fail(errno);
    }
  }
  // A full disk often shows only when the last buffer is written.
  if (fflush(f) != 0) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(L"ovCloseOutputFile fclose errno=%d on '%ls'", errno, temp.c_str());
    Fail(errno);
  }
  const Ending ending = SongEnding();
  bool named = false;
  int rc = l_failed ? 1 : 0;
  if (!l_failed && ending == Ending::COMPLETE) {
    // Renamed while still open and locked: no start-up meanwhile takes it for a stale one.
    if (RenameNoReplace(g_tempfilepath, g_outfilepath) == 0) {
      named = true;
    } else {
      ovLogf(L"ovCloseOutputFile rename errno=%d '%ls'", errno, final.c_str());
      rc = 1;
    }
  } else if (l_failed && ending != Ending::EMPTY &&
             g_state.format.load(std::memory_order_relaxed) == OV_LIVEINPUTFORMAT) {
    // A recording cannot be made again: what was recorded stays, under a name that says so.
    const std::string part = std::string(g_outfilepath) + OV_PARTEXT;
    if (RenameNoReplace(g_tempfilepath, part.c_str()) == 0) {
      ovLogf(L"ovCloseOutputFile the recording is incomplete, kept as '%ls'", W(part.c_str()).c_str());
      named = true;
    }
  } else if (!l_failed) {
    ovLogf(ending == Ending::EMPTY ? L"ovCloseOutputFile no samples, '%ls' not written"
                                   : L"ovCloseOutputFile song stopped before its end, '%ls' not written",
           final.c_str());
  }
  if (!named && l_failed) {
    RemoveIncomplete(g_tempfilepath);
  } else if (!named && ovunlink(g_tempfilepath) != 0 && errno != ENOENT) {
    ovLogf(L"ovCloseOutputFile unlink errno=%d '%ls'", errno, temp.c_str());
  }
  if (fclose(f) != 0 && !l_failed) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(L"ovCloseOutputFile fclose errno=%d on '%ls'", errno, final.c_str());
    Fail(errno);
    if (named) RemoveIncomplete(g_outfilepath);
    rc = 1;
  }
  return rc;
}

void RemoveStaleFlacTemporaries() {
  const std::string folder = FlacTempFolder();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const size_t prefix = strlen(OV_FLACTEMPNAME);
  while (dirent* e = readdir(dir)) {
    // "ovtemp<instance>-" and the six characters mkstemp chose.
    const char* name = e->d_name;
    if (strncmp(name, OV_FLACTEMPNAME, prefix) != 0) continue;
    const char* p = name + prefix;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == digits || *p != '-' || strlen(p + 1) != 6) continue;
    const std::string path = folder + "/" + name;
    if (RemoveIfStale(path)) ovLogf(L"RemoveStaleFlacTemporaries removed '%ls'", W(path.c_str()).c_str());
  }
  closedir(dir);
}

bool ovOutputFileIsOpen() { return g_tempfilefp != nullptr; }

bool ovOutputFailed() { return l_failed; }

bool ovReportOutputFailure() {
  if (!l_failurepending.exchange(false)) return false;
  const wchar_t* nl = L"\n";
  ovMessageBoxf(L"Writing the output file failed (%ls), the conversion has stopped:%ls%ls'%ls'",
                ovWiden(strerror(l_failureerrno)).c_str(), nl, nl, l_failurepath.c_str());
  return true;
}

void ovForgetOutputFile() {
  g_outfileoptions.format = 0;
  ReleaseOggWriter();
  ReleaseFlacWriter();
  if (g_tempfilefp) {
    ovunlink(g_tempfilepath);
    fclose(g_tempfilefp);
  }
  g_tempfilefp = nullptr;
}
