// File output through the whole program: a run whose settings choose a file format writes each
// song to the format's folder instead of the device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace orvtest {

inline constexpr size_t kFileOutFormat = 2912;  // 1 Ogg, 2 FLAC, 3 WAV, 4 AIF, 5 raw
// The output slots: 280 bytes each from 2932, the folder 20 bytes into a slot.
inline constexpr size_t kSlots = 2932, kSlotSize = 280, kSlotFolder = 20;
inline constexpr int kSlotOfFormat[6] = {0, 2, 3, 7, 8, 9};

class FileOutTest : public PlayTest {
 protected:
  using PlayTest::PlayTest;
  fs::path outDir() const { return home_.orvaneDir() / "ovfileout"; }

  // One run on one song in the given format: Play, then wait for the end of the run.
  std::unique_ptr<PtyDriver> convert(const Song& song, int format) { return convert({&song}, format); }
  std::unique_ptr<PtyDriver> convert(const std::vector<const Song*>& songs, int format,
                                     SettingsRecord s = playSettings()) {
    auto p = readyToConvert(songs, format, s);
    p->send("x");
    return p;
  }
  // The same up to Play: the program ready, the settings in place.
  std::unique_ptr<PtyDriver> readyToConvert(const std::vector<const Song*>& songs, int format, SettingsRecord s) {
    s.set(kFileOutFormat, format);
    // The factory record names the folder of the home it was taken from.
    s.setText(kSlots + kSlotOfFormat[format] * kSlotSize + kSlotFolder, 260, outDir().string());
    writeDefaults(s);
    // A run leaves the drop playlist settings of its own, which would win over the defaults.
    fs::remove(settingsDir() / "ovdrop.ovs");
    std::vector<std::string> args;
    for (const Song* song : songs) args.push_back(song->path.string());
    auto p = startPlaying(args);
    EXPECT_TRUE(ready(*p)) << p->text();
    return p;
  }

  // The one file of that extension in the output folder (or the one whose name holds `stem`).
  fs::path written(const std::string& ext, const std::string& stem = "") const {
    fs::path found;
    for (const auto& e : fs::directory_iterator(outDir()))
      if (e.path().extension() == ext && e.path().filename().string().find(stem) != std::string::npos)
        found = e.path();
    return found;
  }
};

}  // namespace orvtest
