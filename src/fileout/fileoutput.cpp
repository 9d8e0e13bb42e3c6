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
#include <string>

#include "base/errorlog.h"
#include "base/messagebox.h"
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

// FLAC: the encoder writes the temporary file itself; this marks "a file is open" meanwhile.
bool l_flacopen = false;
// The start of the current FLAC file failed (and said why): there is nothing to copy.
bool l_flacstartfailed = false;
// The file at g_tempfilepath was created by this song (never one that existed before): only
// such a file is removed when the output fails.
bool l_created = false;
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

// Final path of a song's output file: folder "/" name extension, the extension always kept.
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

// The folder for the FLAC temporary file: the user's choice, else /tmp.
const char* FlacTempFolder() {
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Step 4 of the close: the temporary FLAC file to its final name, 2048 bytes at a time. Read
// through the descriptor it was made with: in a shared folder its name could meanwhile lead
// elsewhere.
int CopyFlacToFinal() {
  const std::wstring temp = W(g_tempfilepath), final = W(g_outfilepath);
  const int in = FlacTempDescriptor();
  if (in < 0) {
    ovLogf(L"ovCloseOutputFile ovfopenansi errno=%d '%ls'", EBADF, temp.c_str());
    return 1;
  }
  // Exclusive: a file that appeared under the final name meanwhile is never overwritten.
  FILE* out = ovfopen(g_outfilepath, "wbx");
  if (!out) {
    g_outfileerrno = errno;
    ovLogf(L"ovCloseOutputFile fopen errno=%d '%ls'", errno, final.c_str());
    Fail(errno);
    return 1;
  }
  int rc = 0;
  char buf[2048];
  for (off_t at = 0;;) {
    ssize_t got = pread(in, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) {
        g_outfileerrno = errno;
        ovLogf(L"ovCloseOutputFile fread errno=%d '%ls'", errno, temp.c_str());
        rc = 2;
      }
      break;
    }
    const size_t n = static_cast<size_t>(got);
    at += got;
    if (fwrite(buf, 1, n, out) != n) {
      g_outfileerrno = errno;
      ovLogf(L"ovCloseOutputFile fwrite errno=%d '%ls'", errno, temp.c_str());
      rc = 1;
      break;
    }
  }
  // A full disk often shows only when the last buffer is flushed.
  if (fclose(out) != 0) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(L"ovCloseOutputFile fclose errno=%d '%ls'", errno, final.c_str());
    rc = 4;
  }
  if (rc != 0) {
    Fail(errno);
    RemoveIncomplete(g_outfilepath);
    return rc;
  }
  if (ovchmod(g_outfilepath, 0777) != 0) {
    ovLogf(L"ovCloseOutputFile ovchmod errno=%d '%ls'", errno, final.c_str());
    rc = 5;
  }
  return rc;
}

}  // namespace

