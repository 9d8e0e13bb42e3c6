#include "app/docdir.h"

#include <unistd.h>

#include <filesystem>

// Set by the build from the install folders: the documentation folder relative to the program's.
#ifndef ORVANE_DOCDIR_FROM_BINDIR
#define ORVANE_DOCDIR_FROM_BINDIR "../share/doc/orvane"
#endif

std::string InstalledDocDir(const char* bindir) {
  std::string dir;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    dir.assign(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  } else if (bindir && *bindir) {
    dir = bindir;
  }
  if (dir.empty()) return "";
  return (std::filesystem::path(dir) / ORVANE_DOCDIR_FROM_BINDIR).lexically_normal().string();
}
