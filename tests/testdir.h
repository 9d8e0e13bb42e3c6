// A scratch folder for one unit test, unique to the test and to its process: ctest runs test
// cases as separate processes in parallel, so a shared folder would be emptied under another's feet.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/errorlog.h"
#include "persist/settings.h"

inline std::filesystem::path UniqueTestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-" + std::to_string(getpid());
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::current_path() / "testtmp" / name;
}

// A fresh scratch folder that also receives the error log, with logging on and its limits far away.
inline std::filesystem::path LoggedTestDir() {
  std::filesystem::path dir = UniqueTestDir();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", dir.c_str());
  g_sets.logflags = 6;
  g_sets.logmaxtotal = 100000;
  g_sets.logburstcount = 100000;
  g_logbusy = 0;
  g_logtotal = g_lograte = 0;
  return dir;
}
