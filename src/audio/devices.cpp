#include "audio/devices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/errorlog.h"
#include "audio/streams.h"
#include "persist/settings.h"
#include "platform/sync.h"
#include "platform/text.h"

int g_painit = 0;
std::vector<ovHostRecord> g_hosts;
int g_hostcount = 0;
std::atomic<int> g_outhost{0}, g_inhost{0}, g_outdevice{-1}, g_indevice{-1};

namespace {

// ALSA reports every probe failure (missing cards, unknown plugins) on stderr.
void SilentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

std::wstring PaText(PaError err) { return ovWiden(Pa_GetErrorText(err)); }

bool HasChannels(const ovDeviceRecord& d, bool output) {
  if (!d.info) return false;
  return (output ? d.info->maxOutputChannels : d.info->maxInputChannels) > 0;
}

// Both directions share the matching rule; only the settings fields and the texts differ.
void SelectDevice(bool output) {
  const wchar_t* who = output ? L"SetGUIPopupButtonsAudioOut" : L"SetGUIPopupButtonsAudioIn";
  char* savedhost = output ? g_sets.outputhost : g_sets.inputhost;
  char* saveddevice = output ? g_sets.outputdevice : g_sets.inputdevice;
  std::atomic<int>& hostsel = output ? g_outhost : g_inhost;
  std::atomic<int>& devsel = output ? g_outdevice : g_indevice;

  if (g_hostcount <= 0) {
    ovLogf(L"%ls failed, no hosts", who);
    return;
  }
  if (static_cast<int>(g_hosts.size()) < g_hostcount) {
    ovLogf(L"%ls failed, null pointer", who);
    return;
  }
  int host = 0;
  for (int i = 0; i < g_hostcount; i++) {
    const PaHostApiInfo* info = g_hosts[i].info;
    if (info && info->name && strcmp(info->name, savedhost) == 0) {
      host = i;
      break;
    }
  }
  const ovHostRecord& h = g_hosts[host];
  if (!h.info) {
    ovLogf(L"%ls failed, null host pointer 2", who);
    return;
  }
  if (strcmp(h.info->name, savedhost) != 0) ovCopyText(savedhost, 260, h.info->name);
  hostsel = host;

  int position = 0, match = -1, first = -1, hostdefault = -1;
  PaDeviceIndex defaultindex = output ? h.info->defaultOutputDevice : h.info->defaultInputDevice;
  for (int j = 0; j < static_cast<int>(h.devices.size()); j++) {
    const ovDeviceRecord& d = h.devices[j];
    if (!d.info) {
      ovLogf(L"%ls device pointer for %ls device %d", who, ovWiden(h.info->name).c_str(), j);
      continue;
    }
    if (!HasChannels(d, output)) continue;
    (output ? g_hosts[host].devices[j].listposout : g_hosts[host].devices[j].listposin) = position++;
    if (first < 0) first = j;
    if (hostdefault < 0 && d.index == defaultindex) hostdefault = j;
    if (match < 0 && d.info->name && strcmp(d.info->name, saveddevice) == 0) match = j;
  }
  // Without a saved match take the host's default device: on Linux the first listed device is
  // usually a raw hardware device that bypasses the sound server (or is held by it).
  int chosen = match >= 0 ? match : (hostdefault >= 0 ? hostdefault : first);
  devsel = chosen;
  if (chosen >= 0 && match < 0) ovCopyText(saveddevice, 260, h.devices[chosen].info->name);
}

// Factory settings take the first host and its default device of each direction.
void SelectFirstDevices() {
  if (g_hosts.empty()) return;
  for (bool output : {true, false}) {
    const ovHostRecord& h = g_hosts[0];
    int chosen = -1;
    if (h.info) {
      PaDeviceIndex def = output ? h.info->defaultOutputDevice : h.info->defaultInputDevice;
      for (int j = 0; j < static_cast<int>(h.devices.size()); j++) {
        if (!HasChannels(h.devices[j], output)) continue;
        if (chosen < 0 || h.devices[j].index == def) chosen = j;
        if (h.devices[j].index == def) break;
      }
    }
    (output ? g_outhost : g_inhost) = 0;
    (output ? g_outdevice : g_indevice) = chosen;
  }
}

}  // namespace

// Other threads may write to stderr meanwhile; a shared count keeps nested or concurrent uses
// from restoring the wrong descriptor.
static std::mutex l_mutelock;
static int l_mutecount = 0;
static int l_mutesaved = -1;

