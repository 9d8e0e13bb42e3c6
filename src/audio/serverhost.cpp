#include "audio/serverhost.h"

#include <pulse/pulseaudio.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/devices.h"
#include "audio/fade.h"
#include "audio/streams.h"
#include "base/errorlog.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"
#include "platform/text.h"

namespace {

// A music player's buffer: the server holds half a second and asks for a fifth at a time, so a
// playing stream wakes the player a few times a second. What follows a live input is heard at
// once instead. A command that must be heard at once drops the buffer (a stop flushes).
constexpr double OV_PLAYBUFFER = 0.5, OV_PLAYREQUEST = 0.2;
// The server starts (and after running dry, restarts) a stream once it holds this much: the first
// sound need not wait for the whole buffer.
constexpr double OV_PLAYSTART = 0.1;
constexpr double OV_LIVEBUFFER = 0.05, OV_LIVEREQUEST = 0.01;
// A recording alone takes long fragments, as a recorder does: the server sends one every
// OV_INPUTFRAGMENTMS, and a stop first collects what the source holds. What the input FIFO cannot
// take yet waits in the stream's queue and is offered again shortly.
constexpr double OV_RECFRAGMENT = OV_INPUTFRAGMENTMS / 1000.0, OV_LIVEFRAGMENT = 0.02;
constexpr int OV_RECRETRYMS = 40;
// A stop waits for a recording's last fragment, and this much more for the server's answers.
constexpr int OV_COLLECTMOREMS = 200;
// Where the sound is cut (Stop, Next, Pause) it falls to silence over a few milliseconds, a
// little after what the server has already taken from the queue: the time the cut may take to
// reach the server, more where the server was slow to answer (a loaded machine).
constexpr double OV_CUTRAMP = 0.005, OV_CUTAHEAD = 0.012, OV_CUTAHEADMOST = 0.04;
// The callbacks serve at most this many frames a call (the scratch buffer's size).
constexpr size_t OV_CALLFRAMES = OV_SCRATCHSIZE / 4;
// Bounds of every wait for the server: one that stops answering never holds the player.
constexpr int OV_QUERYWAITMS = 2000;
constexpr int OV_OPENWAITMS = 3000;
constexpr int OV_CONNECTWAITMS = 2000;

pa_threaded_mainloop* l_loop = nullptr;
pa_context* l_context = nullptr;
std::string l_defaultsink, l_defaultsource;

// The loop's thread signals every answer; a waiting caller sleeps on its own clock, because the
// loop's own wait has no timeout.
std::mutex l_answerlock;
std::condition_variable l_answered;
uint64_t l_answers = 0;

void Answered() {
  {
    std::lock_guard<std::mutex> hold(l_answerlock);
    l_answers++;
  }
  l_answered.notify_all();
}

class LoopLock {
 public:
  LoopLock() { pa_threaded_mainloop_lock(l_loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(l_loop); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
};

// Called with the loop locked; `done` is checked with it locked.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> hold(l_answerlock);
      seen = l_answers;
    }
    pa_threaded_mainloop_unlock(l_loop);
    bool late;
    {
      std::unique_lock<std::mutex> hold(l_answerlock);
      late = !l_answered.wait_until(hold, until, [&] { return l_answers != seen; });
    }
    pa_threaded_mainloop_lock(l_loop);
    if (late) return done();
  }
  return true;
}

// Waits for an operation; one the server leaves unanswered is cancelled, so its callback never
// runs on a finished wait.
bool WaitOperation(pa_operation* op, const bool& done, int ms) {
  if (!op) return false;
  bool ok = WaitFor([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, ms);
  if (!ok) pa_operation_cancel(op);
  pa_operation_unref(op);
  return ok && done;
}

void SetDone(bool* done) {
  *done = true;
  Answered();
}

bool ContextReady() { return l_context && pa_context_get_state(l_context) == PA_CONTEXT_READY; }

std::wstring ServerError() {
  return ovWiden(pa_strerror(l_context ? pa_context_errno(l_context) : PA_ERR_CONNECTIONREFUSED));
}

std::mutex l_titlelock;
std::string l_title;

pa_proplist* StreamProperties(bool playback) {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, "music");
  std::string title;
  {
    std::lock_guard<std::mutex> hold(l_titlelock);
    title = l_title;
  }
  pa_proplist_sets(p, PA_PROP_MEDIA_NAME, playback && !title.empty() ? title.c_str()
                                           : playback                ? "Orvane"
                                                                     : "Live input");
  return p;
}

}  // namespace