int MakeOutputFileNameFor(const char* displayname) {
  const int format = g_sets.fileoutformat;
  const FileOutSlotInfo* info = FileOutSlotFor(format);
  if (!info) return 1;
  const FormatSlot& slot = g_sets.formats[info->slot];
  const wchar_t* nl = L"\n";
  if (!ovDirExists(slot.folder)) {
    ovMessageBoxf(L"File output folder does not exist:%ls%ls'%ls'", nl, nl, W(slot.folder).c_str());
    return 1;
  }
  if (!BuildOutputPath(g_outfilepath, slot.folder, displayname ? displayname : "", info->ext)) {
    ovLogf(L"MakeOutputFileName output path too long in '%ls'", W(slot.folder).c_str());
    return 1;
  }
  if (ovFileExists(g_outfilepath)) {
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
  if (format != FMT_FLAC) {
    snprintf(g_tempfilepath, sizeof g_tempfilepath, "%s", g_outfilepath);
    return 0;
  }
  // The temporary folder of the user's choice; the encoder's start makes a unique file there.
  const char* tmpdir = FlacTempFolder();
  if (!ovDirExists(tmpdir)) {
    ovLogf(L"MakeOutputFileName temp dir '%ls' does not exist", W(tmpdir).c_str());
    return 1;
  }
  char temp[260];
  int n = snprintf(temp, sizeof temp, "%s/%s%d-XXXXXX", tmpdir, OV_FLACTEMPNAME, g_instance);
  if (n < 0 || n >= static_cast<int>(sizeof temp)) {
    ovLogf(L"MakeOutputFileName temp dir '%ls' path too long", W(tmpdir).c_str());
    return 1;
  }
  snprintf(g_tempfilepath, sizeof g_tempfilepath, "%s", temp);
  return 0;
}

int MakeOutputFileName() {
  const char* name = g_pos >= 0 && g_pos < OV_BATCHMAX ? g_batchnames[g_pos] : "";
  return MakeOutputFileNameFor(name);
}

int ovOpenOutputFile() {
  const int format = g_outfileoptions.format;
  if (format < FMT_OGG || format > FMT_RAW) {
    ovLog(L"ovOpenOutputFile no output file named for this song");
    return 1;
  }
  l_flacstartfailed = false;
  l_failed = false;
  l_created = false;
  g_outfileerrno = 0;
  if (format == FMT_FLAC) {
    l_flacopen = true;
  } else {
    // Exclusive: the name was free when the song was named; a file that appeared since is not
    // this song's to truncate (nor to remove on a failure).
    g_tempfilefp = ovfopen(g_tempfilepath, "w+bx");
    if (!g_tempfilefp) {
      ovLogf(L"ovOpenOutputFile ovfopen '%ls'", W(g_tempfilepath).c_str());
      return 1;
    }
    l_created = true;
    ovchmod(g_tempfilepath, 0777);
  }
  if (OpenFormat(format) != 0) {
    // The header did not fit (a full disk) or the encoder refused the song.
    if (g_tempfilefp && ferror(g_tempfilefp)) Fail(errno);
    l_flacstartfailed = format == FMT_FLAC;
    const bool created = l_created;
    ovCloseOutputFile();
    // The file was made for this song a moment ago and holds no valid content: left behind it
    // would only make the next try of the song stop at "already exists".
    if (created) ovunlink(g_tempfilepath);
    return 1;
  }
  return 0;
}

int ovOutputToFile(const void* block, int frames, int bytes) {
  if (!g_tempfilefp && !l_flacopen) {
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
  // A block the writer refused for what it is (an empty Ogg block) leaves the file sound.
  if (rc != 0 && (g_outfileoptions.format == FMT_FLAC ? !FlacOutputComplete() : ferror(g_tempfilefp))) Fail(errno);
  return rc;
}

int ovCloseWriteFormat(int) {
  if (!g_tempfilefp && !l_flacopen) return 0;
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
  if (!g_tempfilefp && !l_flacopen) {
    ovLogf(L"ovCloseOutputFile file not open '%ls'", W(g_tempfilepath).c_str());
    return 1;
  }
  // A name serves one song: a later open without a new name must not truncate this file.
  const int format = g_outfileoptions.format;
  g_outfileoptions.format = 0;
  if (l_flacopen) {
    l_flacopen = false;
  } else {
    FILE* f = g_tempfilefp;
    g_tempfilefp = nullptr;
    // A full disk often shows only when the last buffer is written.
    int rc = 0;
    if (fclose(f) != 0) {
      if (g_outfileerrno == 0) g_outfileerrno = errno;
      ovLogf(L"ovCloseOutputFile fclose errno=%d on '%ls'", errno, W(g_tempfilepath).c_str());
      Fail(errno);
      rc = 1;
    }
    if (l_failed && l_created) RemoveIncomplete(g_tempfilepath);
    l_created = false;
    if (rc != 0 || l_failed) return 1;
  }
  if (format != FMT_FLAC) return 0;
  // A start that failed, or an encoder that could not write everything, leaves no file worth
  // copying: the song is reported as not written rather than delivered cut short.
  ReleaseFlacWriter();
  int rc = 0;
  if (l_flacstartfailed) {
    rc = 1;
  } else if (!FlacOutputComplete() || l_failed) {
    ovLogf(L"ovCloseOutputFile FLAC output incomplete, '%ls' not written", W(g_outfilepath).c_str());
    Fail(errno);
    rc = 1;
  } else {
    rc = CopyFlacToFinal();
  }
  // Removed while still held: no start-up meanwhile takes it for a stale one.
  const bool gone = ovunlink(g_tempfilepath) == 0 || errno == ENOENT;
  if (!gone) ovLogf(L"ovCloseOutputFile unlink errno=%d '%ls'", errno, W(g_tempfilepath).c_str());
  CloseFlacTemp();
  return gone ? rc : 6;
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
    // Only this user's own regular files; a link is never followed, someone else's file never opened.
    struct stat st, opened;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Its writer holds a lock on it from its creation to its removal: a file nobody holds was
    // left by a writer that ended without removing it.
    if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0)
      ovLogf(L"RemoveStaleFlacTemporaries removed '%ls'", W(path.c_str()).c_str());
    close(fd);
  }
  closedir(dir);
}

bool ovOutputFileIsOpen() { return g_tempfilefp != nullptr || l_flacopen; }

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
  CloseFlacTemp();
  if (g_tempfilefp) fclose(g_tempfilefp);
  g_tempfilefp = nullptr;
  l_flacopen = false;
}
