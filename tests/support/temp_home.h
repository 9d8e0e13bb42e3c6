// Per-test scratch folders under the build tree, so no test touches the real home folder.
#pragma once

#include <filesystem>
#include <string>

namespace orvtest {

namespace fs = std::filesystem;

// Root of all scratch folders (build/testtmp).
fs::path testTmpRoot();

// A fresh folder named after the running test. Removed when the test passes; kept (and its path
// printed) when it failed, or always when ORVANE_TEST_KEEP is set, so the files can be inspected.
class TempDir {
 public:
  explicit TempDir(const std::string& label = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A TempDir holding "home" (the HOME of the program under test) and "run" (its XDG_RUNTIME_DIR).
class TempHome : public TempDir {
 public:
  explicit TempHome(const std::string& label = "");
  fs::path home() const { return path() / "home"; }
  fs::path runtimeDir() const { return path() / "run"; }
  fs::path orvaneDir() const { return home() / "Orvane"; }
};

// Removes a tree without following links, making read-only folders writable first.
void removeTree(const fs::path& p);

// Whole-file helpers for fixtures and checks.
std::string readFile(const fs::path& p);
bool writeFile(const fs::path& p, const std::string& bytes);

}  // namespace orvtest
