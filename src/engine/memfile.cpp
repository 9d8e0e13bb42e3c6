/*
 * Gives songs held in memory a stdio-like interface, so that decoders and tag readers can use them
 * like files. Opening finds the path in the current batch, takes a free slot and returns its
 * number in the form of a FILE*; later calls turn it back through SlotOf and move the slot's
 * cursor. A slot only points into song memory, so that memory must stay in place while the slot is
 * open. The mutex covers taking and releasing slots, not reads or seeks, so one handle must not be
 * used by two threads at once.
 */
#include "engine/memfile.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/errorlog.h"
#include "engine/batch.h"
#include "platform/files.h"
#include "platform/text.h"

MemFile g_memfiles[OV_MEMFILES];
std::atomic<int> g_tagstdio{1};
std::atomic<int> g_flacstdio{1};

// The decoder and the song information view may open songs at the same time.
static std::mutex l_slotlock;

// The result is a small integer in pointer form: it must not be dereferenced or passed to a real
// stdio function.
static FILE* HandleOf(int fd) { return reinterpret_cast<FILE*>(static_cast<uintptr_t>(fd)); }
static uintptr_t ValueOf(FILE* fp) { return reinterpret_cast<uintptr_t>(fp); }

int memfptofd(FILE* fp) {
  uintptr_t v = ValueOf(fp);
  if (v < 1 || v > OV_MEMFILES) {
    ovLog(L"memfptofd file pointer out of range");
    return 0;
  }
  return static_cast<int>(v);
}

FILE* memfdtofp(int fd) {
  if (fd < 1 || fd > OV_MEMFILES) {
    ovLog(L"memfdtofp file descriptor out of range");
    return nullptr;
  }
  return HandleOf(fd);
}

// The open slot a number names, or nullptr. Slot 8 passes the conversion but is no slot.
static MemFile* SlotOf(int fd) {
  if (fd < 1 || fd >= OV_MEMFILES) return nullptr;
  MemFile* m = &g_memfiles[fd];
  return m->inuse ? m : nullptr;
}

// memfptofd turns an out-of-range handle, null included, into 0, which the other overload rejects.
static MemFile* SlotOf(FILE* fp) { return SlotOf(memfptofd(fp)); }

static int64_t Size(const MemFile* m) { return m->end - m->start; }
static int64_t Offset(const MemFile* m) { return m->cur - m->start; }

