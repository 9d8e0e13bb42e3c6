#include "base/errorlog.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/messagebox.h"
#include "base/registry.h"
#include "platform/console.h"
#include "platform/sync.h"
#include "platform/text.h"

const wchar_t g_logclear[] = L"";
const wchar_t g_logrefresh[] = L"";

char g_logpath[260];
std::atomic<int> g_logbusy{0};
int g_logexists;
int g_logtotal;
int g_lograte;
int g_logwindowend;

namespace {
const uint32_t l_noflags = 0;
const int32_t l_nolimit = 0;
}  // namespace
LogSwitches g_logswitches = {&l_noflags, &l_nolimit, &l_nolimit, &l_nolimit};
void (*g_logstopsrun)() = nullptr;

namespace {
// Threads of this process write one message at a time; a thread that finds the log taken waits its
// turn, bounded so a stuck holder (a dead instance keeping "ovloglock") costs only that message.
// (A flag under a condition variable rather than a timed mutex: the thread sanitizer cannot follow
// the timed lock of the C library.)
std::mutex l_turnmutex;
std::condition_variable l_turnfree;
bool l_turntaken = false;
constexpr auto OV_LOGWAIT = std::chrono::seconds(5);

struct LogTurn {
  bool owned = false;
  LogTurn() {
    std::unique_lock<std::mutex> lk(l_turnmutex);
    owned = l_turnfree.wait_for(lk, OV_LOGWAIT, [] { return !l_turntaken; });
    if (owned) l_turntaken = true;
  }
  ~LogTurn() {
    if (!owned) return;
    {
      std::lock_guard<std::mutex> lk(l_turnmutex);
      l_turntaken = false;
    }
    l_turnfree.notify_one();
  }
};
// Set while this thread is inside ovLog: messages logged from inside the writer are dropped.
thread_local bool l_inlog = false;

// The song whose messages this thread is logging, if any.
struct SongLog {
  bool open = false;
  bool closing = false;  // writing its count of unlogged lines
  int lines = 0;
  int unlogged = 0;
  std::string path;
};
thread_local SongLog l_song;

std::wstring ClockText() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return ovFormat(L"%2.2d:%2.2d:%2.2d", t.tm_hour, t.tm_min, t.tm_sec);
}

