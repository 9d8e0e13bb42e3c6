#include "platform/console.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/text.h"

namespace {
// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when it is not one.
size_t Utf8At(const std::string& s, size_t i, uint32_t* cp) {
  const unsigned char c = s[i];
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t v = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; k++) {
    const unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

// The sticky last line: drawn below what is printed, erased before each print and drawn again
// once the print has ended its line. Threads print too, hence the lock.
std::mutex l_outlock;
std::string l_sticky;
bool l_stickyshown = false;
bool l_midline = false;  // the last print did not end its line: the sticky line waits for it
constexpr char kEraseLine[] = "\r\x1b[K";

void Write(std::string s) {
  s = ovTerminalSafe(s);
  if (s.empty()) return;
  std::lock_guard<std::mutex> hold(l_outlock);
  if (l_stickyshown) {
    s.insert(0, kEraseLine);
    l_stickyshown = false;
  }
  l_midline = s.back() != '\n';
  if (!l_sticky.empty() && !l_midline) {
    s += l_sticky;
    l_stickyshown = true;
  }
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}
}  // namespace

void ovPutRaw(const std::string& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> hold(l_outlock);
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

void ovSetStickyLine(const std::string& utf8) {
  std::string safe = ovTerminalSafe(utf8);
  for (char& c : safe)
    if (c == '\n' || c == '\t') c = ' ';
  std::lock_guard<std::mutex> hold(l_outlock);
  if (safe == l_sticky && (l_stickyshown || safe.empty() || l_midline)) return;
  l_sticky = safe;
  if (l_midline) return;
  std::string out = kEraseLine + safe;
  l_stickyshown = !safe.empty();
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

std::string ovTerminalSafe(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      bool keep = c >= 0x20 ? c != 0x7F : c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
      out.push_back(keep ? static_cast<char>(c) : '?');
      i++;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = Utf8At(s, i, &cp);
    if (len == 0 || (cp >= 0x80 && cp <= 0x9F)) {
      out.push_back('?');
      i += len ? len : 1;
      continue;
    }
    out.append(s, i, len);
    i += len;
  }
  return out;
}

void ovPutText(const std::wstring& text) { Write(ovNarrow(text)); }

void ovPutLine(const std::wstring& text) { Write(ovNarrow(text) + '\n'); }