FILE* ovCreateFile(const char* path, int real) {
  if (!path || !*path) {
    ovLog(L"ovCreateFile null path (CREATE_ALWAYS)");
    return nullptr;
  }
  if (real) {
    FILE* f = ovfopen(path, "rb");
    if (!f) ovLogf(L"ovCreateFile ovfopen '%ls'", ovWiden(path).c_str());
    return f;
  }
  int song = -1;
  for (int i = 0; i < g_batchcount && i < OV_BATCHMAX; i++) {
    // The first match wins, so a path that occurs twice in the batch opens the earlier song's
    // range.
    if (!strcmp(g_batchpaths[i], path)) {
      song = i;
      break;
    }
  }
  if (song < 0) {
    ovLogf(L"ovCreateFile not loaded : '%ls'", ovWiden(path).c_str());
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(l_slotlock);
  // Starts at 1 because the number 0 would come out as a null FILE*, which callers take as
  // failure. This leaves seven files open at once.
  for (int fd = 1; fd < OV_MEMFILES; fd++) {
    MemFile& m = g_memfiles[fd];
    if (m.inuse) continue;
    m.error = 0;
    m.inuse = 1;
    m.start = m.cur = g_songptr[song];
    // Songs lie back to back, so the next song's start is this one's end.
    m.end = g_songptr[song + 1];
    return HandleOf(fd);
  }
  ovLog(L"ovCreateFile failed, no more FILE handles available");
  return nullptr;
}

FILE* memfopen(const char* path) { return ovCreateFile(path, 0); }

int memfopenfd(const char* path) {
  FILE* fp = memfopen(path);
  // Failure is -1, as with open(), since descriptors here are plain numbers.
  return fp ? static_cast<int>(ValueOf(fp)) : -1;
}

int memfclose(FILE* fp) {
  std::lock_guard<std::mutex> lock(l_slotlock);
  MemFile* m = SlotOf(fp);
  if (!m) return -1;
  // Releasing the slot is all there is to do: the song's bytes belong to the batch and stay
  // loaded.
  m->inuse = 0;
  return 0;
}

// At the end of a memory song this returns 1 with a count of 0; the result 0 is kept for a bad
// memory handle. Callers must therefore look at the count to see the end.
int ovReadFile(FILE* fp, void* buf, size_t len, size_t* count_out, int real) {
  if (real) {
    *count_out = fread(buf, 1, len, fp);
    return 1;
  }
  MemFile* m = SlotOf(fp);
  if (!m) {
    ovLogf(L"ovReadFile bad memfile pointer=%d", static_cast<int>(ValueOf(fp)));
    *count_out = 0;
    return 0;
  }
  size_t n = static_cast<size_t>(m->end - m->cur);
  if (n > len) n = len;
  memcpy(buf, m->cur, n);
  m->cur += n;
  *count_out = n;
  return 1;
}

size_t memfread(void* buf, size_t size, size_t count, FILE* fp) {
  MemFile* m = SlotOf(fp);
  if (!m || m->cur < m->start) return 0;
  if (size == 0 || count == 0) {
    m->error = 1;
    return 0;
  }
  size_t left = static_cast<size_t>(m->end - m->cur);
  // Dividing avoids the overflow that size * count could have. With 10 bytes left, size 4 and
  // count 3, 3 exceeds 10 / 4 = 2, so 8 bytes are copied, 2 is returned and the cursor goes to the
  // end.
  if (count > left / size) {
    // Whole items only; the bytes of a partial last item are passed over.
    size_t items = left / size;
    memcpy(buf, m->cur, items * size);
    m->cur = m->end;
    return items;
  }
  memcpy(buf, m->cur, size * count);
  m->cur += size * count;
  return count;
}

// Follows read(): the number of bytes copied, 0 at the end, -1 for a bad descriptor or a negative
// length.
long memread(int fd, void* buf, long len) {
  MemFile* m = SlotOf(fd);
  if (!m || len < 0 || m->cur < m->start) return -1;
  long n = static_cast<long>(m->end - m->cur);
  if (n > len) n = len;
  memcpy(buf, m->cur, static_cast<size_t>(n));
  m->cur += n;
  return n;
}

// Positions a memory file. Past the end lands on the last byte, before the start on the first.
static int SeekMem(MemFile* m, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = Offset(m); break;
    case SEEK_END: base = Size(m); break;
    default:
      ovLog(L"ovSetFilePointer fseek bad method");
      return -1;
  }
  int64_t to = base + offset;
  // The size itself is allowed, as the end position. In a song of 100 bytes, SEEK_END with 0 gives
  // 100 and with 5 gives 99. In an empty song 5 gives -1, which the next line raises to 0.
  if (to > Size(m)) to = Size(m) - 1;
  if (to < 0) to = 0;
  m->cur = m->start + to;
  return 0;
}

long ovSetFilePointer(FILE* fp, int32_t offset, int whence, int real) {
  if (real) {
    if (fseek(fp, offset, whence) != 0) {
      ovLogf(L"ovSetFilePointer fseek file=x%x method=%d position=%d",
             static_cast<unsigned>(ValueOf(fp)), whence, offset);
      return -1;
    }
    return ftell(fp);
  }
  MemFile* m = SlotOf(fp);
  if (!m) {
    ovLogf(L"ovSetFilePointer (g_usesongmem) bad memfile pointer=%d", static_cast<int>(ValueOf(fp)));
    return -1;
  }
  if (SeekMem(m, offset, whence) != 0) return -1;
  return static_cast<long>(Offset(m));
}

int64_t ovSetFilePointer64(FILE* fp, int64_t offset, int whence, int real) {
  if (real) {
    if (fseeko(fp, offset, whence) != 0) {
      ovLogf(L"ovSetFilePointer fseek file=x%x method=%d position=%d",
             static_cast<unsigned>(ValueOf(fp)), whence, static_cast<int>(offset));
      return -1;
    }
    return ftello(fp);
  }
  MemFile* m = SlotOf(fp);
  if (!m) {
    ovLogf(L"ovSetFilePointer (g_usesongmem) bad memfile pointer=%d", static_cast<int>(ValueOf(fp)));
    return -1;
  }
  return SeekMem(m, offset, whence) != 0 ? -1 : 0;
}

int memfseek(FILE* fp, int64_t offset, int whence) {
  MemFile* m = SlotOf(fp);
  if (!m) return -1;
  return SeekMem(m, offset, whence);
}

int memlseek(int fd, int64_t offset, int whence) {
  MemFile* m = SlotOf(fd);
  if (!m) return -1;
  return SeekMem(m, offset, whence);
}

long memftell(FILE* fp) {
  MemFile* m = SlotOf(fp);
  if (!m) return -1;
  int64_t at = Offset(m);
  return (at >= 0 && at <= Size(m)) ? static_cast<long>(at) : -1;
}

int memfgetpos(FILE* fp, int64_t* pos) {
  long at = memftell(fp);
  if (at < 0 || !pos) return -1;
  *pos = at;
  return 0;
}

int memfsetpos(FILE* fp, const int64_t* pos) { return pos ? memfseek(fp, *pos, SEEK_SET) : -1; }

