// Opening and changing playlists, playing the program's arguments, and the recent list.
#include "playlist/openplaylist.h"
#include "platform/console.h"

#include <sys/stat.h>

#include "listfixture.h"
#include "platform/text.h"

using namespace listtest;

namespace {

class OpenList : public ListHome {
 protected:
  ino_t Inode(const fs::path& p) const {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string Recent() const { return ReadFile(g_recentlistpath); }
  std::string List(const std::string& rel, const std::string& body) {
    WriteFile(dir_ / rel, body);
    return P(rel);
  }
};

TEST_F(OpenList, CountsPresentSongsAndLogsTheRest) {
  std::string a = Song("m/a.wav"), b = Song("m/b.wav"), c = Song("m/c.mp3"), d = Song("m/d.flac");
  std::string gone = P("m/gone.wav");
  // CR/LF mixes and empty lines separate lines; comments and unplayable names take no number.
  std::string list = List("l/five.ovf", "\xEF\xBB\xBF# orvane playlist\r\n\r\n" + a + "\r\n" + gone + "\n\n\r\r" + b +
                                            "\r" + c + "\nnotes.txt\n" + d);
  SetPath(g_playlistpath, list);
  ASSERT_EQ(OpenPlaylist(), 0);
  EXPECT_EQ(g_songsnum, 4);
  EXPECT_EQ(CountLogged("OpenPlaylist file not playable or not found: '" + gone + "'"), 1);
  ASSERT_TRUE(g_playlisttext);
  // The songs as counted, so each keeps its index whatever happens to the files later.
  EXPECT_EQ(*g_playlisttext, ovWiden(a + "\n" + b + "\n" + c + "\n" + d + "\n"));
  ASSERT_TRUE(g_played);
  EXPECT_EQ(std::string(g_settingspath), (S_ / "five.ovs").string());
  EXPECT_EQ(fs::file_size(dir_ / "records/five.ovr"), 8u) << "fresh records for 4 songs";
}

TEST_F(OpenList, BadTextIsSurvived) {
  std::string a = Song("a.wav");
  std::string body = std::string(300, 'y') + ".wav\n" +     // cut to 259 characters, not counted
                     "bad\xc3\x28name.wav\n" +                  // invalid UTF-8
                     a + "\n";                                  // no byte-order mark at all
  SetPath(g_playlistpath, List("bad.ovf", body));
  ASSERT_EQ(OpenPlaylist(), 0);
  EXPECT_EQ(g_songsnum, 1);
  EXPECT_TRUE(Logged("memgets line too long max=260"));
  EXPECT_TRUE(Logged("non-UTF-8 encoded file '"));

  // No playable songs: opened, logged, no marks.
  SetPath(g_playlistpath, List("none.ovf", "# nothing\n"));
  ASSERT_EQ(OpenPlaylist(), 0);
  EXPECT_EQ(g_songsnum, 0);
  EXPECT_FALSE(g_played);
  EXPECT_TRUE(Logged("OpenPlaylist no playable songs in playlist '" + P("none.ovf") + "'"));

  // Unreadable and missing.
  SetPath(g_playlistpath, P("missing.ovf"));
  EXPECT_EQ(OpenPlaylist(), 1);
  EXPECT_TRUE(Logged("OpenPlaylist ovfileread failed"));
  g_playlistpath[0] = 0;
  EXPECT_EQ(OpenPlaylist(), 1);
  EXPECT_EQ(PlayPlaylist(("/" + std::string(260, 'z')).c_str()), 1);
  EXPECT_TRUE(Logged("PlayPlaylist file path > max 259 : 261"));
}

TEST_F(OpenList, AHundredThousandLines) {
  std::string a = Song("a.wav");
  std::string body = "\xEF\xBB\xBF";
  body.reserve(100000 * (a.size() + 1) + 3);
  for (int i = 0; i < 100000; i++) body += a + "\n";
  SetPath(g_playlistpath, List("big.ovf", body));
  ASSERT_EQ(OpenPlaylist(), 0);
  EXPECT_EQ(g_songsnum, 100000);
  EXPECT_EQ(fs::file_size(dir_ / "records/big.ovr"), 200000u);
}

TEST_F(OpenList, RecentListKeepsTenExistingPlaylistsNewestFirst) {
  std::vector<std::string> lists;
  for (int i = 0; i < 11; i++) lists.push_back(List("r/l" + std::to_string(i) + ".ovf", ""));
  for (int i = 0; i < 10; i++) ASSERT_EQ(UpdateRecent(lists[i].c_str()), 0);
  char got[OV_RECENTMAX][260];
  ASSERT_EQ(GetRecent(got), 0);
  for (int i = 0; i < 10; i++) EXPECT_EQ(std::string(got[i]), lists[9 - i]);
  EXPECT_EQ(Recent().compare(0, 3, "\xEF\xBB\xBF"), 0);

  // Already first: not rewritten.
  ino_t before = Inode(g_recentlistpath);
  ASSERT_EQ(UpdateRecent(lists[9].c_str()), 0);
  EXPECT_EQ(Inode(g_recentlistpath), before);
  // An inner entry moves to the head; an eleventh drops the oldest.
  ASSERT_EQ(UpdateRecent(lists[5].c_str()), 0);
  ASSERT_EQ(UpdateRecent(lists[10].c_str()), 0);
  ASSERT_EQ(GetRecent(got), 0);
  std::vector<int> order = {10, 5, 9, 8, 7, 6, 4, 3, 2, 1};
  for (int i = 0; i < 10; i++) EXPECT_EQ(std::string(got[i]), lists[order[i]]) << i;
  // Deleted playlists drop out.
  fs::remove(lists[9]);
  ASSERT_EQ(GetRecent(got), 0);
  EXPECT_EQ(std::string(got[2]), lists[8]);
  EXPECT_STREQ(got[9], "");

  // An empty recent file is an empty list, not a failure.
  WriteFile(g_recentlistpath, "\xEF\xBB\xBF");
  ASSERT_EQ(UpdateRecent(lists[0].c_str()), 0);
  EXPECT_EQ(Recent(), "\xEF\xBB\xBF" + lists[0] + "\n");
}

TEST_F(OpenList, OpenRecentPlaylistAtStartUp) {
  // No recent file: nothing opens.
  EXPECT_EQ(OpenRecentPlaylist(), 1);

  std::string a = Song("a.wav");
  std::string list = List("r/rock.ovf", a + "\n");
  ASSERT_EQ(UpdateRecent(list.c_str()), 0);
  ASSERT_EQ(OpenRecentPlaylist(), 0);
  EXPECT_EQ(std::string(g_playlistpath), list);
  EXPECT_EQ(g_songsnum, 1);

  fs::remove(list);
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(OpenRecentPlaylist(), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Playlist not found :\n\n'" + list + "'\n\nOpen a playlist"), std::string::npos) << out;
  EXPECT_STREQ(g_playlistpath, "");
}

TEST_F(OpenList, ChangeWhilePlayingWaitsAndChangeOpensAndRemembers) {
  std::string a = Song("a.wav");
  std::string one = List("one.ovf", a + "\n"), two = List("two.ovf", a + "\n" + a + "\n");
  g_state.playing = 1;
  EXPECT_EQ(ChangePlaylist(two.c_str()), 1);
  EXPECT_EQ(std::string(g_pendinglist), two);
  EXPECT_TRUE(g_state.stop & STOP_REQUEST) << "the run is stopped first";
  EXPECT_STREQ(g_playlistpath, "");
  g_state.playing = 0;
  g_state.stop = 0;

  ASSERT_EQ(ChangePlaylist(one.c_str()), 0);
  EXPECT_EQ(std::string(g_playlistpath), one);
  EXPECT_STREQ(g_pendinglist, "");
  ASSERT_EQ(ChangePlaylist(two.c_str()), 0);
  EXPECT_EQ(g_songsnum, 2);
  EXPECT_EQ(Recent(), "\xEF\xBB\xBF" + two + "\n" + one + "\n");

  // A relative name is kept by its full path.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int r = ChangePlaylist("one.ovf");
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(std::string(g_playlistpath), one);

  EXPECT_EQ(ChangePlaylist(P("nope.ovf").c_str()), 1);
  EXPECT_TRUE(Logged("ChangePlaylist OpenPlaylist failed on '" + P("nope.ovf") + "'"));
}

// A playlist reached through a link keeps the link's name whether it was named relative or
// absolute: the same settings file, records file and recent entry.
TEST_F(OpenList, RelativeNamesBecomeAbsoluteWithoutResolvingLinks) {
  std::string a = Song("a.wav");
  std::string mine = List("lists/mylist.ovf", a + "\n");
  fs::create_symlink("mylist.ovf", dir_ / "lists/alias.ovf");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string alias = P("lists/alias.ovf");
  for (const char* form : {"lists/alias.ovf", "./lists//alias.ovf", alias.c_str()}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(ChangePlaylist(form), 0);
    EXPECT_EQ(std::string(g_playlistpath), alias);
    EXPECT_EQ(std::string(g_settingspath), (S_ / "alias.ovs").string());
    EXPECT_EQ(std::string(g_recordspath), P("records/alias.ovr"));
  }
  EXPECT_EQ(ovAbsolutePath("lists/../a.wav"), P("lists/../a.wav")) << "'..' is left to the file system";
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(Recent(), "\xEF\xBB\xBF" + alias + "\n");
}

// Names in another character set than the locale's (Latin-1 bytes under UTF-8): a song found in a
// folder can be played, and a playlist so named is reopened from the recent list.
TEST_F(OpenList, NamesInAnotherCharacterSetKeepTheirBytes) {
  const std::string song = Song("m/caf\xE9.wav");
  const std::string list = P("caf\xE9.ovf");
  std::string folder = P("m");
  const char* items[] = {folder.c_str()};
  ASSERT_EQ(ovPlaylistMake(1, items, nullptr), 0);
  EXPECT_EQ(SongLines(g_droplistpath), std::vector<std::string>{song});
  fs::copy_file(g_droplistpath, list);
  ASSERT_EQ(ChangePlaylist(list.c_str()), 0);
  EXPECT_EQ(g_songsnum, 1);
  EXPECT_EQ(Recent(), "\xEF\xBB\xBF" + list + "\n") << "the recent list keeps the real bytes";
  FreePlaylistText();
  ASSERT_EQ(OpenRecentPlaylist(), 0);
  EXPECT_EQ(std::string(g_playlistpath), list);
  EXPECT_EQ(g_songsnum, 1);
  EXPECT_EQ(std::string(g_recordspath), P("records/caf\xE9.ovr"));
}

// Starting with arguments: the drop playlist plays only with autoplay, a single .ovf always.
TEST_F(OpenList, PlayArgumentsStartsByAutoplayRule) {
  std::string song = Song("a.wav");
  std::string list = List("mine.ovf", song + "\n");
  struct Case {
    std::string arg;
    int autoplay;
    int starts;
    std::string opened;
  } cases[] = {
      {song, 0, 0, g_droplistpath},
      {song, 1, 1, g_droplistpath},
      {list, 0, 1, list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg + " autoplay " + std::to_string(c.autoplay));
    Defaults([&](Settings& s) { s.autoplay = c.autoplay; });
    fs::remove(S_ / "mine.ovs");
    g_mainwindowmade = false;
    g_poststartplay = 0;
    std::string prog = "orvane";
    char* argv[] = {prog.data(), const_cast<char*>(c.arg.c_str()), nullptr};
    g_argc = 2;
    g_argv = argv;
    g_postplaylist = 0;
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
    PlayArguments();
    // With the main window made, the change and play runs as the main loop's deferred action.
    const int posted = g_postplaylist;
    if (posted) {
      g_postplaylist = 0;
      ChangePlaylistAndPlay(g_pendingplaylist);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(posted, 1);
    g_argc = 0;
    g_argv = nullptr;
    EXPECT_EQ(std::string(g_playlistpath), c.opened);
    EXPECT_EQ(g_songsnum, 1);
    EXPECT_EQ(g_poststartplay, c.starts);
    EXPECT_EQ(g_state.scanning, 0);
  }
}

}  // namespace