struct ovServerStream {
  pa_stream* play = nullptr;
  pa_stream* rec = nullptr;
  size_t playframe = 4, recframe = 4;
  double latency = 0.0;
  // Set while the callbacks may move samples; cleared by a stop, before the drain.
  std::atomic<bool> started{false};
  std::atomic<bool> failed{false};
  bool opened = false;  // failures while opening are the caller's to report
  pa_defer_event* fill = nullptr;
  // What was written to the playback half, the last of it in a ring: the samples the server
  // still queues are the last `queued` bytes written, so a cut can fade them.
  std::vector<char> ring;
  uint64_t written = 0;
  // A cut ends with a cork (and for a stop a flush) once its fade has been heard.
  pa_time_event* halt = nullptr;
  bool haltflush = false;
  // What a pause faded out and did not let be heard: written again, fading in, at the resume.
  std::vector<char> resume;
  // How far the record half's current fragment has gone into the input FIFO, and the wait for
  // room for the rest.
  size_t recat = 0;
  pa_time_event* recretry = nullptr;
  // The server sends a long fragment in a few pieces, one after the other: its reader is woken
  // once the whole fragment (`recwake` bytes; 0: every piece) has gone into the FIFO.
  size_t recwake = 0, recunwoken = 0;
  bool recshort = false;  // a stop has asked for short fragments
  // Bytes taken from the record queue in all, holes included: the server's write index counts
  // the same.
  int64_t rectaken = 0;
  // Pieces delivered, and when the last came: a stop waits for what the source posts next.
  uint64_t recpieces = 0;
  std::chrono::steady_clock::time_point reclast;
};

namespace {

std::mutex l_streamslock;
std::vector<ovServerStream*> l_streams;

void WakeFifoReaders() {
  for (ovFifo* f : {g_pafifoout, g_pafifoin})
    if (f && f->sem && f->sem->valid) sem_post(&f->sem->sem);
}

// The loop's thread: a stream that can no longer play ends the run, which the user is told.
void StreamLost(const wchar_t* what) {
  ovLogf(L"ovServerHost %ls, playback stopped", what);
  SetStopBits(STOP_REQUEST);
  WakeFifoReaders();
}

void ContextState(pa_context* c, void*) {
  pa_context_state_t s = pa_context_get_state(c);
  if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
    bool open;
    {
      std::lock_guard<std::mutex> hold(l_streamslock);
      open = !l_streams.empty();
      for (ovServerStream* st : l_streams) st->failed = true;
    }
    if (open) StreamLost(L"the sound server went away");
  }
  Answered();
}

void StreamState(pa_stream* p, void* user) {
  auto* st = static_cast<ovServerStream*>(user);
  pa_stream_state_t s = pa_stream_get_state(p);
  if ((s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) && st->opened && !st->failed.exchange(true) &&
      ContextReady()) {
    // The server ended it (its device was removed and no other took the stream).
    std::wstring why = L"the sound server ended the stream (" + ServerError() + L")";
    StreamLost(why.c_str());
  }
  Answered();
}

// Notes bytes written at the end of the playback half's queue.
void Keep(ovServerStream* st, const void* data, size_t n) {
  const size_t size = st->ring.size();
  if (size == 0) return;
  const char* from = static_cast<const char*>(data);
  if (n > size) {
    st->written += n - size;
    from += n - size;
    n = size;
  }
  const size_t at = st->written % size, first = std::min(n, size - at);
  memcpy(st->ring.data() + at, from, first);
  memcpy(st->ring.data(), from + first, n - first);
  st->written += n;
}

char RingByte(const ovServerStream* st, uint64_t at) { return st->ring[at % st->ring.size()]; }

