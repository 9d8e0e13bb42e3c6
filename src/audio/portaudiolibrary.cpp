/*
 * Loads PortAudio at run time and defines its functions as forwarders under the same names. One
 * macro list drives both the check that each symbol exists and the forwarders, so a function added
 * there gets both. The load is tried once; callers ask ovPaLibraryLoaded() before the first
 * PortAudio call, and each forwarder looks up its target on first use.
 */
#include "audio/portaudiolibrary.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <mutex>

#include "base/errorlog.h"
#include "platform/text.h"

// Every PortAudio function the program calls: return type, name, parameters, arguments. Each gets
// a definition here that calls the loaded library's, so the callers stay plain PortAudio code.
#define OV_PALIB_FUNCTIONS(X) \
  X(PaError, Pa_Initialize, (void), ()) \
  X(PaError, Pa_Terminate, (void), ()) \
  X(const char*, Pa_GetErrorText, (PaError errorCode), (errorCode)) \
  X(PaHostApiIndex, Pa_GetHostApiCount, (void), ()) \
  X(const PaHostApiInfo*, Pa_GetHostApiInfo, (PaHostApiIndex hostApi), (hostApi)) \
  X(PaError, Pa_IsFormatSupported, (const PaStreamParameters* inputParameters, const PaStreamParameters* outputParameters, double sampleRate), (inputParameters, outputParameters, sampleRate)) \
  X(PaDeviceIndex, Pa_HostApiDeviceIndexToDeviceIndex, (PaHostApiIndex hostApi, int hostApiDeviceIndex), (hostApi, hostApiDeviceIndex)) \
  X(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device)) \
  X(PaError, Pa_OpenStream, (PaStream** stream, const PaStreamParameters* inputParameters, const PaStreamParameters* outputParameters, double sampleRate, unsigned long framesPerBuffer, PaStreamFlags streamFlags, PaStreamCallback* streamCallback, void* userData), (stream, inputParameters, outputParameters, sampleRate, framesPerBuffer, streamFlags, streamCallback, userData)) \
  X(PaError, Pa_StartStream, (PaStream* stream), (stream)) \
  X(PaError, Pa_StopStream, (PaStream* stream), (stream)) \
  X(PaError, Pa_AbortStream, (PaStream* stream), (stream)) \
  X(PaError, Pa_CloseStream, (PaStream* stream), (stream)) \
  X(PaError, Pa_IsStreamActive, (PaStream* stream), (stream)) \
  X(const PaStreamInfo*, Pa_GetStreamInfo, (PaStream* stream), (stream)) \
  X(PaTime, Pa_GetStreamTime, (PaStream* stream), (stream))

namespace {

// Debian's run-time package of PortAudio V19.
constexpr const char* OV_PALIBRARY = "libportaudio.so.2";
// Stays open once loaded, because the forwarders keep pointers into the library.
void* l_handle = nullptr;
// Set only after every listed symbol was found; a non-null handle alone does not mean that.
bool l_loaded = false;

void Load() {
  // RTLD_NOW makes unresolved references fail here instead of at a later call.
  l_handle = dlopen(OV_PALIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!l_handle) {
    const char* why = dlerror();
    ovLogf(L"ovPaLibraryLoaded dlopen failed, %ls", ovWiden(why ? why : OV_PALIBRARY).c_str());
    return;
  }
// The return leaves Load() itself, so the first missing name ends the check with l_loaded still
// false.
#define OV_PALIB_CHECK(ret, name, params, args)                          \
  if (!dlsym(l_handle, #name)) {                                         \
    ovLogf(L"ovPaLibraryLoaded %ls not found", ovWiden(#name).c_str());  \
    return;                                                              \
  }
  OV_PALIB_FUNCTIONS(OV_PALIB_CHECK)
#undef OV_PALIB_CHECK
  l_loaded = true;
}

// Only reached once ovPaLibraryLoaded() has said yes (Pa_Initialize is called only then, and
// every other function only after it), so every function is there.
void* Symbol(const char* name) {
  // Makes sure the load has been tried before the handle is read.
  ovPaLibraryLoaded();
  return l_handle ? dlsym(l_handle, name) : nullptr;
}

}  // namespace

bool ovPaLibraryLoaded() {
  static std::once_flag once;
  // Concurrent first callers wait until Load() finishes. It returns normally on failure too, so a
  // failed load is not retried.
  std::call_once(once, Load);
  return l_loaded;
}

// The static pointer is resolved once per function, on its first call; later calls skip dlsym.
#define OV_PALIB_DEFINE(ret, name, params, args)                            \
  extern "C" ret name params {                                              \
    static auto* const fn = reinterpret_cast<ret(*) params>(Symbol(#name)); \
    return fn args;                                                         \
  }
OV_PALIB_FUNCTIONS(OV_PALIB_DEFINE)
#undef OV_PALIB_DEFINE
