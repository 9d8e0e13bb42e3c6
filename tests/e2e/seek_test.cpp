// Seeking with the cursor keys, judged by where the sound lands at the device: the capture is
// cut into stretches of the songs played, each found at its place in its song.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "play_fixture.h"

namespace orvtest {
namespace {

constexpr int kRate = 44100;
constexpr size_t kWindow = 8;  // frames hashed to find a place in a song

struct Stretch {
  int song;        // index into the songs given
  size_t start;    // first frame, in the song
  size_t frames;
};

// Where every window of frames of the songs lies; the test signal has no two alike.
class SongIndex {
 public:
  explicit SongIndex(const std::vector<const pcm::Samples*>& songs) : songs_(songs) {
    for (size_t s = 0; s < songs.size(); s++)
      for (size_t f = 0; f + kWindow <= songs[s]->size() / 2; f++) places_.emplace(Hash(*songs[s], f), Place{static_cast<int>(s), f});
  }

  // The capture as stretches of the songs, silence and unknown frames left out.
  std::vector<Stretch> stretches(const pcm::Samples& cap) const {
    std::vector<Stretch> out;
    const size_t frames = cap.size() / 2;
    for (size_t c = 0; c + kWindow <= frames;) {
      auto it = places_.find(Hash(cap, c));
      if (it == places_.end()) {
        c++;
        continue;
      }
      const pcm::Samples& song = *songs_[it->second.song];
      size_t n = 0;
      while (c + n < frames && it->second.frame + n < song.size() / 2 &&
             cap[2 * (c + n)] == song[2 * (it->second.frame + n)] &&
             cap[2 * (c + n) + 1] == song[2 * (it->second.frame + n) + 1])
        n++;
      out.push_back({it->second.song, it->second.frame, n});
      c += n;
    }
    return out;
  }

 private:
  struct Place {
    int song;
    size_t frame;
  };
  static uint64_t Hash(const pcm::Samples& s, size_t frame) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 2 * frame; i < 2 * (frame + kWindow); i++) h = (h ^ static_cast<uint16_t>(s[i])) * 1099511628211ull;
    return h;
  }
  std::vector<const pcm::Samples*> songs_;
  std::unordered_map<uint64_t, Place> places_;
};

// Waits until `pred` holds, with `seen` the stretches of songs heard so far.
::testing::AssertionResult waitHeard(AudioServer& server, const SongIndex& index, std::vector<Stretch>* seen,
                                     const std::function<bool()>& pred, const std::string& what) {
  return server.waitRecording(
      [&](const pcm::Samples& cap) {
        *seen = index.stretches(cap);
        return pred();
      },
      what);
}

struct SeekCase {
  const char* name;
  const char* ext;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekKeys : public PlayTest, public ::testing::WithParamInterface<SeekCase> {};
using SeekKeysLoop = PlayTest;

// Down goes back a minute (to the start of a short song), Right 5 s forward, Up a minute
// forward, past the end: the next song.
TEST_P(SeekKeys, ArrowsLandWhereTheySay) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 18 * kRate, 2, 41);
  const Song b = wav("b.wav", 6 * kRate, 2, 42);
  fs::path first = a.path;
  if (std::string(GetParam().ext) != "wav") {
    first = songs() / (std::string("a.") + GetParam().ext);
    sox({a.path.string(), first.string()});
  }
  const SongIndex index({&a.expected, &b.expected});
  auto p = startPlaying({playlist("seek.ovf", {first.string(), b.path.string()}).string()});
  ASSERT_TRUE(ready(*p));
  std::vector<Stretch> seen;
  auto until = [&](const std::function<bool()>& pred, const std::string& what) {
    return waitHeard(server_, index, &seen, pred, what);
  };
  auto count = [&](int song) {
    return std::count_if(seen.begin(), seen.end(), [&](const Stretch& s) { return s.song == song; });
  };
  ASSERT_TRUE(until([&] { return count(0) == 1 && seen.back().frames >= kRate; }, "a second of a"));

  p->send("\x1b[B");
  EXPECT_TRUE(p->waitForRegex("key \xE2\x86\x93 : Seek back a minute 0:00\n"));
  ASSERT_TRUE(until([&] { return count(0) == 2 && seen.back().frames >= kRate; }, "a again from its start"))
      << p->tail();
  EXPECT_EQ(seen[1].start, 0u);

  // Twice at once: the second counts from where the first goes, though the engine takes them
  // one after the other.
  p->send("\x1b[C\x1b[C");
  ASSERT_TRUE(p->waitForRegex("key \xE2\x86\x92 : Seek forward 0:(0[5-9]|1[0-3])\n"));
  ASSERT_TRUE(p->waitForRegex("key \xE2\x86\x92 : Seek forward 0:1[0-3]\n"));
  const std::string text = p->text();
  const size_t at = text.rfind("Seek forward 0:");
  ASSERT_NE(at, std::string::npos);
  const std::string line = text.substr(at, text.find('\n', at) - at);
  const int target = std::stoi(line.substr(line.rfind(':') + 1));
  auto heardBefore = [&] { return seen[1].start + seen[1].frames; };
  // Where the first seek went may be heard for a moment before the second lands.
  ASSERT_TRUE(until([&] { return count(0) >= 3 && seen.back().start >= heardBefore() + 8 * kRate &&
                                 seen.back().frames >= kRate / 2; },
                    "a after the seeks"))
      << p->tail();
  // The sound goes on where the last answer said, to the second.
  const size_t before = heardBefore(), after = seen.back().start;
  EXPECT_EQ(after / kRate, static_cast<size_t>(target)) << line;
  // 10 s on from where the song was heard at the keys, give or take the sound the device held
  // queued (well under a second) when the seek reached it.
  EXPECT_GT(after, before + 9 * kRate);
  EXPECT_LT(after, before + 11 * kRate);

  p->send("\x1b[A");
  EXPECT_TRUE(p->waitFor("key \xE2\x86\x91 : Seek forward a minute : next song\n"));
  ASSERT_TRUE(until([&] { return count(1) == 1 && seen.back().frames >= kRate / 2; }, "b after a")) << p->tail();
  EXPECT_EQ(seen.back().start, 0u);
  EXPECT_LT(seen[seen.size() - 2].start + seen[seen.size() - 2].frames, a.expected.size() / 2) << "a was cut short";
  quit(*p);
}

