/*
 * Implements two byte rings over storage the caller provides: ovFifo, with a lock and running
 * totals, and the plainer ovFifoB without either. Both keep a read position and a fill count, from
 * which RingWrite derives the write position. Reads and writes move what fits and return that
 * count at once; they neither wait on the semaphore nor post it. A ring must be created before
 * use, and its storage stays the caller's to free.
 */
#include "engine/fifo.h"

#include <algorithm>
#include <cstring>

#include "base/errorlog.h"

namespace {

// Copies into the ring at the write position, wrapping; the caller holds the lock if any.
int RingWrite(char* buf, int size, int fill, int readpos, const void* src, int n) {
  // A write larger than the free room is cut short, so unread bytes are never overwritten.
  n = std::min(n, size - fill);
  if (n <= 0) return 0;
  int wpos = (readpos + fill) % size;
  // With size 100, readpos 70 and fill 20, a write of 30 starts at 90: 10 bytes go to the end and
  // 20 to the front.
  int first = std::min(n, size - wpos);
  memcpy(buf + wpos, src, first);
  if (n > first) memcpy(buf, static_cast<const char*>(src) + first, n - first);
  return n;
}

// Holds the ring's mutex for the scope, so early returns release it too. A ring without a lock
// passes through untouched.
class FifoLock {
 public:
  explicit FifoLock(ovFifo* f) : f_(f->haslock ? f : nullptr) {
    if (f_) pthread_mutex_lock(&f_->lock);
  }
  ~FifoLock() {
    if (f_) pthread_mutex_unlock(&f_->lock);
  }
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

 private:
  ovFifo* f_;
};

}  // namespace

ovFifo* ovFifoCreate(ovFifo* fifo, char* buf, int size, bool zeroed) {
  if (!fifo || !buf || size <= 0) return nullptr;
  fifo->buf = buf;
  fifo->size = size;
  // A caller that passes zeroed storage spares this pass over the whole buffer.
  if (!zeroed) memset(buf, 0, static_cast<size_t>(size));
  fifo->dirty = 0;
  fifo->fill = 0;
  fifo->readpos = 0;
  fifo->written = 0;
  fifo->taken = 0;
  fifo->sem = nullptr;
  if (ovSemaphoreNew(&fifo->sem) != 0 || !fifo->sem->valid) {
    ovLog(L"ovFifoCreate ovSemaphoreNew semaphore failed");
    if (fifo->sem) ovSemaphoreDelete(fifo->sem);
    fifo->sem = nullptr;
    return nullptr;
  }
  // From here on a failure has to give back the semaphore made above.
  if (ovMutexNew(&fifo->lock) != 0) {
    ovLog(L"ovFifoCreate ovMutexNew failed");
    ovSemaphoreDelete(fifo->sem);
    fifo->sem = nullptr;
    return nullptr;
  }
  fifo->haslock = true;
  return fifo;
}

// Takes no lock, so no other thread may still be using the ring. The storage is only forgotten,
// not freed.
int ovFifoDelete(ovFifo* fifo) {
  if (!fifo) return 1;
  int rc = 0;
  fifo->size = 0;
  fifo->fill = 0;
  fifo->readpos = 0;
  fifo->buf = nullptr;
  if (fifo->sem && ovSemaphoreDelete(fifo->sem) != 0) {
    ovLog(L"ovFifoDelete ovSemaphoreDelete failed");
    rc = 1;
  }
  fifo->sem = nullptr;
  if (fifo->haslock && ovMutexDelete(&fifo->lock) != 0) {
    ovLog(L"ovFifoDelete ovLockDelete failed");
    rc = 1;
  }
  fifo->haslock = false;
  return rc;
}

int ovFifoWrite(ovFifo* fifo, const void* src, int n) {
  if (!fifo || !fifo->buf || !src || n <= 0) return 0;
  FifoLock hold(fifo);
  int fill = fifo->fill.load(std::memory_order_relaxed);
  int done = RingWrite(fifo->buf, fifo->size, fill, fifo->readpos, src, n);
  // The end is left unwrapped on purpose. With size 100, 20 bytes written at 90 give 110, cut to
  // 100, so a wrapped write marks the whole buffer dirty.
  const int end = (fifo->readpos + fill) % fifo->size + done;
  fifo->dirty = std::max(fifo->dirty, std::min(end, fifo->size));
  fifo->fill.store(fill + done, std::memory_order_relaxed);
  fifo->written.fetch_add(done, std::memory_order_relaxed);
  return done;
}

