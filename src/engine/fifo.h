// Byte ring buffers between the play thread and the audio callbacks.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// A device FIFO: the mutex guards fill, readpos and the data, and is held only for a copy. The
// reader posts `sem` after every read (space became free); the writer waits on it while full.
// `fill` is atomic so the callbacks and the play thread may read it without a data race.
struct ovFifo {
  int size = 0;
  std::atomic<int> fill{0};
  int readpos = 0;
  char* buf = nullptr;  // not owned
  int dirty = 0;        // the storage is zero from here on: nothing was written past it
  ovSemaphore* sem = nullptr;
  pthread_mutex_t lock{};
  bool haslock = false;
  // Bytes ever written and ever taken out (read or dropped): positions in the stream of bytes
  // that went through, so a writer can tell when the reader has passed a given byte.
  std::atomic<uint64_t> written{0}, taken{0};
};

// The block FIFO: only the play thread touches it, so it has no mutex.
struct ovFifoB {
  int size = 0;
  int fill = 0;
  int readpos = 0;
  char* buf = nullptr;  // not owned
  ovSemaphore* sem = nullptr;
};

// `zeroed`: the storage is known to be zero already (static storage not used yet), so it is not
// even read: every page read would be a fault.
ovFifo* ovFifoCreate(ovFifo* fifo, char* buf, int size, bool zeroed = false);
int ovFifoDelete(ovFifo* fifo);
int ovFifoWrite(ovFifo* fifo, const void* src, int n);
int ovFifoRead(ovFifo* fifo, void* dst, int n);
int ovFifoFree(ovFifo* fifo);
int ovFifoFill(ovFifo* fifo);
void ovFifoReset(ovFifo* fifo);
// Takes back up to n of the bytes written last and not yet read; returns how many.
int ovFifoDropNewest(ovFifo* fifo, int n);

ovFifoB* ovFifoCreateB(ovFifoB* fifo, char* buf, int size);
int ovFifoDeleteB(ovFifoB* fifo);
int ovFifoWriteB(ovFifoB* fifo, const void* src, int n);
int ovFifoFreeB(ovFifoB* fifo);
int ovFifoFillB(ovFifoB* fifo);
// Empties the FIFO; a non-null `buf` becomes its new storage.
void ovFifoResetB(ovFifoB* fifo, char* buf = nullptr);