void Fill(ovServerStream* st, size_t bytes) {
  const size_t most = OV_CALLFRAMES * st->playframe;
  while (bytes >= st->playframe) {
    size_t n = std::min(bytes, most);
    void* buf = nullptr;
    if (pa_stream_begin_write(st->play, &buf, &n) < 0 || !buf) return;
    n = std::min(n, most);
    n -= n % st->playframe;
    if (n == 0) {
      pa_stream_cancel_write(st->play);
      return;
    }
    ovOutputCallback(nullptr, buf, n / st->playframe, nullptr, 0, nullptr);
    Keep(st, buf, n);
    if (pa_stream_write(st->play, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= n;
  }
}

// Before the start nothing is taken from the FIFO: the song's first samples must not be spent on
// a buffer that does not play yet.
void WriteRequest(pa_stream*, size_t bytes, void* user) {
  auto* st = static_cast<ovServerStream*>(user);
  if (st->started.load(std::memory_order_relaxed)) Fill(st, bytes);
}

// A started stream's first fill: the server asked for its buffer while the stream was corked.
void FillPending(pa_mainloop_api* api, pa_defer_event* e, void* user) {
  api->defer_enable(e, 0);
  auto* st = static_cast<ovServerStream*>(user);
  if (!st->started.load(std::memory_order_relaxed) || st->failed.load(std::memory_order_relaxed)) return;
  size_t n = pa_stream_writable_size(st->play);
  if (n != static_cast<size_t>(-1) && n > 0) Fill(st, n);
}

// All the server has delivered goes into the FIFO at once, as far as it fits, and its reader is
// woken once. The rest stays in the stream's queue (from `recat` in the fragment the queue
// offers) and is offered again shortly: nothing recorded is lost to a reader that is late.
void OfferLater(ovServerStream* st);

void OfferRecorded(ovServerStream* st) {
  size_t any = 0;
  for (;;) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(st->rec, &data, &n) < 0 || n == 0) break;
    const size_t whole = n;
    n -= n % st->recframe;
    // A hole (no data) has nothing to record; before the start nothing is kept. A fragment begun
    // goes in whole, also across a pause.
    if (data && (st->started.load(std::memory_order_relaxed) || st->recat > 0) && st->recat < n) {
      size_t part = std::min(n - st->recat, ovInputRoom());
      part -= part % st->recframe;
      if (part > 0) {
        ovInputDeliver(static_cast<const char*>(data) + st->recat, part);
        st->recat += part;
        any += part;
      }
      if (st->recat < n) {
        OfferLater(st);
        break;
      }
    }
    pa_stream_drop(st->rec);
    st->rectaken += static_cast<int64_t>(whole);
    st->recat = 0;
  }
  if (any == 0) return;
  st->recunwoken += any;
  // A FIFO filling up wakes it too: a late reader must not wait for the whole fragment.
  if (st->recunwoken >= st->recwake || ovInputRoom() < st->recwake) {
    st->recunwoken = 0;
    ovInputWake();
  }
}

// A timer of the loop, `usec` from now (its callback frees it).
pa_time_event* After(pa_usec_t usec, pa_time_event_cb_t fired, ovServerStream* st) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(l_loop);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, usec);
  return api->time_new(api, &when, fired, st);
}

void OfferLater(ovServerStream* st) {
  if (st->recretry) return;
  st->recretry = After(
      OV_RECRETRYMS * PA_USEC_PER_MSEC,
      [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* u) {
        auto* st = static_cast<ovServerStream*>(u);
        a->time_free(e);
        st->recretry = nullptr;
        if (st->rec && !st->failed) OfferRecorded(st);
        Answered();
      },
      st);
}

// A stop: what is left of the fragment begun is not recorded.
void DropRecorded(ovServerStream* st) {
  if (st->recretry) pa_threaded_mainloop_get_api(l_loop)->time_free(st->recretry);
  st->recretry = nullptr;
  const void* data = nullptr;
  size_t n = 0;
  if (st->recat > 0 && pa_stream_peek(st->rec, &data, &n) == 0 && n > 0) pa_stream_drop(st->rec);
  st->recat = 0;
  st->recunwoken = 0;
}

void ReadReady(pa_stream*, size_t, void* user) {
  auto* st = static_cast<ovServerStream*>(user);
  st->recpieces++;
  st->reclast = std::chrono::steady_clock::now();
  // A fragment waiting for room goes first, at its own time.
  if (!st->recretry) OfferRecorded(st);
  Answered();  // a stop may be collecting
}

uint32_t Bytes(double seconds, const pa_sample_spec& ss) {
  return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &ss));
}

size_t RampBytes(const ovServerStream* st, const pa_sample_spec& ss) {
  return std::max<size_t>(Bytes(OV_CUTRAMP, ss) / st->playframe, 1) * st->playframe;
}

