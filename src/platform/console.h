// The one place that writes user-visible lines to standard output.
#pragma once
#include <string>

// Prints a wide text as UTF-8 followed by a line feed, whatever its length.
void ovPutLine(const std::wstring& text);
// Prints the text as it is (no line feed added).
void ovPutText(const std::wstring& text);

// Every write to the terminal goes through here and never blocks the caller: the bytes are queued
// and a thread of their own writes them out, so a terminal that is not read (a stopped tmux or ssh
// client) holds up no key and no song. Beyond OV_CONSOLEQUEUE bytes waiting, whole writes are
// left out and counted; the next one that fits is preceded by "(N lines not shown)". The bytes go
// as they are (escape sequences for the status line too): text from outside must have passed
// ovTerminalSafe. A short write (the status line) that the terminal has room for, with nothing
// queued before it, is written at once instead.
constexpr size_t OV_CONSOLEQUEUE = 64 * 1024;
constexpr size_t OV_CONSOLEDIRECT = 512;
void ovConsoleWrite(const std::string& bytes);
// Waits at most `ms` for the queue to be written; true when it was. Also run at exit (2 s).
bool ovConsoleFlush(int ms);

// The program's own terminal control (a line editor's backspace): written as it is, so it must
// never carry outside text.
void ovPutRaw(const std::string& bytes);

// A line kept on the terminal's last line below everything printed (the player's status line):
// each print erases it first and draws it again once the print has ended its line. One line of
// text that fits the width; empty erases it. Only for a terminal that understands CR and EL.
void ovSetStickyLine(const std::string& utf8);

// What the terminal gets for UTF-8 text: control characters (C0 but tab and line feed, DEL, C1)
// and bytes that are not UTF-8 become '?', so a file name can never drive the terminal. A CR
// survives only as part of a CR LF line end.
std::string ovTerminalSafe(const std::string& utf8);
