/*
 * Runs the text views against a small playlist in a temporary home and compares what they print to
 * standard output. The views take their input from globals such as g_sets, g_state, g_playlistpath
 * and the batch arrays, so a test sets those, runs the view through Out and checks the captured
 * text. SetUp fills the globals after the base fixture has run, and TearDown clears them before
 * the base fixture ends, so that one test's state does not reach the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/homepaths.h"
#include "platform/console.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "keyfixture.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "persist/currentlist.h"
#include "ui/textviews.h"

namespace {
namespace fs = std::filesystem;

// A home with the playlist mylist.ovf: three songs that exist, one that does not, a comment.
class ViewTest : public KeyFileTest {
 protected:
  void SetUp() override {
    KeyFileTest::SetUp();
    LoadFactorySettings(g_sets);
    g_sets.logflags = 0;
    snprintf(g_homedir, sizeof g_homedir, "%s", dir_.c_str());
    fs::create_directories(dir_ + "/music/rock");
    // The songs are empty files: the playlist views need them to exist, not to hold audio.
    for (const char* song : {"/music/rock/one.wav", "/music/two.mp3", "/music/rock/Caf\xC3\xA9.flac"})
      Write(dir_ + song, "");
    list_ = dir_ + "/mylist.ovf";
    // Of the four paths listed, missing.wav has no file, which is why g_songsnum is set to 3
    // below.
    Write(list_, std::string("\xEF\xBB\xBF") + "# a comment\n" + dir_ + "/music/rock/one.wav\n" + dir_ +
                     "/music/missing.wav\n" + dir_ + "/music/two.mp3\n" + dir_ + "/music/rock/Caf\xC3\xA9.flac\n");
    snprintf(g_playlistpath, sizeof g_playlistpath, "%s", list_.c_str());
    g_songsnum = 3;
    // ListPlaylist reports a bad playlist when these marks are not allocated, so they are part of
    // a valid starting state.
    ASSERT_EQ(AllocSongRec(&g_played, 3), 0);
    g_playedcount = 1;
    g_batchcount = 0;
    g_pos = 0;
    g_state.playing = 0;
  }
  void TearDown() override {
    FreePlayedMarks();
    CloseAllWindows();
    g_songsnum = 0;
    g_batchcount = 0;
    g_pos = 0;
    g_state.playing = 0;
    g_state.format = FORMAT_NONE;
    g_playlistpath[0] = g_homedir[0] = g_readmepath[0] = g_catalogpath[0] = 0;
    KeyFileTest::TearDown();
  }
  // Returns only what f prints. A result code has to leave through a variable the lambda captures,
  // as the tests do with r.
  template <typename F>
  static std::string Out(F f) {
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  std::string list_;
};

TEST_F(ViewTest, StatusLineNamesThePlaylist) {
  // A path without ".ovf" gives an empty name, which leaves two spaces before the status text.
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"/music/mylist.ovf", "orvane mylist Stopped\n"},
      {"/music/my.ovf.list.ovf", "orvane my Stopped\n"},  // cut before the first ".ovf"
      {"/music/notes.txt", "orvane  Stopped\n"},
      {"", "orvane  Stopped\n"},
  };
  for (const auto& c : cases) {
    snprintf(g_playlistpath, sizeof g_playlistpath, "%s", c.path);
    EXPECT_EQ(Out([] { SetStatus(L"Stopped"); }), c.line) << c.path;
  }
}

TEST_F(ViewTest, NumbersLineByBufferMode) {
  wcscpy(g_listname, L"mylist");
  g_songsnum = 120;
  g_playedcount = 9;
  g_batchcount = 20;
  // Modes 0 and 1 print the order entry at g_pos, so 41 shows as song 42 and position 4 as 5/20.
  // Mode 2 prints entry 0, so 6 shows as 7, and leaves the batch position out.
  g_pos = 4;
  g_order[0] = 6;
  g_order[4] = 41;
  g_state.lengthms = 200400;
  // 200400 - 67000 = 133400 ms, shown as 00:02:13 with the fraction dropped.
  g_state.posms = 67000;  // 133.4 s left
  const struct {
    int buffermode, repeatplayed;
    const char* line;
  } cases[] = {
      {2, 1, "mylist 7 (120) 00:02:13\n"},
      {2, 0, "mylist 7 (9/120) 00:02:13\n"},
      {0, 1, "mylist 42 (120 5/20) 00:02:13\n"},
      {1, 0, "mylist 42 (9/120 5/20) 00:02:13\n"},
  };
  for (const auto& c : cases) {
    g_sets.buffermode = c.buffermode;
    // With repeatplayed at 0 the played count goes before the total, as in 9/120.
    g_sets.repeatplayed = c.repeatplayed;
    EXPECT_EQ(Out(ShowNumbersLine), c.line);
  }
  // TearDown does not reset these two, so the test does.
  g_state.lengthms = g_state.posms = 0;
}

TEST_F(ViewTest, PlaylistViewListsThePresentSongs) {
  const std::string d = dir_;
  // Bits 4 and 8 with 32 and 64 choose the form of a line: 168 (8 + 32 + 128) prints full paths,
  // 100 (4 + 32 + 64) the last folder and name, 4 the name alone. The missing song takes no index,
  // so two.mp3 is 00002 although it is the third path in the file.
  const struct {
    uint32_t mode;
    std::string printed;
  } cases[] = {
      {168, "orvane Playlist\nIndex  File path\n00001 " + d + "/music/rock/one.wav\n00002 " + d +
                "/music/two.mp3\n00003 " + d + "/music/rock/Caf\xC3\xA9.flac\n"},
      {4 | 32 | 64, "orvane Playlist\nIndex  Dir / File name\n00001 rock/one.wav\n00002 music/two.mp3\n"
                    "00003 rock/Caf\xC3\xA9.flac\n"},
      {4, "orvane Playlist\nFile name\n00001 one.wav\n00002 two.mp3\n00003 Caf\xC3\xA9.flac\n"},
  };
  for (const auto& c : cases) {
    g_sets.listboxmode = c.mode;
    int r = -1;
    EXPECT_EQ(Out([&] { r = ListPlaylist(); }), c.printed) << c.mode;
    EXPECT_EQ(r, 0);
  }

  g_sets.listboxmode = 4;
  // The heading is still printed before the error, and the count comes from g_songsnum, which
  // stays 3.
  FreePlayedMarks();
  int r = -1;
  EXPECT_EQ(Out([&] { r = ListPlaylist(); }),
            "orvane Playlist\nFile name\nBad or empty playlist '" + list_ + "' : 3 songs\n");
  EXPECT_EQ(r, 1);

  // The marks must be back, or the call would stop at the previous error with 1 and not reach the
  // file read that returns 2.
  ASSERT_EQ(AllocSongRec(&g_played, 3), 0);
  fs::remove(list_);
  Out([&] { r = ListPlaylist(); });
  EXPECT_EQ(r, 2);
  EXPECT_TRUE(Logged(L"ListPlaylist ovfileread failed"));

  g_playlistpath[0] = 0;
  EXPECT_EQ(Out([&] { r = ListPlaylist(); }), "orvane Playlist\nFile name\n(No playlist)\n");
  EXPECT_EQ(r, 1);
}

TEST_F(ViewTest, PlayerInfoView) {
  g_sets.buffermode = 2;
  EXPECT_EQ(Out(ListPlayerInfo), "orvane Player Info\nInfo\n\n'" + list_ +
                                     "'\n\n3 songs, 1 plays\n\nDirect from disk (no buffer)\n\n\n");
  g_sets.buffermode = 1;
  snprintf(g_sets.vdiskfolder, sizeof g_sets.vdiskfolder, "/mnt/ram");
  // Without marks the view reports a bad playlist, here by file name and not by the full path
  // shown above.
  FreePlayedMarks();
  g_songsnum = 0;
  g_playedcount = 0;
  EXPECT_EQ(Out(ListPlayerInfo), "orvane Player Info\nInfo\n\nBad or empty 'mylist.ovf' : 0 songs\n\n"
                                 "0 songs, 0 plays\n\nVirtual Disk : '/mnt/ram'\n\n\n");

  // While a run plays the output device follows.
  g_sets.buffermode = 0;
  g_state.playing = 1;
  g_state.outchannels = 2;
  g_state.outsamplerate = 44100;
  snprintf(g_sets.outputhost, sizeof g_sets.outputhost, "ALSA");
  snprintf(g_sets.outputdevice, sizeof g_sets.outputdevice, "default");
  const std::string out = Out(ListPlayerInfo);
  // Searched for within the output, since only the closing part about the buffer and the device is
  // of interest here.
  EXPECT_NE(out.find("Current buffer = 0.00 MB\n\nAudio output host API: 'ALSA'\nAudio output device : -1 'default'\n"
                     "Channels=2  Samplerate=44100\n\n\n"),
            std::string::npos)
      << out;
  // Not covered by TearDown, so reset here.
  g_state.outchannels = 0;
  g_state.outsamplerate = 0;
}

TEST_F(ViewTest, SongsLoadedAndSongInfo) {
  g_sets.buffermode = 2;
  EXPECT_EQ(Out(ListSongsLoaded), "orvane Songs Loaded\nSongs loaded\n(Direct mode - songs are not loaded)\n");
  g_sets.buffermode = 0;
  EXPECT_EQ(Out(ListSongsLoaded), "orvane Songs Loaded\nSongs loaded\n(No songs loaded)\n");
  // Only the first g_batchcount names are listed, so the count has to agree with the entries
  // filled in below.
  g_batchcount = 2;
  snprintf(g_batchnames[0], 260, "one.wav");
  snprintf(g_batchnames[1], 260, "two.mp3");
  EXPECT_EQ(Out(ListSongsLoaded), "orvane Songs Loaded\nSongs loaded\none.wav\ntwo.mp3\n");

  g_sets.listboxmode = 168;
  g_batchcount = 0;
  EXPECT_EQ(Out(ListSongInfo), "orvane Song Info\nSong info\n(No song selected)\n");
  // ListSongInfo writes to the setting: 168 is 128 + 32 + 8, and bit 8 gives way to 16 while 128
  // and 32 stay, making 176.
  EXPECT_EQ(g_sets.listboxmode, 160u | 16u) << "the view bits say song information";

  g_batchcount = 1;
  snprintf(g_batchpaths[0], 260, "%s/music/rock/one.wav", dir_.c_str());
  const std::string out = Out(ListSongInfo);
  // rfind with position 0 tests the beginning only; the details after "(on disk)" are left open.
  EXPECT_EQ(out.rfind("orvane Song Info\nSong info\none.wav\n(on disk)\n", 0), 0u) << out;
}

TEST_F(ViewTest, ListWindowShowsTheFirstViewBit) {
  // Bits 8 and 16 both name a view, and the lower one wins.
  g_sets.listboxmode = 8 | 16;
  EXPECT_EQ(Out([] { UpdateListWindowList(0); }).rfind("orvane Songs Loaded\n", 0), 0u);
  // Neither 32 nor 128 selects a view, so the call prints a message instead of a list.
  g_sets.listboxmode = 32 | 128;
  EXPECT_EQ(Out([] { UpdateListWindowList(0); }), "UpdateListWindowList g_sets.listboxmode has no value\n");
}

TEST_F(ViewTest, WindowsKeepFlagsOrPrint) {
  EXPECT_EQ(Out([] { DoWindow(17, 1); }), "DoWindow WindowMake invalid windowid=17\n");
  EXPECT_EQ(Out([] { DoWindow(0, 1); }), "DoWindow WindowMake invalid windowid=0\n");

  // This window has nothing to print. It exists only as a flag, and DoWindow keeps WindowExists
  // and the saved open setting in step.
  EXPECT_EQ(Out([] { DoWindow(WINDOW_EFFECTS, 1); }), "");
  EXPECT_TRUE(WindowExists(WINDOW_EFFECTS));
  EXPECT_EQ(g_sets.windows[WINDOW_EFFECTS].open, 1);
  DoWindow(WINDOW_EFFECTS, 0);
  EXPECT_FALSE(WindowExists(WINDOW_EFFECTS));
  EXPECT_EQ(g_sets.windows[WINDOW_EFFECTS].open, 0);

  // Printing windows print at every request and never count as shown.
  const std::string readme = dir_ + "/README";
  Write(readme, "\xEF\xBB\xBF# Orvane\n\nPlays songs.");
  snprintf(g_readmepath, sizeof g_readmepath, "%s", readme.c_str());
  g_sets.windows[WINDOW_README].open = 0;
  // The byte order mark is dropped and two line feeds follow the text each time.
  EXPECT_EQ(Out([] { DoWindow(WINDOW_README, 1); DoWindow(WINDOW_README, 1); }),
            "# Orvane\n\nPlays songs.\n\n# Orvane\n\nPlays songs.\n\n");
  EXPECT_EQ(g_sets.windows[WINDOW_README].open, 0);
  EXPECT_FALSE(WindowExists(WINDOW_README));
  fs::remove(logpath_);
  EXPECT_EQ(Out([] { DoWindow(WINDOW_LOG, 1); }), "") << "no log file";

  // Set beforehand, so that the check proves the open and close pair clears it.
  g_playindexbusy = 1;
  DoWindow(WINDOW_PLAYINDEX, 1);
  DoWindow(WINDOW_PLAYINDEX, 0);
  EXPECT_EQ(g_playindexbusy, 0);
}

TEST_F(ViewTest, ViewerPrintsLongLinesWhole) {
  std::string line;
  // Each round adds 6 bytes, so the file is one line of 18000 bytes without a line feed. A piece
  // cut inside a character would show up as a difference.
  for (int i = 0; i < 3000; i++) line += "\xC3\xA9\xE2\x82\xAC/";  // 2- and 3-byte characters
  Write(dir_ + "/long.txt", "\xEF\xBB\xBF" + line);
  snprintf(g_catalogpath, sizeof g_catalogpath, "%s/long.txt", dir_.c_str());
  int r = -1;
  EXPECT_EQ(Out([&] { r = ViewerWindowMake(WINDOW_CATALOG); }), line + "\n\n");
  EXPECT_EQ(r, 0);

  // A file holding just the byte order mark counts as a failed read.
  Write(dir_ + "/long.txt", "\xEF\xBB\xBF");
  EXPECT_EQ(Out([&] { r = ViewerWindowMake(WINDOW_CATALOG); }), "ViewerWindowMake ovfileread failed\n");
  EXPECT_EQ(r, 1);
  // The equalizer window has no text file behind it, so the viewer refuses it.
  EXPECT_EQ(ViewerWindowMake(WINDOW_EQ), 1);
}

// The log grows without end: its viewer prints the whole lines of its last megabyte.
TEST_F(ViewTest, LogViewerShowsTheEndOfABigLog) {
  std::string log = "\xEF\xBB\xBF";
  // A line is 18 bytes plus the digits of its number, about 4.7 million bytes in all, well past
  // the megabyte the viewer reads.
  for (int i = 0; i < 200000; i++) log += "1 12:00:00 entry " + std::to_string(i) + "\n";
  Write(g_logpath, log);
  g_logexists = 1;
  int r = -1;
  const std::string out = Out([&] { r = ViewerWindowMake(WINDOW_LOG); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("reading its last 1048576 bytes"), std::string::npos);
  EXPECT_EQ(out.find("entry 0\n"), std::string::npos);
  // The first of the three closing line feeds belongs to the last entry; the viewer adds the other
  // two.
  const std::string end = "\n1 12:00:00 entry 199999\n\n\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  // The 200 bytes leave room for the notice about the shortened log and the added line feeds.
  EXPECT_LT(out.size(), (1u << 20) + 200);
}

TEST_F(ViewTest, CatalogOfTheCurrentPlaylist) {
  // The catalog path is the playlist's path with .ovf replaced by .txt.
  const std::string catalog = dir_ + "/mylist.txt";
  EXPECT_EQ(Out([] { DoViewCatalog(0); }),
            "ovGUI ovMessageBox No catalog file\n\n'" + catalog + "'\n\nMake one with the Make Catalog menu item. \n");
  // With argument 1 a missing catalog is passed over silently.
  EXPECT_EQ(Out([] { DoViewCatalog(1); }), "");
  Write(catalog, "\xEF\xBB\xBFone.wav 00:03\n");
  EXPECT_EQ(Out([] { DoViewCatalog(0); }), "one.wav 00:03\n\n\n");
  EXPECT_EQ(std::string(g_catalogpath), catalog);
}

TEST_F(ViewTest, AboutTextCarriesTheTerminalMarkOnce) {
  const std::wstring before = g_abouttext;
  // The expectation below cuts 64 characters from the end, so a shorter text would make the
  // subtraction wrap around.
  ASSERT_GT(before.size(), 64u);
  MarkAboutTerminalBuild();
  // The second call must change nothing; otherwise it would cut into the text again.
  MarkAboutTerminalBuild();
  const std::wstring after = g_abouttext;
  EXPECT_EQ(after, before.substr(0, before.size() - 64) + L" No GUI");
  EXPECT_EQ(Out([] { DoWindow(WINDOW_ABOUT, 1); }), ovNarrow(after) + "\n\n");
  EXPECT_EQ(g_sets.windows[WINDOW_ABOUT].open, 0);
}

TEST_F(ViewTest, SettingsChooseTheWindowsShown) {
  // Starts from all windows closed, so that only those opened below can print or exist.
  for (WindowRecord& w : g_sets.windows) w.open = 0;
  g_sets.windows[WINDOW_LIST].open = 1;
  g_sets.windows[WINDOW_EQRIGHT].open = 1;
  g_sets.windows[WINDOW_ABOUT].open = 1;
  g_sets.listboxmode = 8;
  g_sets.eqflags = 16;
  const std::string out = Out(ApplySettingsToWindows);
  EXPECT_NE(out.find("orvane Songs Loaded\nSongs loaded\n(No songs loaded)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(ovNarrow(g_abouttext) + "\n\n"), std::string::npos) << out;
  EXPECT_TRUE(WindowExists(WINDOW_LIST));
  EXPECT_FALSE(WindowExists(WINDOW_EQRIGHT)) << "only beside the equalizer window";
  // Holding the window back must not alter the saved setting, since the next step relies on it
  // still being 1.
  EXPECT_EQ(g_sets.windows[WINDOW_EQRIGHT].open, 1);

  g_sets.windows[WINDOW_EQ].open = 1;
  Out(ApplySettingsToWindows);
  EXPECT_TRUE(WindowExists(WINDOW_EQRIGHT));

  // Applying the settings does not count as making the main window; ShowStartupDisplay sets this
  // flag.
  EXPECT_FALSE(g_mainwindowmade);
  const std::string startup = Out(ShowStartupDisplay);
  EXPECT_TRUE(g_mainwindowmade);
  EXPECT_NE(startup.find("orvane mylist \n"), std::string::npos) << startup;
}

}  // namespace
