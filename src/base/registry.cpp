/*
 * Keeps a table of process ids in shared memory, from which a starting process takes the lowest
 * free slot as its instance number. Changes read the whole table, edit the copy and write it back;
 * a start, a single-entry edit and the removal of the own entry do this under g_instancelock, so
 * they cannot overwrite each other. A recorded pid of another process counts as running only while
 * that process holds the slot's lock, which exposes entries left by a crash. The first read
 * attaches the segment, so writes and slot locks need a read before them.
 */
#include "base/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/report.h"
#include "base/messagebox.h"
#include "platform/console.h"
#include "platform/processes.h"
#include "platform/sharedmem.h"
#include "platform/sync.h"
#include "platform/text.h"

int g_instance;
// Gives g_multipleinstances something to point at until the settings record redirects it; 0 allows
// one instance.
static const int32_t l_single = 0;
const int32_t* g_multipleinstances = &l_single;

namespace {
ovShm* g_registry = nullptr;
constexpr int kSlots = 32;

// The instance in slot k holds that slot's lock while it runs, so a pid left by a crash (or
// reused since by another process) is told apart exactly.
bool SlotRuns(int k, int32_t pid) {
  // The own pid counts as running whatever its slot lock says; another pid must match the lock's
  // holder.
  return pid == static_cast<int32_t>(getpid()) || ovshmslotholder(g_registry, k) == pid;
}
}  // namespace

// Takes no lock itself: a caller that needs its read and write to be one step holds g_instancelock
// around both.
int InstanceRead(InstanceRegistry* buf) {
  if (!g_registry) {
    g_registry = ovshmopen(sizeof(InstanceRegistry), "ovregistry");
    if (!g_registry) {
      ovMessageBox(L"InstanceRead ovshmopen failed");
      return 1;
    }
  }
  if (ovshmread(buf, sizeof(InstanceRegistry), 1, g_registry) != 1) {
    ovMessageBox(L"ovshmread ovshmread failed");
    return 1;
  }
  return 0;
}

int InstanceWrite(const InstanceRegistry* buf) {
  // A write never attaches the segment, so it fails unless an InstanceRead has succeeded before.
  if (!g_registry) {
    ovMessageBox(L"InstanceWrite null g_povshm");
    return 1;
  }
  if (ovshmwrite(buf, sizeof(InstanceRegistry), 1, g_registry) != 1) {
    ovMessageBox(L"InstanceWrite ovshmwrite failed");
    return 1;
  }
  return 0;
}

// Returns the instance number 1 to 32, -1 when a running instance 1 forbids another, or 0 on
// failure or when the table is full.
int InstanceInit() {
  if (ovNamedSemaphoreLock(&g_instancelock) != 0) {
    ovMessageBox(L"InstanceInit ovNamedSemaphoreLock failed");
    return 0;
  }
  InstanceRegistry reg;
  if (InstanceRead(&reg) != 0) {
    ovMessageBox(L"InstanceInit InstanceRead failed");
    ovNamedSemaphoreUnlock(&g_instancelock);
    return 0;
  }
  const int32_t self = static_cast<int32_t>(getpid());
  // Dead entries go first, so that a crashed instance neither blocks this start nor keeps its
  // number.
  for (int k = 0; k < kSlots; k++)
    if (reg.pids[k] && !SlotRuns(k, reg.pids[k])) reg.pids[k] = 0;
  bool occupied = false;
  for (int k = 0; k < kSlots; k++)
    if (reg.pids[k] && reg.pids[k] != self) occupied = true;
  // Only a running instance number 1 blocks a new start.
  if (occupied && reg.multipleinst == 0 && reg.pids[0] && reg.pids[0] != self) {
    ovNamedSemaphoreUnlock(&g_instancelock);
    return -1;
  }
  // An own pid already in the table is released first, so a repeated call does not occupy two
  // slots.
  for (int k = 0; k < kSlots; k++)
    if (reg.pids[k] == self) {
      reg.pids[k] = 0;
      ovshmslotlock(g_registry, k, 0);
    }
  // For example, with multipleinst set and slots holding a running, a dead and a running pid, the
  // dead one was zeroed above, so k = 1 is taken and 2 is returned.
  for (int k = 0; k < kSlots; k++) {
    if (reg.pids[k]) continue;
    reg.pids[k] = self;
    // The lock comes before the write: a reader without g_instancelock, such as InstanceListAll,
    // could otherwise see the new pid without its lock and take it for a dead one.
    ovshmslotlock(g_registry, k, 1);
    if (InstanceWrite(&reg) != 0) {
      ovMessageBox(L"InstanceInit InstanceWrite failed");
      ovNamedSemaphoreUnlock(&g_instancelock);
      return 0;
    }
    ovNamedSemaphoreUnlock(&g_instancelock);
    return k + 1;
  }
  ovMessageBoxf(L"InstanceInit cannot run more than %d instances", kSlots);
  ovNamedSemaphoreUnlock(&g_instancelock);
  return 0;
}