// Cuts the sound of the playback half: the queue is overwritten a little after the server's read
// point with the next few milliseconds faded out, and ends there. Returns the microseconds until
// the fade has been heard, or -1 when the server's read point is not known (nothing was written).
// With `unheard`, what was written from the fade on is kept there. The loop must be locked.
int64_t WriteCut(ovServerStream* st, std::vector<char>* unheard) {
  bool done = false;
  const auto asked = std::chrono::steady_clock::now();
  pa_operation* op = pa_stream_update_timing_info(
      st->play, [](pa_stream*, int, void* u) { SetDone(static_cast<bool*>(u)); }, &done);
  if (!WaitOperation(op, done, OV_QUERYWAITMS)) return -1;
  const double answer = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  const pa_timing_info* ti = pa_stream_get_timing_info(st->play);
  const pa_sample_spec* ss = pa_stream_get_sample_spec(st->play);
  if (!ti || !ss || ti->read_index_corrupt || ti->write_index_corrupt || st->ring.empty()) return -1;
  const int64_t frame = static_cast<int64_t>(st->playframe);
  const size_t ramp = RampBytes(st, *ss);
  // The queue holds the last bytes written (nothing is written while the stream is stopped).
  const int64_t queued = std::min({ti->write_index - ti->read_index, static_cast<int64_t>(st->written),
                                   static_cast<int64_t>(st->ring.size() - ramp)});
  // What the server goes on reading until the cut reaches it.
  int64_t ahead = Bytes(std::min(OV_CUTAHEAD + 3 * answer, OV_CUTAHEADMOST), *ss);
  if (ti->playing) ahead += static_cast<int64_t>(pa_usec_to_bytes(pa_timeval_age(&ti->timestamp), ss));
  ahead -= ahead % frame;
  const int64_t sink = static_cast<int64_t>(ti->sink_usec);
  // The queue ends first: it is heard to its end.
  if (queued <= ahead) return static_cast<int64_t>(pa_bytes_to_usec(std::max<int64_t>(queued, 0), ss)) + sink;
  const uint64_t at = st->written - static_cast<uint64_t>(queued - ahead);
  if (unheard) {
    unheard->resize(st->written - at);
    for (size_t k = 0; k < unheard->size(); k++) (*unheard)[k] = RingByte(st, at + k);
  }
  std::vector<int16_t> fade(ramp / 2, 0);
  char* bytes = reinterpret_cast<char*>(fade.data());
  for (size_t k = 0; k < ramp && at + k < st->written; k++) bytes[k] = RingByte(st, at + k);
  FadeFrames(fade.data(), ramp / st->playframe, static_cast<int>(st->playframe / 2), false);
  if (pa_stream_write(st->play, bytes, ramp, nullptr, ti->read_index + ahead, PA_SEEK_ABSOLUTE) < 0) return -1;
  st->written = at;
  Keep(st, bytes, ramp);
  return static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(ahead) + ramp, ss)) + sink;
}

// The end of a cut: corked, and for a stop flushed (what stays queued past the fade is not the
// next song's).
void HaltNow(ovServerStream* st) {
  if (pa_operation* op = pa_stream_cork(st->play, 1, nullptr, nullptr)) pa_operation_unref(op);
  if (st->haltflush)
    if (pa_operation* op = pa_stream_flush(st->play, nullptr, nullptr)) pa_operation_unref(op);
}

void CancelHalt(ovServerStream* st) {
  if (!st->halt) return;
  pa_threaded_mainloop_get_api(l_loop)->time_free(st->halt);
  st->halt = nullptr;
}

// A cork now would drop the fade with what the server had taken ahead: it waits until heard.
void HaltAfter(ovServerStream* st, int64_t usec) {
  CancelHalt(st);
  st->halt = After(
      static_cast<pa_usec_t>(std::max<int64_t>(usec, 0)) + 10 * PA_USEC_PER_MSEC,
      [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* u) {
        auto* st = static_cast<ovServerStream*>(u);
        a->time_free(e);
        st->halt = nullptr;
        if (!st->failed) HaltNow(st);
        Answered();
      },
      st);
  if (!st->halt) HaltNow(st);
}

// The playback half's sound is cut, faded; `keep` keeps what was not heard for a resume.
void CutPlayback(ovServerStream* st, bool keep) {
  CancelHalt(st);
  st->resume.clear();
  st->haltflush = !keep;
  const int64_t usec = WriteCut(st, keep ? &st->resume : nullptr);
  if (usec < 0) {
    st->resume.clear();
    HaltNow(st);
  } else {
    HaltAfter(st, usec);
  }
}

// At a resume, what the pause kept goes first, fading in.
void WriteResume(ovServerStream* st) {
  if (st->resume.empty()) return;
  const pa_sample_spec* ss = pa_stream_get_sample_spec(st->play);
  std::vector<char>& r = st->resume;
  if (ss) {
    const size_t ramp = std::min(RampBytes(st, *ss), r.size() - r.size() % st->playframe);
    std::vector<int16_t> fade(ramp / 2);
    memcpy(fade.data(), r.data(), ramp);
    FadeFrames(fade.data(), ramp / st->playframe, static_cast<int>(st->playframe / 2), true);
    memcpy(r.data(), fade.data(), ramp);
    if (pa_stream_write(st->play, r.data(), r.size(), nullptr, 0, PA_SEEK_RELATIVE) == 0) Keep(st, r.data(), r.size());
  }
  r.clear();
}

