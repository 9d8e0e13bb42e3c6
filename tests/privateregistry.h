// A registry of instances and named locks private to one test process.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvtest_private {
inline bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}
}  // namespace orvtest_private

// The instance registry (System V shared memory) and the named locks (in /dev/shm) are per user,
// so every copy of the program this user runs would share them with the tests. Before any test
// runs, the test process moves into its own IPC and mount namespaces with a fresh /dev/shm:
// each test process then has a registry of its own, which no other copy of the program on this
// machine can see or change. Unprivileged users go through a user namespace mapping only
// themselves. Without namespaces the tests skip while another copy runs.
inline bool IsolateRegistry() {
  if (getenv("ORVANE_TEST_SHARED_REGISTRY")) return false;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
    orvtest_private::WriteProcFile("/proc/self/setgroups", "deny");
    const std::string u = std::to_string(uid), g = std::to_string(gid);
    if (!orvtest_private::WriteProcFile("/proc/self/uid_map", u + " " + u + " 1\n") ||
        !orvtest_private::WriteProcFile("/proc/self/gid_map", g + " " + g + " 1\n"))
      return false;
  }
  // Keep our mounts from reaching the rest of the system before mounting anything.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

