// A private home for the playlist tests: the program's folders and fixed playlists under a
// temporary folder, logging on, default settings written so every LoadSettings finds them.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "app/mainloop.h"
#include "base/registry.h"
#include "engine/playerstate.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/paths.h"
#include "persist/currentlist.h"
#include "playlist/openplaylist.h"
#include "playlist/playlistfile.h"
#include "ui/textviews.h"

namespace listtest {
namespace fs = std::filesystem;

// The destination must hold 260 bytes, as only a pointer arrives here. A longer path is silently
// cut to 259 characters.
inline void SetPath(char* dst, const std::string& p) { snprintf(dst, 260, "%s", p.c_str()); }

// A missing file and an empty one both give an empty string, so check existence separately where
// it matters.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An output stream does not create folders, so the parents are made first. Existing content is
// replaced.
inline void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The song lines of a playlist file (header, comments and empty lines left out).
inline std::vector<std::string> SongLines(const fs::path& p) {
  std::vector<std::string> lines;
  std::string text = ReadFile(p), line;
  for (char c : text) {
    // Only a line feed completes a line: text after the last one is not returned, and a carriage
    // return would stay in the line.
    if (c == '\n') {
      if (!line.empty() && line[0] != '#' && line.rfind("\xEF\xBB\xBF", 0) != 0) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// The code under test keeps its state in process-wide globals. SetUp points the paths into a fresh
// folder and resets the flags; TearDown frees the playlist memory and blanks the paths, so no test
// sees another's state.
class ListHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-lists-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Links in the temporary path are resolved here because tests that change into this folder
    // expect relative names to expand to exactly this prefix.
    dir_ = fs::canonical(tmpl);
    S_ = dir_ / "settings";
    fs::create_directories(S_);
    fs::create_directories(dir_ / "records");
    SetPath(g_homedir, dir_);
    SetPath(g_settingsdir, S_);
    SetPath(g_recordsdir, dir_ / "records");
    SetPath(g_droplistpath, S_ / "ovdrop.ovf");
    SetPath(g_cdlistpath, S_ / "ovcda.ovf");
    SetPath(g_audioinlistpath, S_ / "ovaudioin.ovf");
    SetPath(g_tmplistpath, S_ / "ovplaylisttmpf.ovf");
    SetPath(g_dropsetspath, S_ / "ovdrop.ovs");
    SetPath(g_cdsetspath, S_ / "ovcda.ovs");
    SetPath(g_audioinsetspath, S_ / "ovaudioin.ovs");
    SetPath(g_defaultsetspath, S_ / "ovdefault.ovs");
    SetPath(g_recentlistpath, S_ / "ovrecentlistname.txt");
    SetPath(g_logpath, dir_ / "ovlog.txt");
    g_instance = 0;
    g_logtotal = g_lograte = 0;
    g_playlistpath[0] = g_settingspath[0] = g_recordspath[0] = g_lastsettingsread[0] = 0;
    g_pendinglist[0] = g_pendingplaylist[0] = 0;
    g_mainwindowmade = false;
    g_poststartplay = 0;
    g_postplaylist = 0;
    g_state.scanning = 0;
    g_state.playing = 0;
    g_state.stop = 0;
    g_scanstop = 0;
    // Has to follow the path assignments, since Defaults deletes the file named by g_dropsetspath.
    Defaults([](Settings&) {});
  }
  void TearDown() override {
    FreePlayedMarks();
    FreePlaylistText();
    g_songsnum = 0;
    g_state.stop = 0;
    g_state.playing = 0;
    g_state.scanning = 0;
    g_mainwindowmade = false;
    for (char* p : {g_homedir, g_settingsdir, g_recordsdir, g_droplistpath, g_cdlistpath, g_audioinlistpath,
                    g_tmplistpath, g_dropsetspath, g_cdsetspath, g_audioinsetspath, g_defaultsetspath,
                    g_recentlistpath, g_logpath, g_playlistpath, g_settingspath, g_recordspath,
                    g_lastsettingsread})
      p[0] = 0;
    // With an error code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Default settings (what every playlist without its own settings file gets), logging on.
  template <class F>
  void Defaults(F change) {
    // Starts from the factory values, not from g_sets, so changes from an earlier call do not add
    // up. The caller's change runs last and can override logflags.
    Settings s{};
    LoadFactorySettings(s);
    s.logflags = 0;
    change(s);
    ASSERT_EQ(SaveSettingsAsDefault(s), 0);
    g_sets = s;
    // A settings file of the drop playlist's own would take precedence over the new defaults, so
    // it goes.
    fs::remove(g_dropsetspath);
    g_lastsettingsread[0] = 0;
  }

  std::string Log() const { return ReadFile(dir_ / "ovlog.txt"); }
  // Searches the whole log of the test, so a message from an earlier step still matches.
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  int CountLogged(const std::string& text) const {
    std::string log = Log();
    int n = 0;
    // Advances by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
    return n;
  }
  // An empty song file (making a playlist looks at names and existence only).
  std::string Song(const std::string& rel) {
    WriteFile(dir_ / rel, "");
    return (dir_ / rel).string();
  }
  // Only builds the path and creates nothing, which also suits names that must be missing.
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_, S_;
};

}  // namespace listtest
