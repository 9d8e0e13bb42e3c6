// Raw keyboard input on the terminal, and the signals that concern it.
#pragma once
#include <cstddef>

extern int g_ttyraw;

int ovttyinit();
void ovttyrestore();
// One key string (1 to 4 bytes, NUL-terminated) or nullptr. Keys that arrived together come one
// per call; an escape sequence (a cursor key, a function key) is one key. Never blocks, except
// for a few milliseconds while the rest of an escape sequence is on its way.
const char* ovGetChar();
// Reads one line (at most 61 characters and its line feed) with echo; returns its length.
size_t ovReadLine(wchar_t* buf /*63*/, size_t* len_out);

// One byte typed, waiting for it (in raw mode, without echo); what was read ahead comes first.
// -1 at the end of input or when a quit signal came.
int ovReadKeyByte();

// Ctrl-C, SIGTERM and SIGHUP set g_interrupted; Ctrl-Z and a continue are noted for
// ovHandleJobSignals. The handlers only set flags and wake ovWaitForInput.
void ovInstallSignalHandlers();
// What the last quit signal was, as the key line names it: "Ctrl-C", "SIGTERM" or "SIGHUP".
const wchar_t* ovQuitSignalName();
// True once after the window changed size (SIGWINCH).
bool ovTakeResize();
// Acts on a noted stop (terminal restored, process stopped) or continue (raw mode again).
void ovHandleJobSignals();
// Ends a running ovWaitForInput early (from any thread, or a signal handler).
void ovWakeWait();
// Waits at most ms for a key (when keyboard is set), a signal or input on the extra descriptor;
// true when one of them came.
bool ovWaitForInput(int ms, bool keyboard);
// A descriptor the waits also watch (the desktop-control bus), -1 for none.
void ovSetExtraWaitFd(int fd);