ovStderrMuted::ovStderrMuted() {
  std::lock_guard<std::mutex> hold(l_mutelock);
  if (l_mutecount++ > 0) return;
  fflush(stderr);
  l_mutesaved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (l_mutesaved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
}

ovStderrMuted::~ovStderrMuted() {
  std::lock_guard<std::mutex> hold(l_mutelock);
  if (--l_mutecount > 0) return;
  fflush(stderr);
  if (l_mutesaved >= 0) {
    dup2(l_mutesaved, STDERR_FILENO);
    close(l_mutesaved);
  }
  l_mutesaved = -1;
}

// PortAudio's ALSA host prints every failed check ("Expression ... failed in pa_linux_alsa.c") on
// the C stream stderr, from its own threads too, whenever a device call fails: a sound server that
// goes away makes a burst of them while a song plays. From the library's first start on that
// stream leads nowhere. Descriptor 2 stays as it was, so a crash report still shows. Done once,
// while the program is still one thread.
static void QuietLibraryStderr() {
  static FILE* quiet = [] {
    FILE* f = fopen("/dev/null", "we");
    if (f) stderr = f;
    return f;
  }();
  (void)quiet;
}

int ovPaInitialize() {
  if (g_painit) return 0;
  QuietLibraryStderr();
  snd_lib_error_set_handler(SilentAlsaHandler);
  setenv("JACK_NO_START_SERVER", "1", 1);
  PaError err;
  {
    // The library can wait for ever inside a sound system's client (JACK's metadata lock left
    // by a client that died): the user is told why the start does not go on.
    std::mutex waitlock;
    std::condition_variable done;
    bool initialized = false;
    ovMainThreadSignals mainonly;
    std::thread watch([&] {
      std::unique_lock<std::mutex> hold(waitlock);
      if (!done.wait_for(hold, std::chrono::seconds(5), [&] { return initialized; }))
        ovLogf(L"ovPaInitialize the sound system has not answered for 5 s; if it never does, a "
               L"JACK client that died may have left /dev/shm/jack_db-%u locked: remove that folder",
               static_cast<unsigned>(getuid()));
    });
    {
      ovStderrMuted quiet;
      err = Pa_Initialize();
    }
    {
      std::lock_guard<std::mutex> hold(waitlock);
      initialized = true;
    }
    done.notify_all();
    watch.join();
  }
  if (err != paNoError) {
    ovLogf(L"ovPaInitialize Pa_Initialize failed, %ls", PaText(err).c_str());
    return 1;
  }
  g_painit = 1;
  return 0;
}

int ovPaTerminate() {
  int rc = 0;
  if (g_painit) {
    PaError err;
    {
      ovStderrMuted quiet;
      err = Pa_Terminate();
    }
    if (err != paNoError) {
      ovLogf(L"ovPaTerminate failed, %ls", PaText(err).c_str());
      rc = 1;
    } else {
      g_painit = 0;
    }
  }
  // Terminating closes every stream; the handles must not be used again.
  ovForgetPAStreams();
  g_hosts.clear();
  g_hostcount = 0;
  return rc;
}

int ovScanAudioDevices() {
  ovPaTerminate();
  if (ovPaInitialize() != 0) return 0;
  g_selectfirstdeviceshook = SelectFirstDevices;
  int hosts = Pa_GetHostApiCount();
  if (hosts <= 0) {
    ovLog(L"ovScanAudioDevices failed on Pa_GetHostApiCount");
    ovPaTerminate();
    return 0;
  }
  int total = 0;
  try {
    g_hosts.assign(hosts, ovHostRecord{});
    for (int i = 0; i < hosts; i++) {
      ovHostRecord& h = g_hosts[i];
      h.info = Pa_GetHostApiInfo(i);
      if (!h.info) {
        ovLog(L"ovScanAudioDevices Pa_GetHostApiInfo failed");
        continue;
      }
      h.devicecount = h.info->deviceCount;
      h.devices.resize(h.devicecount > 0 ? h.devicecount : 0);
      for (int j = 0; j < h.devicecount; j++) {
        ovDeviceRecord& d = h.devices[j];
        // Devices are numbered per host; the device information takes the global index.
        d.index = Pa_HostApiDeviceIndexToDeviceIndex(i, j);
        d.info = d.index >= 0 ? Pa_GetDeviceInfo(d.index) : nullptr;
        total++;
      }
    }
  } catch (const std::bad_alloc&) {
    ovLog(L"ovScanAudioDevices OVCALLOC failed");
    ovPaTerminate();
    return 0;
  }
  g_hostcount = hosts;
  // A first choice from whatever names the settings hold now; applying the settings later
  // chooses again with the loaded names.
  SelectOutputDevice();
  SelectInputDevice();
  return total;
}

void SelectOutputDevice() { SelectDevice(true); }
void SelectInputDevice() { SelectDevice(false); }

const ovDeviceRecord* ovDeviceAt(int host, int device) {
  if (host < 0 || host >= static_cast<int>(g_hosts.size())) return nullptr;
  const ovHostRecord& h = g_hosts[host];
  if (device < 0 || device >= static_cast<int>(h.devices.size())) return nullptr;
  const ovDeviceRecord& d = h.devices[device];
  return d.info && d.index >= 0 ? &d : nullptr;
}
