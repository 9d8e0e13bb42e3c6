#include "ui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/errorlog.h"
#include "player/mainrequests.h"
#include "platform/console.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "ui/statusline.h"

int g_ttyraw;

namespace {
struct termios g_ttysaved;
struct termios l_ttyrawattrs;  // what raw mode set, to set it again after a continue
bool l_atexitdone = false;
char g_keybuf[5];
mbstate_t l_mbstate;  // a character split across two reads continues in the next one
std::string l_pending;  // bytes read from the terminal and not yet made into keys
bool l_inputended = false;  // end of input or a read error: waits stop watching the terminal

int l_wakepipe[2] = {-1, -1};
volatile sig_atomic_t l_stopnoted = 0;
volatile sig_atomic_t l_contnoted = 0;
volatile sig_atomic_t l_resizenoted = 0;

// The rest of an escape sequence normally arrives with its ESC; over a slow link it may lag a
// little, and a cut sequence would run the commands of its letters.
constexpr int kEscapeWaitMs = 30;

}  // namespace

void ovWakeWait() {
  if (l_wakepipe[1] < 0) return;
  int saved = errno;
  char b = 1;
  ssize_t r = write(l_wakepipe[1], &b, 1);
  (void)r;
  errno = saved;
}

namespace {
volatile sig_atomic_t l_quitsignal = 0;

void OnQuitSignal(int sig) {
  l_quitsignal = sig;
  g_interrupted = 1;
  ovWakeWait();
}
void OnStopSignal(int) {
  l_stopnoted = 1;
  ovWakeWait();
}
void OnResizeSignal(int) {
  l_resizenoted = 1;
  ovWakeWait();
}
void OnContinueSignal(int) {
  l_contnoted = 1;
  ovWakeWait();
}

void DrainWakePipe() {
  if (l_wakepipe[0] < 0) return;
  char buf[64];
  while (read(l_wakepipe[0], buf, sizeof buf) > 0) {
  }
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Moves every byte the terminal has ready into l_pending. False on a select error.
bool ReadReady() {
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    struct timeval tv = {0, 0};
    int r = select(1, &set, nullptr, nullptr, &tv);
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) return true;
      ovPutText(ovFormat(L"ovGetChar select errno=%d\n", errno));
      return false;
    }
    if (!FD_ISSET(0, &set)) return true;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      l_inputended = false;
      l_pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Said once: a terminal that went away fails every read after.
    if (n < 0 && errno != EAGAIN && !l_inputended) ovPutText(ovFormat(L"ovGetChar errno=%d\n", errno));
    // End of input or a read error: start afresh at the next poll.
    memset(&l_mbstate, 0, sizeof l_mbstate);
    l_inputended = true;
    return true;
  }
}

// Waits a little for more terminal bytes; true when some came.
bool AwaitMore(int ms) {
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  size_t before = l_pending.size();
  ReadReady();
  return l_pending.size() > before;
}

// Length of the escape sequence at the start of l_pending (which starts with ESC), waiting a
// little for a part still on its way.
size_t EscapeLength() {
  if (l_pending.size() < 2 && !AwaitMore(kEscapeWaitMs)) return 1;
  const unsigned char second = l_pending[1];
  if (second == '[') {
    // CSI: parameter and intermediate bytes, then one final byte.
    for (size_t i = 2;; i++) {
      if (i >= l_pending.size() && !AwaitMore(kEscapeWaitMs)) return l_pending.size();
      const unsigned char c = l_pending[i];
      if (c >= 0x40 && c <= 0x7E) return i + 1;
      if (c < 0x20 || c > 0x3F) return i;  // not part of a sequence
    }
  }
  if (second == 'O') {
    if (l_pending.size() < 3 && !AwaitMore(kEscapeWaitMs)) return 2;
    const unsigned char c = l_pending[2];
    return c >= 0x20 && c <= 0x7E ? 3 : 2;
  }
  if (second == 0x1B || second < 0x20 || second >= 0x80) return 1;
  return 2;  // Alt with a key
}
}  // namespace

int ovttyinit() {
  if (!isatty(0)) return 1;
  struct termios t;
  if (tcgetattr(0, &t) != 0) {
    ovPutText(ovFormat(L"ovttyinit tcgetattr errno=%d\n", errno));
    return 3;
  }
  g_ttysaved = t;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag |= OPOST;
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // ISIG stays on, so Ctrl-C still raises SIGINT.
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &t) != 0) {
    ovPutText(ovFormat(L"ovttyinit tcsetattr errno=%d\n", errno));
    return 4;
  }
  l_ttyrawattrs = t;
  if (!l_atexitdone) {
    atexit(ovttyrestore);
    l_atexitdone = true;
  }
  g_ttyraw = 1;
  return 0;
}

