#include "player/playthread.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/errorlog.h"
#include "base/messagebox.h"
#include "audio/devices.h"
#include "audio/streams.h"
#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "decoders/songtags.h"
#include "effects/equalizer.h"
#include "effects/pitchtempo.h"
#include "player/chainclient.h"
#include "player/outputchain.h"
#include "player/songmemory.h"
#include "fileout/fileoutput.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "engine/display.h"
#include "player/mainrequests.h"
#include "player/runtally.h"

int g_playphase;
int g_refreshcount;
int g_runresult;
int g_currentsong;
time_t g_audioinstart;
DecoderEntry (*g_choosedecoder)(int code) = ChooseDecoder;
void (*g_playthreadendhook)();
void (*g_playthreadstuckhook)();
int g_quitwaitms = 5000;
int (*g_openplaylist)() = nullptr;
// Song memory, below the phase machine, asks it which song comes next.
[[maybe_unused]] static const bool l_nextsongfilled = (g_getnextsong = GetNextSong, true);

namespace {
constexpr int OV_REFRESHMAX = 2147483647;

double l_prevlevel = 123.0;
uint64_t l_shownlength = 0;
bool l_hqshown = false;  // "loading sbsms..." is on screen for this song

// Loop points are switched off for songs that cannot seek exactly and restored when they end.
struct SuspendedLoop {
  bool active = false;
  uint64_t start = 0, end = 0;
  int starton = 0, endon = 0;
} l_suspended;

void SuspendLoopPoints() {
  l_suspended = {true, g_loopstart.load(), g_loopend.load(), g_loopstarton.load(), g_loopendon.load()};
  g_loopstarton = 0;
  g_loopendon = 0;
}

void RestoreLoopPoints() {
  if (!l_suspended.active) return;
  g_loopstart = l_suspended.start;
  g_loopend = l_suspended.end;
  g_loopstarton = l_suspended.starton;
  g_loopendon = l_suspended.endon;
  l_suspended.active = false;
}

int CurrentStop() { return g_state.stop.load(std::memory_order_relaxed); }
bool StopRequested() { return (CurrentStop() & STOP_REQUEST) != 0; }

// Played marks given this run at a song's start, kept only once the song's end has been heard:
// the device plays the queued end of a song well after its decoder has gone on, and a stop
// drops it. The song playing (its mark new), then songs that ended but may not have been heard.
struct UnheardEnd {
  int song;
  uint64_t end;  // position in the output bytes (ovOutputHeardPosition)
};
int l_playingsong = -1;
std::vector<UnheardEnd> l_unheard;
bool l_stopseen = false;
uint64_t l_stopheard = 0;

void Unmark(int song) {
  if (!g_played || song < 0 || song >= g_songsnum || g_played[song] == 0) return;
  g_played[song] = 0;
  g_playedcount--;
}

// The end of a run: a stopped run takes back the marks of songs whose end was not heard.
void TakeBackUnheardMarks() {
  if (l_stopseen || StopRequested()) {
    const uint64_t heard = l_stopseen ? l_stopheard : ovOutputHeardPosition();
    Unmark(l_playingsong);
    for (const UnheardEnd& u : l_unheard)
      if (u.end > heard) Unmark(u.song);
  }
  l_playingsong = -1;
  l_unheard.clear();
  l_stopseen = false;
}

bool IsFixedPlaylist() { return IsCdPlaylist() || IsDropPlaylist() || IsAudioInPlaylist(); }

// The end of the play thread is signalled, so waiting for it costs no polling. Never destroyed:
// the detached play thread may still signal while the program exits.
std::mutex& l_endlock = *new std::mutex;
std::condition_variable& l_ended = *new std::condition_variable;

void ClearDecoder() {
  std::lock_guard<std::mutex> hold(l_endlock);
  g_state.decoder.store(nullptr, std::memory_order_release);
  l_ended.notify_all();
}

// rand() x n / 2147483647.0 reaches n itself when rand() returns its maximum.
int RandomBelow(int n) {
  int r = static_cast<int>(std::floor(rand() * static_cast<double>(n) / 2147483647.0));
  return r >= n ? n - 1 : (r < 0 ? 0 : r);
}

void PauseOff() {
  if (!g_state.paused) return;
  g_state.paused = 0;
  ovStartPAStreams();
}

void BeginBatch() {
  g_playphase = PHASE_START;
  l_prevlevel = 123.0;
  char name[260] = "";
  if (FilenameFromPathname(g_playlistpath, name) == 0 && EndsWithExt(name, ".ovf")) name[strlen(name) - 4] = 0;
  swprintf(g_listname, 260, L"%ls", ovWiden(name).c_str());
  ovSetOutputGains(g_sets.separation, g_sets.pan);
  EqDoParamChange();
  g_pos = 0;
}

// Phase 3. Returns 1 when the run must end, 0 when the song did not start, -1 when it runs.
int StartSong() {
  g_playphase = PHASE_PLAYING;
  g_state.stop.fetch_and(STOP_QUITTING);
  g_state.userstop = 0;
  if (g_pendingpos) {
    if (g_pendingpos >= 1 && g_pendingpos <= g_batchcount) g_pos = g_pendingpos - 1;
    g_pendingpos = g_prevdirect = g_nextdirect = 0;
  }
  if (g_batchcount <= 0 || g_pos < 0 || g_pos >= g_batchcount) return 1;
  const int song = g_order[g_pos];
  l_playingsong = -1;
  // A batch played again still holds the songs that could not be played: not tried again.
  if (SongFailedThisRun(song)) {
    TallySongStart(song, false);
    TallySongKept();
    g_playphase = ++g_pos < g_batchcount ? PHASE_START : PHASE_LOAD;
    return 0;
  }
  const bool marked = g_played && song >= 0 && song < g_songsnum && g_played[song] == 0;
  if (marked) {
    g_played[song] = 1;
    g_playedcount++;
    l_playingsong = song;
  }
  if (!l_unheard.empty()) {
    const uint64_t heard = ovOutputHeardPosition();
    std::erase_if(l_unheard, [&](const UnheardEnd& u) { return u.end <= heard; });
  }
  TallySongStart(song, marked);
  g_seekpermille = 0;
  g_seekrequest = 0;
  g_songseeked = false;
  l_shownlength = 0;
  g_state.level = 1.0;
  g_fxchanged = EffectsMode();
  if (g_sets.fileoutformat != 0) {
    const int named = MakeOutputFileName(OutputNameCopy(song));
    if (named == OV_OUTPUTKEPT) {
      // The song's output file exists and is kept: pass over this song, not the whole run.
      TallySongKept();
      g_playphase = ++g_pos < g_batchcount ? PHASE_START : PHASE_LOAD;
      return 0;
    }
    if (named != 0) return 1;
  }
  // Cleared before the thread starts: the new decoder must not see the last song's skip.
  g_skip = 0;
  if (LaunchPlayThread(g_batchpaths[g_pos]) != 0) {
    ovLogf(L"RunPlay LaunchPlayThread failed '%ls'", ovWiden(g_batchpaths[g_pos]).c_str());
    TallySongFailed();
    g_playphase = PHASE_LOAD;
    return 0;
  }
  g_currentsong = song;
  if (g_sets.titlemode) RefreshTitle();
  // The collection of a song for the high-quality effect takes seconds with nothing to hear: it
  // is said at once, not at the next display refresh (which a short song's collection outruns).
  l_hqshown = g_state.decoder.load() == ovPlaySbsms;
  if (l_hqshown) SetStatus(L"loading sbsms...");
  g_refreshcount = OV_REFRESHMAX;
  if (g_sets.windows[3].open && !(g_sets.listboxmode & (4 | 8))) UpdateListWindowList(0);
  // The position, loop and time fields are not printed in the terminal.
  g_seekbusy = 0;
  g_skipbyuser = 0;
  if (g_state.format == FORMAT_OVA) g_audioinstart = time(nullptr);
  return -1;
}

// The level display of MPEG audio: quiet passages are shown as silence.
void RefreshLevel() {
  const double level = g_state.level.load();
  if (level == l_prevlevel) return;
  l_prevlevel = level;
  double db = level == 1.0 ? 0.0 : 20.0 * std::log10(level);
  int gaindb = g_sets.gain / 2 - 16;
  gaindb = gaindb < -16 ? -16 : (gaindb > 16 ? 16 : gaindb);
  if (db + gaindb < -20.0) g_state.level = 0.00123;
}

void RefreshDisplay() {
  if (g_state.format != FORMAT_OVA) {
    const uint64_t length = g_state.lengthms;
    if (!g_loopendon && length != l_shownlength) l_shownlength = length;
    if (g_seekrequest && !g_state.paused) {
      g_seekrequest = 0;
      SeekTo(static_cast<uint64_t>(std::floor(g_seekpermille * static_cast<double>(length) / 1000.0)));
    } else {
      const int hq = g_state.hqstate;
      if (hq == 1) {
        if (!l_hqshown) SetStatus(L"loading sbsms...");
        l_hqshown = true;
        g_state.hqstate = 3;
      } else if (hq == 2) {
        g_state.hqstate = 0;
        SetStatus(L"");
      }
    }
  }
  g_seekbusy = 0;
  if (g_sets.titlemode == 2) ShowNumbersLine();
  if (g_sets.gainmode == 6 && g_state.format >= FORMAT_MP1 && g_state.format <= FORMAT_MP3) RefreshLevel();
  if (g_state.streamopened.exchange(0) && (g_sets.listboxmode & 2)) UpdateListWindowList(0);
}

// Phase 4, one tick of a playing song. True when the song is over (phase 3).
bool WatchSong() {
  if (!g_state.decoder.load(std::memory_order_acquire)) {
    g_playphase = PHASE_START;
    return true;
  }
  if (g_state.paused) {
    g_refreshcount = g_refreshcount <= 0 ? g_refreshcount + 1 : 0;
    return false;
  }
  const uint64_t pos = g_state.posms;
  if (g_loopstarton && pos <= g_loopstart) SeekTo(g_loopstart);
  else if (g_loopendon && pos > g_loopend) SeekTo(g_repeat ? g_loopstart.load() : g_state.lengthms.load());
  else g_seekbusy = 0;

  const int every = g_loopendon ? 2 : 5;
  const int before = g_refreshcount;
  g_refreshcount = before == OV_REFRESHMAX ? 0 : before + 1;
  if (before >= every) {
    g_refreshcount = 0;
    RefreshDisplay();
  }
  if (g_skip || CurrentStop()) {
    g_playphase = PHASE_START;
    return true;
  }
  return false;
}
}  // namespace

