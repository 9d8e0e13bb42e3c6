// Output, input and duplex streams and their callbacks, which move samples between the audio
// device and the device FIFOs.
#pragma once
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>

constexpr int OV_LIVEINPUTFORMAT = 15;  // format code of live audio input
// The longest a recording alone waits between two handovers of what it captured (the sound
// server's record fragment): its position stands still that long.
constexpr int OV_INPUTFRAGMENTMS = 2000;
constexpr int OV_FRAMESPERBUFFER = 2048;
constexpr int OV_SCRATCHSIZE = 32768;   // 8192 stereo frames

extern PaStream* g_pastreamout;
extern PaStream* g_pastreamin;
extern PaStream* g_pastreaminout;
extern int g_outstreamrate;
extern char g_outscratch[OV_SCRATCHSIZE];
// Device volume, Q15: 32767 is unity.
extern std::atomic<int> g_volleft, g_volright;

int ovOpenPAStreamOut(int host, int device);
int ovOpenPAStreamIn();
int ovOpenPAStreamInOut(int host, int indevice, int outdevice);
void ovStartPAStreams();
void ovStopPAStreams();
// Drops what the open streams still queue and stops them at once (Stop, Next, Prev): the output
// fades out over a few milliseconds first. The streams stay open; ovStartPAStreams starts them.
void ovAbortPAStreams();
// Forgets what a pause kept to play again (the FIFO was emptied under it).
void ovDropReplay();
// Bytes a pause kept to play again, ahead of the output FIFO.
int ovReplayBytes();
// How far the device has played, as a position in the bytes through the output FIFO
// (ovFifo::taken); with no stream running, all that was handed on and not dropped.
uint64_t ovOutputHeardPosition();
void ovClosePAStreamOut(int stopfirst, int force);
void ovClosePAStreamIn();
void ovClosePAStreamInOut();
// Names what plays, as the sound server's mixers show it ("Artist - Title"); PortAudio's hosts
// have no such name.
void ovSetStreamTitle(const std::string& title);
// Forgets every handle without closing (the library was terminated and closed them).
void ovForgetPAStreams();

// True once an output stream could not be opened at all (no device, or the device takes no stream
// at any rate), with what was tried; cleared by ovClearNoOutput.
bool ovNoOutput(std::wstring* tried);
void ovClearNoOutput();

// True when `stream` (one of the handles above, of either host) is running.
bool ovStreamActive(PaStream* stream);
// True when an open output or duplex stream is running.
bool ovOutputStreamRunning();
// Tells the output callback whether the song's last samples are in the device FIFO, so a
// stream that waits to fill before it plays does not wait for more.
void ovSetSongQueued(bool queued);
// Makes the output callback of a stream about to start wait (at most `waitms`) for the song's
// first blocks, rather than fill the device's buffer with silence ahead of them.
void ovArmOutputStart(int waitms);
// Tells a stream that waits at its start for the song's first blocks that more are in.
void ovWakeOutputStart();
// Counts output callbacks, so a waiting writer can tell a silent dead device from a slow one.
uint32_t ovOutputCallbackCount();

// The callbacks, exposed so tests can drive them without a device.
int ovOutputCallback(const void* input, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user);
int ovInputCallback(const void* input, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user);
int ovDuplexCallback(const void* input, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user);
// A record stream's samples into the input FIFO, without waking its reader (what does not fit is
// lost); then one wake for all that came at once.
void ovInputDeliver(const void* data, size_t bytes);
void ovInputWake();
// Bytes the input FIFO can take now (without a FIFO, any: the samples are dropped).
size_t ovInputRoom();
// A recording about to stop: what the input has captured up to now is handed on by its reader
// first. A bounded wait.
void ovCollectInput();
// Channel counts the callbacks serve (set when a stream is opened).
void ovSetCallbackChannels(int outchannels, int inchannels);
