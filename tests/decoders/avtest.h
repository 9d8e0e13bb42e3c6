// Shared by the AAC, MP4 and WMA tests: fixtures made with ffmpeg, independent decodes by faad and
// ffmpeg, the song information lines, and the song loaded into song memory.
#pragma once
#include "decodertest.h"

#include <string>
#include <vector>

#include "decoders/songinfo.h"
#include "decoders/source.h"
#include "platform/text.h"

namespace dectest {

class AvTest : public DecoderTest {
 protected:
  void TearDown() override {
    g_infoviewline = saved_line_;
    DecoderTest::TearDown();
  }
  // Runs a command in the scratch folder; fails the test when it fails.
  void Run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " </dev/null 2>/dev/null";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  void Ffmpeg(const std::string& args) { Run("ffmpeg -nostdin -v error -y " + args); }
  // A test tone with a sweep, so that every block differs.
  void Tone(const std::string& name, const std::string& codec, int rate, int channels, double seconds,
            const std::string& extra = "") {
    Ffmpeg("-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(200+400*t)*t)|0.3*sin(2*PI*660*t+0.2*sin(2*PI*3*t)):s=" +
           std::to_string(rate) + ":d=" + std::to_string(seconds) + "' -ac " + std::to_string(channels) +
           " -ar " + std::to_string(rate) + " " + codec + " " + extra + " " + name);
  }
  std::string FaadPcm(const std::string& name) {
    Run("faad -q -f 2 -o '" + name + ".faad' '" + name + "'");
    return ReadAll(dir_ / (name + ".faad"));
  }
  std::string FfmpegPcm(const std::string& name) {
    Ffmpeg("-i '" + name + "' -f s16le '" + name + ".s16'");
    return ReadAll(dir_ / (name + ".s16"));
  }
  // Makes the file the only song of the current batch in song memory.
  void LoadSong(const std::string& name) {
    std::string path = (dir_ / name).string();
    LoadIntoSongMemory(path);
  }
  // Plays a file of the scratch folder straight through `plugin` into `client`, from song memory
  // (direct 0) or from the file (1).
  void Decode(const FormatPlugin& plugin, const std::string& name, int direct, DecoderClient& client) {
    if (!direct) LoadSong(name);
    SongSource song((dir_ / name).c_str(), direct);
    ASSERT_TRUE(song.IsOpen());
    plugin.decode(client, song);
  }
  static std::string Bytes(const std::vector<int16_t>& pcm) {
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t));
  }
  // The song information lines, from the file or from song memory.
  std::vector<std::string> Info(const std::string& name, int direct) {
    if (!direct) LoadSong(name);
    static std::vector<std::string>* lines;
    std::vector<std::string> got;
    lines = &got;
    g_infoviewline = [](const std::wstring& t) { lines->push_back(ovNarrow(t)); };
    DumpSongInfo((dir_ / name).c_str(), nullptr, direct);
    g_infoviewline = saved_line_;
    return got;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  static std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  // Largest difference between two 16-bit sample streams of equal length (-1: lengths differ).
  static int MaxDiff(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      int x = static_cast<int16_t>(static_cast<uint8_t>(a[i]) | static_cast<uint8_t>(a[i + 1]) << 8);
      int y = static_cast<int16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8);
      worst = std::max(worst, std::abs(x - y));
    }
    return worst;
  }

  void (*saved_line_)(const std::wstring&) = g_infoviewline;
};

}  // namespace dectest
