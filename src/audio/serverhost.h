// The sound server's own host (PulseAudio, and PipeWire through its pulse server): one
// connection on libpulse's threaded main loop, the server's sinks and sources, and playback and
// record streams that move samples through the same callbacks as PortAudio's streams.
#pragma once
#include <string>
#include <vector>

// The host's name in the device table and in the settings.
constexpr const char* OV_SERVERHOSTNAME = "PulseAudio";

struct ovServerDevice {
  std::string name;  // the server's name for it, which the settings keep
  int channels = 2;
  int rate = 44100;
  bool output = false;  // a sink; else a source
};

// Connects unless connected, waiting at most `waitms` for the server's answer (never starting
// one); true when a server answers.
bool ovServerConnect(int waitms);
// Drops the connection and ends the main loop's thread; streams must be closed first.
void ovServerDisconnect();
// At quit: the connection ends with the process, when the kernel closes its socket. Taking it
// down first would only cost time: libpulse copies the server's shared memory it still maps, and
// the loop's thread has to be woken to end.
void ovServerLeave();
// The server's sinks, then its sources, each list with the server's default first.
std::vector<ovServerDevice> ovServerDevices();

// A playback stream, a record stream, or both (what a duplex stream is on a server that has
// none: the two, started and stopped together).
struct ovServerStream;
struct ovServerStreamSpec {
  const char* playdevice = nullptr;  // sink name, nullptr for no playback half
  const char* recdevice = nullptr;   // source name, nullptr for no record half
  int rate = 44100;
  int playchannels = 2;
  int recchannels = 2;
  bool interactive = false;  // what is heard follows a live input: a short buffer
};
// Opens the stream corked; nullptr and the reason in *why on failure.
ovServerStream* ovServerOpenStream(const ovServerStreamSpec& spec, std::wstring* why);
bool ovServerStartStream(ovServerStream* s, std::wstring* why);
// With `drain` what was written plays out first (a bounded wait); without, it is dropped at once.
bool ovServerStopStream(ovServerStream* s, bool drain, std::wstring* why);
// A pause: the streams are corked and keep what they hold, which plays first when started again.
bool ovServerPauseStream(ovServerStream* s, std::wstring* why);
// A recording about to stop: what its source has captured up to now reaches the input FIFO
// first (the server hands a recording over in long fragments). A wait bounded by a fragment.
void ovServerCollectInput(ovServerStream* s);
void ovServerCloseStream(ovServerStream* s);
bool ovServerStreamActive(const ovServerStream* s);
// True once the server has ended the stream or gone away: it is only to be closed.
bool ovServerStreamFailed(const ovServerStream* s);
// True when `stream` is one of this host's open streams.
bool ovServerOwns(const void* stream);
// Seconds the playback half buffers: what its first fill asks for.
double ovServerStreamLatency(const ovServerStream* s);
// Names what plays in the server's mixers ("Artist - Title"), for open streams and later ones.
void ovServerSetTitle(const std::string& title);