// [ and ] set the loop points where the song is; with Repeat on the sound goes back from the
// end point to the start point, to the second the answers named; \ clears them.
TEST_F(SeekKeysLoop, LoopPointsRepeatBetweenThem) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 14 * kRate, 2, 43);
  const SongIndex index({&a.expected});
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  std::vector<Stretch> seen;
  auto until = [&](const std::function<bool()>& pred, const std::string& what) {
    return waitHeard(server_, index, &seen, pred, what);
  };
  auto heardTo = [&] { return seen.empty() ? 0 : seen.back().start + seen.back().frames; };
  p->send("r");
  ASSERT_TRUE(p->waitFor("key r : Repeat on\n"));
  ASSERT_TRUE(until([&] { return heardTo() >= static_cast<size_t>(kRate); }, "a second of a"));
  p->send("[");
  ASSERT_TRUE(p->waitForRegex("key \\[ : Loop start 0:0\\d\n"));
  const std::string text = p->text();
  const int start = std::stoi(text.substr(text.rfind("Loop start 0:") + 13, 2));
  ASSERT_TRUE(until([&] { return heardTo() >= static_cast<size_t>(start + 2) * kRate; }, "two seconds more"));
  p->send("]");
  ASSERT_TRUE(p->waitForRegex("key \\] : Loop end 0:\\d\\d\n"));
  ASSERT_TRUE(until([&] { return seen.size() >= 2 && seen.back().frames >= kRate / 2; }, "the jump back")) << p->tail();
  EXPECT_EQ(seen.back().start / kRate, static_cast<size_t>(start));
  EXPECT_LT(seen.back().start, seen[seen.size() - 2].start + seen[seen.size() - 2].frames) << "it went back";
  p->send("\\");
  EXPECT_TRUE(p->waitFor("key \\ : Loop cleared\n"));
  quit(*p);
}

// Quit in the middle of a song; the next start plays on from there (to the second), once: a
// song that then ends by itself is not resumed again. What the keys changed is kept too.
TEST_F(SeekKeysLoop, TheNextStartGoesOnWhereTheLastOneQuit) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 12 * kRate, 2, 44);
  const Song b = wav("b.wav", 6 * kRate, 2, 45);
  const SongIndex index({&a.expected, &b.expected});
  const fs::path list = playlist("resume.ovf", {a.path.string(), b.path.string()});
  const fs::path point = home_.orvaneDir() / "ovrecords" / "resume.ovp";
  const fs::path settings = settingsDir() / "resume.ovs";
  std::vector<Stretch> seen;
  auto until = [&](const std::function<bool()>& pred, const std::string& what) {
    return waitHeard(server_, index, &seen, pred, what);
  };
  {
    auto p = startPlaying({list.string()});
    ASSERT_TRUE(ready(*p));
    p->send("s");
    ASSERT_TRUE(p->waitFor("key s : Random on\n"));
    ASSERT_TRUE(until([&] { return !seen.empty() && seen.back().start + seen.back().frames >= 3u * kRate; },
                      "three seconds of a"));
    quit(*p);
  }
  ASSERT_TRUE(fs::exists(point));
  SettingsRecord kept;
  kept.bytes = readFile(settings);
  ASSERT_EQ(kept.bytes.size(), sets::kSize);
  EXPECT_EQ(kept.get(sets::kRandom), 1) << "Random, set by its key, was kept";
  EXPECT_EQ(kept.get(sets::kAutoplay), 1);
  const size_t before = seen.size();
  {
    auto p = startPlaying({});
    ASSERT_TRUE(ready(*p));
    ASSERT_TRUE(p->waitForRegex("Resuming at 0:0\\d\n"));
    const std::string text = p->text();
    const int at = std::stoi(text.substr(text.rfind("Resuming at 0:") + 14, 2));
    EXPECT_GE(at, 3);
    ASSERT_TRUE(until([&] { return seen.size() > before && seen.back().song == 0 && seen.back().start >= 3u * kRate; },
                      "a from where it was"));
    for (size_t i = before; i < seen.size(); i++)
      if (seen[i].start >= 3u * kRate) {
        EXPECT_EQ(seen[i].start / kRate, static_cast<size_t>(at));
        break;
      }
    EXPECT_FALSE(fs::exists(point)) << "a point is used once";
    ASSERT_TRUE(until([&] { return seen.back().song == 0 && seen.back().start + seen.back().frames == a.expected.size() / 2; },
                      "a to its end"));
    ASSERT_TRUE(until([&] { return seen.back().song == 1; }, "b after a")) << p->tail();
    p->send("v");
    ASSERT_TRUE(p->waitFor("Stopped\n"));
    quit(*p);
  }
  // Stopped in b: that is the point now, not a.
  {
    const std::string text = readFile(point);
    EXPECT_NE(text.find(b.path.string()), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekKeys,
                         ::testing::Values(SeekCase{"Wav", "wav"}, SeekCase{"Flac", "flac"},
                                           SeekCase{"Aiff", "aiff"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
