// Making playlists from files, folders, links, playlists and m3u lists.
#include "playlist/playlistfile.h"
#include "platform/console.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>

#include "engine/display.h"
#include "player/playthread.h"
#include "listfixture.h"
#include "platform/sync.h"
#include "platform/text.h"

using namespace listtest;

namespace {

class MakeList : public ListHome {
 protected:
  // Makes from the given items; the result and the output path.
  int Make(std::vector<std::string> items, std::string* out = nullptr) {
    std::vector<const char*> argv;
    for (auto& i : items) argv.push_back(i.c_str());
    char outpath[260] = "";
    int r = ovPlaylistMake(static_cast<int>(argv.size()), argv.data(), outpath);
    if (out) *out = outpath;
    return r;
  }
  std::vector<std::string> Drop() const { return SongLines(g_droplistpath); }
  static ino_t Inode(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(MakeList, OneOvfIsUsedUnchangedWithoutReadingIt) {
  std::string out;
  ASSERT_EQ(Make({P("lists/never-made.ovf")}, &out), 0);
  EXPECT_EQ(out, P("lists/never-made.ovf"));
  EXPECT_FALSE(fs::exists(g_droplistpath));
  EXPECT_EQ(g_state.scanning, 0);
}

TEST_F(MakeList, FileFormatHeaderAndSongLines) {
  std::string a = Song("m/a.wav"), b = Song("m/B.AIFF");
  Song("m/notes.txt");
  std::string out;
  ASSERT_EQ(Make({a, b, P("m/notes.txt")}, &out), 0);
  EXPECT_EQ(out, std::string(g_droplistpath));
  std::string text = ReadFile(g_droplistpath);
  ASSERT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const std::string head = "# orvane playlist created ";
  ASSERT_EQ(text.compare(3, head.size(), head), 0) << text;
  // ctime's 24 characters, then an empty line, then one song per line.
  size_t after = 3 + head.size() + 24;
  EXPECT_EQ(text.substr(after, 2), "\n\n");
  EXPECT_EQ(text.substr(after + 2), a + "\n" + b + "\n");
  EXPECT_FALSE(fs::exists(g_tmplistpath)) << "the scratch list is removed";
}

// A list made again with the same songs is left as it was, header and all; other songs replace it.
TEST_F(MakeList, TheSameSongsMadeAgainLeaveTheListAsItWas) {
  std::string a = Song("m/a.wav"), b = Song("m/b.wav");
  const std::string made = "\xEF\xBB\xBF# orvane playlist created Mon Jan  1 00:00:00 2024\n\n" + a + "\n" + b + "\n";
  WriteFile(g_droplistpath, made);
  const ino_t inode = Inode(g_droplistpath);
  ASSERT_EQ(Make({a, b}), 0);
  EXPECT_EQ(ReadFile(g_droplistpath), made);
  EXPECT_EQ(Inode(g_droplistpath), inode);
  EXPECT_FALSE(fs::exists(g_tmplistpath));
  for (const std::vector<std::string>& other : {std::vector<std::string>{a}, {b, a}}) {
    ASSERT_EQ(Make(other), 0);
    EXPECT_EQ(Drop(), other);
  }
  EXPECT_NE(ReadFile(g_droplistpath).find("created"), std::string::npos);
}

TEST_F(MakeList, FoldersAreSearchedAndM3uListsStandForTheirFolder) {
  std::string top = Song("f/top.wav"), deep = Song("f/sub/deeper/deep.mp3");
  Song("f/readme.txt");
  Song("elsewhere/listed.ogg");
  WriteFile(dir_ / "f/list.m3u", "# comment\n../elsewhere/listed.ogg\n");
  struct Case {
    int folderm3u;
    std::vector<std::string> want;
  } cases[] = {
      {0, {top, deep}},                                      // the m3u list is passed over
      {1, {P("f/../elsewhere/listed.ogg")}},                 // only the list's entries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folderm3u);
    Defaults([&](Settings& s) { s.folderm3u = c.folderm3u; });
    ASSERT_EQ(Make({P("f")}), 0);
    EXPECT_EQ(Sorted(Drop()), Sorted(c.want));
  }
}

TEST_F(MakeList, LinksAreFollowedAndLinkLoopsEnd) {
  std::string real = Song("store/real.wav");
  std::string one = Song("tree/one.flac"), two = Song("tree/inner/two.wav");
  fs::create_symlink(dir_ / "store/real.wav", dir_ / "tree/alias.wav");
  fs::create_symlink(dir_ / "tree", dir_ / "tree/inner/back");   // back to an ancestor
  fs::create_symlink(".", dir_ / "tree/self");                   // the folder itself
  fs::create_symlink(dir_ / "nowhere.wav", dir_ / "tree/dangling.wav");
  ASSERT_EQ(Make({P("tree")}), 0);
  EXPECT_EQ(Sorted(Drop()), Sorted({real, one, two})) << "a link to a song is written as its real path";
  EXPECT_TRUE(Logged("link loop on '"));
  EXPECT_TRUE(Logged("ovPlaylistResolveItem realpath failed on '" + P("tree/dangling.wav")));
}

TEST_F(MakeList, M3uLinesAreRelativeToTheListAndBadLinesAreSkipped) {
  Song("lists/music/a.mp3");
  Song("lists/folder/c1.wav");
  std::string abs = Song("abs/b.wav");
  std::string longname = std::string(300, 'x') + ".wav";
  std::string m3u = "#EXTM3U\r\nmusic/a.mp3\r\n\r\n\r" + abs + "\n" + "folder\n" + "missing.mp3\n" +
                    longname + "\n" + "bad\xff\xfe.wav\r\n" + "self.m3u";  // last line without a line end
  WriteFile(dir_ / "lists/x.m3u", m3u);
  fs::copy_file(dir_ / "lists/x.m3u", dir_ / "lists/self.m3u");
  ASSERT_EQ(Make({P("lists/x.m3u")}), 0);
  // self.m3u names itself: read once, its own line is not followed again.
  std::vector<std::string> want = {P("lists/music/a.mp3"), abs, P("lists/folder/c1.wav")};
  std::vector<std::string> twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_EQ(Drop(), twice);
  EXPECT_TRUE(Logged("ovPlaylistAddFromPlaylistm3u ovPlaylistResolveItem failed on '" + P("lists/missing.mp3") + "'"));
  EXPECT_TRUE(Logged("memgets line too long max=260"));
  EXPECT_TRUE(Logged("list loop on '"));
}

TEST_F(MakeList, PlaylistsMetAreCopiedOrUsedWhole) {
  std::string s1 = Song("songs/s1.wav");
  WriteFile(dir_ / "p/mine.ovf", "\xEF\xBB\xBF# header\n\n" + s1 + "\nnot-a-song.txt\n/gone/away.mp3\n");
  Song("p/readme.txt");
  // A folder holding one playlist and otherwise only text files gives that playlist.
  std::string out;
  ASSERT_EQ(Make({P("p")}, &out), 0);
  EXPECT_EQ(out, P("p/mine.ovf"));
  // With a song beside it the playlist's song lines are copied, unchecked for presence.
  std::string s2 = Song("p/s2.wav");
  ASSERT_EQ(Make({P("p")}, &out), 0);
  EXPECT_EQ(out, std::string(g_droplistpath));
  EXPECT_EQ(Sorted(Drop()), Sorted({s1, "/gone/away.mp3", s2}));
  // The fixed playlists are never copied into a make.
  ASSERT_EQ(Make({std::string(g_droplistpath), s2}), 0);
  EXPECT_EQ(Drop(), std::vector<std::string>{s2});
}

TEST_F(MakeList, NothingFoundAndAppending) {
  std::string a = Song("a.wav"), b = Song("b.wav");
  Song("only/text.txt");
  Song("other/text.txt");
  ASSERT_EQ(Make({a}), 0);
  std::string first = ReadFile(g_droplistpath);

  // Folders without songs and missing items are named in plain lines, not through the list
  // file's make; the drop playlist stays as it was.
  const struct {
    std::vector<std::string> items;
    std::string said;
  } nothing[] = {
      {{P("only")}, "No songs in folder " + P("only") + "\n"},
      {{P("only"), P("other")}, "No songs in folder " + P("only") + "\nNo songs in folder " + P("other") + "\n"},
      {{P("missing.wav")}, "No such file: " + P("missing.wav") + "\n"},
      {{P("missing.wav"), P("only")}, "No such file: " + P("missing.wav") + "\nNo songs in folder " + P("only") + "\n"},
  };
  for (const auto& c : nothing) {
    SCOPED_TRACE(c.said);
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    EXPECT_EQ(Make(c.items), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    EXPECT_EQ(ReadFile(g_droplistpath), first);
  }
  EXPECT_FALSE(Logged("ovPlaylistMake no items")) << Log();
  EXPECT_FALSE(Logged("ovPlaylistAddItems failed")) << Log();
  // A file that is no song, beside nothing else: the list file's make says so.
  EXPECT_EQ(Make({P("only/text.txt")}), 1);
  EXPECT_TRUE(Logged("ovPlaylistMake no items for a new playlist"));

  // Appending: one header, both songs.
  Defaults([](Settings& s) { s.appendlist = 1; });
  fs::remove(g_droplistpath);
  ASSERT_EQ(Make({a}), 0);
  ASSERT_EQ(Make({b}), 0);
  EXPECT_EQ(Drop(), (std::vector<std::string>{a, b}));
  std::string text = ReadFile(g_droplistpath);
  EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1) << text;
  EXPECT_EQ(Make({P("only/text.txt")}), 1);
  EXPECT_TRUE(Logged("ovPlaylistMake no new items for the playlist"));
  // Replacing: only the second song.
  Defaults([](Settings& s) { s.appendlist = 0; });
  ASSERT_EQ(Make({a}), 0);
  ASSERT_EQ(Make({b}), 0);
  EXPECT_EQ(Drop(), std::vector<std::string>{b});
}

TEST_F(MakeList, RelativeNamesStayRelative) {
  Song("rel/song.wav");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int r = Make({"rel/song.wav", "rel"});
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(Drop(), (std::vector<std::string>{"rel/song.wav", "rel/song.wav"}));
}

TEST_F(MakeList, ProgressEveryFiveHundredFilesAndRefusedSecondMake) {
  for (int i = 0; i < 1001; i++) Song("many/s" + std::to_string(i) + ".wav");
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  int r = Make({P("many")});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(Drop().size(), 1001u);
  EXPECT_NE(out.find("Orvane scanning... 500"), std::string::npos);
  EXPECT_NE(out.find("Orvane scanning... 1000"), std::string::npos);
  EXPECT_EQ(out.find("Orvane scanning... 1001"), std::string::npos);

  g_state.scanning = 1;
  EXPECT_EQ(Make({P("many")}), 1) << "a make while one runs is refused";
  EXPECT_EQ(g_state.scanning, 1);
}

TEST_F(MakeList, InterruptLeavesTheTargetUntouched) {
  std::string a = Song("a.wav");
  Song("many/x.wav");
  ASSERT_EQ(Make({a}), 0);
  std::string before = ReadFile(g_droplistpath);
  g_interrupted = 1;
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  int r = Make({P("many")});
  std::string out = ::testing::internal::GetCapturedStdout();
  g_interrupted = 0;
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g_scanstop, 1);
  EXPECT_EQ(g_state.scanning, 0);
  EXPECT_NE(out.find("Scanning interrupted"), std::string::npos);
  EXPECT_EQ(ReadFile(g_droplistpath), before);
}

// Links to folders walked elsewhere (not only to ancestors) are passed over, so each song is
// written once and a walk over crossing links ends.
TEST_F(MakeList, FoldersSeenBeforeAreWalkedOnce) {
  std::string one = Song("b/one.wav"), two = Song("b/deep/two.wav");
  fs::create_directories(dir_ / "a");
  fs::create_symlink(dir_ / "b", dir_ / "a/l1");
  fs::create_symlink(dir_ / "b", dir_ / "a/l2");
  fs::create_symlink(dir_ / "a", dir_ / "b/deep/toa");  // b -> a -> b again
  ASSERT_EQ(Make({P("a")}), 0);
  EXPECT_EQ(Sorted(Drop()), Sorted({one, two}));
}

// Kernel views are never walked: /proc/self/cwd alone reaches the whole file system again.
TEST_F(MakeList, SystemFoldersArePassedOver) {
  for (const char* folder : {"/proc/self/fdinfo", "/sys/kernel"}) {
    SCOPED_TRACE(folder);
    if (!fs::is_directory(folder)) continue;
    EXPECT_EQ(Make({folder}), 1) << "nothing found";
    EXPECT_TRUE(Logged("ovPlaylistResolveFolder system folder passed over '"));
  }
}

// A long scan reads the keyboard now and then: a Stop key (here the hook's own) ends it.
TEST_F(MakeList, ScanPollsTheKeyboardAndStopEndsIt) {
  for (int i = 0; i < 3000; i++) Song("many/s" + std::to_string(i) + ".wav");
  static int polls;
  polls = 0;
  g_scanpollhook = [] {
    if (++polls == 1) StopOperation();
  };
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
  int r = Make({P("many")});
  std::string out = ::testing::internal::GetCapturedStdout();
  g_scanpollhook = nullptr;
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g_state.scanning, 0);
  EXPECT_NE(out.find("Scanning interrupted"), std::string::npos);
  EXPECT_FALSE(fs::exists(g_droplistpath)) << "the target is untouched";
}

// A full disk shows at the close of the scratch list: the message says so, not "error copying".
TEST_F(MakeList, AFullDiskWhileScanningNamesTheScratchListClose) {
  std::vector<std::string> items;
  for (int i = 0; i < 40; i++) items.push_back(Song("songs/" + std::string(60, 'x') + std::to_string(i) + ".wav"));
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 2000;  // the lines (about 4 kB) wait in the stream's buffer until the close
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int r = Make(items);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(Logged("ovPlaylistMake fclose errno=27 '" + std::string(g_tmplistpath) + "'")) << Log();
  EXPECT_FALSE(Logged("error copying"));
}

// The audio-in playlist: made when missing, repaired when a crash left it empty, else kept.
TEST_F(MakeList, AudioInPlaylistIsMadeWholeAndRepairedWhenEmpty) {
  SetPath(g_audioinsongpath, S_ / "ovaudioin.ova");
  const std::string whole = std::string("\xEF\xBB\xBF") + g_audioinsongpath + "\n";
  for (const char* before : {"missing", "", "kept"}) {
    SCOPED_TRACE(before);
    fs::remove(g_audioinlistpath);
    if (std::string(before) != "missing") WriteFile(g_audioinlistpath, before);
    EXPECT_EQ(ovPlaylistMakeAudioIn(), 0);
    EXPECT_EQ(ReadFile(g_audioinlistpath), std::string(before) == "kept" ? "kept" : whole);
    EXPECT_EQ(std::distance(fs::directory_iterator(S_), {}), 2) << "no temporary file is left";
  }
  g_audioinsongpath[0] = 0;
}

// Each file left out is named on a line with the reason: whatever it is when a list names it, and
// in a folder when it is a sound file of a format no reader here plays.
TEST_F(MakeList, FilesLeftOutAreNamedWithTheReason) {
  const std::string a = Song("m/a.wav");
  Song("m/clip.spx");
  ASSERT_EQ(mkfifo(P("m/pipe").c_str(), 0600), 0);
  WriteFile(dir_ / "m/x.m3u", "a.wav\nclip.spx\ngone.wav\npipe\n");
  WriteFile(dir_ / "p/mine.ovf", "\xEF\xBB\xBF# header\n\n" + a + "\nnot-a-song.txt\n");
  Song("f/cover.jpg");
  Song("f/t.caf");
  const std::string b = Song("f/b.flac");
  static std::vector<std::string>* lines;
  std::vector<std::string> got;
  lines = &got;
  const ViewHooks saved = g_viewhooks;
  g_viewhooks.printline = [](const std::wstring& t) { lines->push_back(ovNarrow(t)); };
  ASSERT_EQ(Make({P("m/x.m3u"), P("p/mine.ovf"), P("f")}), 0);
  g_viewhooks = saved;
  EXPECT_EQ(Sorted(Drop()), Sorted({a, a, b}));
  auto line = [](const std::string& path, const char* why) {
    return "Left out of the list: '" + path + "', " + why;
  };
  EXPECT_EQ(Sorted(got), Sorted({line(P("m/clip.spx"), "not a format the player plays"),
                                 line(P("m/gone.wav"), "no such file"), line(P("m/pipe"), "not a regular file"),
                                 line("not-a-song.txt", "not a format the player plays"),
                                 line(P("f/t.caf"), "not a format the player plays")}));
}

}  // namespace