void StopOperation() {
  if (g_state.scanning) {
    g_scanstop = 1;
    SetStatus(L"Scanning interrupted");
    g_state.scanning = 0;
    return;
  }
  g_state.userstop = 1;
  if (g_state.playing && !l_stopseen) {
    l_stopseen = true;
    l_stopheard = ovOutputHeardPosition();  // before anything queued is dropped
  }
  if (g_state.playing && !(CurrentStop() & STOP_QUITTING)) SetStatus(L"Stopping...");
  PauseOff();
  // A recording keeps what was captured up to the key.
  if (g_state.playing) ovCollectInput();
  SetStopBits(STOP_REQUEST);
  // Silent now, not when the play thread next looks: what the device queues is dropped.
  if (g_state.playing) ovAbortPAStreams();
  g_reusebatch = 0;
  g_forcedsong = 0;
}

int OnPlayTimer() {
  const int interval = g_loopendon ? 50 : 200;
  // A paused run has nothing to do at its ticks (keys and signals end the wait at once): a slow
  // tick keeps a paused player from waking five times a second.
  if (g_state.paused) return 1000;
  if (g_playphase == PHASE_IDLE) {
    g_playphase = PHASE_PREPARE;
    // A Stop before this run (or the one that ended the last run) must not end this one.
    g_state.stop.fetch_and(STOP_QUITTING);
    RefreshControls(CONTROLS_PLAYING);
    g_state.playing = 1;
    g_quitafterstop = 0;
    l_playingsong = -1;
    l_unheard.clear();
    l_stopseen = false;
    BeginRunTally();
    ovLogResetAtPlayStart();
    SetStatus(L"");
    // The last run found no sound output: look for the devices again (a server may have started).
    if (ovNoOutput(nullptr)) {
      ovClearNoOutput();
      ovScanAudioDevices();
      SelectOutputDevice();
      SelectInputDevice();
    }
  }
  if (g_playphase == PHASE_PREPARE && !g_reusebatch) {
    if (g_singlestopped) g_singlestopped = 0;
    else g_batchcount = 0;
  }
  if (g_playphase > PHASE_IDLE) {
    if (StopRequested()) {
      g_playphase = PHASE_IDLE;
    } else {
      const int r = PlayStep();
      if (r >= 1 && r <= 4) g_playphase = PHASE_IDLE;
    }
  }
  if (g_playphase != PHASE_IDLE) return interval;
  // A stop seen here skips RunPlay's own wait: the run ends only once the play thread has gone,
  // so the next run never starts a second one beside it.
  WaitPlayThread();
  ovFinishOutput();
  RestoreLoopPoints();
  TakeBackUnheardMarks();
  // A song played is a song marked, also when the run was stopped or the program quits.
  SavePlayedMarks();
  ovReportOutputFailure();  // a conversion that stopped on a write failure says why
  std::wstring tried;
  if (ovNoOutput(&tried))
    ovMessageBoxf(L"No sound device or sound server answers (tried %ls). Playback stopped; Play tries again.",
                  tried.c_str());
  else
    ReportRunEnd();  // with no output at all, the line above says all
  if (g_quitafterstop) {
    QuitApp();
    g_state.playing = 0;
  } else {
    SetStatus(L"Stopped");
    g_forcedsong = 0;
    if (g_pendinglist[0]) PostChangePlaylist(100);
    g_state.playing = 0;
    RefreshControls(CONTROLS_STOPPED);
  }
  return 0;
}

