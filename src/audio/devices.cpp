#include "audio/devices.h"

// The device table is built once sound output exists.
void ovScanAudioDevices() {}
void ovPaTerminate() {}
