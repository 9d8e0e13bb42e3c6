// Bad songs, bad playlists and bad folders met while playing: each gets its message, the good
// songs around it still reach the device sample for sample, and the program neither crashes
// nor hangs.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "play_fixture.h"

namespace orvtest {
namespace {

using PlayBadInput = PlayTest;

// Songs the readers must refuse or cut short, between good ones, from song memory and directly.
struct ReadModeCase {
  const char* name;
  int buffermode;
};

void PrintTo(const ReadModeCase& c, std::ostream* os) { *os << c.name; }

class BadSongs : public PlayTest, public ::testing::WithParamInterface<ReadModeCase> {};

TEST_P(BadSongs, AreSkippedWithTheirMessages) {
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  writeDefaults(s);

  const Song first = wav("first.wav", 9000, 2, 91);
  const fs::path empty = songs() / "empty.wav";
  writeFile(empty, "");
  const fs::path garbage = songs() / "garbage.wav";
  std::string noise;
  for (uint32_t x = 7; noise.size() < 5000;) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  writeFile(garbage, noise);
  const fs::path garbageAif = songs() / "garbage.aiff";
  writeFile(garbageAif, std::string("FORM\0\0\0\x20", 8) + "AIFFCOMM" + noise.substr(0, 300));
  // The header promises 12000 frames, the file holds 5000: those play, then the song ends.
  Song cut = wav("cut.wav", 12000, 2, 92);
  {
    std::string bytes = readFile(cut.path);
    bytes.resize(44 + 5000 * 4);
    writeFile(cut.path, bytes);
    cut.expected.resize(5000 * 2);
  }
  const fs::path six = songs() / "six.wav";
  ASSERT_TRUE(pcm::writeWav(six, pcm::testSignal(3000, 6, 93), 6, 44100));
  // An encoding libsndfile has no reader for: Yamaha ADPCM.
  const fs::path yamaha = songs() / "yamaha.wav";
  {
    std::string bytes = readFile(first.path);
    bytes[20] = 0x20;
    writeFile(yamaha, bytes);
  }
  // 97 bytes whose LIST chunk claims more than the file: the library never returned from them.
  const fs::path hang = songs() / "hang.wav";
  {
    const char* hex = "5249464652080000574156454c49535432070707f9f8f8f8f8ffffff001a2a0007070707070707070707070707"
                      "0707070707070707070707070707070707070707466d000000000000000000000000000000cc01300000574156"
                      "4566d7d7d7d774";
    std::string bytes;
    for (size_t i = 0; hex[i]; i += 2) bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    ASSERT_EQ(bytes.size(), 97u);
    writeFile(hang, bytes);
  }
  const Song last = wav("last.wav", 9000, 2, 94);

  const std::vector<fs::path> refused = {empty, garbage, garbageAif, six, yamaha, hang};
  std::vector<std::string> lines = {first.path.string()};
  for (const auto& r : refused) lines.push_back(r.string());
  lines.push_back(cut.path.string());
  lines.push_back(last.path.string());
  auto p = startPlaying({playlist("bad.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&first, &cut, &last}));
  quit(*p);

  const std::string text = log();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.filename().string());
    if (r == six) {
      EXPECT_TRUE(std::regex_search(text, std::regex("^1 [\\d:]{8} ovPlayAif .*6 channels.*'" +
                                                         six.string() + "'$",
                                                     std::regex::multiline)))
          << text;
    } else if (r == yamaha) {
      EXPECT_TRUE(logHasLine(text, 1, "AifOpenFile encoding WAVE_FORMAT_YAMAHA_ADPCM is not supported on '" +
                                          r.string() + "'"))
          << text;
      EXPECT_TRUE(logHasLine(text, 1, "ovPlayAif AifOpenFile failed on '" + r.string() + "'")) << text;
    } else {
      EXPECT_TRUE(logHasLine(text, 1, "AifOpenFile sf_open failed on '" + r.string() + "'")) << text;
      EXPECT_TRUE(logHasLine(text, 1, "ovPlayAif AifOpenFile failed on '" + r.string() + "'")) << text;
    }
  }
  EXPECT_EQ(malformedLogLines(text), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, BadSongs,
                         ::testing::Values(ReadModeCase{"Memory", 0}, ReadModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Song memory of 16 MB and a song one byte larger: it is read from its own file, first in a batch
// or later (it opens the next batch), with one log line, and the run goes on. (Here it is not a
// song at all: its decoder refuses it, as it would from memory.)
TEST_F(PlayBadInput, SongLargerThanSongMemory) {
  SettingsRecord s = playSettings();
  s.set(sets::kSongMem, 16);
  writeDefaults(s);
  const Song a = wav("a.wav", 9000, 2, 95);
  const fs::path big = songs() / "big.wav";
  writeFile(big, "");
  fs::resize_file(big, 16 * 1048576 + 1);
  for (bool bigFirst : {true, false}) {
    SCOPED_TRACE(bigFirst ? "first in the batch" : "second in the batch");
    const std::string name = bigFirst ? "bigfirst" : "bigsecond";
    std::vector<std::string> lines = {a.path.string(), big.string()};
    if (bigFirst) std::swap(lines[0], lines[1]);
    const size_t from = server_.running() ? server_.recorded().size() : 0;
    auto p = startPlaying({playlist(name + ".ovf", lines).string()});
    ASSERT_TRUE(ready(*p));
    EXPECT_TRUE(allPlayed(*p)) << p->tail();
    EXPECT_TRUE(heardInOrder({&a}, from));
    quit(*p);
    EXPECT_FALSE(p->contains("not enough memory")) << p->tail();
    EXPECT_EQ(announced(*p, "a\\.wav"), std::vector<std::string>{"a.wav"});
  }
  EXPECT_TRUE(logHasLine(log(), 1, "FillSongBuffer '" + big.string() + "' does not fit in 16 MB, played from its file"))
      << log();
}

// The playlist was made; a song went before Play was pressed.
TEST_F(PlayBadInput, SongDeletedBetweenMakingAndPlaying) {
  SettingsRecord s = playSettings();
  s.set(sets::kAutoplay, 0);
  writeDefaults(s);
  const Song a = wav("a.wav", 6000, 2, 96), b = wav("b.wav", 6000, 2, 97), c = wav("c.wav", 6000, 2, 98);
  auto p = startPlaying({songs().string()});
  ASSERT_TRUE(ready(*p));
  fs::remove(b.path);
  p->send("x");
  // Three songs were counted: the one deleted is passed over, the others play in their places.
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardEach({&a, &c}));
  EXPECT_FALSE(p->contains("could not be found for index")) << p->text();
  // Nothing is lost: the playlist still names all three, and the keys still work.
  const std::string list = readFile(dropPlaylist());
  for (const Song* song : {&a, &b, &c}) EXPECT_NE(list.find(song->path.string() + "\n"), std::string::npos);
  quit(*p);
  EXPECT_TRUE(logHasLine(log(), 1, "FillSongBuffer file not playable or not found: '" + b.path.string() + "'"))
      << log();
}

// Line ends of every kind, empty lines, invalid UTF-8, a line too long for a path, a name
// outside ASCII, no byte-order mark; the same in an m3u list with relative lines.
TEST_F(PlayBadInput, MessyPlaylistText) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 6000, 2, 101);
  const Song b = wav("sub/b.wav", 6000, 2, 102);
  const Song c = wav("d\xc3\xa9j\xc3\xa0.wav", 6000, 2, 103);
  const Song d = wav("d.wav", 6000, 2, 104);
  auto text = [](const std::string& pa, const std::string& pb, const std::string& pc,
                 const std::string& pd) {
    return "#EXTM3U comment\r\n" + pa + "\r\n\r\n\n\r" + "bad-\xff\xfe\xc3(-name.wav\r" + pb + "\n\r\n" +
           std::string(300, 'x') + ".wav\n" + pc + "\r" + pd;  // no line end at the end
  };
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
  };
  const Case cases[] = {
      {"playlist", "messy.ovf",
       text(a.path.string(), b.path.string(), c.path.string(), d.path.string())},
      {"m3u list", "songs/messy.m3u", text("a.wav", "sub/b.wav", "d\xc3\xa9j\xc3\xa0.wav", d.path.string())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path file = home_ / k.file;
    ASSERT_TRUE(writeFile(file, k.bytes));
    const size_t from = server_.running() ? server_.recorded().size() : 0;
    auto p = startPlaying({file.string()});
    ASSERT_TRUE(ready(*p));
    EXPECT_TRUE(allPlayed(*p)) << p->tail();
    EXPECT_TRUE(heardInOrder({&a, &b, &c, &d}, from));
    quit(*p);
    EXPECT_EQ(announced(*p, ".*\\.wav"),
              (std::vector<std::string>{"a.wav", "b.wav", "d\xc3\xa9j\xc3\xa0.wav", "d.wav"}));
  }
  const std::string text2 = log();
  EXPECT_TRUE(logHasLine(text2, 1, "non-UTF-8 encoded file '" + (home_ / "messy.ovf").string() + "'"))
      << text2;
  EXPECT_NE(text2.find("memgets line too long"), std::string::npos) << text2;
  EXPECT_EQ(malformedLogLines(text2), std::vector<std::string>{});
}

// 100,000 lines: opened, counted and played from its first song; Stop and Quit answer.
TEST_F(PlayBadInput, PlaylistOfAHundredThousandLines) {
  writeDefaults(playSettings());
  std::vector<Song> few;
  for (int i = 0; i < 10; i++) few.push_back(wav("h" + std::to_string(i) + ".wav", 3000, 2, 110 + i));
  std::string text = std::string(kBom) + "# orvane playlist\n\n";
  for (int i = 0; i < 100000; i++) text += few[i % 10].path.string() + "\n";
  const fs::path list = home_ / "huge.ovf";
  ASSERT_TRUE(writeFile(list, text));
  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(p->contains("100000 songs, 0 plays")) << p->tail();
  ASSERT_TRUE(p->waitFor("\nh2.wav\n", scaledTimeout(Millis(60000)))) << p->tail();
  EXPECT_TRUE(heardInOrder({&few[0], &few[1]}));
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped"));
  quit(*p);
  // Written cleared at the first opening; the stop saves the marks of the songs heard to their
  // end: the first two at least, not the one that sounded at the stop.
  const size_t started = announced(*p, "h\\d\\.wav").size();
  ASSERT_GE(started, 3u);
  const std::string saved = readFile(recordsOf("huge"));
  ASSERT_EQ(saved.size(), 200000u);
  size_t heard = 0;
  while (heard < started && saved[2 * heard] == 1) heard++;
  EXPECT_GE(heard, 2u) << ::testing::PrintToString(std::vector<int>(saved.begin(), saved.begin() + 2 * started + 4));
  EXPECT_LT(heard, started);
  EXPECT_EQ(saved.find_first_not_of('\0', 2 * heard), std::string::npos) << "marks beyond the first " << heard;
}

// A folder holding a link to itself and one to its parent: the make ends, each song once.
TEST_F(PlayBadInput, FolderWithALinkLoop) {
  writeDefaults(playSettings());
  const Song x = wav("loop/x.wav", 6000, 2, 121);
  const Song y = wav("loop/inner/y.wav", 6000, 2, 122);
  fs::create_directory_symlink(songs() / "loop", songs() / "loop" / "self");
  fs::create_directory_symlink("..", songs() / "loop" / "inner" / "up");
  auto p = startPlaying({(songs() / "loop").string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardEach({&x, &y}));
  quit(*p);
  std::string list = readFile(dropPlaylist());
  std::multiset<std::string> found;
  for (size_t at = 0; (at = list.find(songs().string(), at)) != std::string::npos;) {
    const size_t nl = list.find('\n', at);
    found.insert(list.substr(at, nl - at));
    at = nl;
  }
  EXPECT_EQ(found, (std::multiset<std::string>{x.path.string(), y.path.string()})) << list;
}

}  // namespace
}  // namespace orvtest
