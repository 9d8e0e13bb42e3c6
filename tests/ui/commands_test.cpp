/*
 * Drives the player's keyboard commands as a user would and checks both what they print and what
 * they leave in the shared globals. A test puts g_sets, g_state and the batch variables into a
 * known state, sends a key through Press, which captures standard output around DispatchKey, and
 * then compares the text and the globals. Playing only writes the globals that say a run is on, so
 * requests such as g_skip or g_pendingpos can be read just as the command left them. The globals
 * outlive a key press, so a loop has to reset whatever its next case depends on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/homepaths.h"
#include "platform/console.h"
#include "app/mainloop.h"
#include "audio/streams.h"
#include "effects/pitchtempo.h"
#include "engine/batch.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "player/playthread.h"
#include "keyfixture.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "persist/currentlist.h"
#include "playlist/playlistfile.h"
#include "ui/commands.h"
#include "ui/keydispatch.h"
#include "ui/textviews.h"

namespace {

// These words are process-wide, so a request left behind by one key would change the answer to the
// next. g_songsnum, g_playedcount, g_playindexbusy and the volume gains are not covered: a test
// that relies on them sets them itself.
void ResetEngineWords() {
  g_state.playing = 0;
  g_state.paused = 0;
  g_state.scanning = 0;
  g_state.stop = 0;
  g_state.userstop = 0;
  g_batchcount = 0;
  g_pos = 0;
  g_order[0] = -1;
  g_pendingpos = 0;
  g_forcedsong = 0;
  g_reusebatch = 0;
  g_skip = 0;
  g_skipbyuser = 0;
  g_prevdirect = 0;
  g_nextdirect = 0;
  g_currentsong = 0;
  g_poststartplay = 0;
  g_playtimer = 0;
  g_repeat = 0;
  g_scanstop = 0;
  g_fxchanged = 0;
}

// Factory settings with logging on, no playlist, nothing playing.
class CommandTest : public KeyFileTest {
 protected:
  // The base fixture has to run first, because dir_ is used below. Factory comes after it, so its
  // settings win over those the base may have made.
  void SetUp() override {
    KeyFileTest::SetUp();
    Factory();
    ResetEngineWords();
    // With empty paths and no songs, the commands take their "No playlist" and "No songs loaded"
    // branches, which the table of idle answers expects.
    g_playlistpath[0] = 0;
    g_recordspath[0] = 0;
    g_readmepath[0] = 0;
    g_songsnum = 0;
    snprintf(g_homedir, sizeof g_homedir, "%s", dir_.c_str());
  }
  // Undoes SetUp in reverse, with the base fixture last. The marks are freed after every test,
  // whether or not it allocated them, so FreePlayedMarks must accept being called with none and
  // being called twice, as ZeroListWritesClearedRecords does.
  void TearDown() override {
    FreePlayedMarks();
    CloseAllWindows();
    ResetEngineWords();
    g_songsnum = 0;
    g_homedir[0] = g_recordspath[0] = 0;
    KeyFileTest::TearDown();
  }
  static void Factory() {
    LoadFactorySettings(g_sets);
    g_sets.logflags = 0;
    g_sets.keyshortcuts = 1;
    // The effect reset commands read their values from g_setssaved, so the stored copy has to
    // match the live settings unless a test changes it on purpose.
    g_setssaved = g_sets;
  }
  // Returns exactly what one key prints. The flush must come before the capture starts, or output
  // still queued from an earlier step would end up in this key's text.
  static std::string Press(const char* key) {
    ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
    DispatchKey(key);
    return testing::internal::GetCapturedStdout();
  }
  // A batch of `count` songs of a playlist as long, playing at `pos`.
  static void Playing(int count, int pos) {
    // The order is the identity, so batch position i holds song i, and pos counts from 0. No sound
    // is started: a command sees g_state.playing set and behaves as it would in a run.
    g_songsnum = count;
    g_batchcount = count;
    for (int i = 0; i < count; i++) g_order[i] = i;
    g_pos = pos;
    g_state.playing = 1;
  }
};

// Sends the keys one at a time to an idle player and compares the complete output. A toggle prints
// the state it has just taken, so "off" in a row means that the factory setting was on.
TEST_F(CommandTest, EveryKeyAnswersWithItsLineWhenIdle) {
  const struct {
    const char* key;
    // A std::string and not a const char*, because the row for key m is put together at run time
    // from g_abouttext.
    std::string printed;
  } cases[] = {
      {"y", "key y : Previous\n"},
      {"x", "key x : Play\n"},
      {"c", "key c : Pause off\n"},
      {"v", "key v : Stop\n"},
      {"b", "key b : Next\n"},
      {"N", "key N : PlayCD\novGUI ovMessageBox Insert an Audio CD \n"},
      {"M", "key M : EjectCD\n"},
      {"r", "key r : Repeat on\n"},
      {"s", "key s : Random on\n"},
      {"j", "key j : RepeatPlayed on\n"},
      {"n", "key n : LoopLoaded on\n"},
      {"o", "key o : LoopList off\n"},
      {"1", "key 1 : SinglePlay on\n"},
      {"g", "key g : InputMonitor off\n"},
      {"a", "(Song name)\n"},
      {"q", "key q : List window off\n"},
      {"w", "key w : List playerinfo\norvane Player Info\nInfo\n\nNo playlist\n\n0 songs, 0 plays\n\n"
            "Current buffer = 0.00 MB\n\n\n"},
      {"t", "key t : List playlist\norvane Playlist\nIndex  File path\n(No playlist)\n"},
      {"u", "key u : List songs loaded\norvane Songs Loaded\nSongs loaded\n(No songs loaded)\n"},
      {"p", "key p : List song info\norvane Song Info\nSong info\n(No song selected)\n"},
      // The last view (Song info, just before) again, a page at a time.
      {"i", "key i : List scroll up\norvane lines 1-3 of 3\norvane Song Info\nSong info\n(No song selected)\n"},
      {"k", "key k : List scroll down\norvane lines 1-3 of 3\norvane Song Info\nSong info\n(No song selected)\n"},
      {"P", "key P : ZeroList\nZeroRecords cannot reset settings, null settings pointer\n"},
      {"E", "key E : Equalizer off\n"},
      // The factory curve, a bar a band (one column a dB either side of 0).
      {"e",
            "key e : Equalizer window\n"
            "Equalizer on, 31 bands, preset 1, preamp +4 dB\n"
            "    20 Hz  +8.0 dB                 |########        \n"
            "    25 Hz  +8.0 dB                 |########        \n"
            "    31 Hz  +8.0 dB                 |########        \n"
            "    40 Hz  +7.0 dB                 |#######         \n"
            "    50 Hz  +7.0 dB                 |#######         \n"
            "    63 Hz  +6.0 dB                 |######          \n"
            "    80 Hz  +4.5 dB                 |#####           \n"
            "   100 Hz  +2.5 dB                 |###             \n"
            "   125 Hz  +0.5 dB                 |#               \n"
            "   160 Hz  -1.5 dB               ##|                \n"
            "   200 Hz  -3.5 dB             ####|                \n"
            "   250 Hz  -4.5 dB            #####|                \n"
            "   315 Hz  -6.5 dB          #######|                \n"
            "   400 Hz  -8.5 dB        #########|                \n"
            "   500 Hz -10.0 dB       ##########|                \n"
            "   630 Hz  -9.5 dB       ##########|                \n"
            "   800 Hz  -8.0 dB         ########|                \n"
            "    1k Hz  -7.0 dB          #######|                \n"
            "  1.2k Hz  -4.0 dB             ####|                \n"
            "  1.6k Hz  -2.5 dB              ###|                \n"
            "    2k Hz  +1.0 dB                 |#               \n"
            "  2.5k Hz  +2.5 dB                 |###             \n"
            "  3.1k Hz  +4.0 dB                 |####            \n"
            "    4k Hz  +6.0 dB                 |######          \n"
            "    5k Hz  +6.0 dB                 |######          \n"
            "  6.3k Hz  +6.0 dB                 |######          \n"
            "    8k Hz  +5.5 dB                 |######          \n"
            "   10k Hz  +5.5 dB                 |######          \n"
            "   12k Hz  +5.5 dB                 |######          \n"
            "   16k Hz  +5.5 dB                 |######          \n"
            "   20k Hz  +5.5 dB                 |######          \n"},
      {"A", "key A : Eq31Bands off\n"},
      {"B", "key B : EqExtra off\n"},
      {"C", "key C : Eq reset\n"},
      {"D", "key D : Eq invert\n"},
      {"G", "key G : Eq Preset 1\n"},
      {"H", "key H : Eq Preset 2\n"},
      {"J", "key J : Eq Preset 3\n"},
      {"K", "key K : Eq Preset 4\n"},
      {"F", "key F : Effects on\n"},
      {"f", "key f : Effects window on\n"},
      {"R", "key R : Pitch effect off\n"},
      {"3", "key 3 : Pitch semitone down\n"},
      {"4", "key 4 : Pitch down\n"},
      {"5", "key 5 : Pitch up\n"},
      {"6", "key 6 : Pitch semitone up\n"},
      {"7", "key 7 : Pitch effect reset\n"},
      {"T", "key T : Tempo effect off\n"},
      {"8", "key 8 : Tempo down\n"},
      {"9", "key 9 : Tempo up\n"},
      {"0", "key 0 : Tempo effect reset\n"},
      {"Z", "key Z : Speed effect off\n"},
      {"U", "key U : Speed down\n"},
      {"I", "key I : Speed up\n"},
      {"O", "key O : Speed effect reset\n"},
      {"Y", "key Y : FileOut window off\n"},
      {"2", "key 2 : Catalog window on\nDoViewCatalog no playlist\n"},
      {"d", "key d : README window on\n"},
      {"m", "key m : About window on\n" + ovNarrow(g_abouttext) + "\n\n"},
      {"z", "key z : Log window on\n"},
      {"(", "key ( : Factory window sizes\n"},
      // Standard input is no terminal here: each prompt ends as an empty line would.
      {"*", "key * : OpenList\nPlaylist to open: \n"},
      {"L", "key L : MakeList\nFolder to make a playlist of: \n"},
      {"+", "key + : SaveListAs\nNo playlist to save: open one with * (OpenList)\n"},
      {"l", "key l : PlayFile\nFile to play: \n"},
      {"-", "key - : PlayCatalog\nNo songs in the playlist\n"},
      {",", "Volume 95%\n"},
      {".", "Volume 100%\n"},
  };
  // Settings and engine words go back to the start before each key, so a row shows a first press
  // and not the sum of the rows above it. The last text view shown is not among the things reset:
  // i and k page through it, so their rows have to stay behind the row for p.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Factory();
    ResetEngineWords();
    CloseAllWindows();
    std::filesystem::remove(logpath_);  // the log viewer would print what earlier keys logged
    EXPECT_EQ(Press(c.key), c.printed);
  }
}

// Pressing a toggle twice must bring back the old setting.
TEST_F(CommandTest, TogglesPrintTheStateTheyTakeAndComeBack) {
  EXPECT_EQ(Press("s"), "key s : Random on\n");
  EXPECT_EQ(g_sets.random, 1);
  EXPECT_EQ(Press("s"), "key s : Random off\n");
  EXPECT_EQ(g_sets.random, 0);

  // Comparing the whole flag word, and not just two bits, also catches a toggle that disturbs a
  // neighbouring flag.
  const uint32_t eq = g_sets.eqflags;
  EXPECT_EQ(Press("E"), "key E : Equalizer off\n");
  EXPECT_EQ(Press("E"), "key E : Equalizer on\n");
  EXPECT_EQ(Press("A"), "key A : Eq31Bands off\n");
  EXPECT_EQ(Press("A"), "key A : Eq31Bands on\n");
  EXPECT_EQ(g_sets.eqflags, eq);

  // Pitch can be switched while the effects as a whole are off, but nothing audible changes then,
  // so no rebuild may be requested.
  EXPECT_EQ(Press("R"), "key R : Pitch effect off\n");
  EXPECT_EQ(Press("R"), "key R : Pitch effect on\n");
  EXPECT_EQ(g_fxchanged.load(), 0) << "effects are off";
}

TEST_F(CommandTest, EffectsOnOpensItsWindowAndAsksForARebuild) {
  // 14 is binary 1110: bit 0, the switch for the effects as a whole, is clear, while the bits
  // above it are already set. F therefore has exactly one bit to turn on.
  ASSERT_EQ(g_sets.effectflags, 14u);
  Press("F");
  EXPECT_EQ(g_sets.effectflags & 1, 1u);
  EXPECT_EQ(g_sets.windows[WINDOW_EFFECTS].open, 1);
  EXPECT_EQ(g_fxchanged.load(), 1);

  // Cleared by hand, so that the 1 checked at the end can only come from the tempo step. With bit
  // 0 now set, a change to an effect does ask for a rebuild.
  g_fxchanged = 0;
  EXPECT_EQ(Press("f"), "key f : Effects window off\n") << "the window first, then its new state";
  EXPECT_EQ(g_sets.windows[WINDOW_EFFECTS].open, 0);
  EXPECT_EQ(Press("8"), "key 8 : Tempo down\n");
  EXPECT_EQ(g_sets.tempo, 25);
  EXPECT_EQ(g_fxchanged.load(), 1);
}

// At a limit the key still prints its line, but the value stays put: semitones run from 0 to 48,
// speed ends at 100 and tempo starts at 0.
TEST_F(CommandTest, EffectStepsStopAtTheirLimits) {
  g_sets.pitchsemitones = 48;
  EXPECT_EQ(Press("6"), "key 6 : Pitch semitone up\n");
  EXPECT_EQ(g_sets.pitchsemitones, 48);
  g_sets.pitchsemitones = 0;
  Press("3");
  EXPECT_EQ(g_sets.pitchsemitones, 0);
  g_sets.speed = 100;
  Press("I");
  EXPECT_EQ(g_sets.speed, 100);
  g_sets.tempo = 0;
  Press("8");
  EXPECT_EQ(g_sets.tempo, 0);

  // The stored values are made different from the factory ones, so the test can tell a reset to
  // g_setssaved from a reset to factory settings.
  g_setssaved.pitchsemitones = 30;
  g_setssaved.pitchfine = 40;
  Press("7");
  EXPECT_EQ(g_sets.pitchsemitones, 30) << "a reset returns to the stored values";
  EXPECT_EQ(g_sets.pitchfine, 40);
}

TEST_F(CommandTest, WindowCommands) {
  // The list window starts open, so the first press closes it and prints only the state line, with
  // no view behind it.
  EXPECT_EQ(g_sets.windows[WINDOW_LIST].open, 1);
  EXPECT_EQ(Press("q"), "key q : List window off\n");
  EXPECT_EQ(g_sets.windows[WINDOW_LIST].open, 0);
  // Turning the list window on shows its view (songs loaded with the factory listboxmode).
  EXPECT_EQ(Press("q"), "key q : List window on\norvane Songs Loaded\nSongs loaded\n(No songs loaded)\n");

  // Without an output format the file-out window keeps its state and says which.
  g_sets.windows[WINDOW_FILEOUT].open = 0;
  EXPECT_EQ(Press("Y"), "key Y : FileOut window off\n");
  // Any toggling depends on the output format: with format 3 the two presses go on and off, with
  // format 0 the open flag stays as it is, be it 0 above or 1 below.
  g_sets.fileoutformat = 3;
  EXPECT_EQ(Press("Y"), "key Y : FileOut window on\n");
  EXPECT_EQ(Press("Y"), "key Y : FileOut window off\n");
  g_sets.fileoutformat = 0;
  g_sets.windows[WINDOW_FILEOUT].open = 1;
  EXPECT_EQ(Press("Y"), "key Y : FileOut window on\n");
}

// titlemode counts 0, 1, 2 and wraps to 0, so three presses end where they began. The list's name
// is the file name without its folder and extension: "/music/mylist.ovf" gives "mylist".
TEST_F(CommandTest, TitleInfoCyclesThroughItsThreeLines) {
  snprintf(g_playlistpath, sizeof g_playlistpath, "/music/mylist.ovf");
  EXPECT_EQ(Press("a"), "(Song name)\n");
  EXPECT_EQ(Press("a"), "(Numbers)\n");
  EXPECT_EQ(Press("a"), "orvane mylist \n");
  EXPECT_EQ(g_sets.titlemode, 0);

  // With a song playing, the same two modes show real values. The time is what remains of the
  // song: 65000 - 5000 = 60000 ms, printed as 00:01:00.
  Playing(3, 1);
  snprintf(g_batchnames[1], 260, "Second song");
  g_state.lengthms = 65000;
  g_state.posms = 5000;
  g_playedcount = 2;
  EXPECT_EQ(Press("a"), "Second song\n");
  EXPECT_EQ(Press("a"), "mylist 2 (2/3 2/3) 00:01:00\n");
}

// With nothing playing, the key reports "off" and must not set paused, or the next run could begin
// held.
TEST_F(CommandTest, PauseOnlyHoldsARun) {
  EXPECT_EQ(Press("c"), "key c : Pause off\n");
  EXPECT_EQ(g_state.paused.load(), 0);
  Playing(2, 0);
  EXPECT_EQ(Press("c"), "key c : Pause on\n");
  EXPECT_EQ(g_state.paused.load(), 1);
  EXPECT_EQ(Press("c"), "key c : Pause off\n");
  EXPECT_EQ(g_state.paused.load(), 0);
}

// A scan in progress takes the key first: it sets g_scanstop, clears scanning and leaves the stop
// word alone. Only a later press, with no scan left, reaches playback.
TEST_F(CommandTest, StopInterruptsAPlaylistMakeOnly) {
  g_state.scanning = 2;
  g_state.stop = STOP_QUITTING;
  EXPECT_EQ(Press("v"), "key v : Stop\norvane  Scanning interrupted\n");
  EXPECT_EQ(g_scanstop, 1);
  EXPECT_EQ(g_state.scanning.load(), 0);
  EXPECT_EQ(g_state.stop.load(), STOP_QUITTING) << "playback is left alone";

  // Scanning was cleared by the press above, so this one acts on the run. It must also lift the
  // pause and forget the song and the batch queued to follow.
  g_state.stop = 0;
  Playing(2, 0);
  g_state.paused = 1;
  g_reusebatch = 1;
  g_forcedsong = 5;
  EXPECT_EQ(Press("v"), "key v : Stop\norvane  Stopping...\n");
  // The stop word holds several bits, so only the requested one is tested.
  EXPECT_EQ(g_state.stop.load() & STOP_REQUEST, STOP_REQUEST);
  EXPECT_EQ(g_state.paused.load(), 0);
  EXPECT_EQ(g_reusebatch, 0);
  EXPECT_EQ(g_forcedsong, 0);
}

// g_pos counts from 0 while g_pendingpos counts from 1, with 0 for "no position". Next at position
// 1 of 5 therefore asks for 1 + 2 = 3, and previous at position 3 asks for 3, which is position 2
// counted from 0.
TEST_F(CommandTest, NextAndPrevWithinABatch) {
  const struct {
    const char* key;
    int batch, pos, looploaded;
    int pendingpos, reusebatch;
  } cases[] = {
      {"b", 5, 1, 0, 3, 1},     // the following song of the batch
      {"b", 128, 127, 0, 0, 0}, // last song: a new batch
      {"b", 128, 127, 1, 1, 1}, // last song, loop loaded: the batch again from its start
      {"y", 5, 3, 0, 3, 0},     // 1-based position of the song before
      {"y", 5, 0, 0, 1, 0},     // first song of the batch: replayed
  };
  // Each case begins paused, since a skip must also release the pause for the new song to be
  // heard.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.pos) + "/" + std::to_string(c.batch));
    ResetEngineWords();
    Playing(c.batch, c.pos);
    g_sets.looploaded = c.looploaded;
    g_state.paused = 1;
    Press(c.key);
    EXPECT_EQ(g_pendingpos, c.pendingpos);
    EXPECT_EQ(g_reusebatch, c.reusebatch);
    EXPECT_EQ(g_skip.load(), 1);
    EXPECT_EQ(g_skipbyuser, 1);
    EXPECT_EQ(g_state.paused.load(), 0);
    EXPECT_EQ(g_state.userstop.load(), 1);
    // A run is already on, so the skip is enough and no start may be posted.
    EXPECT_EQ(g_poststartplay, 0);
  }
}

// Buffer mode 2 without random order goes through the playlist song by song, so next and previous
// work from g_currentsong and the length of the list instead of batch positions.
TEST_F(CommandTest, NextAndPrevInSequentialDirectMode) {
  g_sets.buffermode = 2;
  g_sets.repeatplayed = 1;
  g_songsnum = 10;

  // Idle: the song after (or before) the last one played starts a run.
  const struct {
    const char* key;
    int current, forced;
  } idle[] = {
      {"b", 4, 7}, {"b", 9, 2}, {"y", 4, 5}, {"y", 0, 11},
  };
  // g_forcedsong holds the song's index from 0 plus 2, which keeps 0 free for "none". After song
  // 4, next is song 5, stored as 7, and previous is song 3, stored as 5. Both ends wrap in the
  // list of ten: after song 9 comes song 0, stored as 2, and before song 0 comes song 9, stored as
  // 11.
  for (const auto& c : idle) {
    SCOPED_TRACE(std::string(c.key) + " after " + std::to_string(c.current));
    g_poststartplay = 0;
    g_skip = 0;
    g_currentsong = c.current;
    Press(c.key);
    EXPECT_EQ(g_forcedsong, c.forced);
    EXPECT_EQ(g_poststartplay, 1);
    EXPECT_EQ(g_skip.load(), 0);
  }

  // During a run the direction is passed on in two flags, and setting one must clear the other. A
  // batch position left over from before is dropped, so that it cannot compete with them.
  g_state.playing = 1;
  g_pendingpos = 4;
  Press("b");
  EXPECT_EQ(g_nextdirect, 1);
  EXPECT_EQ(g_prevdirect, 0);
  EXPECT_EQ(g_pendingpos, 0);
  EXPECT_EQ(g_skip.load(), 1);
  Press("y");
  EXPECT_EQ(g_nextdirect, 0);
  EXPECT_EQ(g_prevdirect, 1);

  g_sets.random = 1;  // random order is not sequential: batch positions again
  Playing(5, 1);
  Press("b");
  EXPECT_EQ(g_pendingpos, 3);
}

// The position is worked out as in a run, but g_skip stays 0: there is no song to leave, and a
// posted start does the work instead.
TEST_F(CommandTest, NextWhileIdleStartsARunAtTheNextPosition) {
  g_songsnum = 4;
  g_batchcount = 4;
  g_pos = 1;
  Press("b");
  EXPECT_EQ(g_pendingpos, 3);
  EXPECT_EQ(g_poststartplay, 1);
  EXPECT_EQ(g_skip.load(), 0);

  // Clearing the posted start shows that the second key posts its own. The 3 left in g_pendingpos
  // must be replaced by 1, the place before g_pos 1 counted from 1.
  g_poststartplay = 0;
  Press("y");
  EXPECT_EQ(g_reusebatch, 1);
  EXPECT_EQ(g_poststartplay, 1);
  EXPECT_EQ(g_pendingpos, 1);
}

// Volumes are in thousandths and a step is 50. Unlinked channels may run past 0 or 1000 to keep
// their distance, as in 0/500 down to -50/450; the percentage comes from the left channel,
// clamped. A step is refused only when both channels are already at or beyond that end.
TEST_F(CommandTest, VolumeStepsFollowTheGainRule) {
  const struct {
    int unlinked, left, right, step;
    int newleft, newright;
    const char* printed;
  } cases[] = {
      {0, 1000, 1000, +1, 1000, 1000, "Volume 100%\n"},
      {0, 1000, 1000, -1, 950, 950, "Volume 95%\n"},
      {0, 30, 30, -1, 0, 0, "Volume 0%\n"},
      {0, 300, 700, +1, 750, 750, "Volume 75%\n"},  // linked: both take the right channel's step
      {1, 0, 500, -1, -50, 450, "Volume 0%\n"},     // unlinked channels keep their distance
      {1, 900, 1500, +1, 950, 1550, "Volume 95%\n"},
      {1, 0, -20, -1, 0, -20, ""},                   // both at the bottom: nothing
      {1, 1000, 1200, +1, 1000, 1200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right) + (c.step > 0 ? " up" : " down"));
    g_sets.volumeunlinked = c.unlinked;
    g_sets.volumeleft = c.left;
    g_sets.volumeright = c.right;
    // An impossible gain, so that a command which fails to set the gains cannot pass on a value
    // from the case before.
    g_volleft = g_volright = -1;
    EXPECT_EQ(Press(c.step > 0 ? "." : ","), c.printed);
    EXPECT_EQ(g_sets.volumeleft, c.newleft);
    EXPECT_EQ(g_sets.volumeright, c.newright);
    if (*c.printed) {
      // Only the gain is clamped. The stored setting keeps -50 or 1550, so a step back restores
      // the old balance.
      EXPECT_EQ(g_volleft.load(), ovVolumeToGain(std::clamp(c.newleft, 0, 1000)));
      EXPECT_EQ(g_volright.load(), ovVolumeToGain(std::clamp(c.newright, 0, 1000)));
    }
  }
  // One step below unity: floor(exp(-0.25) x 1000 + 0.5) = 779 thousandths of 32767.
  EXPECT_EQ(ovVolumeToGain(950), 779 * 32767 / 1000);
  // 50 lies 19 steps below 1000: exp(-0.25 x 19) x 1000 is about 8.65, which rounds to 9
  // thousandths.
  EXPECT_EQ(ovVolumeToGain(50), 9 * 32767 / 1000);
}

TEST_F(CommandTest, ZeroListWritesClearedRecords) {
  const std::string records = dir_ + "/mylist.ovr";
  snprintf(g_recordspath, sizeof g_recordspath, "%s", records.c_str());
  g_songsnum = 3;
  // The marks and their count are filled in by hand, and the command has to clear both.
  ASSERT_EQ(AllocSongRec(&g_played, 3), 0);
  g_played[0] = g_played[2] = 1;
  g_playedcount = 2;
  g_sets.listboxmode = LIST_PLAYERINFO;
  g_sets.windows[WINDOW_LIST].open = 1;
  const std::string out = Press("P");
  // Only the beginning and the totals are compared, as the player info view printed after the
  // reset has other lines too.
  EXPECT_EQ(out.rfind("key P : ZeroList\norvane  Zeroed\norvane Player Info\n", 0), 0u) << out;
  EXPECT_NE(out.find("3 songs, 0 plays\n"), std::string::npos) << out;
  EXPECT_EQ(g_playedcount, 0);
  // A record takes two bytes, so three songs make six zero bytes.
  EXPECT_EQ(Read(records), std::string(6, '\0'));

  // Without marks nothing is reset, and the stored records stay as they were.
  Write(records, std::string("\x01\x00\x01\x00", 4));
  FreePlayedMarks();
  Press("P");
  // A rewrite for three songs would make the file six bytes long, so the size alone shows that it
  // was left alone.
  EXPECT_EQ(Read(records).size(), 4u);
}

// PlayIndex reads its answer from standard input; a pipe stands in for the terminal.
class PlayIndexTest : public CommandTest {
 protected:
  // The input is written in full before the key is sent, so it has to fit the pipe's buffer.
  // Closing the write end gives the prompt an end of file, without which an empty answer would
  // wait forever. Descriptor 0 is saved and put back, so later prompts read the original input
  // again.
  std::string Answer(const std::string& input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    std::string out = Press("?");
    dup2(saved, 0);
    close(saved);
    return out;
  }
};

TEST_F(PlayIndexTest, OnlyANumberOfTheListPlays) {
  g_songsnum = 12;
  // The forced value is the number typed plus 1, that is the index from 0 plus 2: "12abc" is read
  // as 12 and gives 13. Numbers outside 1 to 12 give 0. 4294967297 is 2^32 + 1 and would pass for
  // song 1 if it were cut to 32 bits.
  const struct {
    std::string input;
    int forced;
  } cases[] = {
      {"12abc\n", 13}, {"1\n", 2}, {"0\n", 0}, {"abc\n", 0}, {"13\n", 0}, {"\n", 0}, {"", 0},
      {"99999999999999999999\n", 0}, {"4294967297\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ResetEngineWords();
    EXPECT_EQ(Answer(c.input), "key ? : Play index\nEnter the index of a song to play (1 to 12)\n");
    EXPECT_EQ(g_forcedsong, c.forced);
    EXPECT_EQ(g_poststartplay, c.forced ? 1 : 0);
    EXPECT_EQ(g_playindexbusy, 0) << "closing the prompt ends the guard";
    EXPECT_EQ(g_sets.windows[WINDOW_PLAYINDEX].open, 0);
  }
}

// Choosing a song by number empties the batch, so the player cannot carry on with what was loaded,
// and skips the current song. The run goes on, so no start is posted.
TEST_F(PlayIndexTest, DuringARunTheBatchIsDropped) {
  Playing(8, 3);
  g_state.paused = 1;
  Answer("5\n");
  EXPECT_EQ(g_forcedsong, 6);
  EXPECT_EQ(g_batchcount, 0);
  EXPECT_EQ(g_pos, 0);
  EXPECT_EQ(g_skip.load(), 1);
  EXPECT_EQ(g_skipbyuser, 1);
  EXPECT_EQ(g_state.paused.load(), 0);
  EXPECT_EQ(g_poststartplay, 0);

  // Even the key's own line is missing from the output: the guard acts before anything is printed
  // or read.
  g_playindexbusy = 1;  // a prompt already running
  EXPECT_EQ(Answer("2\n"), "");
}

}  // namespace
