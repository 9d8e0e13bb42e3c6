// A registry of instances and named locks private to one test process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

// The instance registry and the named locks live in the user's runtime folder. Pointing
// XDG_RUNTIME_DIR at a fresh private folder gives this test process a registry of its own,
// which no other copy of the program on this machine can see or change.
inline bool IsolateRegistry() {
  static std::string dir;
  if (!dir.empty()) return true;
  char tmpl[] = "/tmp/ovregtestXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir = tmpl;
  static struct Remover {
    ~Remover() {
      if (getenv("ORVANE_TEST_KEEP")) return;
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  } remover;
  return setenv("XDG_RUNTIME_DIR", tmpl, 1) == 0;
}
