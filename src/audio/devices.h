// Audio hosts and devices: the library's initialisation, the host/device table and the devices
// chosen by the names kept in the settings.
#pragma once
#include <portaudio.h>

#include <atomic>
#include <vector>

struct ovDeviceRecord {
  const PaDeviceInfo* info = nullptr;  // owned by PortAudio
  int listposout = -1;  // number among the host's devices with output channels, -1 none
  int listposin = -1;   // the same for input channels
  PaDeviceIndex index = paNoDevice;  // global PortAudio index
};

struct ovHostRecord {
  const PaHostApiInfo* info = nullptr;  // owned by PortAudio, or by this unit for the server's host
  int devicecount = 0;
  std::vector<ovDeviceRecord> devices;
  bool server = false;  // the sound server's own host (audio/serverhost.h), not PortAudio's
};

extern int g_painit;
extern std::vector<ovHostRecord> g_hosts;
extern int g_hostcount;
// Chosen host (index into g_hosts) and device (index into its devices, -1 none) per direction.
extern std::atomic<int> g_outhost, g_inhost, g_outdevice, g_indevice;

int ovPaInitialize();
// `quitting`: the program ends next, and the sound server's connection with it.
int ovPaTerminate(bool quitting = false);
// Rebuilds the table and returns the number of device records. When a sound server answers, its
// host is the only one (and the factory choice), and PortAudio stays uninitialised until the
// settings name one of PortAudio's hosts; otherwise PortAudio's hosts are the table.
int ovScanAudioDevices();
void SelectOutputDevice();
void SelectInputDevice();

// Parks stderr on /dev/null for its lifetime: the JACK client and the library's ALSA host print
// their probe and failure notes there, and none of it may reach the user's terminal.
class ovStderrMuted {
 public:
  ovStderrMuted();
  ~ovStderrMuted();
  ovStderrMuted(const ovStderrMuted&) = delete;
  ovStderrMuted& operator=(const ovStderrMuted&) = delete;
};

// The device record, or nullptr for an index outside the table (including -1).
const ovDeviceRecord* ovDeviceAt(int host, int device);