int PlayStep() {
  if (g_playphase == PHASE_PREPARE) {
    if (StopRequested()) {
      g_playphase = PHASE_IDLE;
      return 0;
    }
    g_playphase = PHASE_LOAD;
    if (!(g_batchcount > 0 && (g_sets.looploaded || g_reusebatch))) {
      if (!g_playlisttext && (!g_openplaylist || g_openplaylist() != 0)) return 3;
      FreeSongMem();
      g_retrysong = -1;
      if (g_sets.buffermode == BUFFER_MEMORY) {
        if (GetSongMem() != 0) return 4;
      } else if (g_sets.buffermode == BUFFER_VDISK) {
        if (VDiskFolder() != 0 && (ChooseVDiskFolder() != 0 || VDiskFolder() != 0)) return 1;
      }
    }
  }

  int result = 0;
  bool run = true;
  if (g_playphase == PHASE_LOAD) {
    if (StopRequested()) {
      g_playphase = PHASE_PREPARE;
      run = false;
    } else {
      if (g_batchcount > 0 && g_sets.looploaded) {
        if (BatchGaveNothing()) return 1;  // the batch again would give nothing again
        g_reusebatch = 1;
      }
      if (!(g_batchcount > 0 && g_reusebatch)) {
        if (g_sets.songmem != g_lastmemmb) {
          if (g_sets.buffermode == BUFFER_MEMORY) {
            if (GetSongMem() != 0) return 4;
          } else {
            g_lastmemmb = g_sets.songmem;
          }
        }
        // An empty batch ends the run in every mode: nothing is left to start.
        if (FillSongBuffer(g_sets.buffermode) != 0 || g_batchcount <= 0) return 1;
      }
      if ((g_sets.listboxmode & 8) && !g_reusebatch) UpdateListWindowList(0);
      g_reusebatch = 0;
    }
  }
  if (run) {
    result = RunPlay();
    if (result) g_playphase = PHASE_LOAD;
    if (StopRequested()) g_playphase = PHASE_PREPARE;
  }
  if (g_playphase == PHASE_LOAD) {
    if (!g_sets.looploaded) {
      if (!IsFixedPlaylist()) SaveRecords();
      g_reusebatch = 0;
    }
    // 1 only marks a playlist just changed to: no song is forced.
    if (StopRequested() || !g_sets.looploaded || g_forcedsong >= 2) g_playphase = PHASE_PREPARE;
  }
  if (result) g_playphase = PHASE_PREPARE;
  return result;
}