void FreeHalf(pa_stream*& p) {
  if (!p) return;
  pa_stream_set_state_callback(p, nullptr, nullptr);
  pa_stream_set_write_callback(p, nullptr, nullptr);
  pa_stream_set_read_callback(p, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(p))) pa_stream_disconnect(p);
  pa_stream_unref(p);
  p = nullptr;
}

void FreeStream(ovServerStream* st) {
  st->started = false;
  CancelHalt(st);
  if (st->recretry) pa_threaded_mainloop_get_api(l_loop)->time_free(st->recretry);
  st->recretry = nullptr;
  if (st->fill) pa_threaded_mainloop_get_api(l_loop)->defer_free(st->fill);
  st->fill = nullptr;
  FreeHalf(st->play);
  FreeHalf(st->rec);
}

// The loop must be locked.
void DropContext() {
  if (!l_context) return;
  pa_context_set_state_callback(l_context, nullptr, nullptr);
  pa_context_disconnect(l_context);
  pa_context_unref(l_context);
  l_context = nullptr;
}

// The server's current defaults, asked and then taken when answered; the loop must be locked.
struct DefaultsAnswer {
  bool done = false;
  std::string sink, source;
};

pa_operation* AskDefaults(DefaultsAnswer* a) {
  return pa_context_get_server_info(
      l_context,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* a = static_cast<DefaultsAnswer*>(u);
        if (i && i->default_sink_name) a->sink = i->default_sink_name;
        if (i && i->default_source_name) a->source = i->default_source_name;
        SetDone(&a->done);
      },
      a);
}

void TakeDefaults(pa_operation* op, DefaultsAnswer& a) {
  if (WaitOperation(op, a.done, OV_QUERYWAITMS)) {
    l_defaultsink = a.sink;
    l_defaultsource = a.source;
  }
}

void QueryDefaults() {
  DefaultsAnswer a;
  TakeDefaults(AskDefaults(&a), a);
}

}  // namespace

bool ovServerConnect(int waitms) {
  if (!l_loop) {
    l_loop = pa_threaded_mainloop_new();
    if (!l_loop) return false;
    pa_threaded_mainloop_set_name(l_loop, "orvane-server");
    if (pa_threaded_mainloop_start(l_loop) < 0) {
      pa_threaded_mainloop_free(l_loop);
      l_loop = nullptr;
      return false;
    }
  }
  LoopLock lock;
  if (ContextReady()) return true;
  DropContext();
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Orvane");
  pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "orvane");
  pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "orvane");
  l_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(l_loop), nullptr, p);
  pa_proplist_free(p);
  if (!l_context) return false;
  pa_context_set_state_callback(l_context, ContextState, nullptr);
  int rc;
  {
    ovStderrMuted quiet;
    rc = pa_context_connect(l_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  }
  if (rc < 0 || !WaitFor([] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(l_context)) || ContextReady(); },
                         waitms) ||
      !ContextReady()) {
    DropContext();
    return false;
  }
  return true;
}

void ovServerDisconnect() {
  if (!l_loop) return;
  {
    LoopLock lock;
    std::lock_guard<std::mutex> hold(l_streamslock);
    for (ovServerStream* st : l_streams) {
      FreeStream(st);
      delete st;
    }
    l_streams.clear();
    DropContext();
  }
  pa_threaded_mainloop_stop(l_loop);
  pa_threaded_mainloop_free(l_loop);
  l_loop = nullptr;
}

void ovServerLeave() {
  if (!l_loop) return;
  // Never unlocked: the loop's thread runs no callback again while the program takes down what
  // the callbacks use, and ends with the process.
  pa_threaded_mainloop_lock(l_loop);
}

