#include "decoders/sndfileopen.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "base/errorlog.h"
#include "decoders/chunkwalk.h"
#include "platform/text.h"

int g_sfopenwaitms = 10000;

namespace {
// A trial open on a thread of its own. Once its caller has given up waiting, the trial's I/O goes
// nowhere: the song's handle is the caller's to close, and the trial may run on for good.
struct Trial {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  SF_VIRTUAL_IO* vio = nullptr;
  void* user = nullptr;
  SF_INFO info{};
};

Trial* Of(void* t) { return static_cast<Trial*>(t); }

sf_count_t TrialLength(void* t) {
  std::lock_guard<std::mutex> hold(Of(t)->lock);
  return Of(t)->abandoned ? -1 : Of(t)->vio->get_filelen(Of(t)->user);
}
sf_count_t TrialSeek(sf_count_t offset, int whence, void* t) {
  std::lock_guard<std::mutex> hold(Of(t)->lock);
  return Of(t)->abandoned ? -1 : Of(t)->vio->seek(offset, whence, Of(t)->user);
}
sf_count_t TrialRead(void* ptr, sf_count_t count, void* t) {
  std::lock_guard<std::mutex> hold(Of(t)->lock);
  return Of(t)->abandoned ? 0 : Of(t)->vio->read(ptr, count, Of(t)->user);
}
sf_count_t TrialWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t TrialTell(void* t) {
  std::lock_guard<std::mutex> hold(Of(t)->lock);
  return Of(t)->abandoned ? -1 : Of(t)->vio->tell(Of(t)->user);
}
SF_VIRTUAL_IO l_trialio = {TrialLength, TrialSeek, TrialRead, TrialWrite, TrialTell};

// True when libsndfile returns from opening these bytes within the bound. The trial's handle is
// closed again: the caller opens for itself, on its own thread, the bytes now known to return.
bool OpensInTime(SF_VIRTUAL_IO* vio, void* user, const SF_INFO& info) {
  auto trial = std::make_shared<Trial>();
  trial->vio = vio;
  trial->user = user;
  trial->info = info;
  std::thread([trial] {
    if (SNDFILE* f = sf_open_virtual(&l_trialio, SFM_READ, &trial->info, trial.get())) sf_close(f);
    std::lock_guard<std::mutex> hold(trial->lock);
    trial->done = true;
    trial->finished.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(trial->lock);
  if (trial->finished.wait_for(hold, std::chrono::milliseconds(g_sfopenwaitms), [&] { return trial->done; }))
    return true;
  trial->abandoned = true;
  return false;
}
}  // namespace

SNDFILE* SfOpenGuarded(SF_VIRTUAL_IO* vio, void* user, SF_INFO* info, bool walk, const char* path,
                       bool* abandoned) {
  if (abandoned) *abandoned = false;
  if (walk) {
    const sf_count_t length = vio->get_filelen(user);
    auto readat = [&](int64_t at, unsigned char* out, int n) -> int64_t {
      if (vio->seek(at, SEEK_SET, user) != at) return 0;
      return vio->read(out, n, user);
    };
    const bool sound = ChunkTreeSound(length, readat);
    if (vio->seek(0, SEEK_SET, user) != 0 || !sound) return nullptr;
  }
  if (!OpensInTime(vio, user, *info)) {
    ovLogf(L"AifOpenFile sf_open_virtual did not return within %d seconds, song abandoned '%ls'",
           (g_sfopenwaitms + 999) / 1000, ovWiden(path).c_str());
    if (abandoned) *abandoned = true;
    return nullptr;
  }
  if (vio->seek(0, SEEK_SET, user) != 0) return nullptr;
  return sf_open_virtual(vio, SFM_READ, info, user);
}
