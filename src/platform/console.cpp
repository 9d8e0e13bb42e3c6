#include "platform/console.h"
#include "platform/sync.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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
  // Rejects overlong forms and surrogates that the lead byte lets through: E0 80 80 decodes to 0,
  // below 0x800.
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

bool WriteOut(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;  // the terminal has gone: what is left is dropped
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct ConsoleQueue {
  std::mutex lock;
  std::condition_variable queued, written;
  std::string pending;
  size_t dropped = 0;    // lines left out since the last write that was queued
  bool writing = false;  // the writer holds bytes taken from pending
  bool started = false, threadless = false;
};
// Never destroyed: the writer may still be inside write() while the program exits.
ConsoleQueue& Queue() {
  static ConsoleQueue* q = new ConsoleQueue;
  return *q;
}

void WriterLoop() {
  ConsoleQueue& q = Queue();
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    q.queued.wait(hold, [&] { return !q.pending.empty(); });
    std::string out;
    out.swap(q.pending);
    q.writing = true;
    hold.unlock();
    WriteOut(out.data(), out.size());
    hold.lock();
    // The terminal takes output again: it learns at once how much it missed.
    if (q.pending.empty() && q.dropped) {
      q.pending = "(" + std::to_string(q.dropped) + " lines not shown)\n";
      q.dropped = 0;
      continue;
    }
    q.writing = false;
    q.written.notify_all();
  }
}

void FlushAtExit() { ovConsoleFlush(2000); }

// The sticky last line: drawn below what is printed, erased before each print and drawn again
// once the print has ended its line. Threads print too, hence the lock, held while the bytes are
// queued so they keep their order.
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
  ovConsoleWrite(s);
}
}  // namespace

void ovConsoleWrite(const std::string& bytes) {
  if (bytes.empty()) return;
  ConsoleQueue& q = Queue();
  std::unique_lock<std::mutex> hold(q.lock);
  if (!q.started) {
    q.started = true;
    try {
      ovMainThreadSignals mainonly;
      std::thread(WriterLoop).detach();
      atexit(FlushAtExit);
    } catch (...) {
      q.threadless = true;
    }
  }
  // A file (or /dev/null) never holds a writer up for long: written at once, in order. What
  // standard output is does not change while the program runs.
  static const bool l_neverwaits = [] {
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(STDOUT_FILENO)));
  }();
  if (q.threadless || l_neverwaits) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  // A short write that the terminal has room for now goes at once, in order (nothing is queued
  // before it), without waking the writer: the status line is redrawn every second.
  if (!q.writing && q.pending.empty() && q.dropped == 0 && bytes.size() <= OV_CONSOLEDIRECT) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT) {
      WriteOut(bytes.data(), bytes.size());
      return;
    }
  }
  std::string note;
  if (q.dropped) note = "(" + std::to_string(q.dropped) + " lines not shown)\n";
  if (q.pending.size() + note.size() + bytes.size() > OV_CONSOLEQUEUE) {
    size_t lines = 0;
    for (char c : bytes) lines += c == '\n';
    q.dropped += lines ? lines : 1;
    return;
  }
  q.dropped = 0;
  q.pending += note;
  q.pending += bytes;
  q.queued.notify_one();
}

bool ovConsoleFlush(int ms) {
  ConsoleQueue& q = Queue();
  std::unique_lock<std::mutex> hold(q.lock);
  return q.written.wait_for(hold, std::chrono::milliseconds(ms), [&] { return q.pending.empty() && !q.writing; });
}

void ovPutRaw(const std::string& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> hold(l_outlock);
  ovConsoleWrite(bytes);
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
  ovConsoleWrite(out);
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
    // A decoded C1 control such as C2 9B gives one '?' for both bytes; an invalid byte steps by
    // one, so E2 41 becomes "?A".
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

// A CR at the end of the text survives, as it pairs with the added line feed.
void ovPutLine(const std::wstring& text) { Write(ovNarrow(text) + '\n'); }
