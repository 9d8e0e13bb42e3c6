#include "ui/statusline.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "audio/streams.h"
#include "decoders/formats.h"
#include "decoders/songtags.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "persist/currentlist.h"
#include "persist/settings.h"
#include "platform/console.h"
#include "platform/text.h"
#include "ui/commands.h"
#include "ui/terminal.h"

namespace {
bool l_enabled = false;
bool l_hidden = false;
int l_width = 80;
std::wstring l_drawn;

// The current song's name, read from its tags once per song.
std::string l_songpath;
std::wstring l_songname;

int TerminalWidth() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Columns a text takes (a character of unknown width counts one).
int Columns(const std::wstring& s) {
  int n = 0;
  for (wchar_t c : s) {
    const int w = wcwidth(c);
    n += w < 0 ? 1 : w;
  }
  return n;
}

// The text cut to at most `cols` columns, with "..." where it was cut.
std::wstring Fit(const std::wstring& s, int cols) {
  if (cols <= 0) return L"";
  if (Columns(s) <= cols) return s;
  std::wstring out;
  int used = 0;
  const int room = cols > 3 ? cols - 3 : cols;
  for (wchar_t c : s) {
    int w = wcwidth(c);
    if (w < 0) w = 1;
    if (used + w > room) break;
    out += c;
    used += w;
  }
  if (cols > 3) out += L"...";
  return out;
}

const std::wstring& SongName() {
  const std::string path = g_state.path;
  if (path == l_songpath) return l_songname;
  l_songpath = path;
  SongTags tags;
  std::string name;
  if (ReadSongTags(path.c_str(), GetFormatCode(path.c_str()), &tags) && !tags.title.empty())
    name = tags.artist.empty() ? tags.title : tags.artist + " - " + tags.title;
  if (name.empty()) {
    const size_t slash = path.rfind('/');
    name = SongTagText(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  l_songname = ovWiden(name);
  return l_songname;
}

// A recording's position is counted once a record fragment: between two, its clock runs on as the
// capture does (by at most a fragment), and it never goes back.
struct LiveClock {
  bool fresh = true;
  uint64_t counted = 0;  // the position last counted
  uint64_t from = 0;     // where the clock runs from, and since when
  uint32_t since = 0;
  uint64_t shown = 0;
  bool paused = false;
} l_live;

uint64_t LivePosition(uint64_t counted) {
  LiveClock& c = l_live;
  const uint32_t now = ovmsclock();
  if (counted < c.counted) c = LiveClock{};  // a new recording
  if (c.fresh || counted != c.counted) {
    // Until its first count a recording runs from when it was first seen.
    c.since = c.fresh && counted == 0 ? now : g_state.posclock.load(std::memory_order_relaxed);
    c.counted = c.from = counted;
    c.fresh = false;
  }
  if (g_state.paused) {
    c.paused = true;
    c.shown = std::max(c.shown, counted);
    return c.shown;
  }
  if (c.paused) {
    // The pause stood still: the clock goes on from what it showed.
    c.paused = false;
    c.from = c.shown;
    c.since = now;
  }
  const uint64_t run = c.from + std::min<uint32_t>(now - c.since, OV_INPUTFRAGMENTMS);
  c.shown = std::max(c.shown, run);
  return c.shown;
}

const wchar_t* StateText() {
  if (!g_state.playing) return L"Stopped";
  if (g_state.paused) return L"Paused";
  if (g_sets.fileoutformat != 0) return IsAudioInPlaylist() ? L"Recording" : L"Converting";
  return L"Playing";
}

std::wstring Flags() {
  std::wstring f;
  auto add = [&](bool on, const wchar_t* text) {
    if (!on) return;
    if (!f.empty()) f += L' ';
    f += text;
  };
  add(g_sets.random != 0, L"random");
  add(g_repeat != 0, L"repeat");
  add(g_sets.looplist != 0, L"looplist");
  add(g_sets.singleplay != 0, L"single");
  add((g_sets.eqflags & 1) != 0, L"eq");
  add((g_sets.effectflags & 1) != 0, L"fx");
  add(g_sets.fileoutformat != 0, L"out");
  if (g_state.playing && (g_loopstarton || g_loopendon)) {
    if (!f.empty()) f += L' ';
    f += L"A-B ";
    f += g_loopstarton ? TimeText(g_loopstart) : L"0:00";
    f += L'-';
    f += g_loopendon ? TimeText(g_loopend) : L"end";
  }
  return f;
}
}  // namespace

std::wstring StatusLineText(int width) {
  // One column is kept free: writing the last one makes some terminals wrap.
  const int cols = std::max(width - 1, 1);
  const bool song = g_state.playing && g_state.decoder.load(std::memory_order_acquire) && g_state.path[0];
  std::wstring left = StateText();
  const bool live = song && g_state.format.load(std::memory_order_relaxed) == OV_LIVEINPUTFORMAT;
  if (!live) l_live = LiveClock{};
  std::wstring time;
  uint64_t pos = 0, length = 0;
  if (song) {
    pos = live ? LivePosition(g_state.posms) : g_state.posms.load();
    length = g_state.lengthms;
    time = TimeText(pos) + L" / " + TimeText(length);
  }
  const int volume = std::clamp<int32_t>(g_sets.volumeleft, 0, 1000) * 100 / 1000;
  std::wstring right = L"vol " + DecimalText(static_cast<uint64_t>(volume)) + L'%';
  const std::wstring flags = Flags();
  if (!flags.empty()) right += L"  " + flags;

  std::wstring title = song ? SongName() : std::wstring();
  // What is left for the title and the bar once the state, the time and the right side are in.
  const int fixed = Columns(left) + 2 + (time.empty() ? 0 : Columns(time) + 2) + Columns(right);
  int room = cols - fixed;
  std::wstring bar;
  if (song && room > 0) {
    const int titlecols = std::min(Columns(title), std::max(room - 12, room / 2));
    title = Fit(title, titlecols);
    const int barcols = room - Columns(title) - (title.empty() ? 0 : 2) - 2;
    if (barcols >= 5) {
      const int inner = barcols - 2;
      const int filled = length ? static_cast<int>(std::min<uint64_t>(pos, length) * inner / length) : 0;
      bar = L"[" + std::wstring(filled, L'#') + std::wstring(inner - filled, L'-') + L"]";
    }
  } else if (song) {
    title.clear();
  }
  std::wstring line = left;
  if (!title.empty()) line += L"  " + title;
  if (!time.empty()) line += L"  " + time;
  if (!bar.empty()) line += L" " + bar;
  line += L"  " + right;
  return Fit(line, cols);
}

void StatusLineInit() {
  const char* term = getenv("TERM");
  l_enabled = isatty(1) && term && *term && strcmp(term, "dumb") != 0;
  l_width = TerminalWidth();
}

bool StatusLineEnabled() { return l_enabled; }

void StatusLineUpdate() {
  if (!l_enabled || l_hidden) return;
  if (ovTakeResize()) {
    l_width = TerminalWidth();
    l_drawn.clear();  // the terminal may have rewrapped the old line: draw it afresh
  }
  const std::wstring text = StatusLineText(l_width);
  if (text == l_drawn) return;
  l_drawn = text;
  ovSetStickyLine(ovNarrow(text));
}

void StatusLineHide(bool hidden) {
  if (!l_enabled || hidden == l_hidden) return;
  l_hidden = hidden;
  l_drawn.clear();
  if (hidden) ovSetStickyLine("");
  else StatusLineUpdate();
}
