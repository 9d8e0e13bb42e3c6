// Every key of the factory table answers with its line, idle and while songs play; the list
// views print their exact lines for a known playlist; PlayIndex plays the song asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "play_fixture.h"
#include "support/audio_server.h"
#include "support/orvane_run.h"
#include "support/pcm.h"
#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {
namespace {

// Sends one key and returns what the program printed for it, up to and including `until`.
std::string answer(PtyDriver& p, const std::string& key, const std::string& until) {
  const size_t from = p.text().size();
  p.send(key);
  EXPECT_TRUE(p.waitFor(until)) << "key " << key << ": " << p.tail();
  const std::string text = p.text();
  const size_t end = text.find(until, from);
  return end == std::string::npos ? text.substr(from) : text.substr(from, end + until.size() - from);
}

class CommandsTest : public ProgramTest {};

TEST_F(CommandsTest, EveryKeyAnswersWhenIdle) {
  auto p = start();
  ASSERT_TRUE(ready(*p));
  const struct {
    const char* key;
    const char* line;
  } cases[] = {
      {"y", "key y : Previous\n"},        {"c", "key c : Pause off\n"},
      {"v", "key v : Stop\n"},            {"b", "key b : Next\n"},
      {"N", "key N : PlayCD\n"},          {"M", "key M : EjectCD\n"},
      {"r", "key r : Repeat on\n"},       {"r", "key r : Repeat off\n"},
      {"s", "key s : Random on\n"},       {"s", "key s : Random off\n"},
      {"j", "key j : RepeatPlayed on\n"}, {"n", "key n : LoopLoaded on\n"},
      {"o", "key o : LoopList off\n"},    {"1", "key 1 : SinglePlay on\n"},
      {"g", "key g : InputMonitor off\n"},
      {"a", "(Song name)\n"},             {"a", "(Numbers)\n"},
      {"a", "orvane  \n"},
      {"q", "key q : List window off\n"}, {"w", "key w : List playerinfo\n"},
      {"t", "key t : List playlist\n"},   {"u", "key u : List songs loaded\n"},
      {"p", "key p : List song info\n"},  {"i", "key i : List scroll up\n"},
      {"k", "key k : List scroll down\n"}, {"P", "key P : ZeroList\n"},
      {"E", "key E : Equalizer off\n"},   {"A", "key A : Eq31Bands off\n"},
      {"B", "key B : EqExtra off\n"},     {"C", "key C : Eq reset\n"},
      {"D", "key D : Eq invert\n"},       {"G", "key G : Eq Preset 1\n"},
      {"H", "key H : Eq Preset 2\n"},     {"J", "key J : Eq Preset 3\n"},
      {"K", "key K : Eq Preset 4\n"},     {"F", "key F : Effects on\n"},
      {"f", "key f : Effects window off\n"}, {"R", "key R : Pitch effect off\n"},
      {"3", "key 3 : Pitch semitone down\n"}, {"4", "key 4 : Pitch down\n"},
      {"5", "key 5 : Pitch up\n"},        {"6", "key 6 : Pitch semitone up\n"},
      {"7", "key 7 : Pitch effect reset\n"}, {"T", "key T : Tempo effect off\n"},
      {"8", "key 8 : Tempo down\n"},      {"9", "key 9 : Tempo up\n"},
      {"0", "key 0 : Tempo effect reset\n"}, {"Z", "key Z : Speed effect off\n"},
      {"U", "key U : Speed down\n"},      {"I", "key I : Speed up\n"},
      {"O", "key O : Speed effect reset\n"}, {"Y", "key Y : FileOut window off\n"},
      {"h", "key h : Key Bindings window on\n"}, {"2", "key 2 : Catalog window on\n"},
      {"d", "key d : README window on\n"}, {"m", "key m : About window on\n"},
      {"z", "key z : Log window on\n"},   {"S", "key S : Clear log\n"},
      {"X", "key X : Alt window sizes\n"}, {"V", "key V : Saved window sizes\n"},
      {"W", "key W : Default window sizes\n"}, {"(", "key ( : Factory window sizes\n"},
      {",", "Volume 95%\n"},              {".", "Volume 100%\n"},
      {"\x1b[C", "key \xE2\x86\x92 : Seek forward : nothing plays\n"},
      {"\x1bOD", "key \xE2\x86\x90 : Seek back : nothing plays\n"},
      {"\x1b[A", "key \xE2\x86\x91 : Seek forward a minute : nothing plays\n"},
      {"\x1b[B", "key \xE2\x86\x93 : Seek back a minute : nothing plays\n"},
      {"[", "key [ : Loop start : nothing plays\n"}, {"]", "key ] : Loop end : nothing plays\n"},
      {"\\", "key \\ : Loop cleared\n"},          {" ", "key Space : Pause off\n"},
      {"x", "key x : Play\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    answer(*p, c.key, c.line);
  }
  EXPECT_TRUE(p->contains("orvane Player Info\nInfo\n\nNo playlist\n")) << p->text();
  EXPECT_TRUE(p->contains(" No GUI\n\n")) << "the terminal build's About text";
  quit(*p);
}

// Three songs of six seconds in the drop playlist, played into the private sound server when
// asked for.
class PlayingCommandsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directories(home_ / "songs");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      songs_.push_back(home_ / "songs" / name);
      ASSERT_TRUE(pcm::writeWav(songs_.back(), pcm::testSignal(6 * 44100, 2, songs_.size()), 2, 44100));
    }
    // The songs wait for keys: the drop list's settings with autoplay off.
    SettingsRecord idle = factorySettings();
    idle.set(sets::kAutoplay, 0);
    fs::create_directories(home_.orvaneDir() / "ovsettings");
    ASSERT_TRUE(writeFile(home_.orvaneDir() / "ovsettings" / "ovdrop.ovs", idle.bytes));
    ASSERT_TRUE(server_.start());
  }
  std::unique_ptr<PtyDriver> startWithSongs() {
    std::vector<std::string> args;
    for (const auto& s : songs_) args.push_back(s.string());
    ProcessOptions o = programOptions(home_, args);
    EXPECT_TRUE(server_.attach(o));
    return start(std::move(o));
  }
  std::vector<fs::path> songs_;
  AudioServer server_;
};

