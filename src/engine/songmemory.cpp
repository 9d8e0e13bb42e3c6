#include "engine/songmemory.h"

// Songs are loaded into memory once playback arrives; nothing is held yet.
void FreeSongMem() {}
