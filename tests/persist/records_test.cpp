// Played marks and the settings/records file paths of a playlist, in a private folder.
#include "persist/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/registry.h"
#include "persist/settings.h"
#include "persist/currentlist.h"

namespace fs = std::filesystem;

namespace {

void SetPath(char* dst, const std::string& p) { snprintf(dst, 260, "%s", p.c_str()); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "settings");
    fs::create_directory(dir_ / "records");
    SetPath(g_settingsdir, dir_ / "settings");
    SetPath(g_recordsdir, dir_ / "records");
    SetPath(g_droplistpath, dir_ / "settings/ovdrop.ovf");
    SetPath(g_cdlistpath, dir_ / "settings/ovcda.ovf");
    SetPath(g_audioinlistpath, dir_ / "settings/ovaudioin.ovf");
    SetPath(g_logpath, dir_ / "ovlog.txt");
    g_instance = 0;
    g_sets = Settings{};
    g_logtotal = g_lograte = 0;
    g_playlistpath[0] = g_settingspath[0] = g_recordspath[0] = 0;
    FreePlayedMarks();
  }
  void TearDown() override {
    FreePlayedMarks();
    g_songsnum = 0;
    for (char* p : {g_settingsdir, g_recordsdir, g_droplistpath, g_cdlistpath, g_audioinlistpath, g_logpath,
                    g_playlistpath, g_settingspath, g_recordspath})
      p[0] = 0;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Logged(const std::string& text) const { return ReadFile(dir_ / "ovlog.txt").find(text) != std::string::npos; }
  fs::path Rec(const std::string& name) const { return dir_ / "records" / name; }

  // Opens a playlist of `songs` songs named `name` with the given records file content.
  void Open(const std::string& name, int songs) {
    SetPath(g_playlistpath, "/lists/" + name);
    g_songsnum = songs;
    ASSERT_EQ(SetRecordsPaths(), 0);
  }

  fs::path dir_;
};

