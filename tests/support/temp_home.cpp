/*
 * Gives each test its own folder through mkdtemp and deletes the tree in the destructor, unless
 * the test failed or the keep variable is set. An empty path_ means that no folder was made: the
 * TempHome constructor and the TempDir destructor both check it before they touch the disk.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvtest {

fs::path testTmpRoot() { return fs::path(ORVANE_TEST_TMP); }

namespace {

// Outside a running test the name is "notest". Replacing other characters with '_' also removes
// the slashes of parameterized names, which would otherwise add folder levels.
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "notest";
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  // Kept short: the program refuses a home whose paths would pass 259 bytes, and the build tree
  // may already sit deep.
  if (name.size() > 40) name.resize(40);
  return name;
}

}  // namespace

TempDir::TempDir(const std::string& label) {
  std::error_code ec;
  fs::create_directories(testTmpRoot(), ec);
  std::string pattern = (testTmpRoot() / (currentTestName() + (label.empty() ? "" : "-" + label) +
                                          "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (::testing::Test::HasFailure() || getenv("ORVANE_TEST_KEEP")) {
    fprintf(stderr, "kept test folder: %s\n", path_.c_str());
    return;
  }
  removeTree(path_);
}

TempHome::TempHome(const std::string& label) : TempDir(label) {
  if (path().empty()) return;
  mkdir(home().c_str(), 0755);
  mkdir(runtimeDir().c_str(), 0700);
}

void removeTree(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(p.c_str(), 0700);
    std::error_code ec;
    // The entries are collected before any is removed, so that the iterator never walks a folder
    // that is changing. A link to a folder fails the lstat directory check and is unlinked itself.
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(p, ec)) entries.push_back(e.path());
    for (const auto& e : entries) removeTree(e);
    rmdir(p.c_str());
  } else {
    unlink(p.c_str());
  }
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace orvtest
