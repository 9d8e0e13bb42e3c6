// A second local user for the cross-user tests, and handing a scratch folder over to it.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {

// A second local user of the test's own, made for it (which needs root) and removed after it: a
// user shared by tests running side by side would be removed under one of them by the other. Its
// id is a multiple of 256 away from ours: a registry key made from the low 8 bits of the id would
// be shared.
class OtherUser {
 public:
  OtherUser() {
    if (geteuid() != 0) return;
    static int made = 0;
    name_ = "orvanetest" + std::to_string(getpid()) + "n" + std::to_string(++made);
    // Ids are tried in turn: a test beside this one may take the same id a moment before, and
    // useradd fails while another holds the password file's lock, so each id gets a few tries.
    for (uid_t u = getuid() + 256 * 40; u < getuid() + 256 * 250; u += 256) {
      if (getpwuid(u) || getgrgid(u)) continue;
      const std::string cmd = "useradd -M -N -g nogroup -s /usr/sbin/nologin -u " + std::to_string(u) + " " + name_ +
                              " >/dev/null 2>&1";
      for (int attempt = 0; attempt < 20 && !getpwuid(u); attempt++) {
        if (system(cmd.c_str()) == 0) break;
        usleep(50000);
      }
      if (const passwd* pw = getpwnam(name_.c_str())) {
        made_ = true;
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        return;
      }
    }
  }
  ~OtherUser() {
    if (!made_) return;
    const std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && getpwnam(name_.c_str()); attempt++)
      if (system(cmd.c_str()) != 0) usleep(50000);
    if (getpwnam(name_.c_str())) fprintf(stderr, "could not remove the test user %s\n", name_.c_str());
  }
  bool exists() const { return uid_ != static_cast<uid_t>(-1); }
  uid_t uid() const { return uid_; }
  // Options that run `argv` as this user.
  ProcessOptions as(std::vector<std::string> argv, const fs::path& cwd) const {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.env = {{"PATH", "/usr/bin:/bin"}};
    o.stdinMode = StdinMode::Null;
    o.cwd = cwd;
    o.uid = uid_;
    o.gid = gid_;
    return o;
  }

 private:
  std::string name_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  bool made_ = false;
};

// Gives a scratch folder to the other user.
inline void handOver(const fs::path& dir, uid_t uid) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) lchown(e.path().c_str(), uid, static_cast<gid_t>(-1));
  lchown(dir.c_str(), uid, static_cast<gid_t>(-1));
  chmod(dir.c_str(), 0755);
}

}  // namespace orvtest