TEST_F(Records, PathsAreNamedAfterThePlaylist) {
  struct Case {
    const char* playlist;
    const char* base;
  } cases[] = {
      {"/music/lists/Rock.ovf", "Rock"},
      {"Rock.ovf", "Rock"},            // no folder at all
      {"/a/my.best.ovf", "my.best"},   // only the last extension goes
      {"/a/plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    SetPath(g_playlistpath, c.playlist);
    ASSERT_EQ(SetSettingsPaths(), 0);
    ASSERT_EQ(SetRecordsPaths(), 0);
    EXPECT_EQ(std::string(g_settingspath), (dir_ / "settings" / (std::string(c.base) + ".ovs")).string());
    EXPECT_EQ(std::string(g_recordspath), (dir_ / "records" / (std::string(c.base) + ".ovr")).string());
  }
}

TEST_F(Records, OverlongPathsAreRefused) {
  std::string longlist = "/" + std::string(254, 'p') + ".ovf";  // 259 bytes: still fine
  SetPath(g_playlistpath, longlist);
  EXPECT_EQ(SetRecordsPaths(), 1) << "records folder plus a 254-byte name cannot fit";
  EXPECT_TRUE(Logged("SetRecordsPaths g_recordspath > max 259 :"));
  EXPECT_STREQ(g_recordspath, "");

  // A 250-byte settings folder and a 5-byte name make n = 260.
  std::string folder = "/" + std::string(249, 'f');
  SetPath(g_settingsdir, folder);
  SetPath(g_playlistpath, "/x/abcde.ovf");
  EXPECT_EQ(SetSettingsPaths(), 1);
  EXPECT_TRUE(Logged("SetSettingsPaths g_settingspath > max 259 : 260"));
  EXPECT_TRUE(Logged(folder + "/abcde.ovs")) << "the would-be path is logged";
  EXPECT_STREQ(g_settingspath, "");

  g_playlistpath[0] = 0;
  EXPECT_EQ(SetSettingsPaths(), 1) << "no playlist";
}

TEST_F(Records, LoadReadsMarksOfTheRightLengthAndCounts) {
  Open("ten.ovf", 10);
  std::string bytes(20, '\0');
  bytes[2] = 1;     // song 1: 1
  bytes[4] = 5;     // song 2: 5
  bytes[7] = 1;     // song 3: 256, high byte only
  std::ofstream(Rec("ten.ovr"), std::ios::binary) << bytes;
  ASSERT_EQ(LoadRecords(), 0);
  ASSERT_TRUE(g_played);
  EXPECT_EQ(g_playedcount, 3);
  EXPECT_EQ(g_played[2], 5);
  EXPECT_EQ(g_played[3], 256) << "entries are little-endian";

  g_played[9] = 7;
  ASSERT_EQ(SaveRecords(), 0);
  std::string saved = ReadFile(Rec("ten.ovr"));
  ASSERT_EQ(saved.size(), 20u);
  EXPECT_EQ(saved.substr(0, 8), bytes.substr(0, 8));
  EXPECT_EQ(saved[18], 7);
}

TEST_F(Records, AFileThatNoLongerFitsStartsAgainFromNothing) {
  Open("grown.ovf", 11);
  std::ofstream(Rec("grown.ovr"), std::ios::binary) << std::string(20, '\x01');  // written for 10 songs
  ASSERT_EQ(LoadRecords(), 0);
  EXPECT_EQ(g_playedcount, 0);
  EXPECT_EQ(ReadFile(Rec("grown.ovr")), std::string(22, '\0'));

  // A missing file is made the same way.
  Open("new.ovf", 3);
  ASSERT_EQ(LoadRecords(), 0);
  EXPECT_EQ(ReadFile(Rec("new.ovr")), std::string(6, '\0'));
}

TEST_F(Records, FixedPlaylistsKeepFreshMarksWithoutReadingAFile) {
  snprintf(g_playlistpath, 260, "%s", g_droplistpath);
  g_songsnum = 4;
  ASSERT_EQ(SetRecordsPaths(), 0);
  std::ofstream(g_recordspath, std::ios::binary) << std::string(8, '\x01');
  ASSERT_EQ(LoadRecords(), 0);
  EXPECT_EQ(g_playedcount, 0);
  EXPECT_EQ(g_played[0], 0);
}

TEST_F(Records, SaveAndLoadFailures) {
  // No records path.
  EXPECT_EQ(SaveRecords(), 6);
  EXPECT_TRUE(Logged("SaveRecords failed, null records path"));

  // No array: an empty file at the records path.
  Open("empty.ovf", 5);
  ASSERT_EQ(SaveRecords(), 0);
  EXPECT_TRUE(fs::exists(Rec("empty.ovr")));
  EXPECT_EQ(fs::file_size(Rec("empty.ovr")), 0u);

  // A folder that cannot be written keeps the old file.
  Open("locked.ovf", 2);
  std::ofstream(Rec("locked.ovr"), std::ios::binary) << std::string("\x01\x00\x01\x00", 4);
  ASSERT_EQ(AllocSongRec(&g_played, 2), 0);
  fs::permissions(dir_ / "records", fs::perms::owner_read | fs::perms::owner_exec);
  if (geteuid() != 0) {
    EXPECT_EQ(SaveRecords(), 3);
    EXPECT_TRUE(Logged("SaveRecords ovfopen failed on '"));
    EXPECT_EQ(ReadFile(Rec("locked.ovr")).size(), 4u);
  }
  fs::permissions(dir_ / "records", fs::perms::owner_all);

  g_songsnum = 0;
  EXPECT_EQ(LoadRecords(), 1);
  EXPECT_TRUE(Logged("LoadRecords g_songsnum <= 0"));
  EXPECT_EQ(AllocSongRec(nullptr, 3), 1);
  EXPECT_EQ(AllocSongRec(&g_played, 0), 1);
  EXPECT_FALSE(g_played) << "a refused count leaves no array";
  EXPECT_EQ(ZeroRecords(nullptr, 3), 1);
  EXPECT_TRUE(Logged("ZeroRecords cannot reset settings, null settings pointer"));
}

// A full disk, as a file size limit: the records fit in the stream's buffer, so every fwrite
// succeeds and only the flush fails; a folder in the file's place makes only the rename fail.
TEST_F(Records, AFailedSaveSaysWhichStepFailed) {
  Open("full.ovf", 1500);
  ASSERT_EQ(AllocSongRec(&g_played, 1500), 0);
  g_played[0] = 1;
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 1000;  // below the 3000-byte file, above the few log lines
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int r = SaveRecords();
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, 4);
  EXPECT_TRUE(Logged("SaveRecords flush failed errno=27 in '")) << ReadFile(dir_ / "ovlog.txt");
  EXPECT_FALSE(Logged("SaveRecords fwrite")) << "every record was written";
  EXPECT_FALSE(fs::exists(Rec("full.ovr")));

  fs::create_directories(Rec("full.ovr") / "inside");
  EXPECT_EQ(SaveRecords(), 4);
  EXPECT_TRUE(Logged("SaveRecords rename failed errno=21 in '"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "records"), {}), 1) << "no temporary file is left";
}

// The marks are saved when they changed since they were loaded or saved, and only then.
TEST_F(Records, SavePlayedMarksWritesOnlyChangedMarks) {
  Open("marks.ovf", 3);
  ASSERT_EQ(LoadRecords(), 0);
  fs::remove(Rec("marks.ovr"));
  EXPECT_EQ(SavePlayedMarks(), 0);
  EXPECT_FALSE(fs::exists(Rec("marks.ovr"))) << "nothing changed: no write";
  g_played[1] = 1;
  EXPECT_EQ(SavePlayedMarks(), 0);
  EXPECT_EQ(ReadFile(Rec("marks.ovr")), std::string("\0\0\x01\0\0\0", 6));

  // The fixed playlists keep no records file.
  snprintf(g_playlistpath, 260, "%s", g_droplistpath);
  ASSERT_EQ(SetRecordsPaths(), 0);
  g_played[2] = 1;
  EXPECT_EQ(SavePlayedMarks(), 0);
  EXPECT_FALSE(fs::exists(g_recordspath));
}

}  // namespace