int InstanceSet(int index, int value) {
  if (ovNamedSemaphoreLock(&g_instancelock) != 0) {
    ovLog(L"InstanceSet ovNamedSemaphoreLock failed");
    return 1;
  }
  int rc = 1;
  InstanceRegistry reg;
  if (InstanceRead(&reg) != 0) {
    ovMessageBox(L"InstanceSet InstanceRead failed");
  } else if (index < 0 || index > kSlots) {
    ovLogf(L"InstanceSet index=%d out of range", index);
  } else {
    // Index 32, one past the last slot, addresses the multipleinst flag; 0 to 31 address pids,
    // whose slot locks are left as they are.
    if (index == kSlots) reg.multipleinst = value;
    else reg.pids[index] = value;
    if (InstanceWrite(&reg) != 0) ovMessageBox(L"InstanceSet InstanceWrite failed");
    else rc = 0;
  }
  ovNamedSemaphoreUnlock(&g_instancelock);
  return rc;
}

// Writes only when the stored flag differs from the setting. It must not hold g_instancelock here,
// as InstanceSet takes that lock and reads the table again.
int SetMultipleInstances() {
  InstanceRegistry reg;
  if (InstanceRead(&reg) != 0) {
    ovMessageBox(L"SetMultipleInstances InstanceRead failed");
    return 1;
  }
  int want = *g_multipleinstances != 0;
  if (want && reg.multipleinst == 0) {
    if (InstanceSet(kSlots, 1) != 0) {
      ovMessageBox(L"SetMultipleInstances InstanceSet failed");
      return 1;
    }
  } else if (!want && reg.multipleinst != 0) {
    if (InstanceSet(kSlots, 0) != 0) {
      ovMessageBox(L"SetMultipleInstances InstanceSet failed");
      return 1;
    }
  }
  return 0;
}

int InstanceClearThis() {
  if (ovNamedSemaphoreLock(&g_instancelock) != 0) {
    ovLog(L"InstanceClearThis ovNamedSemaphoreLock failed");
    return 1;
  }
  int rc = 1;
  InstanceRegistry reg;
  const int32_t self = static_cast<int32_t>(getpid());
  if (InstanceRead(&reg) != 0) {
    ovMessageBox(L"InstanceClearThis InstanceRead failed");
  } else {
    int k = 0;
    while (k < kSlots && reg.pids[k] != self) k++;
    if (k == kSlots) {
      ovLogf(L"InstanceClearThis pid %d not found in instance file", self);
    } else {
      reg.pids[k] = 0;
      // Should the write below fail, the pid left in the table no longer has its lock, so the next
      // start drops it.
      ovshmslotlock(g_registry, k, 0);
      if (InstanceWrite(&reg) != 0) ovMessageBox(L"InstanceClearThis InstanceWrite failed");
      else rc = 0;
    }
  }
  ovNamedSemaphoreUnlock(&g_instancelock);
  return rc;
}

void InstanceClearAll() {
  struct {
    ovNamedLock* lock;
    const wchar_t* failure;
  } locks[] = {
      {&g_loglock, L"InstanceClearAll ovNamedSemaphoreOpen OVLOGLOCK failed"},
      {&g_initlock, L"InstanceClearAll ovNamedSemaphoreOpen OVINITLOCK failed"},
      {&g_instancelock, L"InstanceClearAll ovNamedSemaphoreOpen OVINSTANCELOCK failed"},
  };
  // A dead holder's lock is freed by the kernel; one held by a live process cannot be taken from
  // it, so it is only named.
  for (auto& l : locks) {
    // A negative handle is not open yet and must be opened before its holder can be asked for; one
    // failure does not stop the check of the other locks.
    if (l.lock->handle < 0 && ovNamedSemaphoreOpen(&l.lock->handle, l.lock->name) != 0) {
      ovMessageBox(l.failure);
      continue;
    }
    if (pid_t holder = ovNamedLockHolder(l.lock))
      ovPutLine(ovFormat(L"InstanceClearAll '%ls' is held by running pid %d", ovWiden(l.lock->name).c_str(),
                         static_cast<int>(holder)));
  }
  InstanceRegistry reg;
  if (InstanceRead(&reg) != 0) {
    ovMessageBox(L"InstanceClearAll InstanceRead failed");
    return;
  }
  // Slots of running instances stay: clearing them would give their number, and their settings
  // folder, to the next start as well.
  for (int k = 0; k < kSlots; k++)
    if (reg.pids[k] && !SlotRuns(k, reg.pids[k])) reg.pids[k] = 0;
  if (InstanceWrite(&reg) != 0) ovMessageBox(L"InstanceClearAll InstanceWrite failed");
}

int InstanceListAll() {
  InstanceRegistry reg;
  if (InstanceRead(&reg) != 0) {
    ovPutLine(L"InstanceListAll InstanceRead failed");
    return 1;
  }
  int locks = 0;
  for (int k = 0; k < kSlots; k++) {
    if (!reg.pids[k]) continue;
    // Counts occupied slots, running or not; dead entries are only listed here and stay in the
    // table.
    locks++;
    ovPutText(ovFormat(L"InstanceListAll %2d pid=%d %ls\n", k + 1, reg.pids[k],
                       SlotRuns(k, reg.pids[k]) ? L"running" : L"not running"));
  }
  ovPutText(ovFormat(L"InstanceListAll this pid=%d multipleinst=%d locks=%d\n", static_cast<int>(getpid()),
                     reg.multipleinst, locks));
  return 0;
}

void InstanceFreeReadBuffer() {
  // The segment stays attached until exit; only the handle record is ours to free.
}
