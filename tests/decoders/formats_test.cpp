#include "decoders/formats.h"

#include <algorithm>
#include <iterator>

#include "decodertest.h"
#include "decoders/aif.h"
#include "decoders/audioin.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/flac.h"
#include "decoders/mp4.h"
#include "decoders/ogg.h"
#include "decoders/opus.h"
#include "decoders/wma.h"

using namespace dectest;

namespace {
class FormatsTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    saved_hook_ = g_isaudiocdhook;
  }
  void TearDown() override {
    g_isaudiocdhook = saved_hook_;
    DecoderTest::TearDown();
  }
  int (*saved_hook_)(const char*) = nullptr;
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
  // Formats played through their plugin record (a family shares one); every other format through
  // its entry.
  const struct {
    int code;
    const FormatPlugin* plugin;
  } plugins[] = {{FORMAT_OGG, &g_oggplugin},  {FORMAT_WMA, &g_wmaplugin},      {FORMAT_AIF, &g_aifplugin},
                 {FORMAT_AIFF, &g_aifplugin}, {FORMAT_WAV, &g_wavplugin},      {FORMAT_RAW, &g_rawplugin},
                 {FORMAT_M4A, &g_mp4plugin},  {FORMAT_MP4, &g_mp4plugin},      {FORMAT_FLA, &g_flacplugin},
                 {FORMAT_FLAC, &g_flacplugin}, {FORMAT_OVA, &g_audioinplugin}, {FORMAT_CDA, &g_cdaplugin},
                 {FORMAT_OPUS, &g_opusplugin}};
  for (const auto& p : plugins) {
    EXPECT_EQ(PluginForFormat(p.code), p.plugin) << p.code;
    EXPECT_EQ(DecoderForFormat(p.code), nullptr) << p.code;
    EXPECT_EQ(ChooseDecoder(p.code), PlayPluginSong) << p.code;
    EXPECT_EQ(ExpansionForFormat(p.code), p.plugin->expansion) << p.code;
  }
  for (int code = -1; code <= FORMAT_NONE; code++) {
    bool plugin = false;
    for (const auto& p : plugins) plugin |= code == p.code;
    if (!plugin) {
      EXPECT_EQ(PluginForFormat(code), nullptr) << code;
    }
  }
  for (int code = 5; code <= 8; code++) EXPECT_EQ(ExpansionForFormat(code), 1);
  const int expansion[] = {12, 12, 12, 12, 12, 1, 1, 1, 1, 12, 12, 12, 12, 8, 8, 0};
  for (int code = 0; code < 16; code++) {
    EXPECT_NE(ChooseDecoder(code), nullptr) << code;
    EXPECT_EQ(ExpansionForFormat(code), expansion[code]) << code;
  }
  EXPECT_NE(ChooseDecoder(20), nullptr);
  EXPECT_EQ(SeekForFormat(4, 100, 1000), 0);   // WMA cannot seek
  EXPECT_EQ(SeekSong(15, 100, 1000), 0);  // nor live input
  EXPECT_EQ(SeekSong(7, 100, 1000), 0);   // no song open: nothing stored
  EXPECT_EQ(SeekForFormat(9, 100, 1000), 0);  // raw AAC drops every seek
  // Which songs can seek, by format code (20 is a CD track, 21 Opus, 22 no song).
  const int seeks[] = {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0};
  static_assert(sizeof seeks / sizeof seeks[0] == FORMAT_NONE + 1);
  for (int code = 0; code <= FORMAT_NONE; code++) EXPECT_EQ(FormatCanSeek(code), seeks[code]) << code;
}

TEST_F(FormatsTest, ASongThatCannotBeOpenedIsLoggedAndSkipped) {
  snprintf(g_state.path, sizeof g_state.path, "/m/a.ogg");
  g_state.format = 3;
  ChooseDecoder(3)();
  EXPECT_EQ(rec_.iostarts, 0);
  EXPECT_TRUE(Logged("'/m/a.ogg'"));
}
