// The registry of running instances in shared memory, and the lock maintenance arguments.
#pragma once
#include <cstdint>

struct InstanceRegistry {
  int32_t pids[32];      // slot k holds instance k + 1; 0 = free
  int32_t multipleinst;  // nonzero when several instances may run
};
static_assert(sizeof(InstanceRegistry) == 132, "registry segment layout");

extern int g_instance;  // 1..32
// The setting that allows several instances; the settings record points it at its field.
extern const int32_t* g_multipleinstances;

int InstanceRead(InstanceRegistry* buf);
int InstanceWrite(const InstanceRegistry* buf);
int InstanceInit();
int InstanceSet(int index, int value);
int SetMultipleInstances();
int InstanceClearThis();
void InstanceClearAll();
int InstanceListAll();
void InstanceFreeReadBuffer();