bool FileExists(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The log indicator: the terminal shows none.
void RefreshLogIndicator() {}

void WriteLog(const wchar_t* text) {
  if (!text) return;
  const bool clear = text == g_logclear, refresh = text == g_logrefresh;
  const bool request = clear || refresh;
  if (l_inlog) return;
  if (!request && (g_logbusy.load() || (*g_logswitches.logflags & 1))) return;
  // A song's messages after its first count nothing; beyond its share they are not written.
  bool counted = !l_song.closing;
  if (!request && l_song.open && !l_song.closing) {
    if (++l_song.lines > OV_SONGLOGLINES) {
      l_song.unlogged++;
      return;
    }
    counted = l_song.lines == 1;
  }

  LogTurn turn;
  if (!turn.owned) return;
  l_inlog = true;
  struct Leave {
    ~Leave() { l_inlog = false; }
  } leave;

  // g_logbusy says logging is off (the total limit or the setting), not that a thread is inside.
  int wasbusy = g_logbusy.load();
  int keepbusy = wasbusy;
  if (ovNamedSemaphoreLock(&g_loglock) != 0) {
    ovMessageBox(L"ovLog ovNamedSemaphoreLock failed");
    return;
  }
  FILE* f = nullptr;
  std::wstring shown;  // a message box raised by a limit, shown after the lock is released
  do {
    if (refresh) {
      g_logexists = FileExists(g_logpath);
      RefreshLogIndicator();
      break;
    }
    if (!g_logexists) {
      g_logexists = 1;
      RefreshLogIndicator();
    }
    f = g_logpath[0] ? fopen(g_logpath, "ab") : nullptr;
    if (!f) {
      ovMessageBoxf(L"ovLog failed to open logfile '%ls'", ovWiden(g_logpath).c_str());
      break;
    }
    // The mark starts the file only: another instance or an earlier run may have made it.
    fseek(f, 0, SEEK_END);
    if (ftell(f) == 0) fwrite("\xEF\xBB\xBF", 1, 3, f);
    if (clear) {
      fclose(f);
      f = nullptr;
      if (remove(g_logpath) != 0)
        ovMessageBoxf(L"ovLog failed to delete '%ls'", ovWiden(g_logpath).c_str());
      g_logtotal = g_lograte = g_logexists = 0;
      RefreshLogIndicator();
      break;
    }
    if (wasbusy || (*g_logswitches.logflags & 1)) break;
    std::string line = ovNarrow(ovFormat(L"%d %ls %ls%ls", g_instance, ClockText().c_str(), text, L"\n"));
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
    if (counted && (*g_logswitches.logflags & 2)) {
      if (++g_logtotal >= *g_logswitches.logmaxtotal) {
        if (g_logstopsrun) g_logstopsrun();
        std::string l2 = ovNarrow(ovFormat(L"%ls Too many total errors : %d. Logging is now turned off.%ls",
                                           ClockText().c_str(), g_logtotal, L"\n"));
        fwrite(l2.data(), 1, l2.size(), f);
        fflush(f);
        shown = ovFormat(L"Too many total errors : %d.%ls%lsLogging is now turned off.%ls%lsYou should quit Orvane and see file%ls%ls'%ls'.",
                         g_logtotal, L"\n", L"\n", L"\n", L"\n", L"\n", L"\n", ovWiden(g_logpath).c_str());
        keepbusy = 1;
        break;
      }
    }
    if (counted && (*g_logswitches.logflags & 4)) {
      // The clock wraps and logburstseconds comes from a settings file: modular arithmetic, no overflow.
      const uint32_t now = ovmsclock();
      if (g_lograte == 0)
        g_logwindowend = static_cast<int>(now + static_cast<uint32_t>(*g_logswitches.logburstseconds) * 1000u);
      if (++g_lograte >= *g_logswitches.logburstcount) {
        if (static_cast<int32_t>(now - static_cast<uint32_t>(g_logwindowend)) < 0) {
          if (g_logstopsrun) g_logstopsrun();
          std::string l3 = ovNarrow(ovFormat(L"%ls Too many errors : %d in less than %d seconds%ls",
                                             ClockText().c_str(), g_lograte, *g_logswitches.logburstseconds, L"\n"));
          fwrite(l3.data(), 1, l3.size(), f);
          fflush(f);
          shown = ovFormat(L"Too many errors : %d in less than %d seconds.%ls%lsSee file '%ls'.", g_lograte,
                           *g_logswitches.logburstseconds, L"\n", L"\n", ovWiden(g_logpath).c_str());
        }
        g_lograte = 0;
      }
    }
  } while (false);
  if (f) fclose(f);
  if (ovNamedSemaphoreUnlock(&g_loglock) != 0) ovMessageBox(L"ovLog ovNamedSemaphoreUnlock failed");
  ovPutLine(text);
  if (!shown.empty()) ovMessageBox(shown);
  g_logbusy = keepbusy;
}

// Every layer, platform included, logs through platform's report table.
[[maybe_unused]] const bool l_filled = (g_platformreport.log = WriteLog, true);
}  // namespace

void ovLogSongBegin(const char* path) {
  l_song = SongLog{};
  l_song.open = true;
  l_song.path = path ? path : "";
}

void ovLogSongEnd() {
  if (l_song.open && l_song.unlogged > 0) {
    l_song.closing = true;
    ovLogf(L"ovLog %d more errors not logged for '%ls'", l_song.unlogged, ovWiden(l_song.path).c_str());
  }
  l_song = SongLog{};
}

void ovLogResetAtPlayStart() {
  LogTurn turn;
  // After the total limit the count starts again: otherwise the first message of the new run
  // would trip the limit at once and abort that run too.
  if (g_logbusy && (*g_logswitches.logflags & 2) && g_logtotal >= *g_logswitches.logmaxtotal) g_logtotal = 0;
  g_logbusy = (*g_logswitches.logflags & 1) ? 1 : 0;
}
