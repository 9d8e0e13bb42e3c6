// Locks between processes, counting semaphores, mutexes, threads and sleeps.
#pragma once
#include <signal.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <string>

// A lock shared by all instances of this user: a POSIX record lock on a file in the user's
// private runtime folder, so the kernel frees it when its holder dies, plus a mutex so threads
// of one process exclude each other too.
struct ovNamedLock {
  char name[32];
  int handle;  // the lock file, -1 until first use
  pthread_mutex_t threads;
};
extern ovNamedLock g_instancelock;  // "ovinstancelock"
extern ovNamedLock g_initlock;      // "ovinitlock"
extern ovNamedLock g_loglock;       // "ovloglock"

// The folder holding this user's locks and instance registry: "$XDG_RUNTIME_DIR/orvane" when
// XDG_RUNTIME_DIR names a private folder of this user, else "~/Orvane/ovlocks".
// Made on first use (0700) and checked: a folder of another owner, a link or one others may
// enter is refused with a message. 0 on success.
int ovRuntimeDir(std::string& out);
// Opens (creating it 0600 when missing) a file of the runtime folder and checks that it is a
// regular file of this user that no other user may read or write; -1 with a message otherwise.
int ovOpenRuntimeFile(const char* name, const wchar_t* caller);

int ovNamedSemaphoreOpen(int* handle_out, const char* name);
int ovNamedSemaphorePost(int handle);
int ovNamedSemaphoreWait(int handle);
int ovNamedSemaphoreLock(ovNamedLock* lock);
int ovNamedSemaphoreUnlock(ovNamedLock* lock);
// The process that holds the lock now (another one than this), or 0 when it is free.
pid_t ovNamedLockHolder(ovNamedLock* lock);

// Counting semaphore with initial value 0, for FIFO flow control.
struct ovSemaphore {
  sem_t sem;
  bool valid;
};
int ovSemaphoreNew(ovSemaphore** sem_out);
int ovSemaphorePost(ovSemaphore* sem);
int ovSemaphoreWait(ovSemaphore* sem);
// Waits at most `ms` milliseconds; 0 when the semaphore was taken.
int ovSemaphoreTimedWait(ovSemaphore* sem, int ms);
int ovSemaphoreDelete(ovSemaphore* sem);

int ovMutexNew(pthread_mutex_t* m);
int ovMutexLock(pthread_mutex_t* m);
int ovMutexUnlock(pthread_mutex_t* m);
int ovMutexDelete(pthread_mutex_t* m);

// Starts a detached thread. On failure the play thread's alive marker is cleared (the play thread
// is the only thread started this way), through the hook the engine registers.
int ovThreadCreate(void* (*entry)(void*), void* arg);
// Held while a thread is created: the new thread (and the library threads it starts) never takes
// Ctrl-C, SIGTERM, SIGHUP or the job-control signals, which only the main thread answers. Taken
// elsewhere, a signal would end a library call there early, and the call would take that for
// the end of its work (a song cut short but written out as whole).
class ovMainThreadSignals {
 public:
  ovMainThreadSignals();
  ~ovMainThreadSignals();
  ovMainThreadSignals(const ovMainThreadSignals&) = delete;
  ovMainThreadSignals& operator=(const ovMainThreadSignals&) = delete;

 private:
  sigset_t old_;
};
extern void (*g_threadfailhook)();

int ovSleep(int ms);
void ovYield();

// Set by the interrupt handler; a lock wait interrupted while it is set gives up instead of
// waiting on, so Ctrl-C can end a start-up stuck behind a lock.
#include <csignal>
extern volatile sig_atomic_t g_interrupted;
