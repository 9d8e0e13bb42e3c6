#include <gtest/gtest.h>

#include "testdir.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "app/mainloop.h"
#include "engine/batch.h"
#include "engine/memfile.h"
#include "engine/playerstate.h"
#include "player/songmemory.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/text.h"
#include "persist/currentlist.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t MB = 1048576;

class SongLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = LoggedTestDir();
    g_sets.buffermode = BUFFER_MEMORY;
    g_sets.songmem = 1;
    g_sets.repeatplayed = g_sets.random = g_sets.endquit = g_sets.titlemode = 0;
    g_sets.looplist = 0;
    snprintf(g_playlistpath, sizeof g_playlistpath, "%s/list.ovf", dir_.c_str());
    g_state.stop = 0;
    g_forcedsong = g_reusebatch = g_prevdirect = g_nextdirect = 0;
    g_retrysong = -1;
    g_quitafterstop = 0;
    for (int& o : g_order) o = -1;
  }
  void TearDown() override {
    FreeSongMem();
    g_batchcount = 0;
    g_playlisttext.reset();
    g_played.reset();
    g_songsnum = g_playedcount = 0;
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // A song file of `bytes` bytes whose content tells it apart.
  std::string Song(const std::string& rel, size_t bytes) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::string data(bytes, static_cast<char>('a' + songs_++ % 26));
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return p.string();
  }
  // The playlist: the given lines; `count` songs are playable.
  void List(const std::vector<std::string>& lines, int count) {
    std::wstring text;
    for (const auto& l : lines) text += ovWiden(l) + L"\r\n";
    g_playlisttext = std::make_unique<std::wstring>(text);
    g_songsnum = count;
    ASSERT_EQ(AllocSongRec(&g_played, count), 0);
    g_playedcount = 0;
  }
  // What RunPlay does as the batch plays: each song gets its mark.
  void PlayBatch() {
    for (int j = 0; j < g_batchcount; j++) {
      if (!g_played[g_order[j]]++) g_playedcount++;
    }
  }
  std::vector<int> Order() const { return std::vector<int>(g_order, g_order + g_batchcount); }
  std::string Log() const {
    std::ifstream in(g_logpath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  static std::string Loaded(int j) {
    return std::string(reinterpret_cast<char*>(g_songptr[j]), g_songptr[j + 1] - g_songptr[j]);
  }
  int Fill(int mode, std::string* out = nullptr) {
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  ::testing::internal::CaptureStdout();
    int rc = FillSongBuffer(mode);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return rc;
  }

  fs::path dir_;
  int songs_ = 0;
};
}  // namespace

TEST_F(SongLoadingTest, MemoryHoldsWhatFitsAndTheNextSongOpensTheNextBatch) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; i++) paths.push_back(Song("s" + std::to_string(i) + ".wav", 400000));
  List(paths, 5);
  ASSERT_EQ(GetSongMem(), 0);
  EXPECT_EQ(g_songmemsize, MB);

  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  // Two songs take 800000 bytes; a third would make 1200000, more than the 1048576 available. Song
  // 2 is therefore noted in g_retrysong and opens the next batch.
  EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
  EXPECT_EQ(g_retrysong, 2);
  EXPECT_STREQ(g_batchpaths[1], paths[1].c_str());
  EXPECT_STREQ(g_batchnames[1], "s1.wav");
  EXPECT_EQ(g_songptr[0], g_songmem);
  EXPECT_EQ(Loaded(1), std::string(400000, 'b'));
  // The layer above opens batch songs from there.
  FILE* f = memfopen(paths[1].c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ovGetFileSize(f, 0), 400000);
  memfclose(f);

  PlayBatch();
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{2, 3}));
  EXPECT_EQ(Loaded(0), std::string(400000, 'c'));
  PlayBatch();
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{4}));
  PlayBatch();

  std::string said;
  // All five songs are marked and looplist is off, so there is nothing left to load and the user
  // gets the choices.
  EXPECT_EQ(Fill(BUFFER_MEMORY, &said), 1);
  EXPECT_NE(said.find("All songs in the list have played\n\nTo play the list again, either :\n\n"
                      "- Zero List from the Tools menu, or\n\n- Set the LoopList checkbox."),
            std::string::npos);
  // With endquit set, the same end of the list also asks for the program to quit.
  g_sets.endquit = 1;
  EXPECT_EQ(Fill(BUFFER_MEMORY), 1);
  EXPECT_EQ(g_quitafterstop, 1);
}