TEST_F(PlayingCommandsTest, ViewsOfAKnownPlaylist) {
  auto p = startWithSongs();
  ASSERT_TRUE(ready(*p));
  const std::string list = (home_.orvaneDir() / "ovsettings" / "ovdrop.ovf").string();
  EXPECT_EQ(answer(*p, "t", "00003 " + songs_[2].string() + "\n"),
            "key t : List playlist\norvane Playlist\nIndex  File path\n00001 " + songs_[0].string() +
                "\n00002 " + songs_[1].string() + "\n00003 " + songs_[2].string() + "\n");
  EXPECT_EQ(answer(*p, "w", "Current buffer = 0.00 MB\n\n\n"),
            "key w : List playerinfo\norvane Player Info\nInfo\n\n'" + list +
                "'\n\n3 songs, 0 plays\n\nCurrent buffer = 0.00 MB\n\n\n");
  EXPECT_EQ(answer(*p, "u", "(No songs loaded)\n"),
            "key u : List songs loaded\norvane Songs Loaded\nSongs loaded\n(No songs loaded)\n");
  EXPECT_EQ(answer(*p, "p", "(No song selected)\n"),
            "key p : List song info\norvane Song Info\nSong info\n(No song selected)\n");
  quit(*p);
}

TEST_F(PlayingCommandsTest, PlayIndexPlaysThatSongAndKeysAnswerWhilePlaying) {
  auto p = startWithSongs();
  ASSERT_TRUE(ready(*p));
  // Not a song number: nothing starts.
  for (const char* input : {"0\r", "abc\r", "4\r", "\r"}) {
    SCOPED_TRACE(input);
    answer(*p, "?", "Enter the index of a song to play (1 to 3)\n");
    p->send(input);
    EXPECT_EQ(answer(*p, "i", "key i : List scroll up\n").find("loading"), std::string::npos);
  }
  answer(*p, "?", "Enter the index of a song to play (1 to 3)\n");
  p->send("2abc\r");
  // The batch starts with the song asked for (the songs-loaded view follows each load).
  ASSERT_TRUE(p->waitFor("Songs loaded\nb.wav\n")) << p->tail();

  const struct {
    const char* key;
    const char* line;
  } cases[] = {
      {"c", "key c : Pause on\n"},   {"c", "key c : Pause off\n"}, {"a", "b.wav\n"},
      {",", "Volume 95%\n"},         {".", "Volume 100%\n"},       {"E", "key E : Equalizer off\n"},
      {"w", "key w : List playerinfo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    answer(*p, c.key, c.line);
  }
  // The output device while playing: in this view at once, or when the view is refreshed after
  // the stream has opened.
  EXPECT_TRUE(p->waitFor("Channels=2  Samplerate=44100\n")) << p->tail();
  answer(*p, "p", "key p : List song info\n");
  EXPECT_TRUE(p->waitFor("orvane Song Info\nSong info\nb.wav\n(loaded)\n")) << p->tail();
  answer(*p, "v", "key v : Stop\n");
  EXPECT_TRUE(p->waitFor("Stopping...")) << p->tail();
  quit(*p);
}

TEST_F(PlayingCommandsTest, ZeroListWritesClearedRecords) {
  const fs::path records = home_.orvaneDir() / "ovrecords" / "ovdrop.ovr";
  auto p = startWithSongs();
  ASSERT_TRUE(ready(*p));
  answer(*p, "?", "Enter the index of a song to play (1 to 3)\n");
  p->send("3\r");
  ASSERT_TRUE(p->waitFor("Songs loaded\nc.wav\n")) << p->tail();
  answer(*p, "c", "key c : Pause on\n");  // the song holds, so no batch end saves the marks meanwhile
  answer(*p, "w", "3 songs, 1 plays\n");
  ASSERT_TRUE(p->waitFor("Samplerate="));
  ASSERT_TRUE(p->waitFor("\n\n\n")) << "the end of the view";
  // The player information on show is printed again after the marks are cleared.
  EXPECT_EQ(answer(*p, "P", "3 songs, 0 plays\n").rfind("key P : ZeroList\norvane ovdrop Zeroed\norvane Player Info\n", 0),
            0u);
  answer(*p, "i", "key i : List scroll up\n");  // the records are saved before the next key runs
  EXPECT_EQ(readFile(records), std::string(6, '\0'));
  quit(*p);
}

// Two steps down give v = 900: floor(exp(-0.5) x 1000 + 0.5) = 607 thousandths of full scale,
// applied at the device as a Q15 factor.
TEST_F(PlayingCommandsTest, VolumeStepsScaleWhatTheDeviceGets) {
  const int gain = static_cast<int>(std::floor(std::exp((900 - 1000) / 200.0) * 1000 + 0.5)) * 32767 / 1000;
  ASSERT_EQ(gain, 19889);
  auto song = pcm::readWav(songs_[0]);
  ASSERT_TRUE(song);
  pcm::Samples expected = song->samples;
  for (int16_t& s : expected) s = static_cast<int16_t>((s * gain) >> 15);

  ASSERT_TRUE(server_.startRecording());
  auto p = startWithSongs();
  ASSERT_TRUE(ready(*p));
  answer(*p, ",", "Volume 95%\n");
  answer(*p, ",", "Volume 90%\n");
  answer(*p, "E", "key E : Equalizer off\n");  // the factory equalizer would change the samples
  answer(*p, "?", "Enter the index of a song to play (1 to 3)\n");
  p->send("1\r");
  const pcm::Match m = server_.waitForSignal(expected, 2);
  EXPECT_TRUE(m.exact()) << m.describe();
  quit(*p);
}

}  // namespace
}  // namespace orvtest
