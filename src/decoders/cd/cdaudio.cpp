#include "decoders/cd/cdaudio.h"

// No CD backend yet: no drive is ever ready.
int CdaInitCDRom() { return 1; }
