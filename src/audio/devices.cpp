#include "audio/devices.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <new>
#include <thread>

#include "base/errorlog.h"
#include "audio/portaudiolibrary.h"
#include "audio/serverhost.h"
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

// The server host's records, in PortAudio's shapes so that one table holds every host.
PaHostApiInfo l_serverhost{};
std::deque<PaDeviceInfo> l_serverdevices;
std::deque<std::string> l_servernames;
bool l_portaudioscanned = false;

// A server that does not answer within this is taken as none.
constexpr int OV_SERVERWAITMS = 1500;

int AddServerHost() {
  if (!ovServerConnect(OV_SERVERWAITMS)) return -1;
  std::vector<ovServerDevice> list = ovServerDevices();
  l_serverdevices.clear();
  l_servernames.clear();
  ovHostRecord h;
  h.server = true;
  l_serverhost = PaHostApiInfo{};
  l_serverhost.structVersion = 1;
  l_serverhost.type = paInDevelopment;
  l_serverhost.name = OV_SERVERHOSTNAME;
  l_serverhost.defaultInputDevice = l_serverhost.defaultOutputDevice = paNoDevice;
  for (const ovServerDevice& d : list) {
    const int index = static_cast<int>(h.devices.size());
    l_servernames.push_back(d.name);
    PaDeviceInfo info{};
    info.structVersion = 2;
    info.name = l_servernames.back().c_str();
    info.hostApi = 0;
    (d.output ? info.maxOutputChannels : info.maxInputChannels) = d.channels;
    info.defaultLowInputLatency = info.defaultHighInputLatency = 0.02;
    info.defaultLowOutputLatency = 0.05;
    info.defaultHighOutputLatency = 0.5;
    info.defaultSampleRate = d.rate;
    l_serverdevices.push_back(info);
    // Each list comes with the server's default first.
    PaDeviceIndex& def = d.output ? l_serverhost.defaultOutputDevice : l_serverhost.defaultInputDevice;
    if (def == paNoDevice) def = index;
    h.devices.push_back({&l_serverdevices.back(), -1, -1, index});
  }
  h.info = &l_serverhost;
  h.devicecount = l_serverhost.deviceCount = static_cast<int>(h.devices.size());
  g_hosts.push_back(std::move(h));
  g_hostcount = static_cast<int>(g_hosts.size());
  return static_cast<int>(list.size());
}

int AddPortAudioHosts();

// Settings that name a host the table does not have yet (one of PortAudio's, while the server
// serves) bring PortAudio's hosts in.
void FindNamedHost(const char* name) {
  if (!name[0] || l_portaudioscanned || g_hosts.empty() || !g_hosts[0].server) return;
  for (int i = 0; i < g_hostcount && i < static_cast<int>(g_hosts.size()); i++)
    if (g_hosts[i].info && g_hosts[i].info->name && strcmp(g_hosts[i].info->name, name) == 0) return;
  AddPortAudioHosts();
}

// Both directions share the matching rule; only the settings fields and the texts differ.
void SelectDevice(bool output) {
  const wchar_t* who = output ? L"SetGUIPopupButtonsAudioOut" : L"SetGUIPopupButtonsAudioIn";
  char* savedhost = output ? g_sets.outputhost : g_sets.inputhost;
  char* saveddevice = output ? g_sets.outputdevice : g_sets.inputdevice;
  std::atomic<int>& hostsel = output ? g_outhost : g_inhost;
  std::atomic<int>& devsel = output ? g_outdevice : g_indevice;

  if (g_hostcount > 0) FindNamedHost(savedhost);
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
  // A start without a server keeps the server's name: the next start with one uses it again.
  if (strcmp(h.info->name, savedhost) != 0 && strcmp(savedhost, OV_SERVERHOSTNAME) != 0)
    ovCopyText(savedhost, 260, h.info->name);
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
  if (!ovPaLibraryLoaded()) return 1;
  QuietLibraryStderr();
  // ALSA came in with PortAudio: it is not loaded while the sound server's own host serves.
  if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
    if (auto* set = reinterpret_cast<int (*)(snd_lib_error_handler_t)>(dlsym(alsa, "snd_lib_error_set_handler")))
      set(SilentAlsaHandler);
    dlclose(alsa);
  }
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

int ovPaTerminate(bool quitting) {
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
  if (quitting) ovServerLeave();
  else ovServerDisconnect();
  l_portaudioscanned = false;
  // Terminating closes every stream; the handles must not be used again.
  ovForgetPAStreams();
  g_hosts.clear();
  g_hostcount = 0;
  return rc;
}

namespace {

// Appends PortAudio's hosts to the table; the number of their device records.
int AddPortAudioHosts() {
  l_portaudioscanned = true;
  if (ovPaInitialize() != 0) return 0;
  int hosts = Pa_GetHostApiCount();
  if (hosts <= 0) {
    ovLog(L"ovScanAudioDevices failed on Pa_GetHostApiCount");
    return 0;
  }
  const size_t base = g_hosts.size();
  int total = 0;
  try {
    g_hosts.resize(base + hosts);
    for (int i = 0; i < hosts; i++) {
      ovHostRecord& h = g_hosts[base + i];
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
    g_hosts.resize(base);
    return 0;
  }
  g_hostcount = static_cast<int>(g_hosts.size());
  return total;
}

}  // namespace

int ovScanAudioDevices() {
  ovPaTerminate();
  g_selectfirstdeviceshook = SelectFirstDevices;
  int total = AddServerHost();
  if (total < 0) {
    total = AddPortAudioHosts();
    if (g_hostcount <= 0) {
      ovPaTerminate();
      return 0;
    }
  }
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
