/*
 * Wraps stdio and POSIX calls for testing, copying, reading and replacing files, turning failures
 * into return codes, often with a log line. The two existence tests answer 1 for yes, while calls
 * that change something mostly answer 0 for success. The whole-file readers open through
 * OpenChecked, which refuses overlong paths, and size their buffer with ovGetFileSize. With
 * ovReplaceFile the caller opens, writes to the stream and commits; without a commit the temporary
 * file is deleted and the old one stays.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/report.h"
#include "platform/text.h"

namespace {
struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// Without /proc: the umask as the program found it, taken while it is still one thread.
mode_t StartUmask() {
  // umask() hands out the old value only while setting a new one, so the second call restores it.
  const mode_t m = umask(022);
  umask(m);
  return m;
}
const mode_t l_startumask = StartUmask();
}  // namespace

int ovFileExists(const char* path) {
  if (!path || !*path) {
    ovLog(L"ovFileExists null filepath");
    return 0;
  }
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int ovDirExists(const char* path) {
  if (!path || !*path) {
    ovLog(L"ovDirExists null dirname");
    return 0;
  }
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int ovCreateDir(const char* path, unsigned mode) {
  if (!path || !*path) {
    ovLog(L"ovCreateDir null dirname");
    return 1;
  }
  // Less the user's umask: the folder is never made wider than the user wants.
  if (mkdir(path, static_cast<mode_t>(mode & 0777)) != 0) {
    // Instances started together race to make the same folders: one made by another is fine.
    struct stat st;
    // EEXIST alone is not enough: a regular file of that name gives it too, and then there is no
    // folder.
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    ovLogf(L"ovCreateDir failed '%ls'", W(path).c_str());
    return 1;
  }
  return 0;
}

int ovClearDir(const char* path) {
  if (!path || !*path) {
    ovLog(L"ovClearDir null dirpath");
    return 1;
  }
  // The marker text must occur somewhere in the path, so a mistaken argument such as /home is
  // refused before anything is deleted.
  if (!strstr(path, "ovvdisktmp")) {
    ovLogf(L"ovClearDir '%ls' not in '%ls'", L"ovvdisktmp", W(path).c_str());
    return 1;
  }
  DIR* d = opendir(path);
  if (!d) {
    ovLogf(L"ovClearDir opendir failed on '%ls'", W(path).c_str());
    // A folder that cannot be opened counts as cleared, so a missing one is no error.
    return 0;
  }
  int rc = 0;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string full = std::string(path) + "/" + e->d_name;
    // unlink does not remove folders: a subfolder is logged and makes the result 1, and the loop
    // goes on.
    if (unlink(full.c_str()) != 0) {
      ovLogf(L"ovClearDir ovunlink errno=%d '%ls'", errno, W(full.c_str()).c_str());
      rc = 1;
    }
  }
  if (closedir(d) != 0) {
    ovLogf(L"ovClearDir closedir errno=%d on '%ls'", errno, W(path).c_str());
    rc = 1;
  }
  return rc;
}

mode_t ovCurrentUmask() {
  // Read, never set: setting it even for a moment would apply to files other threads create.
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "Umask: %o", &value) == 1;
    fclose(f);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  return l_startumask;
}

int ovchmod(const char* path, unsigned mode) {
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  // Files never get execute or more than read/write; the umask always applies.
  mode_t m = S_ISDIR(st.st_mode) ? (mode & 0777) : (mode & 0666);
  // With umask 022, mode 0777 becomes 0755 on a folder, but 0666 and then 0644 on a file.
  return chmod(path, m & ~ovCurrentUmask()) == 0 ? 0 : 1;
}

// The result tells the step that failed: 1 for arguments, opening, seeking or writing, 2 for
// reading, 3 and 4 for closing source and target, 5 for the mode. A partly written target is left
// in place.
int ovFileCopy(const char* from, const char* to, int append) {
  if (!from || !*from) { ovLog(L"ovFileCopy null frompath"); return 1; }
  if (!to || !*to) { ovLog(L"ovFileCopy null topath"); return 1; }
  FILE* in = fopen(from, "rb");
  if (!in) {
    ovLogf(L"ovFileCopy fopen errno=%d '%ls'", errno, W(from).c_str());
    return 1;
  }
  FILE* out = fopen(to, append ? "ab" : "wb");
  if (!out) {
    ovLogf(L"ovFileCopy fopen errno=%d '%ls'", errno, W(to).c_str());
    fclose(in);
    return 1;
  }
  int rc = 0;
  if (append && fseek(out, 0, SEEK_END) != 0) {
    ovLogf(L"ovFileConcat fseek errno=%d '%ls'", errno, W(to).c_str());
    rc = 1;
  }
  char buf[2048];
  while (rc == 0) {
    size_t n = fread(buf, 1, sizeof buf, in);
    if (n > 0 && fwrite(buf, 1, n, out) != n) {
      ovLogf(L"ovFileCopy fwrite errno=%d '%ls'", errno, W(to).c_str());
      rc = 1;
    }
    // A short read means end of file or an error, and ferror tells which. 5000 bytes arrive as
    // 2048, 2048 and 904; 4096 bytes need a third read that returns 0.
    if (n < sizeof buf) {
      if (ferror(in)) {
        ovLogf(L"ovFileCopy fread errno=%d '%ls'", errno, W(from).c_str());
        rc = 2;
      }
      break;
    }
  }
  if (fclose(in) != 0 && rc == 0) {
    ovLogf(L"ovFileCopy fclose errno=%d '%ls'", errno, W(from).c_str());
    rc = 3;
  }
  // A full disk often shows only at the final flush, so the close result counts.
  if (fclose(out) != 0 && rc == 0) {
    ovLogf(L"ovFileCopy fclose errno=%d '%ls'", errno, W(to).c_str());
    rc = 4;
  }
  // Needed for a target that existed before too, since fopen leaves the mode of an existing file
  // alone.
  if (rc == 0 && ovchmod(to, 0666) != 0) {
    ovLogf(L"ovFileCopy ovchmod errno=%d '%ls'", errno, W(to).c_str());
    rc = 5;
  }
  return rc;
}

static FILE* OpenChecked(const char* path, const char* mode, const wchar_t* name) {
  if (!path) return nullptr;
  size_t len = strlen(path);
  if (len >= OV_MAXPATH) {
    char cut[OV_MAXPATH];
    ovCopyText(cut, sizeof cut, path);
    ovLogf(L"%ls file path > max %d : %zu", name, OV_MAXPATH - 1, len);
    ovLog(W(cut));
    return nullptr;
  }
  FILE* f = fopen(path, mode);
  // A missing file is an ordinary answer and is not logged here. errno is saved because logging
  // may change it before the caller looks.
  if (!f && errno != ENOENT) {
    int e = errno;
    ovLogf(L"%ls fopen failed errno=%d", name, e);
    ovLog(W(path));
    errno = e;
  }
  return f;
}

FILE* ovfopen(const char* path, const char* mode) { return OpenChecked(path, mode, L"ovfopen"); }

FILE* ovfopenansi(const char* path, const char* mode) {
  // Names are stored as they are: decomposition only matters on file systems that require it.
  return OpenChecked(path, mode, L"ovfopenansi");
}

int ovunlink(const char* path) { return path && unlink(path) == 0 ? 0 : 1; }

// Returns wide characters, not bytes; 0 stands for an empty text as well as for a failure.
size_t ovfileread(std::wstring& wide_out, const char* path, long maxbytes, bool tail) {
  wide_out.clear();
  FilePtr f(ovfopen(path, "rb"));
  if (!f) {
    ovLogf(L"ovfileread ovfopen failed on '%ls'", W(path).c_str());
    return 0;
  }
  long size = ovGetFileSize(f.get());
  if (size < 0) size = 0;
  long from = 0;
  if (size > maxbytes) {
    if (!tail) {
      ovLogf(L"ovfileread file too large size=%ld max=%ld '%ls'", size, maxbytes, W(path).c_str());
      return 0;
    }
    from = size - maxbytes;
    ovLogf(L"ovfileread file too large size=%ld, reading its last %ld bytes '%ls'", size, maxbytes, W(path).c_str());
  }
  unsigned char head[4] = {0, 0, 0, 0};
  long skip = from;
  bool utf8mark = from > 0;  // a cut text starts after the mark
  // A mark is looked for only when reading from the start. Exactly 3 bytes have their own branch,
  // because asking for 4 would come back short and miss a file holding just the UTF-8 mark.
  if (from == 0 && size > 3) {
    size_t got = fread(head, 1, 4, f.get());
    if (got == 4 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      skip = 3;
      utf8mark = true;
    } else if (got == 4 && ((head[0] == 0xFF && head[1] == 0xFE && !head[2] && !head[3]) ||
                            (!head[0] && !head[1] && head[2] == 0xFE && head[3] == 0xFF))) {
      skip = 4;
    }
  } else if (from == 0 && size == 3) {
    if (fread(head, 1, 3, f.get()) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      skip = 3;
      utf8mark = true;
    }
  }
  // Looking for a mark has moved the stream, so it is set back to 0 when none was found.
  fseek(f.get(), skip, SEEK_SET);
  // Nothing throws out of here: an allocation that fails is a logged failure.
  try {
    std::string bytes(static_cast<size_t>(size - skip), '\0');
    if (!bytes.empty() && fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
      ovLogf(L"ovfileread fread failed errno %d", errno);
      return 0;
    }
    if (from > 0) {
      // The cut lands inside a line: the text starts with the next whole one.
      size_t nl = bytes.find('\n');
      // Without a line feed in the tail nothing is left, and the result is 0.
      bytes.erase(0, nl == std::string::npos ? bytes.size() : nl + 1);
    }
    if (!utf8mark) ovLogf(L"non-UTF-8 encoded file '%ls'", W(path).c_str());
    wide_out = ovWiden(bytes);
  } catch (const std::bad_alloc&) {
    wide_out.clear();
    ovLogf(L"ovfileread OVMALLOC failed size=%ld", size);
    return 0;
  }
  return wide_out.size();
}

long ovfilereadraw(std::string* buf_out, const char* path, int sizeonly) {
  if (!path || (!buf_out && !sizeonly)) {
    ovLog(L"ovfilereadraw bad parameters");
    return 0;
  }
  FilePtr f(ovfopen(path, "rb"));
  if (!f) {
    ovLogf(L"ovfilereadraw ovfopen failed on '%ls'", W(path).c_str());
    return 0;
  }
  long size = ovGetFileSize(f.get());
  if (size < 0) size = 0;
  if (sizeonly) return size;
  try {
    buf_out->assign(static_cast<size_t>(size), '\0');
  } catch (...) {
    ovLogf(L"ovfilereadraw OVMALLOC failed size=%ld", size);
    return 0;
  }
  if (size > 0 && fread(buf_out->data(), 1, size, f.get()) != static_cast<size_t>(size)) {
    ovLogf(L"ovfilereadraw fread failed errno %d", errno);
    buf_out->clear();
    return 0;
  }
  return size;
}

size_t ovfilewrite(size_t count, const std::wstring& wide, FILE* file) {
  if (wide.empty() || !file) return 0;
  // count is in wide characters, the result in UTF-8 bytes: count 1 of "éa" writes and returns 2.
  std::string s = ovNarrow(count ? wide.substr(0, count) : wide);
  if (s.empty()) return 0;
  if (fwrite(s.data(), 1, s.size(), file) != s.size()) {
    ovLogf(L"ovfilewrite fwrite errno=%d", errno);
    return 0;
  }
  return s.size();
}

long ovGetFileSize(FILE* file) {
  struct stat st;
  // Asks the descriptor, so the stream position stays; bytes still in the stream's buffer are not
  // counted.
  if (!file || fstat(fileno(file), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

ovReplaceFile::~ovReplaceFile() { discard(); }

FILE* ovReplaceFile::open(const char* path) {
  discard();
  static std::atomic<unsigned> counter{0};
  path_ = path;
  // The process id keeps instances apart, the counter the objects within one: list.m3u.tmp4711_0,
  // then _1.
  temp_ = path_ + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // Readable too: a commit compares it with the old file.
  int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  file_ = fdopen(fd, "wb");
  if (!file_) {
    int e = errno;
    ::close(fd);
    unlink(temp_.c_str());
    errno = e;
  }
  return file_;
}

namespace {
// True when the regular file at `path` (not a link) holds just the bytes written to `fd`.
bool SameBytes(int fd, const std::string& path) {
  const int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old < 0) return false;
  struct stat a {}, b {};
  // Files of different length are never read; two empty ones skip the loop and are equal.
  bool same = fstat(fd, &a) == 0 && fstat(old, &b) == 0 && S_ISREG(b.st_mode) && a.st_size == b.st_size;
  char ours[8192], theirs[8192];
  for (off_t at = 0; same && at < a.st_size;) {
    const ssize_t n = pread(fd, ours, sizeof ours, at);
    // pread leaves the descriptor's offset alone, so the stream is not disturbed. 10000 bytes go
    // as 8192 and 1808; an error or early end on either side counts as different.
    same = n > 0 && pread(old, theirs, static_cast<size_t>(n), at) == n && memcmp(ours, theirs, static_cast<size_t>(n)) == 0;
    at += n > 0 ? n : 0;
  }
  ::close(old);
  return same;
}
}  // namespace

// The order matters: the flush comes first because SameBytes and fsync see only what has left the
// stream's buffer, and the sync precedes the rename so that the name does not move to data still
// waiting for the disk.
bool ovReplaceFile::commit(bool durable) {
  failed_ = L"";
  if (!file_) {
    failed_ = L"open";
    return false;
  }
  int e = 0;
  auto fail = [&](const wchar_t* step) {
    // Only the first failure is kept, with its errno, so a later one cannot hide the cause.
    if (!*failed_) {
      failed_ = step;
      e = errno;
    }
  };
  if (fflush(file_) != 0 || ferror(file_)) {
    fail(L"flush");
  } else if (durable && SameBytes(fileno(file_), path_)) {
    // Nothing changed: the old file stays, and no sync waits for the disk.
    discard();
    return true;
  } else if (durable && fsync(fileno(file_)) != 0) {
    fail(L"sync");
  }
  // Runs after a failed flush or sync too. fclose gives up the stream even when it reports an
  // error, so file_ is cleared either way.
  if (fclose(file_) != 0) fail(L"close");
  file_ = nullptr;
  if (!*failed_ && rename(temp_.c_str(), path_.c_str()) != 0) fail(L"rename");
  const bool ok = !*failed_;
  if (!ok) {
    unlink(temp_.c_str());
    // Set after the unlink, which may change errno itself.
    errno = e;
  }
  temp_.clear();
  return ok;
}

// Each part is cleared once released, so a repeated call, or the destructor after a commit, finds
// nothing to do.
void ovReplaceFile::discard() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}
