/*
 * Sends each operation to stdio or to song memory by direct_, which Open sets for the calls that
 * follow. The length is taken once, in Open, and Seek uses it for SEEK_END and as its upper limit.
 */
#include "decoders/source.h"

#include "engine/memfile.h"
#include "platform/text.h"

bool SongSource::Open(const char* path, int direct) {
  Close();
  direct_ = direct ? 1 : 0;
  ovCopyText(path_, sizeof path_, path ? path : "");
  fp_ = ovCreateFile(path, direct_);
  if (!fp_) return false;
  const int64_t size = ovGetFileSize(fp_, direct_);
  size_ = size > 0 ? size : 0;
  return true;
}

void SongSource::Close() {
  if (!fp_) return;
  if (direct_) fclose(fp_);
  else memfclose(fp_);
  fp_ = nullptr;
  size_ = 0;
}

size_t SongSource::Read(void* buf, size_t len) {
  if (!fp_ || !buf || len == 0) return 0;
  size_t got = 0;
  return ovReadFile(fp_, buf, len, &got, direct_) ? got : 0;
}

int64_t SongSource::Tell() const {
  if (!fp_) return -1;
  return direct_ ? static_cast<int64_t>(ftello(fp_)) : static_cast<int64_t>(memftell(fp_));
}

int SongSource::Seek(int64_t offset, int whence) {
  if (!fp_) return -1;
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = Tell(); break;
    case SEEK_END: base = size_; break;
    default: return -1;
  }
  // Tested before the sum is formed: with base 10, offset -11 is refused and -10 reaches 0. A
  // negative base means Tell failed.
  if (base < 0 || (offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
  int64_t to = base + offset;
  // Song memory would put a target past the end on its last byte; both stand at the end instead.
  if (to > size_) to = size_;
  return (direct_ ? fseeko(fp_, to, SEEK_SET) : memfseek(fp_, to, SEEK_SET)) == 0 ? 0 : -1;
}