std::vector<ovServerDevice> ovServerDevices() {
  std::vector<ovServerDevice> sinks, sources;
  if (!l_loop) return sinks;
  LoopLock lock;
  if (!ContextReady()) return sinks;
  // The three questions go out together: one wait for the server, not three.
  DefaultsAnswer d;
  pa_operation* defaults = AskDefaults(&d);
  struct Answer {
    bool done = false;
    std::vector<ovServerDevice>* list;
  };
  Answer a{false, &sinks};
  pa_operation* sinksop = pa_context_get_sink_info_list(
      l_context,
      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* a = static_cast<Answer*>(u);
        if (eol) return SetDone(&a->done);
        if (i && i->name) a->list->push_back({i->name, i->sample_spec.channels, static_cast<int>(i->sample_spec.rate), true});
      },
      &a);
  Answer b{false, &sources};
  pa_operation* sourcesop = pa_context_get_source_info_list(
      l_context,
      [](pa_context*, const pa_source_info* i, int eol, void* u) {
        auto* a = static_cast<Answer*>(u);
        if (eol) return SetDone(&a->done);
        if (i && i->name) a->list->push_back({i->name, i->sample_spec.channels, static_cast<int>(i->sample_spec.rate), false});
      },
      &b);
  TakeDefaults(defaults, d);
  WaitOperation(sinksop, a.done, OV_QUERYWAITMS);
  WaitOperation(sourcesop, b.done, OV_QUERYWAITMS);
  auto first = [](std::vector<ovServerDevice>& list, const std::string& name) {
    std::stable_partition(list.begin(), list.end(), [&](const ovServerDevice& d) { return d.name == name; });
  };
  first(sinks, l_defaultsink);
  first(sources, l_defaultsource);
  sinks.insert(sinks.end(), sources.begin(), sources.end());
  return sinks;
}

ovServerStream* ovServerOpenStream(const ovServerStreamSpec& spec, std::wstring* why) {
  if (!ovServerConnect(OV_CONNECTWAITMS)) {
    *why = L"no sound server answers";
    return nullptr;
  }
  LoopLock lock;
  QueryDefaults();
  auto st = std::make_unique<ovServerStream>();
  auto half = [&](bool playback) -> pa_stream* {
    const char* device = playback ? spec.playdevice : spec.recdevice;
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(spec.rate),
                      static_cast<uint8_t>(playback ? spec.playchannels : spec.recchannels)};
    pa_proplist* props = StreamProperties(playback);
    // No name of its own: it would take the place of the media name.
    pa_stream* p = pa_stream_new_with_proplist(l_context, nullptr, &ss, nullptr, props);
    pa_proplist_free(props);
    if (!p) return nullptr;
    pa_stream_set_state_callback(p, StreamState, st.get());
    // The server's default device is taken as "the default": the stream moves with it.
    const std::string& def = playback ? l_defaultsink : l_defaultsource;
    const char* target = device && def != device ? device : nullptr;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.tlength = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_flags_t flags = PA_STREAM_START_CORKED;
    if (spec.interactive) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
    int rc;
    if (playback) {
      attr.tlength = Bytes(spec.interactive ? OV_LIVEBUFFER : OV_PLAYBUFFER, ss);
      attr.minreq = Bytes(spec.interactive ? OV_LIVEREQUEST : OV_PLAYREQUEST, ss);
      if (!spec.interactive) attr.prebuf = Bytes(OV_PLAYSTART, ss);
      st->playframe = pa_frame_size(&ss);
      pa_stream_set_write_callback(p, WriteRequest, st.get());
      rc = pa_stream_connect_playback(p, target, &attr, flags, nullptr, nullptr);
    } else {
      attr.fragsize = Bytes(spec.interactive ? OV_LIVEFRAGMENT : OV_RECFRAGMENT, ss);
      st->recframe = pa_frame_size(&ss);
      pa_stream_set_read_callback(p, ReadReady, st.get());
      rc = pa_stream_connect_record(p, target, &attr, static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY));
    }
    if (rc < 0) {
      pa_stream_set_state_callback(p, nullptr, nullptr);
      pa_stream_unref(p);
      return nullptr;
    }
    return p;
  };
  if (spec.playdevice && !(st->play = half(true))) *why = ServerError();
  if (why->empty() && spec.recdevice && !(st->rec = half(false))) *why = ServerError();
  auto ready = [&](pa_stream* p) { return !p || pa_stream_get_state(p) == PA_STREAM_READY; };
  auto settled = [&](pa_stream* p) { return !p || pa_stream_get_state(p) != PA_STREAM_CREATING; };
  if (why->empty() &&
      (!WaitFor([&] { return settled(st->play) && settled(st->rec); }, OV_OPENWAITMS) ||
       !ready(st->play) || !ready(st->rec)))
    *why = ContextReady() && (!settled(st->play) || !settled(st->rec)) ? L"the sound server does not answer"
                                                                        : ServerError();
  if (!why->empty()) {
    FreeStream(st.get());
    return nullptr;
  }
  st->opened = true;
  if (st->rec && !spec.interactive) {
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(st->rec);
    if (got && got->fragsize != static_cast<uint32_t>(-1)) st->recwake = got->fragsize - got->fragsize % st->recframe;
  }
  if (st->play) {
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(st->play);
    const pa_sample_spec* ss = pa_stream_get_sample_spec(st->play);
    if (got && ss) st->latency = pa_bytes_to_usec(got->tlength, ss) / 1e6;
    // Room for all the server queues and a fade.
    if (got && ss) st->ring.assign(std::bit_ceil(size_t{got->tlength} * 2 + Bytes(OV_CUTRAMP, *ss) + 4096), 0);
    st->fill = pa_threaded_mainloop_get_api(l_loop)->defer_new(pa_threaded_mainloop_get_api(l_loop), FillPending, st.get());
    if (st->fill) pa_threaded_mainloop_get_api(l_loop)->defer_enable(st->fill, 0);
  }
  std::lock_guard<std::mutex> hold(l_streamslock);
  l_streams.push_back(st.get());
  return st.release();
}

