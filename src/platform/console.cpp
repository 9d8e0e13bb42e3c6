#include "platform/console.h"

#include <cstdio>

#include "platform/text.h"

void ovPutText(const std::wstring& text) {
  std::string s = ovNarrowShown(text);
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

void ovPutLine(const std::wstring& text) {
  std::string s = ovNarrowShown(text);
  s.push_back('\n');
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}
