#include "platform/processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const char kProgramName[] = "orvane";

// A live (not zombie) process of this user whose command name contains the program's name.
bool IsProgramProcess(const char* pid) {
  std::string dir = std::string("/proc/") + pid;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
  FILE* f = fopen((dir + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // "pid (comm) state ...": the name may itself hold blanks or parentheses.
  char* open = strchr(buf, '(');
  char* close = strrchr(buf, ')');
  if (!open || !close || close < open) return false;
  if (close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) return false;
  std::string comm(open + 1, close);
  for (char& c : comm) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return comm.find(kProgramName) != std::string::npos;
}
}  // namespace

int ovNumProcesses(pid_t pid) {
  if (pid == 0) return 0;
  if (pid > 0) return IsProgramProcess(std::to_string(pid).c_str()) ? 1 : 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    if (IsProgramProcess(e->d_name)) count++;
  }
  closedir(d);
  return count;
}