int RunPlay() {
  g_runresult = 0;
  if (g_playphase == PHASE_LOAD) BeginBatch();
  if (g_playphase == PHASE_START) {
    const int r = StartSong();
    if (r >= 0) return g_runresult = r;
  }
  if (g_playphase == PHASE_PLAYING) {
    if (StopRequested()) {
      g_playphase = PHASE_START;
      RestoreLoopPoints();
      g_runresult = 1;
      SetStopBits(STOP_ENDED);
      WaitPlayThread();
      return 1;
    }
    if (!WatchSong()) return g_runresult;
    // The song is over.
    SetStopBits(g_skip ? STOP_SKIPPED : STOP_ENDED);
    WaitPlayThread();
    RestoreLoopPoints();
    // Skipped by the user, it keeps its mark; ended, it keeps it once its end has been heard.
    if (l_playingsong >= 0 && (g_skip || g_songendposition.load() != UINT64_MAX)) {
      if (!g_skip && g_songendposition.load() > 0) l_unheard.push_back({l_playingsong, g_songendposition.load()});
      l_playingsong = -1;
    }
    TallySongEnd();
    if (StopRequested()) {
      g_playphase = PHASE_LOAD;
    } else if (g_sets.singleplay && !g_skipbyuser) {
      ovFinishOutput();  // the song is heard to its end before the stop silences the device
      StopOperation();
      g_singlestopped = 1;
      g_playphase = PHASE_LOAD;
    } else if (!g_pendingpos) {
      if (++g_pos >= g_batchcount) g_playphase = PHASE_LOAD;
    }
    if (g_playphase == PHASE_LOAD) {
      SetStopBits(STOP_ENDED);
      WaitPlayThread();
    }
  }
  return g_runresult;
}

