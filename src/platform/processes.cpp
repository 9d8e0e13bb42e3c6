#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {
const char kProgramName[] = "orvane";
bool l_marker = false;
int l_markerfd = -1;
dev_t l_markerdev;
ino_t l_markerino;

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
// The processes holding a lock on the marker (the running instances), from the kernel's lock
// table; false when it cannot be read.
bool MarkerHolders(std::set<pid_t>& out) {
  FILE* f = fopen("/proc/locks", "re");
  if (!f) return false;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char type[16], mode[16], rw[16];
    long pid;
    unsigned maj, min;
    unsigned long ino;
    const char* p = strchr(line, ':');
    if (!p || strstr(line, "->")) continue;
    if (sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%lu", type, mode, rw, &pid, &maj, &min, &ino) != 7) continue;
    if (strcmp(type, "POSIX") != 0 || pid <= 0) continue;
    if (ino == l_markerino && maj == major(l_markerdev) && min == minor(l_markerdev))
      out.insert(static_cast<pid_t>(pid));
  }
  fclose(f);
  return true;
}
}  // namespace

void ovSetProcessMarker(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  l_markerdev = st.st_dev;
  l_markerino = st.st_ino;
  l_markerfd = fd;
  l_marker = true;
}

bool ovProcessExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

int ovNumProcesses(pid_t pid) {
  if (pid == 0) return 0;
  if (l_marker && pid < 0) {
    // Alone when no other process holds the marker's first byte. The kernel's answer is exact;
    // its lock table (read in pieces while it changes) only gives the figure beside it.
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (fcntl(l_markerfd, F_SETLK, &fl) == 0) {
      fl.l_type = F_RDLCK;
      fcntl(l_markerfd, F_SETLK, &fl);
      return 1;
    }
    std::set<pid_t> holders = {getpid()};
    MarkerHolders(holders);
    return std::max(2, static_cast<int>(holders.size()));
  }
  std::set<pid_t> holders;
  if (l_marker && MarkerHolders(holders)) return holders.count(pid) ? 1 : 0;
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

int ovEnsureDescriptors(int needed, long* limit_out) {
  long open = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) open += e->d_name[0] != '.';
    closedir(d);
    open--;  // the listing's own
  } else {
    open = 3;
  }
  const rlim_t want = static_cast<rlim_t>(open + needed);
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return 0;
  rlim_t raised = std::max<rlim_t>(want, 1024);
  if (rl.rlim_max != RLIM_INFINITY) raised = std::min(raised, rl.rlim_max);
  if (raised > rl.rlim_cur) {
    struct rlimit up = rl;
    up.rlim_cur = raised;
    if (setrlimit(RLIMIT_NOFILE, &up) == 0) rl.rlim_cur = raised;
  }
  if (limit_out) *limit_out = static_cast<long>(rl.rlim_cur);
  return rl.rlim_cur >= want ? 0 : 1;
}