void ovttyrestore() {
  if (!g_ttyraw) return;
  tcsetattr(0, TCSANOW, &g_ttysaved);
  g_ttyraw = 0;
}

namespace {
// A character as its UTF-8 bytes (at most 4), whatever the locale.
size_t EncodeKeyUtf8(wchar_t wc, char* out) {
  const uint32_t c = static_cast<uint32_t>(wc);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18 & 0x07));
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Bytes that were not UTF-8 are passed over; one log line says how many.
void ReportPassedOver(int& bad) {
  if (bad == 0) return;
  ovLogf(L"ovGetChar errno=%d=EILSEQ, passed over %d bytes that are not UTF-8", EILSEQ, bad);
  bad = 0;
}
}  // namespace

// Bytes are read straight from the descriptor, not through stdio, so what select reports is all
// there is: a burst is never left behind in a stream buffer that select cannot see.
const char* ovGetChar() {
  if (!g_ttyraw && ovttyinit() != 0) return nullptr;
  memset(g_keybuf, 0, sizeof g_keybuf);
  if (!ReadReady()) return nullptr;
  int bad = 0;
  while (!l_pending.empty()) {
    const unsigned char first = l_pending[0];
    if (first == 0x1B && mbsinit(&l_mbstate)) {
      ReportPassedOver(bad);
      const size_t len = EscapeLength();
      // Key strings hold four bytes; the rest of a longer sequence is dropped with it.
      memcpy(g_keybuf, l_pending.data(), len < 4 ? len : 4);
      l_pending.erase(0, len);
      return g_keybuf;
    }
    const bool midchar = !mbsinit(&l_mbstate);
    wchar_t wc;
    size_t n = mbrtowc(&wc, l_pending.data(), l_pending.size(), &l_mbstate);
    if (n == static_cast<size_t>(-2)) {
      l_pending.clear();  // the bytes are in l_mbstate; the character ends in a later read
      break;
    }
    if (n == static_cast<size_t>(-1)) {
      // A key is never made of what cannot be decoded: a cut character's lead is dropped and
      // the byte after it read afresh; a byte that starts nothing is dropped.
      memset(&l_mbstate, 0, sizeof l_mbstate);
      bad++;
      if (!midchar) l_pending.erase(0, 1);
      continue;
    }
    if (n == 0) {
      wc = 0;
      n = 1;
    }
    l_pending.erase(0, n);
    if (wc == 10) continue;
    ReportPassedOver(bad);
    // A character above 127 is its UTF-8 bytes, so it can only match a key bound to it.
    // A NUL (Ctrl-Space) is a key too, though its string reads as empty.
    EncodeKeyUtf8(wc, g_keybuf);
    return g_keybuf;
  }
  ReportPassedOver(bad);
  return nullptr;
}

size_t ovReadLine(wchar_t* buf, size_t* len_out) {
  // Nothing is drawn over a line being typed.
  StatusLineHide(true);
  ovttyrestore();
  std::string line;
  // At most 61 characters and the line feed, as the entry field allows.
  size_t chars = 0;
  auto take = [&](unsigned char c) {
    // Enter typed before the terminal left raw mode comes as a carriage return.
    if (c == '\r') c = '\n';
    line.push_back(static_cast<char>(c));
    if ((c & 0xC0) != 0x80) chars++;
    return c == '\n' || chars >= 61;
  };
  // Typed ahead of the prompt: already read from the terminal.
  bool done = false;
  while (!done && !l_pending.empty()) {
    done = take(static_cast<unsigned char>(l_pending[0]));
    l_pending.erase(0, 1);
  }
  while (!done) {
    // Wait first, so that Ctrl-Z at the prompt stops the program at once.
    struct pollfd p[2] = {{0, POLLIN, 0}, {l_wakepipe[0], POLLIN, 0}};
    int r = poll(p, l_wakepipe[0] >= 0 ? 2 : 1, -1);
    if (r < 0 && errno != EINTR) break;
    if (r < 0 || (p[1].revents & POLLIN)) {
      DrainWakePipe();
      ovHandleJobSignals();
      if (g_interrupted) break;
      continue;
    }
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    done = take(c);
  }
  StatusLineHide(false);
  std::wstring w = ovWiden(line);
  if (w.size() > 62) w.resize(62);
  wmemcpy(buf, w.data(), w.size());
  buf[w.size()] = 0;
  if (len_out) *len_out = w.size();
  return w.size();
}

