/*
 * Serialises the user's processes and threads, and wraps the semaphores, mutexes, threads and
 * sleeps used around them. A named lock has two layers: a mutex between the threads of one
 * process, and a record lock on a file between processes. The file is opened at first use in the
 * runtime folder, after the folder and the file are checked for owner and permissions, and its
 * descriptor then stays in the lock's handle. Each successful ovNamedSemaphoreLock needs one
 * ovNamedSemaphoreUnlock from the same thread; a failed one holds nothing.
 */
#include "platform/sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "platform/paths.h"
#include "platform/report.h"
#include "platform/text.h"

// The name is also the lock's file name in the runtime folder, so every instance must use the same
// one; with its NUL it must fit in 32 bytes.
ovNamedLock g_instancelock = {"ovinstancelock", -1, PTHREAD_MUTEX_INITIALIZER};
ovNamedLock g_initlock = {"ovinitlock", -1, PTHREAD_MUTEX_INITIALIZER};
ovNamedLock g_loglock = {"ovloglock", -1, PTHREAD_MUTEX_INITIALIZER};
void (*g_threadfailhook)() = nullptr;
volatile sig_atomic_t g_interrupted = 0;

namespace {
// A folder of this user (not a link) that nobody else may enter; made 0700 when missing.
bool PrivateDir(const std::string& dir, bool create) {
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // O_NOFOLLOW refuses a link as the last path component. The checks below then run on the opened
  // descriptor, so they describe this very folder even if the path is changed meanwhile.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // No group or other bit may be set: 0700 & 077 is 0 and passes, 0755 & 077 is 055 and is
  // refused.
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
  close(fd);
  return ok;
}

// Sets or clears a record lock on the whole file: the zeroed l_start and l_len mean from byte 0 to
// the end, however far it grows. Returns 0 on success, 1 on failure.
int LockFile(int fd, short type, bool wait) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0) return 0;
    // A signal alone does not end the wait, the call is repeated; only with g_interrupted set does
    // the caller get 1.
    if (errno != EINTR || g_interrupted) return 1;
  }
}
}  // namespace

int ovRuntimeDir(std::string& out) {
  // Every name below is this user's alone. The fallback is in the home folder, not under a
  // shared name in /tmp, which another user could take first and so keep this user from starting.
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  // An unset, relative or non-private XDG_RUNTIME_DIR is passed over without a message. The folder
  // itself is never created here, only "orvane" inside it.
  if (xdg && xdg[0] == '/' && PrivateDir(xdg, false)) {
    out = std::string(xdg) + "/orvane";
  } else {
    char home[OV_MAXPATH];
    if (ovgetorvanedir(home) != 0) {
      ovMessageBox(L"ovRuntimeDir no XDG_RUNTIME_DIR and no home folder for the locks");
      return 1;
    }
    // mkdir makes one level at a time, so the parent must exist before PrivateDir can make
    // "ovlocks" in it.
    if (mkdir(home, 0700) != 0 && errno != EEXIST) {
      ovMessageBoxf(L"ovRuntimeDir mkdir '%ls' errno=%d", ovWiden(home).c_str(), errno);
      return 1;
    }
    out = std::string(home) + "/ovlocks";
  }
  if (PrivateDir(out, true)) return 0;
  ovMessageBoxf(L"ovRuntimeDir '%ls' is not a private folder of this user: remove it, or set XDG_RUNTIME_DIR "
                L"to a folder of your own",
                ovWiden(out.c_str()).c_str());
  return 1;
}

int ovOpenRuntimeFile(const char* name, const wchar_t* caller) {
  std::string dir;
  if (ovRuntimeDir(dir) != 0) return -1;
  const std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ovMessageBoxf(L"%ls open '%ls' failed errno=%d", caller, ovWiden(path.c_str()).c_str(), errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    close(fd);
    ovMessageBoxf(L"%ls '%ls' is not a private file of this user, remove it", caller,
                  ovWiden(path.c_str()).c_str());
    return -1;
  }
  // The umask may have taken our own write bit away.
  if ((st.st_mode & 0777) != 0600) fchmod(fd, 0600);
  return fd;
}

int ovNamedSemaphoreOpen(int* handle_out, const char* name) {
  if (!handle_out) {
    ovLog(L"ovNamedSemaphoreOpen ppsem null");
    return 1;
  }
  if (!name || !*name) {
    ovLog(L"ovSemaphoreOpen name null");
    return 1;
  }
  *handle_out = ovOpenRuntimeFile(name, L"ovNamedSemaphoreOpen");
  return *handle_out < 0 ? 1 : 0;
}

