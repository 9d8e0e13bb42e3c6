// Files in song memory. A handle is a FILE* whose value 1..7 names a slot of g_memfiles, never a
// valid pointer; real files are ordinary FILE* values. The caller says which one it holds
// (g_state.direct, or the two switches of the library-facing wrappers).
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr int OV_MEMFILES = 8;  // slot 0 is never handed out

struct MemFile {
  int error;  // set by a zero-length read, cleared by clearerr
  int inuse;
  const unsigned char* start;
  const unsigned char* cur;
  const unsigned char* end;  // one past the song's last byte
};
extern MemFile g_memfiles[OV_MEMFILES];

// 1 (the start value): the tag readers use real stdio; 0: song memory.
extern std::atomic<int> g_tagstdio;
extern std::atomic<int> g_flacstdio;

int memfptofd(FILE* fp);
FILE* memfdtofp(int fd);

// real: the file itself, "rb". Otherwise the song of the current batch whose path is `path`.
FILE* ovCreateFile(const char* path, int real);
FILE* memfopen(const char* path);
int memfopenfd(const char* path);
int memfclose(FILE* fp);

int ovReadFile(FILE* fp, void* buf, size_t len, size_t* count_out, int real);
size_t memfread(void* buf, size_t size, size_t count, FILE* fp);
long memread(int fd, void* buf, long len);

long ovSetFilePointer(FILE* fp, int32_t offset, int whence, int real);
int64_t ovSetFilePointer64(FILE* fp, int64_t offset, int whence, int real);
int memfseek(FILE* fp, int64_t offset, int whence);
int memlseek(int fd, int64_t offset, int whence);
long memftell(FILE* fp);
int memfgetpos(FILE* fp, int64_t* pos);
int memfsetpos(FILE* fp, const int64_t* pos);
void memrewind(FILE* fp);
void memclearerr(FILE* fp);
int memfeof(int fd);
int memferror(int fd);
int memfstat(int fd, struct stat* st);
int64_t ovGetFileSize(FILE* fp, int real);

// For linked libraries that think in stdio: real files while the switch is set, memory otherwise.
size_t ovtagfread(void* buf, size_t size, size_t count, FILE* fp);
int ovtagfseek(FILE* fp, long offset, int whence);
long ovtagftell(FILE* fp);
int ovtagfgetpos(FILE* fp, int64_t* pos);
int ovtagfsetpos(FILE* fp, const int64_t* pos);
void ovtagrewind(FILE* fp);
void ovtagclearerr(FILE* fp);
int ovtagfclose(FILE* fp);
FILE* ovtagfopen(const char* path, const char* mode);
size_t ovflacfread(void* buf, size_t size, size_t count, FILE* fp);
int ovflacfseeko(FILE* fp, int64_t offset, int whence);
int64_t ovflacftello(FILE* fp);