// A song larger than the whole song memory is played from its own file in a batch of its own,
// and the run goes on.
TEST_F(SongLoadingTest, ASongLargerThanSongMemoryPlaysFromItsFile) {
  std::string small = Song("small.wav", 1000);
  std::string huge = Song("huge.wav", 3 * MB / 2);
  std::string after = Song("after.wav", 1000);
  ASSERT_EQ(GetSongMem(), 0);

  // First in a batch: a batch of one, read from the file.
  List({huge, small}, 2);
  std::string said;
  ASSERT_EQ(Fill(BUFFER_MEMORY, &said), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0}));
  EXPECT_TRUE(g_batchdirect[0]);
  EXPECT_EQ(said.find("not enough"), std::string::npos) << said;
  EXPECT_TRUE(Logged("FillSongBuffer '" + huge + "' does not fit in 1 MB, played from its file"));
  PlayBatch();
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{1}));
  EXPECT_FALSE(g_batchdirect[0]);

  // Later in a batch: the batch ends before it, and it opens the next one.
  List({small, huge, after}, 3);
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0}));
  EXPECT_EQ(g_retrysong, 1);
  PlayBatch();
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{1}));
  EXPECT_TRUE(g_batchdirect[0]);
  PlayBatch();
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{2}));
}

// A song whose file went after the list was opened is passed over by itself (and counts as
// played); every other song keeps its own index. Comments never count.
TEST_F(SongLoadingTest, CommentsDoNotCountAndAGoneFileIsPassedOverAlone) {
  std::string a = Song("a.wav", 10), b = Song("b.mp3", 20), c = Song("c.wav", 30);
  std::string gone = Song("gone.wav", 5);
  List({"#EXTM3U", a, gone, "#" + b, b, c}, 4);
  fs::remove(gone);  // deleted after the playlist was opened
  ASSERT_EQ(GetSongMem(), 0);
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  ASSERT_EQ(g_batchcount, 3);
  EXPECT_STREQ(g_batchpaths[0], a.c_str());
  EXPECT_STREQ(g_batchpaths[1], b.c_str());
  EXPECT_STREQ(g_batchpaths[2], c.c_str());
  EXPECT_EQ(std::vector<int>(g_order, g_order + 3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(Loaded(2), std::string(30, 'c'));
  EXPECT_TRUE(Logged("FillSongBuffer file not playable or not found: '" + gone + "'"));
  EXPECT_FALSE(Logged("not found: '#"));
  EXPECT_EQ(g_played[1], 1);
  EXPECT_EQ(g_playedcount, 1);

  // The list says more songs than it holds.
  List({a}, 2);
  g_played[0] = 1;
  g_playedcount = 1;
  std::string said;
  EXPECT_EQ(Fill(BUFFER_MEMORY, &said), 1);
  EXPECT_NE(said.find("could not be found for index 2 in'\n\n" + std::string(g_playlistpath) +
                      "\n\n'Re-open a playlist or restart Orvane"),
            std::string::npos);
}

TEST_F(SongLoadingTest, VirtualDiskCopiesSameNamesAsNameAndName1) {
  std::string one = Song("x/song.wav", 100), two = Song("y/song.wav", 200);
  snprintf(g_sets.vdiskfolder, sizeof g_sets.vdiskfolder, "%s/vdisk", dir_.c_str());
  EXPECT_EQ(VDiskFolder(), 1);  // the chosen folder must exist
  fs::create_directories(dir_ / "vdisk");
  ASSERT_EQ(VDiskFolder(), 0);
  fs::path work = g_vdiskdir;
  EXPECT_EQ(work.parent_path(), dir_ / "vdisk");
  EXPECT_EQ(work.filename().string().rfind("ovvdisktmp", 0), 0u);

  List({one, two}, 2);
  ASSERT_EQ(Fill(BUFFER_VDISK), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
  EXPECT_EQ(fs::file_size(work / "song.wav"), 100u);
  EXPECT_EQ(fs::file_size(work / "song.wav1"), 200u);
  // The folder is emptied at the next batch.
  g_played[0] = g_played[1] = 0;
  ASSERT_EQ(Fill(BUFFER_VDISK), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator{}), 2);

  // Room is the MB setting: a song larger than that is not copied, it plays from its file.
  List({Song("big.wav", MB + 1)}, 1);
  ASSERT_EQ(Fill(BUFFER_VDISK), 0);
  EXPECT_TRUE(g_batchdirect[0]);
  EXPECT_FALSE(fs::exists(work / "big.wav"));
}

TEST_F(SongLoadingTest, DirectModeTakesOneSongAndWalksOnFromIt) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; i++) paths.push_back(Song("d" + std::to_string(i) + ".flac", 10));
  List(paths, 4);
  g_sets.buffermode = BUFFER_DIRECT;
  // With repeats allowed the played marks do not matter, so each choice follows from the song
  // before it.
  g_sets.repeatplayed = 1;
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0}));
  EXPECT_EQ(g_songmemsize, 0u);  // nothing copied
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{1}));
  // Moves on by one song, as a plain load does; the loader clears the request once it is served.
  g_nextdirect = 1;
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{2}));
  EXPECT_EQ(g_nextdirect, 0);
  // Goes from song 2 back to song 1. The request holds for one load only, so it is set again
  // before each further step back.
  g_prevdirect = 1;
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{1}));
  EXPECT_EQ(g_prevdirect, 0);
  g_prevdirect = 1;
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0}));
  g_prevdirect = 1;  // before the first: the last song
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);
  EXPECT_EQ(Order(), (std::vector<int>{3}));
  ASSERT_EQ(Fill(BUFFER_DIRECT), 0);  // after the last: the first
  EXPECT_EQ(Order(), (std::vector<int>{0}));
}