int ovReadKeyByte() {
  if (!g_ttyraw && ovttyinit() != 0) return -1;
  for (;;) {
    if (!l_pending.empty()) {
      const unsigned char c = l_pending[0];
      l_pending.erase(0, 1);
      return c;
    }
    struct pollfd p[2] = {{0, POLLIN, 0}, {l_wakepipe[0], POLLIN, 0}};
    int r = poll(p, l_wakepipe[0] >= 0 ? 2 : 1, -1);
    if (r < 0 && errno != EINTR) return -1;
    if (r < 0 || (p[1].revents & POLLIN)) {
      DrainWakePipe();
      ovHandleJobSignals();
      if (g_interrupted) return -1;
      continue;
    }
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return -1;
    return c;
  }
}

void ovInstallSignalHandlers() {
  if (l_wakepipe[0] < 0 && pipe2(l_wakepipe, O_NONBLOCK | O_CLOEXEC) != 0) l_wakepipe[0] = l_wakepipe[1] = -1;
  // No restart: a sleep or a wait ends early and the main loop acts.
  SetHandler(SIGINT, OnQuitSignal, 0);
  SetHandler(SIGTERM, OnQuitSignal, 0);
  SetHandler(SIGHUP, OnQuitSignal, 0);
  // The library threads may be anywhere; restart their calls.
  SetHandler(SIGTSTP, OnStopSignal, SA_RESTART);
  SetHandler(SIGCONT, OnContinueSignal, SA_RESTART);
  SetHandler(SIGWINCH, OnResizeSignal, SA_RESTART);
}

bool ovTakeResize() {
  if (!l_resizenoted) return false;
  l_resizenoted = 0;
  return true;
}

const wchar_t* ovQuitSignalName() {
  switch (l_quitsignal) {
    case SIGTERM: return L"SIGTERM";
    case SIGHUP: return L"SIGHUP";
    default: return L"Ctrl-C";  // SIGINT, also before these handlers were set
  }
}

void ovHandleJobSignals() {
  if (l_stopnoted) {
    l_stopnoted = 0;
    StatusLineHide(true);
    ovttyrestore();
    fflush(stdout);
    ovConsoleFlush(500);  // what is queued for the terminal is shown before the stop
    // Stop for real: the default action, then the handler again once continued.
    SetHandler(SIGTSTP, SIG_DFL, 0);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &set, &old);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    SetHandler(SIGTSTP, OnStopSignal, SA_RESTART);
    // The terminal may have been set up anew meanwhile (by the shell, or stty): the next key
    // read makes raw mode again from what it is now.
  }
  if (l_contnoted) {
    l_contnoted = 0;
    // Stopped from outside (SIGSTOP): the shell will have put the terminal back to line mode.
    if (g_ttyraw) tcsetattr(0, TCSANOW, &l_ttyrawattrs);
    l_resizenoted = 1;  // the window may have changed meanwhile
    StatusLineHide(false);
  }
}

namespace {
int l_extrawaitfd = -1;
}

void ovSetExtraWaitFd(int fd) { l_extrawaitfd = fd; }

bool ovWaitForInput(int ms, bool keyboard) {
  if (ms < 0) ms = 0;
  // A key already read and not yet taken, or a signal that came before the wait.
  if (keyboard && !l_pending.empty()) return true;
  if (l_stopnoted || l_contnoted || g_interrupted) return true;
  keyboard = keyboard && g_ttyraw && !l_inputended;
  struct pollfd p[3];
  nfds_t n = 0;
  int wake = -1, key = -1;
  if (l_extrawaitfd >= 0) p[n++] = {l_extrawaitfd, POLLIN, 0};
  if (l_wakepipe[0] >= 0) {
    p[n] = {l_wakepipe[0], POLLIN, 0};
    wake = static_cast<int>(n++);
  }
  if (keyboard) {
    p[n] = {0, POLLIN, 0};
    key = static_cast<int>(n++);
  }
  if (n == 0) {
    ovSleep(ms);
    return g_interrupted != 0;
  }
  int r = poll(p, n, ms);
  if (r < 0) return errno == EINTR;
  if (r == 0) return false;
  if (wake >= 0 && p[wake].revents) DrainWakePipe();
  if (key >= 0 && (p[key].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[key].revents & POLLIN))
    l_inputended = true;  // hung up: nothing will come, and polling it would spin
  return true;
}
