/*
 * Maps a file of the private runtime folder into each process that opens it, and uses fcntl locks
 * on the same descriptor to tell who is running. Byte 0 carries a shared lock per process, the
 * bytes from 4096 on an exclusive lock per slot. ovshmopen comes first, as the other calls work on
 * its handle. ovshmread and ovshmwrite copy at the start of the segment and take no lock, so
 * callers must keep them from overlapping.
 */
#include "platform/sharedmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/report.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/text.h"

ovShm* ovshmopen(size_t size, const char* name) {
  auto* h = new (std::nothrow) ovShm{};
  if (!h) {
    ovMessageBox(L"ovshmopen OVMALLOC failed");
    return nullptr;
  }
  // Private to the user: nobody else can create it first, read or corrupt the registry.
  h->fd = ovOpenRuntimeFile(name, L"ovshmopen");
  if (h->fd < 0) {
    delete h;
    return nullptr;
  }
  std::string dir;
  if (ovRuntimeDir(dir) == 0) h->path = dir + "/" + name;
  auto fail = [h](const std::wstring& message) -> ovShm* {
    ovMessageBox(message);
    close(h->fd);
    delete h;
    return nullptr;
  };
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  if (fcntl(h->fd, F_SETLK, &fl) != 0) return fail(ovFormat(L"ovshmopen fcntl F_RDLCK failed errno=%d", errno));
  struct stat st;
  if (fstat(h->fd, &st) != 0) return fail(ovFormat(L"ovshmopen shmctl IPC_STAT failed errno=%d", errno));
  // The file is only grown, since shrinking it would pull pages from under processes that have
  // mapped them. Asking for 1000 bytes of a 4000-byte file maps all 4000.
  if (static_cast<size_t>(st.st_size) < size && ftruncate(h->fd, static_cast<off_t>(size)) != 0)
    return fail(ovFormat(L"ovshmopen shmget failed errno=%d", errno));
  h->size = std::max(size, static_cast<size_t>(st.st_size));
  h->addr = mmap(nullptr, h->size, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
  if (h->addr == MAP_FAILED) return fail(ovFormat(L"ovshmopen shmat failed errno=%d", errno));
  // Must precede the count below: without the marker ovNumProcesses goes by process names instead
  // of the lock on byte 0.
  ovSetProcessMarker(h->fd);
  // Alone: whatever the segment holds was left by crashed runs.
  if (ovNumProcesses(-1) == 1) {
    memset(h->addr, 0, h->size);
    h->cleared = 1;
  }
  return h;
}

namespace {
// Slot locks sit past the data, one byte each; locks may lie beyond the end of a file.
constexpr off_t kSlotLocks = 4096;

struct flock SlotRange(short type, int slot) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSlotLocks + slot;
  fl.l_len = 1;
  return fl;
}
}  // namespace

// Slot 3 is byte 4099. F_SETLK does not wait, so a slot locked by another process gives 1 at once.
int ovshmslotlock(ovShm* shm, int slot, int hold) {
  if (!shm || slot < 0) return 1;
  struct flock fl = SlotRange(hold ? F_WRLCK : F_UNLCK, slot);
  return fcntl(shm->fd, F_SETLK, &fl) == 0 ? 0 : 1;
}

pid_t ovshmslotholder(ovShm* shm, int slot) {
  if (!shm || slot < 0) return 0;
  struct flock fl = SlotRange(F_WRLCK, slot);
  // F_GETLK leaves F_UNLCK when the lock could be placed, and a process never conflicts with
  // itself, so this process's own slot gives 0.
  if (fcntl(shm->fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

int ovshmclose(ovShm* shm) {
  if (!shm) {
    ovLog(L"ovshmclose null povshm");
    return 1;
  }
  if (munmap(shm->addr, shm->size) != 0) {
    ovLog(L"ovshmclose shmdt failed");
    return 1;
  }
  // Closing drops every fcntl lock this process has on the file, so its slot locks end here too.
  close(shm->fd);
  delete shm;
  return 0;
}

size_t ovshmwrite(const void* src, size_t itemsize, size_t count, ovShm* shm) {
  if (!shm || !shm->addr || !src) {
    ovLog(L"ovshmwrite null pointer to shared mem");
    return 0;
  }
  size_t len = itemsize * count;
  if (len == 0) {
    ovLog(L"ovshmwrite data length is 0");
    return 0;
  }
  if (len > shm->size) {
    ovLogf(L"ovshmwrite data size %d greater than shared mem size %d", static_cast<int>(len),
           static_cast<int>(shm->size));
    return 0;
  }
  memcpy(shm->addr, src, len);
  return count;
}

size_t ovshmread(void* dst, size_t itemsize, size_t count, ovShm* shm) {
  if (!shm || !shm->addr || !dst) {
    ovLog(L"ovshmread null pointer to shared mem");
    return 0;
  }
  size_t len = itemsize * count;
  if (len == 0) {
    ovLog(L"ovshmread data length is 0");
    return 0;
  }
  if (len > shm->size) {
    ovLog(L"ovshmread data size greater than shared mem");
    return 0;
  }
  memcpy(dst, shm->addr, len);
  return count;
}

// Removes only the name: existing mappings stay usable and the handle still needs ovshmclose, but
// a later ovshmopen makes a new file.
int ovshmdelete(ovShm* shm) {
  if (!shm) {
    ovLog(L"ovshmdelete null povshm");
    return 1;
  }
  if (unlink(shm->path.c_str()) != 0) {
    ovLog(L"ovshmdelete shmctl IPC_RMID failed");
    return 1;
  }
  return 0;
}
