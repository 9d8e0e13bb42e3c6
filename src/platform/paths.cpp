#include "platform/paths.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "platform/report.h"
#include "platform/text.h"

int g_argc;
char** g_argv;

int FilenameFromPathname(const char* path, char* out) {
  out[0] = 0;
  if (!path || !*path) return 1;
  size_t len = strlen(path);
  if (len >= OV_MAXPATH) {
    char cut[OV_MAXPATH];
    ovCopyText(cut, sizeof cut, path);
    ovLogf(L"FilenameFromPathname file path > max %d : %zu", OV_MAXPATH - 1, len);
    ovLog(ovWiden(cut));
    return 1;
  }
  const char* slash = strrchr(path, '/');
  ovCopyText(out, OV_MAXPATH, slash ? slash + 1 : path);
  return 0;
}

int ovDirName(const char* path, char* out) {
  out[0] = 0;
  const char* slash = path ? strrchr(path, '/') : nullptr;
  if (!slash) return 1;
  size_t n = std::min<size_t>(slash - path, OV_MAXPATH - 1);
  memcpy(out, path, n);
  out[n] = 0;
  return 0;
}

void ovStripExt(char* path) {
  char* dot = strrchr(path, '.');
  if (dot) *dot = 0;
}

int EndsWithExt(const char* path, const char* ext) {
  if (!path || !ext) return 0;
  // Extensions are ASCII: their bytes never occur inside a multibyte character, so the byte tail
  // decides, without widening the path for every test (a folder scan makes millions).
  const size_t pl = strlen(path), el = strlen(ext);
  if (std::all_of(ext, ext + el, [](char c) { return static_cast<unsigned char>(c) < 128; }))
    return pl > el && strncasecmp(path + pl - el, ext, el) == 0;
  std::wstring p = ovWiden(path), e = ovWiden(ext);
  if (p.size() <= e.size()) return 0;
  for (size_t i = 0; i < e.size(); i++)
    if (towlower(p[p.size() - e.size() + i]) != towlower(e[i])) return 0;
  return 1;
}

const char* ovFindText(const char* path, const char* text) {
  if (!path || !text) return nullptr;
  // Found in wide form, so a match never starts inside a multibyte character.
  std::wstring p = ovWiden(path), t = ovWiden(text);
  size_t at = p.find(t);
  if (at == std::wstring::npos) return nullptr;
  return path + ovNarrow(p.substr(0, at)).size();
}

bool ovIsAbsolute(const char* path) { return path && path[0] == '/'; }

std::string ovAbsolutePath(const char* path) {
  if (!path || !path[0] || ovIsAbsolute(path)) return path ? path : "";
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string full = cwd;
  // ".." is left alone: taken by the text it could climb out of a linked folder the wrong way.
  for (const char* p = path; *p;) {
    const char* end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n > 0 && !(n == 1 && p[0] == '.')) {
      if (full.empty() || full.back() != '/') full += '/';
      full.append(p, n);
    }
    p += n;
    if (*p == '/') p++;
  }
  return full.size() < OV_MAXPATH ? full : std::string(path);
}

int ovBinDir(char* out) {
  out[0] = 0;
  if (g_argc < 1 || !g_argv || !g_argv[0]) return 1;
  ovCopyText(out, OV_MAXPATH, g_argv[0]);
  char* slash = strrchr(out, '/');
  if (slash) *slash = 0;
  return 0;
}

int ovgetorvanedir(char* out) {
  out[0] = 0;
  const char* home = getenv("HOME");
  // An empty HOME would put the folder at the root of the file system.
  if (!home || !*home) {
    ovMessageBox(L"ovgetorvanedir getenv(HOME) failed");
    return 1;
  }
  std::string dir = home;
  char link[OV_MAXPATH];
  ssize_t n = readlink(home, link, sizeof link - 1);
  if (n >= 0) {
    link[n] = 0;
    // A relative link target is relative to the folder holding the link.
    if (link[0] != '/' && dir.find('/') != std::string::npos)
      dir = dir.substr(0, dir.rfind('/') + 1) + link;
    else
      dir = link;
  } else if (errno != EINVAL && errno != ENOENT) {
    ovLogf(L"ovgetorvanedir readlink '%ls' errno=%d", ovWiden(home).c_str(), errno);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  dir += "/Orvane";
  if (dir.size() >= OV_MAXPATH) return 1;
  ovCopyText(out, OV_MAXPATH, dir.c_str());
  return 0;
}

bool ovSamePath(const char* a, const char* b) {
  if (!a || !b) return false;
  // ASCII, as most paths are, compares byte by byte without converting the text (the status line
  // asks every second); a byte past ASCII leaves it to the comparison of the characters.
  for (size_t i = 0;; i++) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) break;
    if (x != y && towlower(x) != towlower(y)) return false;
    if (x == 0) return true;
  }
  std::wstring x = ovWiden(a), y = ovWiden(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (towlower(x[i]) != towlower(y[i])) return false;
  return true;
}
