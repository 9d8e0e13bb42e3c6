// Tests that need something only the machine can give them: the private sound server, root (for
// a small file system of their own or a second user), a tool scripts/setup installs. Where it is
// missing such a test must not pass by not running: with CI set it fails; elsewhere it skips and
// adds "<test>: <why>" to the list that scripts/test prints after the run (the build folder's
// skipped-tests.txt, or the file ORVANE_SKIP_LIST names).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#ifndef ORVANE_SKIP_LIST
#define ORVANE_SKIP_LIST "skipped-tests.txt"
#endif

namespace orvtest {

// CI set to anything but empty, "0" or "false".
inline bool SkipsFailTheRun() {
  const char* ci = getenv("CI");
  return ci && *ci && strcmp(ci, "0") != 0 && strcmp(ci, "false") != 0;
}

// Appends the running test and the reason to the list; returns the reason.
inline std::string NoteSkipped(const std::string& why) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string line =
      (t ? std::string(t->test_suite_name()) + "." + t->name() : std::string("?")) + ": " + why + "\n";
  const char* list = getenv("ORVANE_SKIP_LIST");
  // One short append per line: tests running side by side never mix their lines.
  const int fd = open(list && *list ? list : ORVANE_SKIP_LIST, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
  }
  return why;
}

}  // namespace orvtest

// In a test body or SetUp: goes on when `ok`, else skips (noting why) or, in CI, fails.
#define ORVTEST_NEEDS(ok, why)                                                        \
  if (ok) {                                                                           \
  } else if (::orvtest::SkipsFailTheRun())                                            \
    GTEST_FAIL() << "cannot run here, and CI is set: " << std::string(why);          \
  else                                                                                \
    GTEST_SKIP() << ::orvtest::NoteSkipped(why)
