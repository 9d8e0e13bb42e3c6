// Memory shared by this user's processes: a file of the user's private runtime folder, mapped.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

struct ovShm {
  void* addr;
  size_t size;
  int cleared;  // this process found itself alone and zeroed the segment
  int fd;
  std::string path;
};

// Maps the runtime folder's file `name` (made 0600 when missing) of at least `size` bytes. The
// process keeps a shared lock on its first byte while it lives: that is what makes it a running
// process of the program to ovNumProcesses, for every process mapping the same file.
ovShm* ovshmopen(size_t size, const char* name);
// A lock of one slot of the registry, held by the instance in that slot while it runs: the
// kernel drops it when the process ends, so a slot whose holder is gone is stale.
int ovshmslotlock(ovShm* shm, int slot, int hold);
// The process holding the slot's lock (another one than this), or 0.
pid_t ovshmslotholder(ovShm* shm, int slot);
int ovshmclose(ovShm* shm);
size_t ovshmwrite(const void* src, size_t itemsize, size_t count, ovShm* shm);
size_t ovshmread(void* dst, size_t itemsize, size_t count, ovShm* shm);
int ovshmdelete(ovShm* shm);
