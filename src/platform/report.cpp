/*
 * Formats messages into wide-character buffers and passes them to the hooks in g_platformreport; a
 * null hook drops the message. A message that cannot be formatted is still reported, as its bare
 * format string.
 */
#include "platform/report.h"

#include <cstdarg>
#include <vector>

// Until base fills the table, reports go nowhere.
PlatformReport g_platformreport = {nullptr, nullptr};

void ovLog(const wchar_t* text) {
  if (g_platformreport.log) g_platformreport.log(text);
}

void ovLogf(const wchar_t* fmt, ...) {
  wchar_t buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf, sizeof buf / sizeof buf[0], fmt, ap);
  va_end(ap);
  if (n < 0) {
    // Too long for the buffer: format it whole.
    va_start(ap, fmt);
    // Room for 65536 characters, the ending zero included; when that is still too small the bare
    // format string is logged.
    std::vector<wchar_t> big(1 << 16);
    n = vswprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    ovLog(n >= 0 ? std::wstring(big.data(), n) : std::wstring(fmt));
    return;
  }
  ovLog(std::wstring(buf, n));
}

void ovMessageBox(const std::wstring& text) {
  if (g_platformreport.messagebox) g_platformreport.messagebox(text);
}

void ovMessageBoxf(const wchar_t* fmt, ...) {
  std::vector<wchar_t> buf(4096);
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  ovMessageBox(n >= 0 ? std::wstring(buf.data(), n) : std::wstring(fmt));
}