void memrewind(FILE* fp) {
  if (MemFile* m = SlotOf(fp)) m->cur = m->start;
}

void memclearerr(FILE* fp) {
  if (MemFile* m = SlotOf(fp)) m->error = 0;
}

// Reports the end as soon as the cursor reaches it, whereas stdio's feof needs a failed read
// first. A bad descriptor counts as the end too, so read loops stop.
int memfeof(int fd) {
  MemFile* m = SlotOf(fd);
  return (!m || m->cur >= m->end) ? 1 : 0;
}

int memferror(int fd) {
  MemFile* m = SlotOf(fd);
  return m ? m->error : -1;
}

int memfstat(int fd, struct stat* st) {
  MemFile* m = SlotOf(fd);
  if (!m || !st) return -1;
  // Only the file type and the size are filled in; the other fields stay zero.
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG;
  st->st_size = static_cast<off_t>(Size(m));
  return 0;
}

// Measures by seeking to the end, then restores the old position, so the handle must be seekable
// and not in use elsewhere meanwhile. A result of 0 means either an empty file or a failure.
int64_t ovGetFileSize(FILE* fp, int real) {
  if (real) {
    off_t was = ftello(fp);
    if (was < 0 || fseeko(fp, 0, SEEK_END) != 0) {
      ovLogf(L"ovGetFileSize ftell errno=%d", errno);
      return 0;
    }
    off_t size = ftello(fp);
    fseeko(fp, was, SEEK_SET);
    if (size < 0) {
      ovLogf(L"ovGetFileSize ftell errno=%d", errno);
      return 0;
    }
    return size;
  }
  long was = memftell(fp);
  if (was < 0 || memfseek(fp, 0, SEEK_END) != 0) {
    ovLogf(L"ovGetFileSize memftell failed file=0x%p", static_cast<void*>(fp));
    return 0;
  }
  long size = memftell(fp);
  memfseek(fp, was, SEEK_SET);
  if (size < 0) {
    ovLogf(L"ovGetFileSize memftell failed file=0x%p", static_cast<void*>(fp));
    return 0;
  }
  return size;
}

size_t ovtagfread(void* buf, size_t size, size_t count, FILE* fp) {
  // The switch is read at each call and not kept with the handle, so it must not change between
  // ovtagfopen and ovtagfclose: a slot number would otherwise reach fread as a pointer.
  return g_tagstdio ? fread(buf, size, count, fp) : memfread(buf, size, count, fp);
}

int ovtagfseek(FILE* fp, long offset, int whence) {
  return g_tagstdio ? fseek(fp, offset, whence) : memfseek(fp, offset, whence);
}

long ovtagftell(FILE* fp) { return g_tagstdio ? ftell(fp) : memftell(fp); }

int ovtagfgetpos(FILE* fp, int64_t* pos) {
  if (!g_tagstdio) return memfgetpos(fp, pos);
  // ftello stands in for fgetpos because fpos_t is opaque, while an int64_t offset serves both
  // kinds of file.
  off_t at = ftello(fp);
  if (at < 0 || !pos) return -1;
  *pos = at;
  return 0;
}

int ovtagfsetpos(FILE* fp, const int64_t* pos) {
  if (!g_tagstdio) return memfsetpos(fp, pos);
  return pos ? fseeko(fp, *pos, SEEK_SET) : -1;
}

void ovtagrewind(FILE* fp) { g_tagstdio ? rewind(fp) : memrewind(fp); }

void ovtagclearerr(FILE* fp) { g_tagstdio ? clearerr(fp) : memclearerr(fp); }

int ovtagfclose(FILE* fp) { return g_tagstdio ? fclose(fp) : memfclose(fp); }

FILE* ovtagfopen(const char* path, const char* mode) {
  // The mode is ignored for memory songs, which can only be read.
  if (!g_tagstdio) return memfopen(path);
  // Just a '+' in second place is looked at. A mode such as "w+" becomes "r+b", so this call
  // neither creates nor truncates a file.
  bool update = mode && mode[0] && mode[1] == '+';
  return ovfopen(path, update ? "r+b" : "rb");
}

size_t ovflacfread(void* buf, size_t size, size_t count, FILE* fp) {
  // Has its own switch, so FLAC reading can use memory while the tag readers use real files, or
  // the reverse.
  return g_flacstdio ? fread(buf, size, count, fp) : memfread(buf, size, count, fp);
}

int ovflacfseeko(FILE* fp, int64_t offset, int whence) {
  return g_flacstdio ? fseeko(fp, offset, whence) : memfseek(fp, offset, whence);
}

int64_t ovflacftello(FILE* fp) { return g_flacstdio ? static_cast<int64_t>(ftello(fp)) : memftell(fp); }
