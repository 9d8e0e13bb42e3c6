// The error log: one UTF-8 file shared by all instances, each line echoed on standard output.
#pragma once
#include <cstdint>
#include <string>

// Request texts recognised by their address.
extern const wchar_t g_logclear[];
extern const wchar_t g_logrefresh[];

extern char g_logpath[260];
#include <atomic>
extern std::atomic<int> g_logbusy;
extern int g_logexists;
extern int g_logtotal;
extern int g_lograte;
extern int g_logwindowend;

// The log's switches are fields of the settings record, which lies above the log: the settings
// point these at their fields at start-up. Until then the log runs unlimited.
struct LogSwitches {
  const uint32_t* logflags;
  const int32_t* logmaxtotal;
  const int32_t* logburstcount;
  const int32_t* logburstseconds;
};
extern LogSwitches g_logswitches;
// Too many errors stop the play run; the player state fills this at start-up.
extern void (*g_logstopsrun)();

// ovLog and ovLogf are declared with platform's report table, which the log fills.
#include "platform/report.h"
// Clears the busy flag at a play start: logging resumes unless switched off by the setting.
void ovLogResetAtPlayStart();