int ovFifoRead(ovFifo* fifo, void* dst, int n) {
  if (!fifo || !fifo->buf || !dst || n <= 0) return 0;
  FifoLock hold(fifo);
  int fill = fifo->fill.load(std::memory_order_relaxed);
  // Asking for more than is there gives what there is; an empty ring gives 0.
  n = std::min(n, fill);
  if (n <= 0) return 0;
  int first = std::min(n, fifo->size - fifo->readpos);
  memcpy(dst, fifo->buf + fifo->readpos, first);
  if (n > first) memcpy(static_cast<char*>(dst) + first, fifo->buf, n - first);
  fifo->readpos = (fifo->readpos + n) % fifo->size;
  fifo->fill.store(fill - n, std::memory_order_relaxed);
  fifo->taken.fetch_add(n, std::memory_order_relaxed);
  return n;
}

int ovFifoFree(ovFifo* fifo) {
  if (!fifo) return 0;
  FifoLock hold(fifo);
  return fifo->size - fifo->fill.load(std::memory_order_relaxed);
}

int ovFifoFill(ovFifo* fifo) {
  if (!fifo) return 0;
  FifoLock hold(fifo);
  return fifo->fill.load(std::memory_order_relaxed);
}

void ovFifoReset(ovFifo* fifo) {
  if (!fifo) return;
  FifoLock hold(fifo);
  fifo->fill.store(0, std::memory_order_relaxed);
  fifo->readpos = 0;
  // Bytes thrown away count as taken, which keeps written minus taken equal to fill.
  fifo->taken.store(fifo->written.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Only what was written is zeroed: the rest of the storage is untouched, not even read.
  if (fifo->buf) memset(fifo->buf, 0, static_cast<size_t>(fifo->dirty));
  fifo->dirty = 0;
}

// Takes back the last bytes written by shortening the fill; readpos stays, so the oldest bytes are
// still read first. Lowering written as well keeps the totals in step with the fill.
int ovFifoDropNewest(ovFifo* fifo, int n) {
  if (!fifo || n <= 0) return 0;
  FifoLock hold(fifo);
  int fill = fifo->fill.load(std::memory_order_relaxed);
  n = std::min(n, fill);
  fifo->fill.store(fill - n, std::memory_order_relaxed);
  fifo->written.fetch_sub(n, std::memory_order_relaxed);
  return n;
}

// This kind has no mutex, so callers that share it between threads must do their own locking.
ovFifoB* ovFifoCreateB(ovFifoB* fifo, char* buf, int size) {
  if (!fifo || !buf || size <= 0) return nullptr;
  fifo->buf = buf;
  fifo->size = size;
  fifo->fill = 0;
  fifo->readpos = 0;
  fifo->sem = nullptr;
  if (ovSemaphoreNew(&fifo->sem) != 0 || !fifo->sem->valid) {
    ovLog(L"ovFifoCreateB ovSemaphoreNew semaphore failed");
    if (fifo->sem) ovSemaphoreDelete(fifo->sem);
    fifo->sem = nullptr;
    return nullptr;
  }
  return fifo;
}

int ovFifoDeleteB(ovFifoB* fifo) {
  if (!fifo) return 1;
  fifo->size = 0;
  fifo->fill = 0;
  fifo->readpos = 0;
  fifo->buf = nullptr;
  int rc = 0;
  if (fifo->sem && ovSemaphoreDelete(fifo->sem) != 0) {
    ovLog(L"ovFifoDeleteB ovSemaphoreDelete semaphore failed");
    rc = 1;
  }
  fifo->sem = nullptr;
  return rc;
}

int ovFifoWriteB(ovFifoB* fifo, const void* src, int n) {
  if (!fifo || !fifo->buf || !src || n <= 0) return 0;
  int done = RingWrite(fifo->buf, fifo->size, fifo->fill, fifo->readpos, src, n);
  fifo->fill += done;
  return done;
}

int ovFifoFreeB(ovFifoB* fifo) { return fifo ? fifo->size - fifo->fill : 0; }
int ovFifoFillB(ovFifoB* fifo) { return fifo ? fifo->fill : 0; }

// Can switch to other storage, which must hold at least the size given at creation, as size is not
// changed. Unlike ovFifoReset it leaves the old bytes in place.
void ovFifoResetB(ovFifoB* fifo, char* buf) {
  if (!fifo) return;
  fifo->fill = 0;
  fifo->readpos = 0;
  if (buf) fifo->buf = buf;
}
