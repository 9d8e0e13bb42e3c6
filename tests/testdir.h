// A scratch folder for one unit test, unique to the test and to its process: ctest runs test
// cases as separate processes in parallel, so a shared folder would be emptied under another's feet.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path UniqueTestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-" + std::to_string(getpid());
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::current_path() / "testtmp" / name;
}
