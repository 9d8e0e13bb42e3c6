// A temporary home for the key bindings file and the log, and helpers to look at both.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "persist/settings.h"
#include "platform/text.h"
#include "ui/commandtable.h"

// The paths and flags are globals shared by the whole program, so SetUp sets them anew for each
// test and TearDown empties the paths before the folder goes.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-keys-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ovkeybindings.txt";
    logpath_ = dir_ + "/ovLog.txt";
    snprintf(g_keybindingspath, sizeof g_keybindingspath, "%s", path_.c_str());
    snprintf(g_logpath, sizeof g_logpath, "%s", logpath_.c_str());
    g_logexists = 0;
    g_logbusy = 0;
    g_sets.logflags = 0;
    g_sets.keyshortcuts = 1;
    SetFactoryKeyBindings();
  }

  void TearDown() override {
    SetFactoryKeyBindings();
    g_keybindingspath[0] = 0;
    g_logpath[0] = 0;
    std::filesystem::remove_all(dir_);
  }

  // A missing file reads as an empty string, so Logged is simply false when there is no log.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the bytes can be read back at
  // once.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Log() const { return Read(logpath_); }
  bool Logged(const std::wstring& text) const {
    return Log().find(ovNarrow(text)) != std::string::npos;
  }
  // Entries count from 1.
  std::wstring Key(int entry) const { return g_keycommands[entry - 1].key; }

  std::string dir_, path_, logpath_;
};
