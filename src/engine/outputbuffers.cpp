#include "engine/outputbuffers.h"

// The output chain allocates its blocks and FIFOs here once it exists.
int ovAllocBuffers() { return 0; }
void ovFreeBuffers() {}
