/*
 * Prepares songs whose samples are known, plays them through the real program on a recording sound
 * server, and checks the recording for those samples. Settings start from a record the program
 * itself writes once per test process; tests change a copy and store it before the program starts.
 * Each song helper returns the file's path together with the stereo samples expected at the
 * device. The server keeps recording across several starts within one test, so a later check may
 * need a start position to pass over earlier runs.
 */
#include "play_fixture.h"

#include <cstring>
#include <regex>

namespace orvtest {

// Stores the value low byte first whatever the host's order: 1000 (0x3E8) becomes E8 03 00 00. An
// offset outside the record throws, because of at().
void SettingsRecord::set(size_t offset, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) bytes.at(offset + i) = static_cast<char>((v >> (8 * i)) & 0xff);
}

int32_t SettingsRecord::get(size_t offset) const {
  uint32_t v = 0;
  // Without the unsigned char step a byte such as E8 would be sign-extended and set all the higher
  // bits.
  for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  return static_cast<int32_t>(v);
}

void SettingsRecord::setText(size_t offset, size_t size, const std::string& text) {
  // Strictly shorter, so at least one NUL ends the text. The whole field is cleared first, leaving
  // no tail of a longer earlier text; offset + size must lie within the record.
  ASSERT_LT(text.size(), size);
  std::fill(bytes.begin() + offset, bytes.begin() + offset + size, '\0');
  std::copy(text.begin(), text.end(), bytes.begin() + offset);
}

const SettingsRecord& factorySettings() {
  // Made on first use and then shared, a failed attempt included, so users check the size before
  // relying on it.
  static SettingsRecord record = [] {
    SettingsRecord r;
    TempHome h("factory");
    // Any argument makes the drop playlist's settings, written from the factory settings.
    auto o = programOptions(h, {(h / "none.wav").string()});
    PtyDriver p(o);
    EXPECT_TRUE(p.waitFor("Ready")) << p.text();
    p.send("Q");
    EXPECT_TRUE(p.waitExit().is(0)) << p.tail();
    r.bytes = readFile(h.orvaneDir() / "ovsettings" / "ovdrop.ovs");
    EXPECT_EQ(r.bytes.size(), sets::kSize) << "no factory settings record";
    // The expectation above does not stop the function, and get() would throw on a short record.
    if (r.bytes.size() == sets::kSize) {
      // The values the scenarios rely on.
      EXPECT_EQ(r.get(sets::kEqFlags), 109);
      EXPECT_EQ(r.get(sets::kVolumeLeft), 1000);
      EXPECT_EQ(r.get(sets::kLoopList), 1);
      EXPECT_EQ(r.get(sets::kBufferMode), 0);
      // The host switch: ORVANE_TEST_AUDIOHOST (say "ALSA") names PortAudio's host in every
      // scenario's settings, in place of the server's own host, the factory choice.
      if (const char* host = getenv("ORVANE_TEST_AUDIOHOST"); host && *host) {
        r.setText(sets::kOutputHost, 260, host);
        r.setText(sets::kInputHost, 260, host);
      }
    }
    return r;
  }();
  return record;
}

SettingsRecord playSettings() {
  SettingsRecord s = factorySettings();
  if (s.bytes.size() != sets::kSize) return s;
  // Clears bit 0 and keeps the other flags: 109 becomes 108.
  s.set(sets::kEqFlags, s.get(sets::kEqFlags) & ~1);
  s.set(sets::kVolumeLeft, 1000);
  s.set(sets::kVolumeRight, 1000);
  s.set(sets::kAutoplay, 1);
  s.set(sets::kLoopList, 0);
  s.set(sets::kTitleMode, 1);
  // The player information view: song names would otherwise also appear in batch listings.
  s.set(sets::kListboxMode, (s.get(sets::kListboxMode) & ~30) | 2);
  return s;
}

