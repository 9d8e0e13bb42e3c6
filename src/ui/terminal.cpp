#include "ui/terminal.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "player/mainrequests.h"
#include "platform/console.h"
#include "platform/text.h"

int g_ttyraw;

namespace {
struct termios g_ttysaved;
bool l_atexitdone = false;
char g_keybuf[5];
mbstate_t l_mbstate;  // a character split across two polls continues in the next one

// Reads one byte without blocking: 1 read, 0 nothing ready, -1 end of input or error.
int PollByte(unsigned char* byte) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(0, &set);
  struct timeval tv = {0, 0};
  int r = select(1, &set, nullptr, nullptr, &tv);
  if (r == 0) return 0;
  if (r < 0) {
    if (errno == EINTR) return 0;
    ovPutText(ovFormat(L"ovGetChar select errno=%d\n", errno));
    return -2;
  }
  if (!FD_ISSET(0, &set)) return 0;
  ssize_t n = read(0, byte, 1);
  if (n == 1) return 1;
  return -1;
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

// Bytes are read straight from the descriptor, not through stdio, so what select reports is all
// there is: a burst is never left behind in a stream buffer that select cannot see.
const char* ovGetChar() {
  if (!g_ttyraw && ovttyinit() != 0) return nullptr;
  memset(g_keybuf, 0, sizeof g_keybuf);
  int count = 0;
  for (;;) {
    unsigned char byte;
    int r = PollByte(&byte);
    if (r == 0) return count >= 1 && count <= 4 ? g_keybuf : nullptr;
    if (r == -2) return nullptr;
    if (r == -1) {
      // End of input: start afresh at the next poll.
      memset(&l_mbstate, 0, sizeof l_mbstate);
      return nullptr;
    }
    wchar_t wc;
    size_t n = mbrtowc(&wc, reinterpret_cast<const char*>(&byte), 1, &l_mbstate);
    if (n == static_cast<size_t>(-2)) continue;  // inside a multibyte character
    if (n == static_cast<size_t>(-1)) {
      memset(&l_mbstate, 0, sizeof l_mbstate);
      ovPutText(ovFormat(L"ovGetChar errno=%d=EILSEQ\n", EILSEQ));
      ovPutLine(L"Your terminal is probably not configured for Unicode");
      ovPutLine(L"See 'No gui' in the README");
      ovPutText(ovFormat(L"Quitting %s\n", "orvane"));
      RequestQuit();
      return nullptr;
    }
    if (n == 0) wc = 0;
    if (wc == 10) continue;
    if (count < 4) g_keybuf[count++] = static_cast<char>(wc & 0xFF);
  }
}

size_t ovReadLine(wchar_t* buf, size_t* len_out) {
  ovttyrestore();
  std::string line;
  // At most 61 characters and the line feed, as the entry field allows.
  size_t chars = 0;
  for (;;) {
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    if (n != 1) break;
    line.push_back(static_cast<char>(c));
    if ((c & 0xC0) != 0x80) chars++;
    if (c == '\n' || chars >= 61) break;
  }
  std::wstring w = ovWiden(line);
  if (w.size() > 62) w.resize(62);
  wmemcpy(buf, w.data(), w.size());
  buf[w.size()] = 0;
  if (len_out) *len_out = w.size();
  return w.size();
}
