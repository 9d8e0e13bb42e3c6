/*
 * Checks how a path becomes a format code and what then depends on that code: whether the file may
 * be played, which plugin decodes it, its expansion and whether it seeks. The extension decides
 * first, and the audio CD hook can claim a path whose extension says nothing. The hook, g_sets and
 * g_state are globals read by the code under test, so each has to be set before the call it should
 * affect.
 */
#include "decoders/formats.h"

#include <algorithm>
#include <iterator>

#include "decodertest.h"
#include "decoders/aac.h"
#include "decoders/aif.h"
#include "decoders/audioin.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/flac.h"
#include "decoders/mp3.h"
#include "decoders/mp4.h"
#include "decoders/ogg.h"
#include "decoders/opus.h"
#include "decoders/wma.h"

using namespace dectest;

namespace {
// Saves the CD hook around each test, so that a test may install its own without changing the
// outcome of the ones after it.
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

// Stands in for the CD check by prefix alone: "/cd/Track 1" gives 1, "/m/Track 1" gives 0. No disc
// is needed.
int OnTestCd(const char* path) { return strncmp(path, "/cd/", 4) == 0; }
}  // namespace

TEST_F(FormatsTest, TheWholeExtensionEndsThePathWithoutRegardToCase) {
  struct Case {
    const char* path;
    int code;
    int playable;
  };
  // A bare ".mp3" is no format, while "/m/.mp3" is format 2. Codes 16 to 20 are known formats that
  // IsPlayableExt still turns down, so a valid code does not imply a playable one.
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
  // The format code is the index into g_exttable; pinning entries 0, 20 and FORMAT_OPUS catches a
  // row inserted or moved between them.
  EXPECT_STREQ(g_exttable[0], ".mp1");
  EXPECT_STREQ(g_exttable[20], ".cda");
  EXPECT_STREQ(g_exttable[FORMAT_OPUS], ".opus");
}

TEST_F(FormatsTest, AudioCdPathsAreFormat20UnlessTheirExtensionSaysOtherwise) {
  g_isaudiocdhook = OnTestCd;
  EXPECT_EQ(GetFormatCode("/cd/1 Audio Track.aiff"), 6);
  EXPECT_EQ(GetFormatCode("/cd/Track 1"), 20);
  EXPECT_EQ(GetFormatCode("/m/Track 1"), FORMAT_NONE);
  // No such file is created: the hook's claim is enough for a track to count as present.
  EXPECT_EQ(SongIsPresent("/cd/Track 1"), 1);
  EXPECT_EQ(FileIsPlayable("/cd/Track 1"), 1);
}

TEST_F(FormatsTest, FileIsPlayableRejectsFinderFilesSilentlyAndLogsOthersByOption) {
  g_sets.logflags = 8;  // log non-playable files
  EXPECT_EQ(FileIsPlayable("/m/a.ogg"), 1);
  // Accepted here although IsPlayableExt gives 0 for the same extension.
  EXPECT_EQ(FileIsPlayable("/m/x.cda"), 1);
  EXPECT_EQ(FileIsPlayable("/m/.DS_Store"), 0);
  EXPECT_EQ(FileIsPlayable("/m/Icon\r"), 0);
  EXPECT_EQ(FileIsPlayable("Icon"), 0);
  // Has to stand before the notes.txt call, whose rejection writes to the log.
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(FileIsPlayable("/m/notes.txt"), 0);
  EXPECT_TRUE(Logged("FileIsPlayable not a playable file or on an Audio CD '/m/notes.txt'"));
  // 6 is 2 | 4, so bit 8 is clear and the rejection leaves no line.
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

TEST_F(FormatsTest, EachCodeHasItsPluginExpansionAndSeeking) {
  // By format code: the plugin (a family shares one), the expansion and whether it seeks.
  const struct {
    const FormatPlugin* plugin;
    int expansion;
    int seeks;
  } table[] = {
      {&g_mp3plugin, 12, 1},  {&g_mp3plugin, 12, 1},  {&g_mp3plugin, 12, 1},    {&g_oggplugin, 12, 1},
      {&g_wmaplugin, 12, 0},  {&g_aifplugin, 1, 1},   {&g_aifplugin, 1, 1},     {&g_wavplugin, 1, 1},
      {&g_rawplugin, 1, 1},   {&g_aacplugin, 12, 0},  {&g_aacplugin, 12, 0},    {&g_mp4plugin, 12, 1},
      {&g_mp4plugin, 12, 1},  {&g_flacplugin, 8, 1},  {&g_flacplugin, 8, 1},    {&g_audioinplugin, 0, 0},
      {nullptr, 0, 0},        {nullptr, 0, 0},        {nullptr, 0, 0},          {nullptr, 0, 0},
      {&g_cdaplugin, 0, 1},   {&g_opusplugin, 16, 1}, {nullptr, 0, 0},
  };
  // Rows are found by position, so a new format needs its row at its own code; FORMAT_NONE is the
  // last, at 22.
  static_assert(sizeof table / sizeof table[0] == FORMAT_NONE + 1);
  for (int code = 0; code <= FORMAT_NONE; code++) {
    SCOPED_TRACE(code);
    EXPECT_EQ(PluginForFormat(code), table[code].plugin);
    // Formats with a plugin share one entry function, which takes no arguments.
    EXPECT_EQ(ChooseDecoder(code), table[code].plugin ? PlayPluginSong : nullptr);
    EXPECT_EQ(ExpansionForFormat(code), table[code].expansion);
    EXPECT_EQ(FormatCanSeek(code), table[code].seeks);
    // Every extension a plugin names is its own format's.
    if (const FormatPlugin* p = table[code].plugin; p && code != FORMAT_CDA) {
      // The list ends with a null pointer. Plugins are compared, not codes, because one plugin
      // serves several: codes 0 to 2 all give g_mp3plugin.
      for (const char* const* ext = p->exts; *ext; ext++)
        EXPECT_EQ(PluginForFormat(GetFormatCode((std::string("/m/a") + *ext).c_str())), p) << *ext;
    }
  }
  EXPECT_EQ(PluginForFormat(-1), nullptr);
  // No song playing: nothing takes a target.
  for (int code : {FORMAT_WAV, FORMAT_OVA, FORMAT_WMA, FORMAT_AAC}) EXPECT_EQ(SeekSong(code, 100), 0) << code;
}

TEST_F(FormatsTest, ASongThatCannotBeOpenedIsLoggedAndSkipped) {
  // The decoder is called without arguments, so the song's path and format are put in g_state
  // first.
  snprintf(g_state.path, sizeof g_state.path, "/m/a.ogg");
  g_state.format = 3;
  ChooseDecoder(3)();
  EXPECT_EQ(rec_.iostarts, 0);
  EXPECT_TRUE(Logged("'/m/a.ogg'"));
}
