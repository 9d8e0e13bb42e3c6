#include "decoders/formats.h"

#include "decodertest.h"
#include "decoders/aac.h"
#include "decoders/aif.h"
#include "decoders/mp3.h"

using namespace dectest;

namespace {
class FormatsTest : public DecoderTest {
 protected:
  void TearDown() override {
    g_isaudiocdhook = nullptr;
    DecoderTest::TearDown();
  }
};

int OnTestCd(const char* path) { return strncmp(path, "/cd/", 4) == 0; }
}  // namespace

TEST_F(FormatsTest, TheWholeExtensionEndsThePathWithoutRegardToCase) {
  struct Case {
    const char* path;
    int code;
    int playable;
  };
  const Case cases[] = {
      {"/m/SONG.MP3", 2, 1},   {"/m/song.Mp3", 2, 1},  {"/m/a.flac", 14, 1}, {"/m/a.fla", 13, 1},
      {"/m/a.aiff", 6, 1},     {"/m/a.aif", 5, 1},     {".mp3", FORMAT_NONE, 0}, {"/m/.mp3", 2, 1},
      {"/m/a.m3u", 19, 0},     {"/m/a.ovf", 16, 0},    {"/m/a.ovs", 17, 0},  {"/m/a.ovr", 18, 0},
      {"/m/in.ova", 15, 1},    {"/m/t.cda", 20, 0},    {"/m/a.mp3.txt", FORMAT_NONE, 0}, {"/m/\xC3\xA9.WAV", 7, 1},
      {"/m/mp3", FORMAT_NONE, 0}, {"", FORMAT_NONE, 0}, {"/m/a.opus", FORMAT_OPUS, 1}, {"/m/B.Opus", FORMAT_OPUS, 1},
      {"/m/a.opus.txt", FORMAT_NONE, 0},
      // Other names of formats in the table.
      {"/m/bell.OGA", 3, 1},   {"/m/c.aifc", 6, 1},    {"/m/a.oga.txt", FORMAT_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFormatCode(c.path), c.code);
    EXPECT_EQ(IsPlayableExt(c.path), c.playable);
  }
  EXPECT_EQ(GetFormatCode(nullptr), FORMAT_NONE);
  EXPECT_STREQ(g_exttable[0], ".mp1");
  EXPECT_STREQ(g_exttable[20], ".cda");
  EXPECT_STREQ(g_exttable[FORMAT_OPUS], ".opus");
}

TEST_F(FormatsTest, AudioCdPathsAreFormat20UnlessTheirExtensionSaysOtherwise) {
  g_isaudiocdhook = OnTestCd;
  EXPECT_EQ(GetFormatCode("/cd/1 Audio Track.aiff"), 6);
  EXPECT_EQ(GetFormatCode("/cd/Track 1"), 20);
  EXPECT_EQ(GetFormatCode("/m/Track 1"), FORMAT_NONE);
  EXPECT_EQ(SongIsPresent("/cd/Track 1"), 1);
  EXPECT_EQ(FileIsPlayable("/cd/Track 1"), 1);
}

