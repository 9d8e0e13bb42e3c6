// Playing songs through the whole program into the private sound server: fixtures, settings
// records and the checks the playback scenarios share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/audio_server.h"
#include "support/orvane_run.h"
#include "support/pcm.h"
#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {

// Byte offsets of the settings record fields the scenarios change.
namespace sets {
inline constexpr size_t kSize = 10328;
inline constexpr size_t kAutoplay = 0, kRandom = 4, kRepeatPlayed = 8, kLoopLoaded = 12,
                        kLoopList = 16, kEqFlags = 44, kVolumeLeft = 52, kVolumeRight = 56,
                        kVdiskFolder = 2648, kBufferMode = 2908, kSongMem = 2916,
                        kTitleMode = 2920, kSinglePlay = 2928, kLogFlags = 5732,
                        kListboxMode = 8972, kEndQuit = 8976, kInputHost = 9012,
                        kOutputHost = 9272, kInputDevice = 9532, kOutputDevice = 9792;
}  // namespace sets

struct SettingsRecord {
  std::string bytes;
  void set(size_t offset, int32_t value);
  int32_t get(size_t offset) const;
  void setText(size_t offset, size_t size, const std::string& text);
};

// The record the program writes for a playlist that has no settings yet and no default file:
// the factory settings, taken once from a run of the program itself.
const SettingsRecord& factorySettings();

// Factory settings made fit for sample-exact checks and scripted runs: equalizer off, unity
// volume, autoplay on, LoopList off (a run ends with the all-played message), titlemode 1 (each
// song start prints the song's file name on a line of its own).
SettingsRecord playSettings();

// Mono becomes stereo on the way to the device.
pcm::Samples toStereo(const pcm::Samples& s, int channels);

// A song of the test signal, and what the device must receive for it.
struct Song {
  fs::path path;
  pcm::Samples expected;  // stereo, at the file's rate
};

class PlayTest : public ProgramTest {
 protected:
  // The private server's sink runs at `rate`: songs of that rate reach it unresampled.
  explicit PlayTest(int rate = 44100) : server_(rate) {}
  void SetUp() override;

  fs::path songs() const { return home_ / "songs"; }
  fs::path settingsDir() const { return home_.orvaneDir() / "ovsettings"; }
  fs::path dropPlaylist() const { return settingsDir() / "ovdrop.ovf"; }
  fs::path recordsOf(const std::string& listName) const {
    return home_.orvaneDir() / "ovrecords" / (listName + ".ovr");
  }
  std::string log() const { return readFile(home_.orvaneDir() / "ovLog.txt"); }

  // The default settings file, which every playlist without settings of its own starts from.
  void writeDefaults(const SettingsRecord& s);

  Song wav(const std::string& name, size_t frames, int channels = 2, uint32_t seed = 1,
           int rate = 44100);
  Song aiff(const std::string& name, size_t frames, int channels, uint32_t seed);
  Song raw(const std::string& name, size_t frames, uint32_t seed);  // 44.1 kHz stereo big-endian
  // A playlist file as the program writes them (byte-order mark, header, one path a line).
  fs::path playlist(const std::string& name, const std::vector<std::string>& lines);

  // Runs sox; fails the test when it fails.
  void sox(const std::vector<std::string>& args);

  // Starts the program with its sound going to the private server (started on first use).
  std::unique_ptr<PtyDriver> startPlaying(const std::vector<std::string>& args);
  // Waits for the message that ends a run with LoopList off.
  static ::testing::AssertionResult allPlayed(PtyDriver& p, Millis timeout = defaultTimeout());

  // Waits until every song has reached the device whole, one after another in this order
  // (from sample `from` of the capture on), and checks each sample for sample.
  ::testing::AssertionResult heardInOrder(const std::vector<const Song*>& order, size_t from = 0,
                                          size_t* end = nullptr);
  // The same in any order (a folder's listing order is the file system's).
  ::testing::AssertionResult heardEach(const std::vector<const Song*>& songs);

  // The song names the program announced at each song start (titlemode 1), in order.
  static std::vector<std::string> announced(const PtyDriver& p, const std::string& pattern);

  AudioServer server_;
};

}  // namespace orvtest