int GetNextSong(int* index, uint16_t* chosen) {
  if (!chosen) return -1;
  if (!index || g_songsnum <= 0) return -2;
  if (g_forcedsong >= 2) {
    *index = g_forcedsong - 2;
    return 0;
  }
  if (g_retrysong >= 0) {
    *index = g_retrysong;
    g_retrysong = -1;
    return 0;
  }
  // A whole pass over the list gave nothing: starting it again would give nothing again.
  if (ListGaveNothing()) return -2;
  if (g_sets.repeatplayed) {
    // A song that could not be played is not tried again in this run while others play.
    for (int tries = 0; tries <= 4 * g_songsnum; tries++) {
      if (g_sets.random) {
        *index = RandomBelow(g_songsnum);
      } else {
        int next = *index + 1;
        *index = next >= g_songsnum || next < 0 ? 0 : next;
      }
      if (!SongFailedThisRun(*index)) break;
    }
    return 0;
  }
  auto inBatch = [](int i) {
    for (int j = 0; j < OV_BATCHMAX; j++)
      if (g_order[j] == i) return true;
    return false;
  };
  // Songs that could not be played count as done for this run, unmarked.
  const int failed = FailedSongCount();
  if (g_playedcount + failed >= g_songsnum) {
    if (!g_sets.looplist) return -2;
    memset(chosen, 0, sizeof(uint16_t) * static_cast<size_t>(g_songsnum));
    if (g_played) ZeroRecords(g_played.get(), g_songsnum);
    g_playedcount = 0;
    for (int j = 0; j < OV_BATCHMAX; j++)
      if (g_order[j] >= 0 && g_order[j] < g_songsnum) chosen[g_order[j]] = 1;
  }
  int used = 0;
  for (int j = 0; j < OV_BATCHMAX; j++) used += g_order[j] >= 0;
  const int remaining = g_songsnum - g_playedcount - failed - used;
  if (remaining <= 0) return -2;
  int target = g_sets.random ? RandomBelow(remaining) : 0;
  for (int i = 0; i < g_songsnum; i++) {
    if (chosen[i] || inBatch(i) || SongFailedThisRun(i)) continue;
    if (target-- == 0) {
      *index = i;
      return 0;
    }
  }
  return -2;
}

