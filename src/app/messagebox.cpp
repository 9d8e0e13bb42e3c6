#include "app/messagebox.h"

#include <cstdarg>
#include <vector>

#include "platform/console.h"
#include "platform/text.h"

void ovMessageBox(const std::wstring& text) {
  // The caption is empty, so the line ends with a blank.
  ovPutLine(ovFormat(L"ovGUI ovMessageBox %ls %ls", text.c_str(), L""));
}

void ovMessageBoxf(const wchar_t* fmt, ...) {
  std::vector<wchar_t> buf(4096);
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  ovMessageBox(n >= 0 ? std::wstring(buf.data(), n) : std::wstring(fmt));
}
