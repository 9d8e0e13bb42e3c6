#include "platform/sync.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "platform/report.h"
#include "platform/text.h"

ovNamedLock g_instancelock = {"ovinstancelock", nullptr};
ovNamedLock g_initlock = {"ovinitlock", nullptr};
ovNamedLock g_loglock = {"ovloglock", nullptr};
void (*g_threadfailhook)() = nullptr;
volatile sig_atomic_t g_interrupted = 0;

// Semaphore names carry the user id and the semaphores are private to the user, so another user
// can neither hold nor release this user's locks.
static std::string UserSemName(const char* name) {
  return "/" + std::string(name) + "." + std::to_string(getuid());
}

int ovNamedSemaphoreOpen(sem_t** handle_out, const char* name) {
  if (!handle_out) {
    ovLog(L"ovNamedSemaphoreOpen ppsem null");
    return 1;
  }
  if (!name || !*name) {
    ovLog(L"ovSemaphoreOpen name null");
    return 1;
  }
  sem_t* s = sem_open(UserSemName(name).c_str(), O_CREAT, 0600, 1);
  if (s == SEM_FAILED) {
    *handle_out = nullptr;
    ovLogf(L"ovNamedSemaphoreOpen sem_open '%ls' errno=%d", ovWiden(name).c_str(), errno);
    return 1;
  }
  *handle_out = s;
  return 0;
}

int ovNamedSemaphorePost(sem_t* sem) {
  if (!sem) {
    ovLog(L"ovNamedSemaphorePost psem null");
    return 1;
  }
  return sem_post(sem) == 0 ? 0 : 1;
}

int ovNamedSemaphoreWait(sem_t* sem) {
  if (!sem) {
    ovLog(L"ovNamedSemaphoreWait psem null");
    return 1;
  }
  for (;;) {
    if (sem_wait(sem) == 0) return 0;
    if (errno != EINTR || g_interrupted) return 1;
  }
}

int ovNamedSemaphoreLock(ovNamedLock* lock) {
  if (!lock) {
    ovMessageBox(L"ovNamedSemaphoreLock null lock");
    return 1;
  }
  if (!lock->name[0]) {
    ovMessageBox(L"ovNamedSemaphoreLock null lock name");
    return 1;
  }
  if (!lock->handle && ovNamedSemaphoreOpen(&lock->handle, lock->name) != 0) {
    ovMessageBoxf(L"ovNamedSemaphoreLock '%ls' ovNamedSemaphoreOpen failed", ovWiden(lock->name).c_str());
    return 1;
  }
  if (ovNamedSemaphoreWait(lock->handle) != 0) {
    ovMessageBoxf(L"ovNamedSemaphoreLock '%ls' ovSemaphoreWait failed", ovWiden(lock->name).c_str());
    return 1;
  }
  return 0;
}

int ovNamedSemaphoreUnlock(ovNamedLock* lock) {
  if (!lock || !lock->handle) {
    ovMessageBox(L"ovNamedSemaphoreUnlock null lock");
    return 1;
  }
  if (ovNamedSemaphorePost(lock->handle) != 0) {
    ovMessageBoxf(L"ovNamedSemaphoreUnlock '%ls' ovSemaphorePost failed", ovWiden(lock->name).c_str());
    return 1;
  }
  return 0;
}

int ovSemaphoreNew(ovSemaphore** sem_out) {
  if (!sem_out) {
    ovLog(L"ovSemaphoreNew ppsem null");
    return 1;
  }
  if (*sem_out) {
    ovLog(L"ovSemaphoreNew *ppsem not null");
    return 1;
  }
  auto* s = new (std::nothrow) ovSemaphore;
  if (!s) {
    ovLog(L"ovSemaphoreNew OVMALLOC failed");
    return 1;
  }
  s->valid = sem_init(&s->sem, 0, 0) == 0;
  if (!s->valid) ovLog(L"ovsem_init ovinitsem unable to create a unique sem");
  *sem_out = s;
  return 0;
}

int ovSemaphorePost(ovSemaphore* sem) {
  if (!sem) {
    ovLog(L"ovSemaphorePost psem null");
    return 1;
  }
  if (!sem->valid || sem_post(&sem->sem) != 0) ovLog(L"ovsem_post semop failed");
  return 0;
}

int ovSemaphoreWait(ovSemaphore* sem) {
  if (!sem) {
    ovLog(L"ovSemaphoreWait psem null");
    return 1;
  }
  // An interrupted wait returns at once; callers re-check their condition.
  if (!sem->valid || (sem_wait(&sem->sem) != 0 && errno != EINTR)) ovLog(L"ovsem_wait semop failed");
  return 0;
}

int ovSemaphoreTimedWait(ovSemaphore* sem, int ms) {
  if (!sem || !sem->valid) return 1;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return sem_timedwait(&sem->sem, &ts) == 0 ? 0 : 1;
}

int ovSemaphoreDelete(ovSemaphore* sem) {
  if (!sem) {
    ovLog(L"ovSemaphoreDelete psem null");
    return 1;
  }
  if (sem->valid && sem_destroy(&sem->sem) != 0) ovLog(L"ovsem_destroy semctl failed");
  delete sem;
  return 0;
}

int ovMutexNew(pthread_mutex_t* m) {
  if (!m) {
    ovLog(L"ovMutexNew plock null");
    return 1;
  }
  if (pthread_mutex_init(m, nullptr) != 0) {
    ovLog(L"ovMutexNew pthread_mutex_init failed");
    return 1;
  }
  return 0;
}

int ovMutexLock(pthread_mutex_t* m) {
  if (!m || pthread_mutex_lock(m) != 0) {
    ovLog(L"ovMutexLock pthread_mutex_lock failed");
    return 1;
  }
  return 0;
}

int ovMutexUnlock(pthread_mutex_t* m) {
  if (!m || pthread_mutex_unlock(m) != 0) {
    ovLog(L"ovMutexUnlock pthread_mutex_unlock failed");
    return 1;
  }
  return 0;
}

int ovMutexDelete(pthread_mutex_t* m) {
  if (!m || pthread_mutex_destroy(m) != 0) {
    ovLog(L"ovMutexDelete pthread_mutex_destroy failed");
    return 1;
  }
  return 0;
}

int ovThreadCreate(void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ovLogf(L"ovThreadCreate pthread_create failed errno=%d", rc);
    if (g_threadfailhook) g_threadfailhook();
    return 1;
  }
  return 0;
}

int ovSleep(int ms) {
  if (ms < 0) ms = 0;
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  if (nanosleep(&ts, nullptr) != 0 && errno != EINTR) {
    ovLogf(L"ovSleep %d usleep errno=%d", ms * 1000, errno);
    return 1;
  }
  return 0;
}

void ovYield() { usleep(0); }