bool ovServerStartStream(ovServerStream* st, std::wstring* why) {
  LoopLock lock;
  if (st->failed) {
    *why = ContextReady() ? L"the stream has ended" : L"the sound server went away";
    return false;
  }
  st->started = true;
  if (st->play) {
    // A cut not yet halted plays its fade out first; what comes now follows it.
    CancelHalt(st);
    WriteResume(st);
  }
  for (pa_stream* p : {st->play, st->rec}) {
    if (!p) continue;
    if (pa_operation* op = pa_stream_cork(p, 0, nullptr, nullptr)) pa_operation_unref(op);
    else *why = ServerError();
  }
  if (st->fill) pa_threaded_mainloop_get_api(l_loop)->defer_enable(st->fill, 1);
  return why->empty();
}

bool ovServerStopStream(ovServerStream* st, bool drain, std::wstring* why) {
  LoopLock lock;
  if (!st->started.exchange(false)) {
    // Stopped while paused: what the pause kept is not heard, nor recorded.
    st->resume.clear();
    st->haltflush = true;
    if (st->rec) {
      DropRecorded(st);
      ovInputWake();
    }
    return true;
  }
  if (st->failed) return true;
  if (st->play && !drain) {
    if (st->rec) {
      if (pa_operation* op = pa_stream_cork(st->rec, 1, nullptr, nullptr)) pa_operation_unref(op);
      if (pa_operation* op = pa_stream_flush(st->rec, nullptr, nullptr)) pa_operation_unref(op);
      DropRecorded(st);
      ovInputWake();
    }
    CutPlayback(st, false);
    return true;
  }
  if (st->play && drain) {
    bool done = false;
    pa_operation* op = pa_stream_drain(
        st->play, [](pa_stream*, int, void* u) { SetDone(static_cast<bool*>(u)); }, &done);
    if (!WaitOperation(op, done, static_cast<int>(st->latency * 1000) + 1000))
      *why = ContextReady() ? L"the sound server does not answer" : ServerError();
  }
  for (pa_stream* p : {st->play, st->rec}) {
    if (!p) continue;
    if (pa_operation* op = pa_stream_cork(p, 1, nullptr, nullptr)) pa_operation_unref(op);
    // What is left was not to be heard (a stop), or is silence after the drain.
    if (pa_operation* op = pa_stream_flush(p, nullptr, nullptr)) pa_operation_unref(op);
  }
  if (st->rec) {
    DropRecorded(st);
    // The reader waits for the next fragment: it learns of the stop now.
    ovInputWake();
  }
  return why->empty();
}

bool ovServerPauseStream(ovServerStream* st, std::wstring* why) {
  LoopLock lock;
  if (!st->started.exchange(false) || st->failed) return true;
  if (st->rec) {
    if (pa_operation* op = pa_stream_cork(st->rec, 1, nullptr, nullptr)) pa_operation_unref(op);
    else *why = ServerError();
    // What came of the fragment before the pause is not left waiting for the next one.
    st->recunwoken = 0;
    ovInputWake();
  }
  if (st->play) CutPlayback(st, true);
  return why->empty();
}

