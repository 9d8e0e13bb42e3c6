/*
 * Judges each song of a run by whether it put out any frames, and keeps the counts that tell when
 * going on is pointless and what the closing message says. BeginRunTally clears the state and
 * TallySongStart records the song; the end, kept and failed calls then work on that recorded song,
 * so the start must come first. All of it shares l_run, which has no lock.
 */
#include "player/runtally.h"

#include <vector>

#include "base/errorlog.h"
#include "base/messagebox.h"
#include "engine/batch.h"
#include "engine/clipcount.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "persist/currentlist.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/text.h"
#include "player/outputchain.h"

namespace {

struct RunTally {
  std::vector<bool> failed;  // by playlist index
  int failedcount = 0;
  bool failurestold = false;
  // Songs passed without sound since the last song that gave some.
  std::vector<bool> silent;
  int silentcount = 0;
  int streak = 0;  // songs in a row without sound
  // The song playing: its index and whether its start marked it.
  int song = -1;
  bool marked = false;
};
RunTally l_run;
int l_runnumber = 0;

bool InList(int song) { return song >= 0 && song < g_songsnum; }

// Only grows, so flags already set survive a change in list length; after it, an index that passed
// InList is valid.
void Fit(std::vector<bool>& v) {
  if (static_cast<int>(v.size()) < g_songsnum) v.resize(static_cast<size_t>(g_songsnum), false);
}

// The streak counts every pass, silentcount only distinct songs: song 0 silent twice running gives
// a streak of 2 but a silentcount of 1.
void NoteSilent(int song) {
  l_run.streak++;
  if (!InList(song)) return;
  Fit(l_run.silent);
  if (!l_run.silent[song]) {
    l_run.silent[song] = true;
    l_run.silentcount++;
  }
}

void NoteSound() {
  // The failed flags stay, since a failure holds for the whole run.
  l_run.silent.assign(l_run.silent.size(), false);
  l_run.silentcount = 0;
  l_run.streak = 0;
}

}  // namespace

void BeginRunTally() {
  l_run = RunTally{};
  l_runnumber++;
  g_clippedsamples.store(0, std::memory_order_relaxed);
  ovBeginOutputRun();
}

void TallySongStart(int song, bool marked) {
  l_run.song = song;
  l_run.marked = marked;
}

// Counts as silent but not as failed, so a list whose songs are all kept still satisfies
// ListGaveNothing.
void TallySongKept() { NoteSilent(l_run.song); }

void TallySongFailed() {
  const int song = l_run.song;
  NoteSilent(song);
  if (!InList(song)) return;
  // Not played: no mark, and not chosen again in this run.
  if (l_run.marked && g_played && g_played[song] > 0) {
    // Marks are counts, and g_playedcount drops only when one reaches 0: going from 2 to 1 leaves
    // it alone.
    g_played[song]--;
    if (g_played[song] == 0) g_playedcount--;
  }
  // A second call for the same start must not take back another mark.
  l_run.marked = false;
  Fit(l_run.failed);
  if (!l_run.failed[song]) {
    l_run.failed[song] = true;
    l_run.failedcount++;
  }
  const char* path = g_pos >= 0 && g_pos < OV_BATCHMAX ? g_batchpaths[g_pos] : "";
  ovLogf(L"RunPlay could not play '%ls'", ovWiden(path).c_str());
}

void TallySongEnd() {
  if (g_songframesout.load(std::memory_order_relaxed) > 0) {
    NoteSound();
    return;
  }
  // Stopped or skipped before it gave anything: the user's doing, not the song's.
  if ((g_state.stop.load(std::memory_order_relaxed) & (STOP_REQUEST | STOP_SKIPPED)) ||
      g_skip.load(std::memory_order_relaxed))
    return;
  TallySongFailed();
}

bool SongFailedThisRun(int song) {
  return song >= 0 && song < static_cast<int>(l_run.failed.size()) && l_run.failed[song];
}

int FailedSongCount() { return l_run.failedcount; }

bool ListGaveNothing() { return g_songsnum > 0 && l_run.silentcount >= g_songsnum; }

bool BatchGaveNothing() { return g_batchcount > 0 && l_run.streak >= g_batchcount; }

int RunNumber() { return l_runnumber; }

std::wstring AllPlayedLine() {
  std::wstring line = L"All songs in the list have played";
  if (l_run.failedcount > 0) {
    line += ovFormat(L", %d could not be played: see the log", l_run.failedcount);
    l_run.failurestold = true;
  }
  return line;
}

void ReportRunEnd() {
  if (l_run.failedcount > 0 && !l_run.failurestold) {
    l_run.failurestold = true;
    if (l_run.failedcount >= g_songsnum && g_songsnum == 1)
      ovMessageBox(L"The song could not be played: see the log");
    else if (l_run.failedcount >= g_songsnum)
      ovMessageBoxf(L"None of the %d songs could be played: see the log", g_songsnum);
    else
      ovMessageBoxf(L"%d of the %d songs could not be played: see the log", l_run.failedcount, g_songsnum);
  }
  // Reads and clears in one step, before the format test, so the count goes even when no message
  // is shown.
  const uint64_t clipped = g_clippedsamples.exchange(0, std::memory_order_relaxed);
  if (clipped > 0 && g_sets.fileoutformat != 0)
    ovMessageBoxf(L"The conversion clipped %llu samples: the equalizer, the effects or the MP3 gain took them "
                  L"past full scale",
                  static_cast<unsigned long long>(clipped));
}
