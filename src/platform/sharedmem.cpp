#include "platform/sharedmem.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/report.h"
#include "platform/processes.h"
#include "platform/text.h"

ovShm* ovshmopen(size_t size, const char* path) {
  auto* h = new (std::nothrow) ovShm{};
  if (!h) {
    ovMessageBox(L"ovshmopen OVMALLOC failed");
    return nullptr;
  }
  h->key = ftok(path, static_cast<int>(getuid()));
  if (h->key == -1) {
    ovMessageBoxf(L"ovshmopen ftok('%ls', 0) failed", ovWiden(path).c_str());
    delete h;
    return nullptr;
  }
  // Private to the user: nobody else can read or corrupt the registry.
  h->id = shmget(h->key, size, IPC_CREAT | 0600);
  if (h->id == -1) {
    ovMessageBox(L"ovshmopen shmget failed");
    delete h;
    return nullptr;
  }
  struct shmid_ds ds;
  if (shmctl(h->id, IPC_STAT, &ds) != 0) {
    ovMessageBoxf(L"ovshmopen shmctl IPC_STAT failed errno=%d", errno);
    delete h;
    return nullptr;
  }
  h->size = ds.shm_segsz;
  h->addr = shmat(h->id, nullptr, 0);
  if (h->addr == reinterpret_cast<void*>(-1)) {
    ovMessageBox(L"ovshmopen shmat failed");
    delete h;
    return nullptr;
  }
  // Alone: whatever the segment holds was left by crashed runs.
  if (ovNumProcesses(-1) == 1) {
    memset(h->addr, 0, h->size);
    h->cleared = 1;
  }
  return h;
}

int ovshmclose(ovShm* shm) {
  if (!shm) {
    ovLog(L"ovshmclose null povshm");
    return 1;
  }
  if (shmdt(shm->addr) != 0) {
    ovLog(L"ovshmclose shmdt failed");
    return 1;
  }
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

int ovshmdelete(ovShm* shm) {
  if (!shm) {
    ovLog(L"ovshmdelete null povshm");
    return 1;
  }
  if (shmctl(shm->id, IPC_RMID, nullptr) != 0) {
    ovLog(L"ovshmdelete shmctl IPC_RMID failed");
    return 1;
  }
  return 0;
}