TEST_F(FormatsTest, FileIsPlayableRejectsFinderFilesSilentlyAndLogsOthersByOption) {
  g_sets.logflags = 8;  // log non-playable files
  EXPECT_EQ(FileIsPlayable("/m/a.ogg"), 1);
  EXPECT_EQ(FileIsPlayable("/m/x.cda"), 1);
  EXPECT_EQ(FileIsPlayable("/m/.DS_Store"), 0);
  EXPECT_EQ(FileIsPlayable("/m/Icon\r"), 0);
  EXPECT_EQ(FileIsPlayable("Icon"), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(FileIsPlayable("/m/notes.txt"), 0);
  EXPECT_TRUE(Logged("FileIsPlayable not a playable file or on an Audio CD '/m/notes.txt'"));
  g_sets.logflags = 6;
  EXPECT_EQ(FileIsPlayable("/m/other.txt"), 0);
  g_sets.logflags = 1 | 8;  // error logging off wins
  EXPECT_EQ(FileIsPlayable("/m/third.txt"), 0);
  EXPECT_FALSE(Logged("other.txt"));
  EXPECT_FALSE(Logged("third.txt"));
}

TEST_F(FormatsTest, SongIsPresentNeedsASongExtensionAndTheFile) {
  WriteAll(dir_ / "a.wav", "x");
  WriteAll(dir_ / "a.txt", "x");
  EXPECT_EQ(SongIsPresent((dir_ / "a.wav").c_str()), 1);
  EXPECT_EQ(SongIsPresent((dir_ / "b.wav").c_str()), 0);
  EXPECT_EQ(SongIsPresent((dir_ / "a.txt").c_str()), 0);
}

TEST_F(FormatsTest, EachCodeHasItsDecoderExpansionAndSeekSetter) {
  for (int code : {16, 17, 18, 19, FORMAT_NONE, -1}) EXPECT_EQ(DecoderForFormat(code), nullptr) << code;
  // Opus, MPEG audio and raw AAC play through their plugin records, every other format through
  // its entry.
  EXPECT_EQ(DecoderForFormat(FORMAT_OPUS), nullptr);
  ASSERT_NE(PluginForFormat(FORMAT_OPUS), nullptr);
  EXPECT_STREQ(PluginForFormat(FORMAT_OPUS)->name, "Opus");
  EXPECT_EQ(ExpansionForFormat(FORMAT_OPUS), PluginForFormat(FORMAT_OPUS)->expansion);
  const std::vector<std::pair<int, const FormatPlugin*>> plugins = {
      {FORMAT_OPUS, PluginForFormat(FORMAT_OPUS)}, {FORMAT_MP1, &g_mp3plugin}, {FORMAT_MP2, &g_mp3plugin},
      {FORMAT_MP3, &g_mp3plugin},                  {FORMAT_AAC, &g_aacplugin}, {FORMAT_M2A, &g_aacplugin}};
  for (int code = -1; code <= FORMAT_NONE; code++) {
    auto it = std::find_if(plugins.begin(), plugins.end(), [code](const auto& p) { return p.first == code; });
    EXPECT_EQ(PluginForFormat(code), it == plugins.end() ? nullptr : it->second) << code;
    if (it != plugins.end()) {
      EXPECT_EQ(DecoderForFormat(code), nullptr) << code;
    }
  }
  for (int code = 5; code <= 8; code++) {
    EXPECT_EQ(DecoderForFormat(code), ovPlayAif);
    EXPECT_EQ(ExpansionForFormat(code), 1);
  }
  const int expansion[] = {12, 12, 12, 12, 12, 1, 1, 1, 1, 12, 12, 12, 12, 8, 8, 0};
  for (int code = 0; code < 16; code++) {
    EXPECT_NE(ChooseDecoder(code), nullptr) << code;
    EXPECT_EQ(ExpansionForFormat(code), expansion[code]) << code;
  }
  EXPECT_NE(DecoderForFormat(20), nullptr);
  EXPECT_EQ(SeekForFormat(4, 100, 1000), 0);   // WMA cannot seek
  EXPECT_EQ(SeekForFormat(15, 100, 1000), 0);  // nor live input
  EXPECT_EQ(SeekForFormat(7, 100, 1000), 1);
  EXPECT_EQ(SeekForFormat(9, 100, 1000), 0);  // raw AAC drops every seek
  // Which songs can seek, by format code (20 is a CD track, 21 Opus, 22 no song).
  const int seeks[] = {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0};
  static_assert(sizeof seeks / sizeof seeks[0] == FORMAT_NONE + 1);
  for (int code = 0; code <= FORMAT_NONE; code++) EXPECT_EQ(FormatCanSeek(code), seeks[code]) << code;
  EXPECT_EQ(g_aifseek.load(), -1);  // no song open: nothing stored
}

TEST_F(FormatsTest, ASongThatCannotBeOpenedIsLoggedAndSkipped) {
  snprintf(g_state.path, sizeof g_state.path, "/m/a.ogg");
  g_state.format = 3;
  DecoderForFormat(3)();
  EXPECT_EQ(rec_.iostarts, 0);
  EXPECT_TRUE(Logged("'/m/a.ogg'"));
}
