// Audio buffers and FIFOs, allocated once at start-up.
#pragma once

int ovAllocBuffers();
void ovFreeBuffers();