namespace {
// Called with the loop locked.
void CollectRecorded(ovServerStream* st, int waitms) {
  if (!st->rec || !st->started || st->failed) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitms);
  auto left = [&] {
    return std::max<int>(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now()).count()));
  };
  const pa_sample_spec* ss = pa_stream_get_sample_spec(st->rec);
  const pa_buffer_attr* now = pa_stream_get_buffer_attr(st->rec);
  if (!ss || !now) return;
  const bool alone = st->recwake > 0 && !st->recshort;
  const uint64_t pieces = st->recpieces;
  // A recording alone takes short fragments from now on: its source hands over what it holds
  // at once, not at the end of a long fragment. Its reader is still woken once a fragment's
  // worth (or a FIFO filling up), and at the end of the collecting: a wake for every short piece
  // would cost more than the pieces.
  if (alone) {
    pa_buffer_attr attr = *now;
    attr.fragsize = Bytes(OV_LIVEFRAGMENT, *ss);
    if (pa_operation* op = pa_stream_set_buffer_attr(st->rec, &attr, nullptr, nullptr)) pa_operation_unref(op);
    st->recshort = true;
  }
  bool done = false;
  pa_operation* op = pa_stream_update_timing_info(
      st->rec, [](pa_stream*, int, void* u) { SetDone(static_cast<bool*>(u)); }, &done);
  if (WaitOperation(op, done, left())) {
    // Captured so far: what the server has queued for the stream, and what its source still holds.
    const pa_timing_info* ti = pa_stream_get_timing_info(st->rec);
    if (ti && !ti->write_index_corrupt) {
      const int64_t captured = ti->write_index + static_cast<int64_t>(pa_usec_to_bytes(ti->source_usec, ss));
      WaitFor([&] { return st->failed || st->rectaken + static_cast<int64_t>(st->recat) >= captured; }, left());
    }
  }
  // A source that posts what it captured only at the end of its fragment (a null sink's monitor)
  // has not shown it yet: what it posts after the key holds all it had then. Its pieces come
  // one after the other; the last is in once they pause.
  if (alone && WaitFor([&] { return st->failed || st->recpieces > pieces; }, left())) {
    constexpr auto kQuiet = std::chrono::milliseconds(15), kMost = std::chrono::milliseconds(40);
    const auto first = st->reclast;
    auto now = std::chrono::steady_clock::now;
    while (!st->failed && now() - st->reclast < kQuiet && now() - first < kMost && left() > 0) {
      pa_threaded_mainloop_unlock(l_loop);
      std::this_thread::sleep_for(kQuiet);
      pa_threaded_mainloop_lock(l_loop);
    }
  }
  st->recunwoken = 0;
  ovInputWake();
}
}  // namespace

void ovServerCollectInput(ovServerStream* st) {
  LoopLock lock;
  CollectRecorded(st, static_cast<int>(OV_RECFRAGMENT * 1000) + OV_COLLECTMOREMS);
}

void ovServerCloseStream(ovServerStream* st) {
  if (!st) return;
  {
    std::lock_guard<std::mutex> hold(l_streamslock);
    auto at = std::find(l_streams.begin(), l_streams.end(), st);
    if (at == l_streams.end()) return;
    l_streams.erase(at);
  }
  {
    LoopLock lock;
    // A cut's fade is heard before the stream goes.
    if (st->halt && !st->failed) WaitFor([&] { return !st->halt; }, 500);
    FreeStream(st);
  }
  delete st;
}

bool ovServerStreamActive(const ovServerStream* st) {
  return st && st->started.load(std::memory_order_relaxed) && !st->failed.load(std::memory_order_relaxed);
}

bool ovServerStreamFailed(const ovServerStream* st) { return !st || st->failed.load(std::memory_order_relaxed); }

bool ovServerOwns(const void* stream) {
  if (!stream) return false;
  std::lock_guard<std::mutex> hold(l_streamslock);
  return std::find(l_streams.begin(), l_streams.end(), stream) != l_streams.end();
}

double ovServerStreamLatency(const ovServerStream* st) { return st ? st->latency : 0.0; }

void ovServerSetTitle(const std::string& title) {
  {
    std::lock_guard<std::mutex> hold(l_titlelock);
    if (title == l_title) return;
    l_title = title;
  }
  if (!l_loop) return;
  LoopLock lock;
  if (!ContextReady()) return;
  std::lock_guard<std::mutex> hold(l_streamslock);
  for (ovServerStream* st : l_streams) {
    if (!st->play || st->failed) continue;
    pa_proplist* p = StreamProperties(true);
    if (pa_operation* op = pa_stream_proplist_update(st->play, PA_UPDATE_REPLACE, p, nullptr, nullptr))
      pa_operation_unref(op);
    pa_proplist_free(p);
  }
}
