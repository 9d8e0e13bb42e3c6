// Libraries under the program keep state in /dev/shm that outlives a killed process: the JACK
// client library's metadata database takes a lock there that nobody frees when its holder is
// killed, and every later start of any JACK client then waits on it for ever. A test that kills
// the program at the wrong moment must not hang the tests after it, so each test process (and
// the programs it starts) gets a /dev/shm of its own. Unprivileged users go through a user
// namespace mapping only themselves; where no namespace can be had the tests share the system's.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool PrivateShm() {
  if (getenv("ORVANE_TEST_SHARED_SHM")) return false;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    WriteProcFile("/proc/self/setgroups", "deny");
    const std::string u = std::to_string(uid), g = std::to_string(gid);
    if (!WriteProcFile("/proc/self/uid_map", u + " " + u + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map", g + " " + g + " 1\n"))
      return false;
  }
  // Keep our mounts from reaching the rest of the system before mounting anything.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

const bool l_privateshm = PrivateShm();

}  // namespace

// True when this test process has a /dev/shm of its own, which a test may then clear.
bool TestHasPrivateShm() { return l_privateshm; }
