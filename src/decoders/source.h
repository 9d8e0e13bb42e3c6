// One song as a decoder reads it: the file on disk or its copy in song memory, behind the same four
// operations, so a library's I/O callbacks are written once and never ask which one they hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

class SongSource {
 public:
  SongSource() = default;
  // Opens `path`: the file itself (direct 1) or the song of the current batch in song memory (0).
  SongSource(const char* path, int direct) { Open(path, direct); }
  ~SongSource() { Close(); }
  SongSource(const SongSource&) = delete;
  SongSource& operator=(const SongSource&) = delete;

  // false when the song cannot be opened (the layer below logs why).
  bool Open(const char* path, int direct);
  void Close();
  bool IsOpen() const { return fp_ != nullptr; }
  int direct() const { return direct_; }
  // The path it was opened with, for log lines.
  const char* path() const { return path_; }

  // Up to `len` bytes from the position; 0 at the end, on an error or when closed.
  size_t Read(void* buf, size_t len);
  // stdio's whence. A target before the start fails (-1) and leaves the position; one beyond the
  // end stands at the end, where reads give 0. 0 on success.
  int Seek(int64_t offset, int whence);
  int64_t Tell() const;
  // The song's length in bytes, taken when it was opened.
  int64_t Size() const { return size_; }

 private:
  FILE* fp_ = nullptr;  // a real FILE (direct) or a song memory handle
  int direct_ = 1;
  int64_t size_ = 0;
  char path_[260] = {};
};
