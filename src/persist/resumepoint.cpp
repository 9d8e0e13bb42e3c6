/*
 * Keeps a playlist's resume point in a small text file of three lines. ResumeFileFor derives the
 * file's name, which the save, load and clear functions take; an empty name means there is no
 * file. Loading checks the lines and hands out a point only when they all hold.
 */
#include "persist/resumepoint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/errorlog.h"
#include "platform/files.h"
#include "platform/text.h"

std::string ResumeFileFor(const char* recordspath) {
  if (!recordspath || !recordspath[0]) return {};
  std::string file = recordspath;
  const size_t dot = file.rfind('.');
  const size_t slash = file.rfind('/');
  // A dot before the last slash belongs to a folder: "/a.b/list" becomes "/a.b/list.ovp", and
  // "/a/list.x" becomes "/a/list.ovp".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
  return file + ".ovp";
}

// Three lines: the position in ms, the index, the song's path.
int SaveResumePoint(const std::string& file, const ResumePoint& point) {
  if (file.empty()) return 1;
  ovReplaceFile out;
  FILE* f = out.open(file.c_str());
  if (!f) {
    ovLogf(L"SaveResumePoint ovfopen failed on '%ls'", ovWiden(file).c_str());
    return 1;
  }
  const bool ok = fprintf(f, "%llu\n%d\n%s\n", static_cast<unsigned long long>(point.ms), point.index,
                          point.path.c_str()) > 0;
  if (!ok || !out.commit()) {
    out.discard();
    ovLogf(L"SaveResumePoint write failed errno=%d '%ls'", errno, ovWiden(file).c_str());
    return 1;
  }
  return 0;
}

bool LoadResumePoint(const std::string& file, ResumePoint* point) {
  *point = ResumePoint{};
  if (file.empty()) return false;
  FILE* f = ovfopen(file.c_str(), "rb");
  if (!f) return false;
  char line[3][1024] = {};
  bool ok = true;
  for (auto& l : line) ok = ok && fgets(l, sizeof l, f);
  fclose(f);
  if (!ok) return false;
  for (auto& l : line) l[strcspn(l, "\n")] = 0;
  char* end = nullptr;
  const unsigned long long ms = strtoull(line[0], &end, 10);
  // Refuses a line without digits (end did not move) and one with text after the number.
  if (end == line[0] || *end) return false;
  const long index = strtol(line[1], &end, 10);
  if (end == line[1] || *end || index < 0 || index > 1000000) return false;
  if (!line[2][0]) return false;
  // Filled in after the last check, so a false return leaves the default point with index -1.
  point->ms = ms;
  point->index = static_cast<int>(index);
  point->path = line[2];
  return true;
}

void ClearResumePoint(const std::string& file) {
  if (!file.empty()) unlink(file.c_str());
}