// Anything but 2 channels is taken as mono, each sample being doubled into a left and right pair.
pcm::Samples toStereo(const pcm::Samples& s, int channels) {
  if (channels == 2) return s;
  pcm::Samples out;
  out.reserve(s.size() * 2);
  for (int16_t v : s) {
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

void PlayTest::SetUp() {
  ProgramTest::SetUp();
  // A fatal failure or skip in the base only returns from the base's SetUp, so it has to be asked
  // for here.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(factorySettings().bytes.size(), sets::kSize);
  fs::create_directories(songs());
}

void PlayTest::writeDefaults(const SettingsRecord& s) {
  fs::create_directories(settingsDir());
  ASSERT_TRUE(writeFile(settingsDir() / "ovdefault.ovs", s.bytes));
}

void PlayTest::sox(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = {"sox", "-R"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
  o.stdinMode = StdinMode::Null;
  auto r = runToEnd(o);
  ASSERT_TRUE(r.status.is(0)) << "sox failed: " << r.output;
}

Song PlayTest::wav(const std::string& name, size_t frames, int channels, uint32_t seed, int rate) {
  Song s{songs() / name, {}};
  fs::create_directories(s.path.parent_path());
  const pcm::Samples sig = pcm::testSignal(frames, channels, seed);
  EXPECT_TRUE(pcm::writeWav(s.path, sig, channels, rate));
  s.expected = toStereo(sig, channels);
  return s;
}

Song PlayTest::aiff(const std::string& name, size_t frames, int channels, uint32_t seed) {
  Song from = wav(name + ".src.wav", frames, channels, seed);
  Song s{songs() / name, from.expected};
  sox({from.path.string(), "-t", "aiff", s.path.string()});
  // Leaves only the AIFF, so that playing the whole folder does not meet the same signal twice.
  fs::remove(from.path);
  return s;
}

Song PlayTest::raw(const std::string& name, size_t frames, uint32_t seed) {
  const pcm::Samples sig = pcm::testSignal(frames, 2, seed);
  std::string bytes;
  for (int16_t v : sig) {
    // Headerless, high byte first: the sample -2 (0xFFFE) is written as FF FE.
    bytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
    bytes += static_cast<char>(static_cast<uint16_t>(v) & 0xff);
  }
  Song s{songs() / name, sig};
  EXPECT_TRUE(writeFile(s.path, bytes));
  return s;
}

fs::path PlayTest::playlist(const std::string& name, const std::vector<std::string>& lines) {
  std::string text = std::string(kBom) + "# orvane playlist created Mon Jan  1 00:00:00 2024\n\n";
  for (const auto& l : lines) text += l + "\n";
  const fs::path p = home_ / name;
  EXPECT_TRUE(writeFile(p, text));
  return p;
}

std::unique_ptr<PtyDriver> PlayTest::startPlaying(const std::vector<std::string>& args) {
  if (!server_.running()) {
    EXPECT_TRUE(server_.start());
    EXPECT_TRUE(server_.startRecording());
  }
  ProcessOptions o = programOptions(home_, args);
  EXPECT_TRUE(server_.attach(o));
  return start(o);
}

::testing::AssertionResult PlayTest::allPlayed(PtyDriver& p, Millis timeout) {
  return p.waitFor("All songs in the list have played", timeout);
}

::testing::AssertionResult PlayTest::heardInOrder(const std::vector<const Song*>& order,
                                                  size_t from, size_t* end) {
  // Filled inside the wait and read after it, so a timeout can still tell which songs were
  // missing.
  std::vector<pcm::Match> m(order.size());
  std::string failed;
  auto ok = server_.waitRecording(
      [&](const pcm::Samples& cap) {
        size_t at = from;
        for (size_t i = 0; i < order.size(); i++) {
          m[i] = pcm::matchSignal(cap, order[i]->expected, 2, at);
          // Waits for completeness, not exactness: a song with wrong samples ends the wait and is
          // reported below instead of running into the timeout.
          if (!m[i].offset || !m[i].cmp.complete) return false;
          // Positions count samples, not frames: a 9000 frame song found at 500 lets the next one
          // start at 18500 or later.
          at = *m[i].offset + order[i]->expected.size();
        }
        if (end) *end = at;
        return true;
      },
      "the songs in order");
  for (size_t i = 0; i < order.size(); i++)
    if (!m[i].exact())
      failed += "\n  " + order[i]->path.filename().string() + ": " + m[i].describe();
  if (!ok) return ok << failed;
  if (!failed.empty()) return ::testing::AssertionFailure() << "not sample-exact:" << failed;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PlayTest::heardEach(const std::vector<const Song*>& list) {
  std::vector<pcm::Match> m(list.size());
  auto ok = server_.waitRecording(
      [&](const pcm::Samples& cap) {
        bool all = true;
        for (size_t i = 0; i < list.size(); i++) {
          // Searched without a start position, so order does not matter; equal songs could match
          // the same stretch.
          m[i] = pcm::matchSignal(cap, list[i]->expected, 2);
          all = all && m[i].offset && m[i].cmp.complete;
        }
        return all;
      },
      "every song");
  std::string failed;
  for (size_t i = 0; i < list.size(); i++)
    if (!m[i].exact())
      failed += "\n  " + list[i]->path.filename().string() + ": " + m[i].describe();
  if (!ok) return ok << failed;
  if (!failed.empty()) return ::testing::AssertionFailure() << "not sample-exact:" << failed;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> PlayTest::announced(const PtyDriver& p, const std::string& pattern) {
  std::vector<std::string> names;
  const std::regex re(pattern);
  for (const auto& line : p.lines())
    if (std::regex_match(line, re)) names.push_back(line);
  return names;
}

}  // namespace orvtest
