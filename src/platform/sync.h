// Locks between processes, counting semaphores, mutexes, threads and sleeps.
#pragma once
#include <pthread.h>
#include <semaphore.h>

// A lock shared by all instances of this user, over a POSIX named semaphore.
struct ovNamedLock {
  char name[32];
  sem_t* handle;
};
extern ovNamedLock g_instancelock;  // "ovinstancelock"
extern ovNamedLock g_initlock;      // "ovinitlock"
extern ovNamedLock g_loglock;       // "ovloglock"

int ovNamedSemaphoreOpen(sem_t** handle_out, const char* name);
int ovNamedSemaphorePost(sem_t* sem);
int ovNamedSemaphoreWait(sem_t* sem);
int ovNamedSemaphoreLock(ovNamedLock* lock);
int ovNamedSemaphoreUnlock(ovNamedLock* lock);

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
extern void (*g_threadfailhook)();

int ovSleep(int ms);
void ovYield();

// Set by the interrupt handler; a lock wait interrupted while it is set gives up instead of
// waiting on, so Ctrl-C can end a start-up stuck behind a lock.
#include <csignal>
extern volatile sig_atomic_t g_interrupted;