// Songs that may repeat, in order, through a list longer than one batch.
TEST_F(SongLoadingTest, RepeatPlayedWalksOnAcrossBatches) {
  std::vector<std::string> paths;
  // All songs together take 600 bytes, so the limit met here is the 128 songs of a batch, not the
  // memory.
  for (int i = 0; i < 300; i++) paths.push_back(Song("r" + std::to_string(i) + ".wav", 2));
  List(paths, 300);
  g_sets.repeatplayed = 1;
  ASSERT_EQ(GetSongMem(), 0);
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  ASSERT_EQ(g_batchcount, 128);
  EXPECT_EQ(g_order[127], 127);
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(g_order[0], 128);
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(g_order[0], 256);
  // The third batch starts at song 256, so 300 - 256 = 44 songs remain for places 0 to 43.
  EXPECT_EQ(g_order[43], 299);
  EXPECT_EQ(g_order[44], 0);  // wraps within the batch
}

TEST_F(SongLoadingTest, AForcedSongMakesABatchOfOneAndStopEndsTheLoad) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; i++) paths.push_back(Song("f" + std::to_string(i) + ".aiff", 10));
  List(paths, 3);
  ASSERT_EQ(GetSongMem(), 0);
  // A forced song is stored as its index plus 2, here for song 2. The value 0 means none, and 1
  // names no song.
  g_forcedsong = 2 + 2;
  ASSERT_EQ(Fill(BUFFER_MEMORY), 0);
  EXPECT_EQ(Order(), (std::vector<int>{2}));
  // Cleared once used, so the next load chooses by the settings again.
  EXPECT_EQ(g_forcedsong, 0);

  g_state.stop = STOP_REQUEST;
  g_reusebatch = 1;
  EXPECT_EQ(Fill(BUFFER_MEMORY), 1);
  // The request to reuse the batch is dropped even though the load was called off, so it cannot
  // affect a later run.
  EXPECT_EQ(g_reusebatch, 0);
  g_state.stop = 0;

  // 7 is none of the buffer modes.
  EXPECT_EQ(Fill(7), 1);
  EXPECT_TRUE(Logged("FillSongBuffer error bad dest"));
  g_songsnum = 0;
  EXPECT_EQ(Fill(BUFFER_MEMORY), 1);
  EXPECT_TRUE(Logged("FillSongBuffer no playable songs in playlist"));
}

TEST_F(SongLoadingTest, FileToMemAndFileToVDiskRefuseBadRequests) {
  unsigned char buf[16];
  // Starts at 7 so that the 0 checked after the first refusal must come from the call.
  int64_t size = 7;
  std::string s = Song("t.wav", 20);
  EXPECT_EQ(FileToMem(nullptr, buf, 16, &size), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(FileToMem(s.c_str(), nullptr, 16, &size), 1);
  EXPECT_EQ(FileToMem(s.c_str(), buf, 0, &size), 1);
  EXPECT_EQ(FileToMem((dir_ / "no.wav").c_str(), buf, 16, &size), 1);
  // 20 bytes do not fit into 16. This has its own result, apart from the plain failure 1, and the
  // size is still reported so that the caller can say how much room is needed.
  EXPECT_EQ(FileToMem(s.c_str(), buf, 16, &size), OV_DOESNOTFIT);
  EXPECT_EQ(size, 20);
  EXPECT_TRUE(Logged("FileToMem null from filename"));
  EXPECT_TRUE(Logged("FileToMem null tomem"));
  EXPECT_TRUE(Logged("FileToMem null maxmem"));
  EXPECT_TRUE(Logged("FileToMem failed on ovfopen '"));

  EXPECT_EQ(FileToVDisk((dir_ / "notes.txt").c_str(), "notes.txt", 100, &size), 1);
  EXPECT_TRUE(Logged("FileToVDisk not a playable file '"));
  EXPECT_EQ(FileToVDisk(s.c_str(), "", 100, &size), 1);
  EXPECT_TRUE(Logged("FileToVDisk null tomem"));
  size = 90;  // an earlier song's size does not count again
  EXPECT_EQ(FileToVDisk(s.c_str(), "t.wav", 10, &size), OV_DOESNOTFIT);
  EXPECT_EQ(size, 20);

  // A setting of 0 MB makes the allocation fail, and the recorded size must then be 0.
  g_sets.songmem = 0;
  EXPECT_EQ(GetSongMem(), 1);
  EXPECT_TRUE(Logged("GetSongMem OVMALLOC failed for 0 MB (0 bytes)"));
  EXPECT_EQ(g_songmemsize, 0u);
}
