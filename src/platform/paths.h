// Path cutting and the program's folders. Paths are narrow byte strings below 260 bytes.
#pragma once
#include <string>

int FilenameFromPathname(const char* path, char* out /*260*/);
int ovDirName(const char* path, char* out /*260*/);
void ovStripExt(char* path);
int EndsWithExt(const char* path, const char* ext);
const char* ovFindText(const char* path, const char* text);
bool ovIsAbsolute(const char* path);
// A relative path made absolute from the working folder without resolving links (a link keeps its
// own name); "." parts and doubled slashes go, ".." parts stay. The path itself when absolute or
// when the result would not fit in 259 bytes.
std::string ovAbsolutePath(const char* path);
int ovBinDir(char* out /*260*/);
int ovgetorvanedir(char* out /*260*/);

// True when two full paths name the same playlist (compared without regard to case).
bool ovSamePath(const char* a, const char* b);

extern int g_argc;
extern char** g_argv;
