#include "audio/streams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/errorlog.h"
#include "audio/devices.h"
#include "audio/fade.h"
#include "audio/serverhost.h"
#include "engine/batch.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/sync.h"
#include "platform/text.h"

PaStream* g_pastreamout = nullptr;
PaStream* g_pastreamin = nullptr;
PaStream* g_pastreaminout = nullptr;
int g_outstreamrate = 44100;
char g_outscratch[OV_SCRATCHSIZE];
std::atomic<int> g_volleft{32767}, g_volright{32767};

namespace {

constexpr PaStreamFlags OV_STREAMFLAGS = paClipOff | paDitherOff;
constexpr unsigned long OV_MAXCALLBACKFRAMES = OV_SCRATCHSIZE / 4;

// Pause and resume run on the main thread, song starts and ends on the play thread; the lock
// keeps them from touching the same stream at once. The callbacks never take it.
std::recursive_mutex l_streamlock;
std::atomic<int> l_outchannels{2};
std::atomic<int> l_inchannels{2};
std::atomic<uint32_t> l_callbacks{0};
// Stream time at which the last real sample handed to the device will have been heard, and the
// output rate that converts frames to that time.
std::atomic<double> l_playedto{0.0};
std::atomic<int> l_outrate{44100};

// ovSemaphorePost logs on failure; a callback must not.
void PostQuietly(ovSemaphore* sem) {
  if (sem && sem->valid) sem_post(&sem->sem);
}

std::wstring PaText(PaError err) { return ovWiden(Pa_GetErrorText(err)); }

bool LiveInput() { return g_state.format.load(std::memory_order_relaxed) == OV_LIVEINPUTFORMAT; }

bool OutputStreamUsable();

bool KeepOutputStream() {
  return !LiveInput() && !RestartStreams(g_sets) &&
         g_state.samplerate.load(std::memory_order_relaxed) == g_outstreamrate && OutputStreamUsable();
}

// Playing a song alone takes the device's high latency, and at least a quarter second: the sound
// server's own high latency (a few hundredths) wakes it as often as the low one, and under load
// such a small buffer runs dry between two callbacks. Live input keeps the low one, as what is
// heard follows what comes in.
constexpr double OV_PLAYLATENCY = 0.25;
PaStreamParameters Parameters(const ovDeviceRecord& d, bool output, bool high = false) {
  PaStreamParameters p{};
  p.device = d.index;
  p.channelCount = std::min(output ? d.info->maxOutputChannels : d.info->maxInputChannels, 2);
  p.sampleFormat = paInt16;
  if (!output)
    p.suggestedLatency = d.info->defaultLowInputLatency;
  else if (high)
    p.suggestedLatency = std::max(d.info->defaultHighOutputLatency, OV_PLAYLATENCY);
  else
    p.suggestedLatency = d.info->defaultLowOutputLatency;
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

const ovDeviceRecord* OutputDevice(int host, int device) {
  const ovDeviceRecord* d = ovDeviceAt(host, device);
  return d && d->info->maxOutputChannels > 0 ? d : nullptr;
}

const ovDeviceRecord* InputDevice(int host, int device) {
  const ovDeviceRecord* d = ovDeviceAt(host, device);
  return d && d->info->maxInputChannels > 0 ? d : nullptr;
}

// Set while paused: the callback plays silence and leaves the FIFO alone until the stream stops.
std::atomic<bool> l_holdfifo{false};

// Where the sound is cut (stop, skip, pause, an abort about to drop the device's queue), the
// first callback fades what it plays out over a few milliseconds instead of jumping to silence.
constexpr unsigned long OV_CUTRAMPFRAMES = 256;  // 5.8 ms at 44.1 kHz
std::atomic<bool> l_cutrequest{false};
std::atomic<bool> l_cutdone{false};
// Stream time at which the cut's fade will have been heard (0: not known).
std::atomic<double> l_fadeheard{0.0};
// The longest a cut waits for its fade to be handed on and heard: the sound must stop soon after
// the key. A device whose queue is longer is dropped at once, with no fade heard.
constexpr uint32_t OV_CUTWAITMS = 80;
// A recording's stop waits at most this long for PortAudio's input latency to pass, and as long
// again for the reader's last write (the server host bounds its own wait by its fragment).
constexpr int OV_COLLECTWAITMS = 200;
// Set by a pause: the first call after the resume fades in.
std::atomic<bool> l_fadein{false};

// What the device has been handed and when it is heard, so that a pause can drop the device's
// queue at once and play it again at the resume, and the end of a song can be known as heard.
// Positions count the bytes that went through the output FIFO (ovFifo::taken). The callback
// keeps the last bytes it handed on, and the position and time of its last calls (more than the
// device's queue holds; silence given between them is no song's), under a sequence lock (odd
// while it writes).
constexpr int OV_HISTORYSIZE = 1 << 18;  // 1.5 s at 44.1 kHz stereo: the device's queue and more
constexpr int OV_CALLRECORDS = 64;
char l_history[OV_HISTORYSIZE];
struct CallRecord {
  uint64_t from = 0, to = 0;
  double dac = 0.0;  // when `from` is heard; 0 = already heard
};
// Atomic words, so the reader's copy under the sequence lock is no data race.
struct SharedCallRecord {
  std::atomic<uint64_t> from{0}, to{0};
  std::atomic<double> dac{0.0};
};
SharedCallRecord l_calls[OV_CALLRECORDS];
std::atomic<uint32_t> l_callcount{0};
std::atomic<uint32_t> l_callseq{0};
// Bytes handed on but dropped unheard by a pause, played before the FIFO at the resume.
char l_replay[OV_HISTORYSIZE];
std::atomic<int> l_replaylen{0}, l_replaypos{0};

int ReplayLeft() {
  return std::max(l_replaylen.load(std::memory_order_relaxed) - l_replaypos.load(std::memory_order_relaxed), 0);
}

// The position of the next byte the callback hands on.
uint64_t NextPosition(ovFifo* fifo) {
  return fifo ? fifo->taken.load(std::memory_order_relaxed) - static_cast<uint64_t>(ReplayLeft()) : 0;
}

void WriteCallRecord(const CallRecord& r, bool restart) {
  l_callseq.fetch_add(1, std::memory_order_acq_rel);
  const uint32_t n = restart ? 0 : l_callcount.load(std::memory_order_relaxed);
  SharedCallRecord& w = l_calls[n % OV_CALLRECORDS];
  w.from.store(r.from, std::memory_order_relaxed);
  w.to.store(r.to, std::memory_order_relaxed);
  w.dac.store(r.dac, std::memory_order_relaxed);
  l_callcount.store(n + 1, std::memory_order_relaxed);
  l_callseq.fetch_add(1, std::memory_order_release);
}

void NoteCall(uint64_t from, int bytes, double dac) {
  WriteCallRecord({from, from + static_cast<uint64_t>(bytes), dac}, false);
  int at = static_cast<int>(from % OV_HISTORYSIZE);
  int first = std::min(bytes, OV_HISTORYSIZE - at);
  memcpy(l_history + at, g_outscratch, first);
  if (bytes > first) memcpy(l_history, g_outscratch + first, bytes - first);
}

// A started stream asks at once for its whole buffer (the device's latency and one more call),
// while the song's first blocks are still being decoded. Silence given then would stay ahead of
// the song for as long as the buffer plays (a quarter second and more); a call that found the
// FIFO short would leave a gap. Until that first fill is delivered the device holds far more
// than it has played, so each call may wait for all it takes (or the song's last samples), up
// to a bound after the start; the writer wakes it. Past the bound a call plays silence until the
// FIFO can serve it whole.
constexpr int OV_PREROLLWAITMS = 200;
std::atomic<int> l_firstfillbytes{OV_DEVICEFIFOSIZE};
std::atomic<int> l_firstfilldone{0};
std::atomic<bool> l_preroll{false};
std::atomic<bool> l_songqueued{false};
sem_t& l_prerollwake = []() -> sem_t& {
  static sem_t sem;
  sem_init(&sem, 0, 0);
  return sem;
}();
std::atomic<int64_t> l_prerollby{0};  // CLOCK_MONOTONIC nanoseconds

bool PrerollReady(ovFifo* fifo, int bytes) {
  return ovFifoFill(fifo) + ReplayLeft() >= bytes || l_songqueued.load(std::memory_order_relaxed);
}

bool WaitPreroll(ovFifo* fifo, int bytes) {
  int64_t by = l_prerollby.load(std::memory_order_relaxed);
  timespec until{static_cast<time_t>(by / 1'000'000'000), static_cast<long>(by % 1'000'000'000)};
  while (!PrerollReady(fifo, bytes)) {
    // A stop, a pause or a close gives up the wait.
    if (!l_preroll.load(std::memory_order_relaxed) || l_holdfifo.load(std::memory_order_relaxed) ||
        (g_state.stop.load(std::memory_order_relaxed) & STOP_REQUEST) ||
        g_state.userstop.load(std::memory_order_relaxed))
      return false;
    if (sem_clockwait(&l_prerollwake, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT)
      return PrerollReady(fifo, bytes);
  }
  return true;
}

// Before a stream stops or closes: its callback must not sit in that wait.
void CancelPreroll() {
  if (l_preroll.exchange(false, std::memory_order_relaxed)) sem_post(&l_prerollwake);
}

// Which of the three handles are the sound server's own streams rather than PortAudio's.
bool l_serverout = false, l_serverin = false, l_serverinout = false;

bool& ServerFlag(PaStream* const& handle) {
  return &handle == &g_pastreamout ? l_serverout : &handle == &g_pastreamin ? l_serverin : l_serverinout;
}

bool OnServer(PaStream* stream) {
  return stream && ((stream == g_pastreamout && l_serverout) || (stream == g_pastreamin && l_serverin) ||
                    (stream == g_pastreaminout && l_serverinout));
}

ovServerStream* AsServer(PaStream* stream) { return static_cast<ovServerStream*>(stream); }

// A server stream that the server ended (or lost with the server) is never used again.
bool OutputStreamUsable() { return !OnServer(g_pastreamout) || !ovServerStreamFailed(AsServer(g_pastreamout)); }

bool Active(PaStream* stream) {
  if (!stream) return false;
  return OnServer(stream) ? ovServerStreamActive(AsServer(stream)) : Pa_IsStreamActive(stream) == 1;
}

bool StopRequested() { return g_state.stop.load(std::memory_order_relaxed) & STOP_REQUEST; }

// The server host's failure texts name its own step where PortAudio's name theirs.
std::wstring ServerText(const wchar_t* failtext) {
  std::wstring t = failtext;
  static const std::pair<const wchar_t*, const wchar_t*> steps[] = {
      {L"Pa_StartStream", L"pa_stream_cork"},  {L"Pa_StopStream", L"pa_stream_drain"},
      {L"Pa_AbortStream", L"pa_stream_flush"}, {L"Pa_CloseStream", L"pa_stream_disconnect"},
      {L"Pa_OpenStream", L"pa_stream_connect"}};
  for (const auto& [pa, server] : steps)
    if (size_t at = t.find(pa); at != std::wstring::npos) t.replace(at, wcslen(pa), server);
  return t;
}

void LogFailure(bool server, const wchar_t* failtext, const std::wstring& why) {
  ovLogf(server ? ServerText(failtext).c_str() : failtext, why.c_str());
}

void CloseStream(PaStream*& stream, const wchar_t* failtext) {
  if (!stream) return;
  if (stream == g_pastreamout) CancelPreroll();
  if (OnServer(stream)) {
    ovServerCloseStream(AsServer(stream));
  } else {
    PaError err;
    {
      ovStderrMuted quiet;
      err = Pa_CloseStream(stream);
    }
    if (err != paNoError) ovLogf(failtext, PaText(err).c_str());
  }
  ServerFlag(stream) = false;
  stream = nullptr;
}

void StartStream(PaStream* stream, const wchar_t* failtext) {
  if (!stream || Active(stream)) return;
  if (OnServer(stream)) {
    std::wstring why;
    if (!ovServerStartStream(AsServer(stream), &why)) LogFailure(true, failtext, why);
    return;
  }
  PaError err;
  {
    ovStderrMuted quiet;
    err = Pa_StartStream(stream);
  }
  if (err != paNoError) ovLogf(failtext, PaText(err).c_str());
}

// drain: what the device holds is heard first (PortAudio's stop); else it is dropped at once.
bool HaltStream(PaStream* stream, bool drain, const wchar_t* failtext) {
  if (OnServer(stream)) {
    std::wstring why;
    bool ok = ovServerStopStream(AsServer(stream), drain, &why);
    if (!ok) LogFailure(true, failtext, why);
    return ok;
  }
  PaError err;
  {
    ovStderrMuted quiet;
    err = drain ? Pa_StopStream(stream) : Pa_AbortStream(stream);
  }
  if (err != paNoError) ovLogf(failtext, PaText(err).c_str());
  return err == paNoError;
}

void StopStream(PaStream* stream, const wchar_t* failtext) {
  if (!Active(stream)) return;
  if (stream == g_pastreamout) CancelPreroll();
  // PortAudio's stop plays what the device holds; the server's half second is dropped on a stop.
  HaltStream(stream, !OnServer(stream) || !StopRequested(), failtext);
}

// Drops what the device still queues, at once (the stop plays it out first).
void AbortStream(PaStream* stream, const wchar_t* failtext) {
  if (!Active(stream)) return;
  if (stream == g_pastreamout) CancelPreroll();
  HaltStream(stream, false, failtext);
}

// The stream's clock, on which the output callback's device times are given. The server's
// streams give none: what they were handed counts as heard.
double StreamTime(PaStream* stream) { return OnServer(stream) ? 0.0 : Pa_GetStreamTime(stream); }

bool CutNow() {
  return l_cutrequest.load(std::memory_order_relaxed) ||
         (g_state.stop.load(std::memory_order_relaxed) & STOP_REQUEST) ||
         g_state.userstop.load(std::memory_order_relaxed) || g_skip.load(std::memory_order_relaxed);
}

// Fades the first frames of a cut out to silence, and silences the rest.
void FadeOut(int16_t* out, unsigned long frames, int channels) {
  const unsigned long ramp = std::min(frames, OV_CUTRAMPFRAMES);
  FadeFrames(out, ramp, channels, false);
  if (frames > ramp) memset(out + ramp * channels, 0, (frames - ramp) * channels * sizeof(int16_t));
}

// The first frames after a resume rise from silence.
void FadeIn(int16_t* out, unsigned long frames, int channels) {
  FadeFrames(out, std::min(frames, OV_CUTRAMPFRAMES), channels, true);
}

// The position up to which the device has played what it was handed, at stream time `now`: in
// the newest call whose first frame was due by then.
uint64_t HeardAt(double now) {
  CallRecord calls[OV_CALLRECORDS];
  uint32_t count, seq;
  do {
    seq = l_callseq.load(std::memory_order_acquire);
    count = l_callcount.load(std::memory_order_relaxed);
    // Acquire loads: none may move after the second look at the sequence.
    for (int k = 0; k < OV_CALLRECORDS; k++)
      calls[k] = {l_calls[k].from.load(std::memory_order_acquire), l_calls[k].to.load(std::memory_order_acquire),
                  l_calls[k].dac.load(std::memory_order_acquire)};
  } while ((seq & 1) || seq != l_callseq.load(std::memory_order_relaxed));
  if (count == 0) return 0;
  const int rate = l_outrate.load(std::memory_order_relaxed);
  const uint32_t kept = std::min<uint32_t>(count, OV_CALLRECORDS);
  // The newest call that has begun to sound; all before it has been heard.
  for (uint32_t k = 0; k < kept; k++) {
    const CallRecord& r = calls[(count - 1 - k) % OV_CALLRECORDS];
    if (r.dac <= 0 || rate <= 0) return r.to;  // heard already, or the host gives no times
    if (r.dac > now) continue;
    const double bytes = (now - r.dac) * rate * 4.0;
    if (bytes >= static_cast<double>(r.to - r.from)) return r.to;
    return r.from + (static_cast<uint64_t>(bytes) & ~uint64_t{3});
  }
  return calls[(count - kept) % OV_CALLRECORDS].from;
}

// After the device's queue was dropped: what was heard is all that was handed on.
void RestartPositionAt(uint64_t heard) { WriteCallRecord({heard, heard, 0.0}, true); }

// The running output stream (or duplex stream), or nullptr.
PaStream* ActiveOutput() {
  if (Active(g_pastreamout)) return g_pastreamout;
  if (Active(g_pastreaminout)) return g_pastreaminout;
  return nullptr;
}

// Before PortAudio's abort, which drops the device's queue where it plays: the callback fades
// what it hands on next, and where the device plays that soon the abort waits until it has been
// heard, so that only silence is dropped. Bounded, as a device that stopped calling back never
// gives it. The server's host fades in its own queue.
void FadeBeforeAbort(PaStream* out) {
  l_fadeheard = 0.0;
  l_cutrequest = true;
  CancelPreroll();
  if (OnServer(out)) return;
  const uint32_t start = ovmsclock();
  while (!l_cutdone.load() && ovmsclock() - start < OV_CUTWAITMS) ovSleep(2);
  const double heardat = l_fadeheard.load();
  if (!l_cutdone.load() || heardat <= 0) return;
  const double left = heardat - Pa_GetStreamTime(out);
  const double budget = static_cast<double>(OV_CUTWAITMS - std::min(ovmsclock() - start, OV_CUTWAITMS)) / 1000.0;
  if (left > 0 && left <= budget) ovSleep(static_cast<int>(left * 1000.0) + 2);
}

// A pause: the device's queue is dropped at once, and what it held unheard is kept to be played
// first at the resume, so nothing is lost and the sound stops without waiting for it.
void AbortKeepingUnheard(PaStream* stream, const wchar_t* failtext) {
  const double now = StreamTime(stream);
  AbortStream(stream, failtext);
  const uint64_t next = NextPosition(g_pafifoout);
  uint64_t heard = std::min(HeardAt(now), next);
  const int old = ReplayLeft(), oldpos = l_replaypos.load();
  const uint64_t room = static_cast<uint64_t>(OV_HISTORYSIZE - old);
  if (next - heard > room) heard = next - room;
  const int keep = static_cast<int>(next - heard);
  memmove(l_replay + keep, l_replay + oldpos, old);
  const int at = static_cast<int>(heard % OV_HISTORYSIZE);
  const int first = std::min(keep, OV_HISTORYSIZE - at);
  memcpy(l_replay, l_history + at, first);
  if (keep > first) memcpy(l_replay + first, l_history, keep - first);
  l_replaypos = 0;
  l_replaylen = keep + old;
  l_fadein = keep + old > 0;
  RestartPositionAt(heard);
}

// Stopping a stream drops what the device still buffers (about one period through the sound
// server), so a song's end waits until its last samples have been heard. A stop skips this.
// The server's streams drain instead.
void WaitPlayedOut(PaStream* stream) {
  if (StopRequested() || OnServer(stream)) return;
  double until = l_playedto.load(std::memory_order_relaxed);
  uint32_t start = ovmsclock();
  // Sleeps what is left rather than polling; the stream's clock may run late, so it asks again.
  for (double left; (left = until - Pa_GetStreamTime(stream)) > 0 && ovmsclock() - start < 1000;)
    ovSleep(std::clamp(static_cast<int>(left * 1000.0) + 1, 1, 100));
}

// Set on the play thread when no output stream can be opened at all, with what was tried; read
// on the main thread once the play thread has ended.
std::atomic<bool> l_nooutput{false};
std::wstring l_nooutputtried;

void NoOutput(std::wstring tried) {
  l_nooutputtried = std::move(tried);
  l_nooutput = true;
}

// Every host and how many output devices it offers, for a message that says what was tried.
std::wstring HostsTried() {
  std::wstring text;
  for (const ovHostRecord& h : g_hosts) {
    if (!h.info) continue;
    int outputs = 0;
    for (const ovDeviceRecord& d : h.devices)
      if (d.info && d.info->maxOutputChannels > 0) outputs++;
    if (!text.empty()) text += L", ";
    text += ovWiden(h.info->name) + (outputs ? L" (" + std::to_wstring(outputs) + L" output devices)" : L" (no output device)");
  }
  return text.empty() ? L"no audio host" : text;
}

PaError OpenStream(PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out,
                   int rate, PaStreamCallback* callback) {
  ovStderrMuted quiet;
  PaError err = Pa_OpenStream(stream, in, out, rate, OV_FRAMESPERBUFFER, OV_STREAMFLAGS, callback,
                              nullptr);
  if (err != paNoError) *stream = nullptr;
  return err;
}

bool ServerHost(int host) { return host >= 0 && host < static_cast<int>(g_hosts.size()) && g_hosts[host].server; }

// The server's stream in place of PortAudio's: the same handle, the same callbacks. Logs the
// open's failure with the caller's text and returns false.
bool OpenServerStream(PaStream*& handle, const ovDeviceRecord* din, const PaStreamParameters* in,
                      const ovDeviceRecord* dout, const PaStreamParameters* out, int rate,
                      const wchar_t* failtext) {
  ovServerStreamSpec spec;
  spec.rate = rate;
  if (dout && out) {
    spec.playdevice = dout->info->name;
    spec.playchannels = out->channelCount;
  }
  if (din && in) {
    spec.recdevice = din->info->name;
    spec.recchannels = in->channelCount;
  }
  // What is heard follows the live input; a recording alone takes the longer fragments.
  spec.interactive = LiveInput() && (out || LoadSetting(g_sets.inputmonitor) != 0);
  std::wstring why;
  ovServerStream* st = ovServerOpenStream(spec, &why);
  if (!st) {
    LogFailure(true, failtext, why);
    handle = nullptr;
    return false;
  }
  handle = st;
  ServerFlag(handle) = true;
  return true;
}

}  // namespace

void ovSetCallbackChannels(int outchannels, int inchannels) {
  l_outchannels.store(outchannels, std::memory_order_relaxed);
  l_inchannels.store(inchannels, std::memory_order_relaxed);
}

void ovSetSongQueued(bool queued) {
  l_songqueued.store(queued, std::memory_order_relaxed);
  if (queued) ovWakeOutputStart();
}

void ovArmOutputStart(int waitms) {
  while (sem_trywait(&l_prerollwake) == 0) {
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  l_prerollby = now.tv_sec * int64_t{1'000'000'000} + now.tv_nsec + waitms * int64_t{1'000'000};
  l_firstfilldone = 0;
  l_preroll = true;
}

void ovWakeOutputStart() {
  if (l_preroll.load(std::memory_order_relaxed)) sem_post(&l_prerollwake);
}

uint32_t ovOutputCallbackCount() { return l_callbacks.load(std::memory_order_relaxed); }

// Device thread: never allocates, never logs, never waits beyond the FIFO's copy, but in the
// first fill of a started stream (see l_preroll).
int ovOutputCallback(const void*, void* output, unsigned long count,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void*) {
  l_callbacks.fetch_add(1, std::memory_order_relaxed);
  if (!output) return paContinue;
  int channels = l_outchannels.load(std::memory_order_relaxed);
  int16_t* out = static_cast<int16_t*>(output);
  ovFifo* fifo = g_pafifoout;
  if (!fifo) {
    SetStopBits(STOP_REQUEST);
    memset(out, 0, count * channels * sizeof(int16_t));
    return paContinue;
  }
  if (l_holdfifo.load(std::memory_order_relaxed)) {
    memset(out, 0, count * channels * sizeof(int16_t));
    return paContinue;
  }
  unsigned long frames = std::min(count, OV_MAXCALLBACKFRAMES);
  int bytes = static_cast<int>(frames * 4);
  if (l_preroll.load(std::memory_order_acquire)) {
    if (!WaitPreroll(fifo, bytes)) {
      memset(out, 0, count * channels * sizeof(int16_t));
      return paContinue;
    }
    int done = l_firstfilldone.load(std::memory_order_relaxed) + bytes;
    l_firstfilldone.store(done, std::memory_order_relaxed);
    // Past the first fill, or with the song's last samples in, there is nothing to wait for.
    if (done >= l_firstfillbytes.load(std::memory_order_relaxed) || l_songqueued.load(std::memory_order_relaxed))
      l_preroll.store(false, std::memory_order_relaxed);
  }
  // Frames beyond what one call serves stay silent rather than holding stale samples.
  if (count > frames) memset(out + frames * channels, 0, (count - frames) * channels * sizeof(int16_t));
  const bool cut = CutNow();
  if (!cut) l_cutdone.store(false, std::memory_order_relaxed);
  // What a pause dropped from the device comes first.
  const uint64_t from = NextPosition(fifo);
  int got = 0;
  if (const int left = ReplayLeft(); left > 0) {
    const int pos = l_replaypos.load(std::memory_order_relaxed);
    got = std::min(left, bytes);
    memcpy(g_outscratch, l_replay + pos, got);
    l_replaypos.store(pos + got, std::memory_order_relaxed);
  }
  if (got < bytes) got += ovFifoRead(fifo, g_outscratch + got, bytes - got);
  if (got > 0) NoteCall(from, got, time ? time->outputBufferDacTime : 0.0);
  if (got == 0) {
    if (cut) l_cutdone.store(true, std::memory_order_relaxed);
    memset(out, 0, frames * channels * sizeof(int16_t));
    return paContinue;
  }
  if (got < bytes) memset(g_outscratch + got, 0, bytes - got);
  int rate = l_outrate.load(std::memory_order_relaxed);
  if (time && time->outputBufferDacTime > 0 && rate > 0)
    l_playedto.store(time->outputBufferDacTime + (got / 4) / static_cast<double>(rate),
                     std::memory_order_relaxed);

  // Posted once the samples are out, so a writer that waits for the FIFO to empty (the end of
  // a song, then perhaps a stop) cannot silence what this call took. Only once a whole block
  // fits: a writer woken before could not write, and would only wait again.
  struct PostAtEnd {
    ovFifo* fifo;
    ~PostAtEnd() {
      if (ovFifoFree(fifo) >= OV_BLOCKSIZE) PostQuietly(fifo->sem);
    }
  } post{fifo};
  // Cut: this call fades out, the following ones are silent.
  if (cut && l_cutdone.exchange(true, std::memory_order_relaxed)) {
    memset(out, 0, frames * channels * sizeof(int16_t));
    return paContinue;
  }
  if (cut && time && time->outputBufferDacTime > 0 && rate > 0)
    l_fadeheard.store(time->outputBufferDacTime + std::min(frames, OV_CUTRAMPFRAMES) / static_cast<double>(rate),
                      std::memory_order_relaxed);
  struct FadeAtEnd {
    bool cut, in;
    int16_t* out;
    unsigned long frames;
    int channels;
    ~FadeAtEnd() {
      if (cut) FadeOut(out, frames, channels);
      else if (in) FadeIn(out, frames, channels);
    }
  } fade{cut, !cut && l_fadein.exchange(false, std::memory_order_relaxed), out, frames, channels};
  const int16_t* in = reinterpret_cast<const int16_t*>(g_outscratch);
  int vl = g_volleft.load(std::memory_order_relaxed);
  int vr = g_volright.load(std::memory_order_relaxed);
  if (channels >= 2) {
    if (vl == 32767 && vr == 32767) {
      memcpy(out, in, bytes);
    } else {
      for (unsigned long f = 0; f < frames; f++) {
        int l = in[2 * f], r = in[2 * f + 1];
        out[2 * f] = static_cast<int16_t>(vl == 32767 ? l : (l * vl) >> 15);
        out[2 * f + 1] = static_cast<int16_t>(vr == 32767 ? r : (r * vr) >> 15);
      }
    }
  } else {
    // A one-channel device gets the mean of both channels.
    for (unsigned long f = 0; f < frames; f++) {
      int l = in[2 * f], r = in[2 * f + 1];
      if (vl != 32767) l = (l * vl) >> 15;
      if (vr != 32767) r = (r * vr) >> 15;
      out[f] = static_cast<int16_t>((l + r) / 2);
    }
  }
  return paContinue;
}

int ovInputCallback(const void* input, void*, unsigned long count, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void*) {
  const unsigned long frames = std::min(count, OV_MAXCALLBACKFRAMES);
  if (input) ovInputDeliver(input, frames * (l_inchannels.load(std::memory_order_relaxed) == 1 ? 2 : 4));
  ovInputWake();
  return paContinue;
}

void ovInputDeliver(const void* data, size_t bytes) {
  ovFifo* fifo = g_pafifoin;
  if (!fifo) {
    SetStopBits(STOP_REQUEST);
    return;
  }
  // What does not fit is lost: the input never waits for its reader.
  const int n = static_cast<int>(std::min<size_t>(bytes, static_cast<size_t>(std::max(ovFifoFree(fifo), 0))));
  if (n > 0) ovFifoWrite(fifo, data, n);
}

size_t ovInputRoom() {
  ovFifo* fifo = g_pafifoin;
  return fifo ? static_cast<size_t>(std::max(ovFifoFree(fifo), 0)) : SIZE_MAX;
}

void ovInputWake() {
  if (ovFifo* fifo = g_pafifoin) PostQuietly(fifo->sem);
}

void ovCollectInput() {
  double late = 0.0;
  {
    std::lock_guard<std::recursive_mutex> hold(l_streamlock);
    for (PaStream* s : {g_pastreamin, g_pastreaminout}) {
      if (!s) continue;
      if (OnServer(s)) {
        ovServerCollectInput(AsServer(s));
      } else if (Active(s)) {
        // PortAudio's callbacks bring in what was captured once the input's latency has passed.
        const PaStreamInfo* info = Pa_GetStreamInfo(s);
        if (info) late = std::max(late, info->inputLatency);
      }
    }
  }
  if (late > 0.0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(static_cast<int>(late * 1000) + 10, OV_COLLECTWAITMS)));
  // Then its reader hands it all on: nothing left in the FIFO, nothing in its hands.
  ovFifo* fifo = g_pafifoin;
  if (!fifo) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(OV_COLLECTWAITMS);
  const int frame = l_inchannels.load(std::memory_order_relaxed) == 1 ? 2 : 4;
  while ((ovFifoFill(fifo) >= frame || g_inputinhand.load() > 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int ovDuplexCallback(const void* input, void* output, unsigned long count,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
  if (count == 0) return paContinue;
  int rc = ovInputCallback(input, nullptr, count, time, flags, user);
  if (rc != paContinue) return rc;
  return ovOutputCallback(nullptr, output, count, time, flags, user);
}

int ovOpenPAStreamOut(int host, int device) {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  if (g_pastreamout && KeepOutputStream()) return 0;
  ovClosePAStreamInOut();
  ovClosePAStreamOut(1, 1);
  memset(g_outscratch, 0, sizeof g_outscratch);
  const ovDeviceRecord* d = OutputDevice(host, device);
  if (!d) {
    ovLogf(L"ovOpenPAStreamOut bad device index host=%d device=%d", host, device);
    NoOutput(HostsTried());
    return 1;
  }
  PaStreamParameters out = Parameters(*d, true, !LiveInput());
  int rate = g_state.samplerate.load(std::memory_order_relaxed);
  g_state.outchannels = out.channelCount;
  g_state.outsamplerate = rate;
  ovSetCallbackChannels(out.channelCount, l_inchannels.load(std::memory_order_relaxed));
  l_outrate = rate;
  l_playedto = 0.0;
  double first;
  if (ServerHost(host)) {
    if (!OpenServerStream(g_pastreamout, nullptr, nullptr, d, &out, rate, L"ovOpenPAStreamOut Pa_OpenStream failed, %ls"))
      return 1;
    // The server asks for its whole buffer at the start.
    first = ovServerStreamLatency(AsServer(g_pastreamout)) * rate;
  } else {
    PaError err = OpenStream(&g_pastreamout, nullptr, &out, rate, ovOutputCallback);
    if (err != paNoError) {
      ovLogf(L"ovOpenPAStreamOut Pa_OpenStream failed, %ls", PaText(err).c_str());
      // Not this song's rate alone: the device takes no stream at all (its server is gone).
      PaError common;
      {
        ovStderrMuted quiet;
        common = Pa_IsFormatSupported(nullptr, &out, 44100);
      }
      if (common != paFormatIsSupported) {
        const PaHostApiInfo* hi = Pa_GetHostApiInfo(d->info->hostApi);
        NoOutput(L"'" + ovWiden(d->info->name) + L"' of " + (hi ? ovWiden(hi->name) : std::wstring(L"?")) +
                 L": " + PaText(err));
      }
      return 1;
    }
    // The device's buffer and one more call: what its first fill asks for.
    const PaStreamInfo* info = Pa_GetStreamInfo(g_pastreamout);
    first = (info ? info->outputLatency * rate : 0.0) + OV_FRAMESPERBUFFER;
  }
  l_firstfillbytes = static_cast<int>(std::min(first * 4.0, static_cast<double>(INT_MAX)));
  g_state.streamopened = 1;
  g_outstreamrate = rate;
  return 0;
}

int ovOpenPAStreamIn() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  if (LiveInput() || RestartStreams(g_sets)) {
    ovClosePAStreamIn();
    ovClosePAStreamInOut();
    ovClosePAStreamOut(0, 1);
  } else if (g_pastreamin) {
    return 1;
  }
  int host = g_inhost, device = g_indevice;
  const ovDeviceRecord* d = InputDevice(host, device);
  if (!d) {
    ovLogf(L"ovOpenPAStreamIn bad device index host=%d device=%d", host, device);
    return 1;
  }
  PaStreamParameters in = Parameters(*d, false);
  int rate = static_cast<int>(d->info->defaultSampleRate);
  g_state.channels = in.channelCount;
  g_state.samplerate = rate;
  g_state.ininterleaved = 1;
  ovSetCallbackChannels(l_outchannels.load(std::memory_order_relaxed), in.channelCount);
  if (ServerHost(host)) {
    if (!OpenServerStream(g_pastreamin, d, &in, nullptr, nullptr, rate, L"ovOpenPAStreamIn Pa_OpenStream failed, %ls"))
      return 1;
    g_state.streamopened = 1;
    g_outstreamrate = rate;
    return 0;
  }
  PaError err = OpenStream(&g_pastreamin, &in, nullptr, rate, ovInputCallback);
  if (err != paNoError) {
    ovLogf(L"ovOpenPAStreamIn Pa_OpenStream failed, %ls", PaText(err).c_str());
    return 1;
  }
  g_state.streamopened = 1;
  g_outstreamrate = rate;
  return 0;
}

int ovOpenPAStreamInOut(int host, int indevice, int outdevice) {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  if (LiveInput() || RestartStreams(g_sets)) {
    ovClosePAStreamIn();
    ovClosePAStreamInOut();
    ovClosePAStreamOut(0, 1);
  } else if (g_pastreaminout) {
    return 1;
  }
  memset(g_outscratch, 0, sizeof g_outscratch);
  const ovDeviceRecord* din = InputDevice(host, indevice);
  if (!din) {
    ovLogf(L"ovOpenPAStreamInOut bad input device index host=%d device=%d", host, indevice);
    return 1;
  }
  const ovDeviceRecord* dout = OutputDevice(host, outdevice);
  if (!dout) {
    ovLogf(L"ovOpenPAStreamInOut bad output device index host=%d device=%d", host, outdevice);
    return 1;
  }
  PaStreamParameters in = Parameters(*din, false);
  PaStreamParameters out = Parameters(*dout, true);
  int rate = static_cast<int>(din->info->defaultSampleRate);
  g_state.channels = in.channelCount;
  g_state.samplerate = rate;
  g_state.ininterleaved = 1;
  g_state.outchannels = out.channelCount;
  g_state.outsamplerate = rate;
  ovSetCallbackChannels(out.channelCount, in.channelCount);
  l_outrate = rate;
  l_playedto = 0.0;
  if (ServerHost(host)) {
    if (!OpenServerStream(g_pastreaminout, din, &in, dout, &out, rate, L"ovOpenPAStreamInOut Pa_OpenStream failed, %ls"))
      return 1;
    g_state.streamopened = 1;
    g_outstreamrate = rate;
    return 0;
  }
  PaError err = OpenStream(&g_pastreaminout, &in, &out, rate, ovDuplexCallback);
  if (err != paNoError) {
    ovLogf(L"ovOpenPAStreamInOut Pa_OpenStream failed, %ls", PaText(err).c_str());
    return 1;
  }
  g_state.streamopened = 1;
  g_outstreamrate = rate;
  return 0;
}

void ovStartPAStreams() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  l_holdfifo = false;
  if (g_pastreamout && !Active(g_pastreamout)) {
    if (LiveInput())
      l_preroll = false;
    else
      ovArmOutputStart(OV_PREROLLWAITMS);
  }
  StartStream(g_pastreamout, L"ovStartPAStreams Pa_StartStream failed, %ls");
  StartStream(g_pastreamin, L"ovStartPAStreams Pa_StartStream In failed, %ls");
  StartStream(g_pastreaminout, L"ovStartPAStreams Pa_StartStream InOut failed, %ls");
}

void ovStopPAStreams() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  if (Active(g_pastreamout)) {
    if (!OnServer(g_pastreamout)) FadeBeforeAbort(g_pastreamout);
    l_holdfifo = true;
    l_cutrequest = false;
    CancelPreroll();
    if (OnServer(g_pastreamout)) {
      // The server holds what it queued while corked: stopped at once, nothing lost.
      std::wstring why;
      if (!ovServerPauseStream(AsServer(g_pastreamout), &why))
        LogFailure(true, L"ovStopPAStreams Pa_StopStream Out failed, %ls", why);
    } else {
      AbortKeepingUnheard(g_pastreamout, L"ovStopPAStreams Pa_AbortStream Out failed, %ls");
    }
  }
  StopStream(g_pastreamout, L"ovStopPAStreams Pa_StopStream Out failed, %ls");
  StopStream(g_pastreamin, L"ovStopPAStreams Pa_StopStream In failed, %ls");
  StopStream(g_pastreaminout, L"ovStopPAStreams Pa_StopStream InOut failed, %ls");
}

void ovAbortPAStreams() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  PaStream* out = ActiveOutput();
  uint64_t heard = HeardAt(1e300);
  if (out) {
    FadeBeforeAbort(out);
    heard = HeardAt(StreamTime(out));
  }
  AbortStream(g_pastreamout, L"ovAbortPAStreams Pa_AbortStream Out failed, %ls");
  AbortStream(g_pastreamin, L"ovAbortPAStreams Pa_AbortStream In failed, %ls");
  AbortStream(g_pastreaminout, L"ovAbortPAStreams Pa_AbortStream InOut failed, %ls");
  l_cutrequest = false;
  ovDropReplay();
  RestartPositionAt(heard);
}

void ovDropReplay() {
  l_replaylen = 0;
  l_replaypos = 0;
  l_fadein = false;
}

int ovReplayBytes() { return ReplayLeft(); }

uint64_t ovOutputHeardPosition() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  PaStream* out = ActiveOutput();
  return HeardAt(out ? StreamTime(out) : 1e300);
}

void ovClosePAStreamOut(int stopfirst, int force) {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  if (!g_pastreamout) return;
  if (!force && KeepOutputStream()) return;
  if (stopfirst && Active(g_pastreamout)) {
    WaitPlayedOut(g_pastreamout);
    CancelPreroll();
    const bool server = OnServer(g_pastreamout);
    if (HaltStream(g_pastreamout, !server || !StopRequested(), L"ovClosePAStreamOut Pa_StopStream failed, %ls") &&
        !server)
      ovSleep(60);
  }
  CloseStream(g_pastreamout, L"ovClosePAStreamOut Pa_CloseStream failed, %ls");
}

void ovClosePAStreamIn() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  CloseStream(g_pastreamin, L"ovClosePAStreamIn Pa_CloseStream failed, %ls");
}

void ovClosePAStreamInOut() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  CloseStream(g_pastreaminout, L"ovClosePAStreamInOut Pa_CloseStream failed, %ls");
}

void ovSetStreamTitle(const std::string& title) { ovServerSetTitle(title); }

void ovForgetPAStreams() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  g_pastreamout = g_pastreamin = g_pastreaminout = nullptr;
  l_serverout = l_serverin = l_serverinout = false;
}

bool ovStreamActive(PaStream* stream) {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  return Active(stream);
}

bool ovNoOutput(std::wstring* tried) {
  if (!l_nooutput.load()) return false;
  if (tried) *tried = l_nooutputtried;
  return true;
}

void ovClearNoOutput() { l_nooutput = false; }

bool ovOutputStreamRunning() {
  std::lock_guard<std::recursive_mutex> hold(l_streamlock);
  return Active(g_pastreamout) || Active(g_pastreaminout);
}