int ovNamedSemaphorePost(int handle) {
  if (handle < 0) {
    ovLog(L"ovNamedSemaphorePost psem null");
    return 1;
  }
  // Unlocking keeps the descriptor open, so the next wait needs no new open.
  return LockFile(handle, F_UNLCK, false);
}

int ovNamedSemaphoreWait(int handle) {
  if (handle < 0) {
    ovLog(L"ovNamedSemaphoreWait psem null");
    return 1;
  }
  return LockFile(handle, F_WRLCK, true);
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
  // The mutex comes first because record locks belong to the process: a second thread asking for
  // the file lock would be granted it at once.
  pthread_mutex_lock(&lock->threads);
  if (lock->handle < 0 && ovNamedSemaphoreOpen(&lock->handle, lock->name) != 0) {
    pthread_mutex_unlock(&lock->threads);
    ovMessageBoxf(L"ovNamedSemaphoreLock '%ls' ovNamedSemaphoreOpen failed", ovWiden(lock->name).c_str());
    return 1;
  }
  if (ovNamedSemaphoreWait(lock->handle) != 0) {
    pthread_mutex_unlock(&lock->threads);
    ovMessageBoxf(L"ovNamedSemaphoreLock '%ls' ovSemaphoreWait failed", ovWiden(lock->name).c_str());
    return 1;
  }
  return 0;
}

int ovNamedSemaphoreUnlock(ovNamedLock* lock) {
  if (!lock || lock->handle < 0) {
    ovMessageBox(L"ovNamedSemaphoreUnlock null lock");
    return 1;
  }
  // The file lock goes before the mutex. In the other order another thread could enter, be granted
  // the lock this process still has, and then lose it to this call.
  int rc = ovNamedSemaphorePost(lock->handle);
  pthread_mutex_unlock(&lock->threads);
  if (rc != 0) {
    ovMessageBoxf(L"ovNamedSemaphoreUnlock '%ls' ovSemaphorePost failed", ovWiden(lock->name).c_str());
    return 1;
  }
  return 0;
}

// Asks which lock would block a write lock, without taking one. F_GETLK never reports the calling
// process's own lock, so 0 can also mean that this process holds it, or that the query failed.
pid_t ovNamedLockHolder(ovNamedLock* lock) {
  if (!lock || (lock->handle < 0 && ovNamedSemaphoreOpen(&lock->handle, lock->name) != 0)) return 0;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(lock->handle, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

int ovSemaphoreNew(ovSemaphore** sem_out) {
  if (!sem_out) {
    ovLog(L"ovSemaphoreNew ppsem null");
    return 1;
  }
  // The caller's pointer must start as null, so that a live semaphore is not overwritten and
  // leaked.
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

// sem_timedwait takes an absolute time, so the wait is added to the current clock. With ms = 0 it
// takes a post that is already there and otherwise returns 1 at once. A timeout and a signal both
// give 1.
int ovSemaphoreTimedWait(ovSemaphore* sem, int ms) {
  if (!sem || !sem->valid) return 1;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // tv_nsec must stay below one second. For 1500 ms from 10 s + 700000000 ns the sums are 11 s and
  // 1200000000 ns, carried to 12 s + 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return sem_timedwait(&sem->sem, &ts) == 0 ? 0 : 1;
}

// No thread may still be waiting on it. The caller's pointer is not cleared, and must be before it
// goes to ovSemaphoreNew again.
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

ovMainThreadSignals::ovMainThreadSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
  // A new thread inherits its creator's mask, so blocking here, before pthread_create, leaves no
  // moment in which it could take one of these signals.
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

// Puts back the saved mask instead of unblocking the five signals, so any that were blocked before
// stay blocked.
ovMainThreadSignals::~ovMainThreadSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int ovThreadCreate(void* (*entry)(void*), void* arg) {
  ovMainThreadSignals mainonly;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread: its resources are freed when it ends, and its end must be signalled
  // by other means.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error number and does not set errno, hence rc in the message.
    ovLogf(L"ovThreadCreate pthread_create failed errno=%d", rc);
    if (g_threadfailhook) g_threadfailhook();
    return 1;
  }
  return 0;
}

int ovSleep(int ms) {
  if (ms < 0) ms = 0;
  // 2500 ms becomes 2 s and 500000000 ns. A signal ends the sleep early, still with result 0, so
  // callers cannot count on the full time.
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  if (nanosleep(&ts, nullptr) != 0 && errno != EINTR) {
    ovLogf(L"ovSleep %d usleep errno=%d", ms * 1000, errno);
    return 1;
  }
  return 0;
}

void ovYield() { usleep(0); }
