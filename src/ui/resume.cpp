#include "ui/resume.h"

#include <cstring>

#include "engine/batch.h"
#include "engine/display.h"
#include "engine/playerstate.h"
#include "persist/currentlist.h"
#include "persist/records.h"
#include "persist/resumepoint.h"
#include "platform/text.h"
#include "player/playthread.h"
#include "ui/commands.h"

namespace {
ResumePoint l_pending;
std::string l_pendingfile;
bool l_armed = false;

bool HasOwnPoints() { return !IsCdPlaylist() && !IsAudioInPlaylist(); }
}  // namespace

void RememberStopPoint() {
  if (!HasOwnPoints() || !g_state.playing || !g_state.decoder.load(std::memory_order_acquire)) return;
  if (g_state.format >= FORMAT_NONE || !g_state.path[0] || g_currentsong < 0) return;
  ResumePoint p;
  p.path = g_state.path;
  p.index = g_currentsong;
  p.ms = g_state.posms;
  SaveResumePoint(ResumeFileFor(g_recordspath), p);
}

bool ArmResume() {
  l_armed = false;
  if (!HasOwnPoints() || g_state.playing || g_forcedsong >= 2) return false;
  const std::string file = ResumeFileFor(g_recordspath);
  ResumePoint p;
  if (!LoadResumePoint(file, &p)) return false;
  if (p.index >= g_songsnum) {
    ClearResumePoint(file);
    return false;
  }
  l_pending = p;
  l_pendingfile = file;
  l_armed = true;
  g_forcedsong = p.index + 2;
  PrintLine(ovFormat(L"Resuming at %ls", TimeText(p.ms).c_str()));
  return true;
}

void ResumeTick() {
  if (!l_armed) return;
  if (!g_state.playing) {
    if (g_forcedsong < 2) l_armed = false;  // the run did not start, or ended
    return;
  }
  if (g_playphase != PHASE_PLAYING || !g_state.decoder.load(std::memory_order_acquire)) return;
  // The decoder has opened the song (its length is known) and begun: a seek before would be
  // cut to a length of 0, or lost.
  if (g_state.posms == 0 || g_state.lengthms == 0) return;
  l_armed = false;
  ClearResumePoint(l_pendingfile);
  // Another song in that place now (the list changed): it plays from its start.
  if (strcmp(g_state.path, l_pending.path.c_str()) != 0) return;
  SeekTo(l_pending.ms);
}
