// System V shared memory, private to the user.
#pragma once
#include <cstddef>
#include <sys/types.h>

struct ovShm {
  void* addr;
  size_t size;
  int cleared;  // this process found itself alone and zeroed the segment
  key_t key;
  int id;
};

ovShm* ovshmopen(size_t size, const char* path);
int ovshmclose(ovShm* shm);
size_t ovshmwrite(const void* src, size_t itemsize, size_t count, ovShm* shm);
size_t ovshmread(void* dst, size_t itemsize, size_t count, ovShm* shm);
int ovshmdelete(ovShm* shm);
