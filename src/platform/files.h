// File and folder helpers with the program's path limits and messages.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>

int ovFileExists(const char* path);
int ovDirExists(const char* path);
// Mode less the umask; a folder that another instance made meanwhile counts as made. 0 ok.
int ovCreateDir(const char* path, unsigned mode = 0777);
int ovClearDir(const char* path);
int ovFileCopy(const char* from, const char* to, int append);
FILE* ovfopen(const char* path, const char* mode);
FILE* ovfopenansi(const char* path, const char* mode);
int ovunlink(const char* path);
// Sets the mode (read/write bits only for files) less the umask; 0 ok. The umask is only read.
int ovchmod(const char* path, unsigned mode);
// The process's umask, read without changing it.
mode_t ovCurrentUmask();

// Bounds of whole-file text reads, in bytes on disk: a huge file is refused (or cut to its last
// part) with a log line instead of exhausting memory.
constexpr long OV_READMAX_SMALL = 4L << 20;      // key bindings, the recent list, README and catalogs
constexpr long OV_READMAX_PLAYLIST = 32L << 20;  // playlists and m3u lists
constexpr long OV_READMAX_LOGTAIL = 1L << 20;    // the log viewer shows the end of the log

// Whole-file reads: wide text (the byte-order mark skipped) and raw bytes. A file above `maxbytes`
// is refused (0), or with `tail` read from the first line that starts in its last `maxbytes`.
size_t ovfileread(std::wstring& wide_out, const char* path, long maxbytes = OV_READMAX_SMALL, bool tail = false);
long ovfilereadraw(std::string* buf_out, const char* path, int sizeonly);
// Writes wide text as UTF-8; count 0 means the whole string. Returns bytes written, 0 on failure.
size_t ovfilewrite(size_t count, const std::wstring& wide, FILE* file);
long ovGetFileSize(FILE* file);

// A file that replaces `path` only when it was written completely: the bytes go to a temporary
// file in the same folder, which is renamed over the old file on commit. A crash or a full disk
// therefore never leaves a truncated settings, records, key bindings or playlist file.
class ovReplaceFile {
 public:
  ovReplaceFile() = default;
  ~ovReplaceFile();
  ovReplaceFile(const ovReplaceFile&) = delete;
  ovReplaceFile& operator=(const ovReplaceFile&) = delete;
  // Returns the stream, or nullptr (errno set) when the temporary file cannot be created.
  FILE* open(const char* path);
  FILE* get() const { return file_; }
  // Flushes, syncs, closes and renames; false (errno set) when anything failed, the old file then
  // stays. A scratch file, read back and removed at once, is not synced (`durable` false).
  bool commit(bool durable = true);
  void discard();
  // The step of the last commit that failed ("flush", "sync", "close" or "rename"), for messages.
  const wchar_t* failedstep() const { return failed_; }

 private:
  FILE* file_ = nullptr;
  std::string path_, temp_;
  const wchar_t* failed_ = L"";
};
