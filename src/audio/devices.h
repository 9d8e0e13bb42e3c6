// Audio hosts, devices and streams.
#pragma once

void ovScanAudioDevices();
void ovPaTerminate();
