// The error log: one UTF-8 file shared by all instances, each line echoed on standard output.
#pragma once
#include <cstdint>
#include <string>

// Request texts recognised by their address.
extern const wchar_t g_logclear[];
extern const wchar_t g_logrefresh[];

extern char g_logpath[260];
#include <atomic>
// Set while logging is switched off (by the total limit until the next play start, or by the
// setting); messages logged meanwhile are dropped. Threads never drop each other's messages.
extern std::atomic<int> g_logbusy;
extern int g_logexists;
extern int g_logtotal;
extern int g_lograte;
extern int g_logwindowend;

// Declared with platform's report table, whose log this fills.
#include "platform/report.h"
void ovLog(const wchar_t* text);
// Clears the busy flag at a play start: logging resumes unless switched off by the setting.
void ovLogResetAtPlayStart();
// Printf-style shorthand: ovLogf(L"SaveSettings ovfopen failed on '%ls'", path).
void ovLogf(const wchar_t* fmt, ...);

// The messages one song logs on the calling thread between these two calls count once against the
// limits, so a damaged song never stops the songs after it: its first OV_SONGLOGLINES lines are
// written, the rest only counted, and their number written when the song ends.
constexpr int OV_SONGLOGLINES = 10;
void ovLogSongBegin(const char* path);
void ovLogSongEnd();

// The log's switches are settings fields, and the settings lie above the log: they point these at
// their fields at start-up. Until then the log runs unlimited.
struct LogSwitches {
  const uint32_t* logflags;
  const int32_t* logmaxtotal;
  const int32_t* logburstcount;
  const int32_t* logburstseconds;
};
extern LogSwitches g_logswitches;
// Too many errors stop the play run; the player state fills this at start-up.
extern void (*g_logstopsrun)();