namespace {

// What the sound server's mixers show for a song: "Artist - Title" from its tags, else its file
// name.
std::string StreamTitle(const char* path, int code) {
  SongTags tags;
  if (code != FORMAT_OVA && code != FORMAT_CDA && ReadSongTags(path, code, &tags)) {
    if (!tags.artist.empty() && !tags.title.empty()) return tags.artist + " - " + tags.title;
    if (!tags.title.empty()) return tags.title;
  }
  if (code == FORMAT_OVA) return "Live input";
  char name[260] = "";
  return FilenameFromPathname(path, name) == 0 ? std::string(name) : std::string(path);
}

}  // namespace

int LaunchPlayThread(const char* path) {
  const int code = GetFormatCode(path);
  if (code >= FORMAT_NONE) return -1;
  ovCopyText(g_state.path, sizeof g_state.path, path);
  g_state.format = code;
  const bool fromfile = g_pos >= 0 && g_pos < g_batchcount && g_batchdirect[g_pos] && strcmp(g_batchpaths[g_pos], path) == 0;
  g_state.direct = g_sets.buffermode != BUFFER_MEMORY || fromfile;
  if (code >= FORMAT_OVF && code <= FORMAT_M3U) {
    g_state.decoder.store(nullptr, std::memory_order_release);
    g_state.expansion = 0;
    return 1;
  }
  if (code == FORMAT_CDA) g_state.direct = 1;
  DecoderEntry decoder = g_choosedecoder ? g_choosedecoder(code) : nullptr;
  g_state.expansion = ExpansionForFormat(code);
  if (!decoder) return 1;
  // The high-quality effect runs the song's decoder itself; live input and CD tracks never.
  decoder = ChooseEffectPath(code, decoder);
  const bool hq = decoder == ovPlaySbsms;
  // These cannot seek exactly, so the loop points wait until the song has ended.
  if (code == FORMAT_WMA || code == FORMAT_AAC || hq) SuspendLoopPoints();
  g_threadfailhook = ClearDecoder;
  ovSetStreamTitle(StreamTitle(path, code));
  g_state.decoder.store(decoder, std::memory_order_release);
  const int err = ovThreadCreate(PlayThreadMain, reinterpret_cast<void*>(decoder));
  if (err != 0) {
    ovLogf(hq ? L"LaunchPlayThread ovThreadCreate ovPlaySbsms error %d" : L"LaunchPlayThread ovThreadCreate error %d", err);
    RestoreLoopPoints();
    return err;
  }
  RefreshControls(CONTROLS_FORMAT);
  return 0;
}

bool SeekTo(uint64_t ms) {
  if (g_seekbusy) return false;
  const uint64_t length = g_state.lengthms;
  if (ms > length) ms = length;
  g_seekbusy = 1;
  if (!SeekSong(g_state.format, static_cast<int64_t>(ms))) {
    g_seekbusy = 0;
    return false;
  }
  g_songseeked = true;
  return true;
}

void WaitPlayThread() {
  // Live input's reader sleeps until the next record fragment: it looks at the stop now.
  ovInputWake();
  std::unique_lock<std::mutex> hold(l_endlock);
  bool quitting = false;
  uint32_t since = 0;
  // Timed as well: the marker may be cleared by a path that does not signal.
  while (g_state.decoder.load(std::memory_order_acquire)) {
    l_ended.wait_for(hold, std::chrono::milliseconds(100));
    if (!quitting && (g_interrupted || (CurrentStop() & STOP_QUITTING))) {
      quitting = true;
      since = ovmsclock();
    }
    if (quitting && g_playthreadstuckhook && ovmsclock() - since >= static_cast<uint32_t>(g_quitwaitms)) {
      hold.unlock();
      g_playthreadstuckhook();
      return;
    }
  }
}

void* PlayThreadMain(void* decoder) {
  g_songoutputclosed = false;
  g_songframesout.store(0, std::memory_order_relaxed);
  g_gaplessjoin = false;  // only this song's ovIOStart may say it follows the last one
  g_songendposition = 0;  // a song that never opens its output keeps its mark, as before
  ovLogSongBegin(g_state.path);
  if (auto entry = reinterpret_cast<DecoderEntry>(decoder)) entry();
  ovLogSongEnd();
  const bool played = g_songoutputclosed;
  // A song that never opened its output does not join the one before: that one plays out.
  if (!played) ovEndHeldOutput();
  ClearDecoder();
  if (played && g_playthreadendhook) g_playthreadendhook();
  return nullptr;
}
