// Shared by the file output tests: a scratch folder holding the error log and the output folder
// of every format, and helpers that write a song through the file output the way the chain does.
#pragma once
#include <gtest/gtest.h>

#include "privateregistry.h"
#include "testdir.h"
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/registry.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "persist/settings.h"

namespace fileouttest {

namespace fs = std::filesystem;

enum { OGG = 1, FLAC = 2, WAV = 3, AIF = 4, RAW = 5 };

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline bool WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

inline std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Distinct, nonzero samples whose channels differ, so a lost, doubled or swapped sample shows.
inline std::vector<int16_t> Ramp(int frames, int seed = 0) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; i++) {
    s[2 * i] = static_cast<int16_t>((i * 37 + seed) % 30000 + 1);
    s[2 * i + 1] = static_cast<int16_t>(-((i * 53 + seed) % 30000) - 1);
  }
  return s;
}

// Two tones, a different one per channel, for the lossy codec.
inline std::vector<int16_t> Tones(int frames, int rate, double fl = 440.0, double fr = 1250.0) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; i++) {
    s[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * fl * i / rate));
    s[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * fr * i / rate));
  }
  return s;
}

// Pearson correlation of two equally long signals.
inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; i++) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Runs a shell command of fixed text (paths are quoted by the caller); its exit status.
inline int RunQuiet(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
// Standard output of a command of fixed text.
inline std::string Capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
inline bool HaveTool(const char* name) { return RunQuiet(std::string("command -v ") + name) == 0; }

// Result codes of one song written through the file output.
struct SongResult {
  int open = -1;
  int writefailures = 0;
  int closeformat = -1;
  int close = -1;
};

class FileOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locks' folder must not follow the TMPDIR the temporary-file tests change.
    ASSERT_TRUE(IsolateRegistry());
    dir_ = UniqueTestDir();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", dir_.c_str());
    g_sets.logflags = 6;
    g_sets.logmaxtotal = 100000;
    g_sets.logburstcount = 100000;
    g_logbusy = 0;
    g_logtotal = g_lograte = 0;
    // A temporary FLAC name of this test process alone: tests may run side by side.
    g_instance = 100000 + static_cast<int>(getpid() % 100000);
    for (const FileOutSlotInfo& info : g_fileoutslots) {
      FormatSlot& slot = g_sets.formats[info.slot];
      slot.code = info.code;
      slot.bitrateindex = 8;
      slot.mono = 0;
      snprintf(slot.folder, sizeof slot.folder, "%s", (dir_ / "out").c_str());
    }
    g_state.samplerate = 44100;
    g_state.channels = 2;
    g_state.stop = 0;
    g_state.format = 7;  // a WAV song (15 would be a live recording)
    g_skip = 0;
    // The temporary folder of this test alone.
    fs::create_directories(tmp());
    setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (ovOutputFileIsOpen()) ovForgetOutputFile();
    ovReportOutputFailure();
    g_sets.fileoutformat = 0;
    g_state.stop = 0;
    g_state.format = 7;
    g_skip = 0;
    unsetenv("TMPDIR");
  }

  fs::path tmp() const { return dir_ / "tmp"; }
  // What the output folder holds under temporary names (".<name>.XXXXXX.part").
  std::vector<fs::path> TempFiles(const fs::path& folder = {}) const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder.empty() ? dir_ / "out" : folder)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.' && name.size() > 5 && name.substr(name.size() - 5) == ".part") found.push_back(e.path());
    }
    return found;
  }

  std::string Log() { return ReadAll(g_logpath); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  void SetFolder(int format, const fs::path& folder) {
    snprintf(g_sets.formats[FileOutSlotFor(format)->slot].folder, 260, "%s", folder.c_str());
  }
  FormatSlot& Slot(int format) { return g_sets.formats[FileOutSlotFor(format)->slot]; }

  // Names, opens, writes the blocks and closes one song, as the play engine does. 1 from naming
  // leaves open at -1.
  SongResult Convert(int format, const std::string& name, const std::vector<std::vector<int16_t>>& blocks,
                     int rate = 44100) {
    SongResult r;
    g_sets.fileoutformat = format;
    g_state.samplerate = rate;
    if (MakeOutputFileNameFor(name.c_str()) != 0) return r;
    r.open = ovOpenOutputFile();
    if (r.open != 0) return r;
    for (const auto& b : blocks) {
      // The chain hands on a copy it may keep; writers must not rely on it staying unchanged.
      std::vector<int16_t> copy = b;
      int bytes = static_cast<int>(copy.size() * 2);
      if (ovOutputToFile(copy.data(), bytes / 4, bytes) != 0) r.writefailures++;
    }
    r.closeformat = ovCloseWriteFormat(format);
    r.close = ovCloseOutputFile();
    return r;
  }
  SongResult Convert(int format, const std::string& name, const std::vector<int16_t>& block, int rate = 44100) {
    return Convert(format, name, std::vector<std::vector<int16_t>>{block}, rate);
  }

  fs::path Out(const std::string& file) const { return dir_ / "out" / file; }

  fs::path dir_;
};

// Files of the process may not grow past `bytes` while it lives; writes beyond fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldhandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldhandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldhandler_;
};

// A small file system of its own (needs the privilege to mount), in a mount namespace of this
// test process, so nothing of it shows outside; `ok()` false when refused.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const char* size) : path_(where) {
    fs::create_directories(where);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string opts = std::string("size=") + size;
    ok_ = mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

}  // namespace fileouttest
