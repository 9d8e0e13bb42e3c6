// Playing songs as a user does: arguments, folders and playlists go through the whole program
// into the private sound server, and what reached the device is compared with the songs sample
// by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <set>

#include "play_fixture.h"

namespace orvtest {
namespace {

using Playback = PlayTest;

std::vector<std::string> names(const std::vector<const Song*>& songs) {
  std::vector<std::string> n;
  for (const Song* s : songs) n.push_back(s->path.filename().string());
  return n;
}

std::vector<std::string> playlistLines(const fs::path& ovf) {
  std::vector<std::string> lines;
  std::string text = readFile(ovf);
  if (text.rfind(kBom, 0) == 0) text = text.substr(3);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

TEST_F(Playback, OneSongArgumentIsSampleExact) {
  writeDefaults(playSettings());
  const Song a = wav("one.wav", 30000);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(p->waitFor("one.wav"));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&a}));
  quit(*p);

  auto lines = playlistLines(dropPlaylist());
  ASSERT_EQ(lines.size(), 3u) << readFile(dropPlaylist());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("# orvane playlist created "
                                                    "\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], a.path.string());
  EXPECT_FALSE(std::regex_search(p->text(), std::regex("ALSA lib|[Jj]ack")))
      << "library noise reached the terminal:\n" << p->text();
}

// Every reader in every buffer mode: the song reaches the device the same, whether it was read
// from song memory, from the copy on the virtual disk or from its own file.
struct ModeCase {
  const char* name;
  int buffermode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class BufferModes : public PlayTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(BufferModes, EveryFormatIsSampleExact) {
  const fs::path vdisk = home_ / "vdisk";
  fs::create_directories(vdisk);
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  s.setText(sets::kVdiskFolder, 260, vdisk.string());
  writeDefaults(s);

  const Song stereo = wav("stereo.wav", 20000, 2, 11);
  const Song mono = wav("mono.wav", 15000, 1, 12);
  const Song aifStereo = aiff("stereo.aiff", 17000, 2, 13);
  const Song aifMono = aiff("mono.aif", 9000, 1, 14);
  const Song pcmRaw = raw("plain.raw", 12000, 15);
  // Two songs of one name in one batch: the virtual disk must keep both.
  const Song again = wav("again/stereo.wav", 8000, 2, 16);
  const std::vector<const Song*> order = {&stereo, &mono, &aifStereo, &aifMono, &pcmRaw, &again};
  std::vector<std::string> lines;
  for (const Song* song : order) lines.push_back(song->path.string());
  const fs::path list = playlist("modes.ovf", lines);

  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p));
  // The whole batch is in place before its first song starts, until the next batch load.
  ASSERT_TRUE(p->waitFor("\nstereo.wav\n"));
  const fs::path work = vdisk / "ovvdisktmp1";
  if (GetParam().buffermode == 1) {
    std::set<std::string> copied;
    for (const auto& e : fs::directory_iterator(work)) copied.insert(e.path().filename().string());
    EXPECT_EQ(copied, (std::set<std::string>{"stereo.wav", "stereo.wav1", "mono.wav", "stereo.aiff",
                                              "mono.aif", "plain.raw"}));
  } else {
    EXPECT_FALSE(fs::exists(work));
  }
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder(order));
  EXPECT_EQ(announced(*p, ".*\\.(wav|aiff?|raw)"), names(order));
  quit(*p);
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferModes,
                         ::testing::Values(ModeCase{"Memory", 0}, ModeCase{"VirtualDisk", 1},
                                           ModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, FolderIsSearchedRecursivelyFollowingLinks) {
  writeDefaults(playSettings());
  const Song top = wav("music/top.wav", 9000, 2, 21);
  const Song sub = wav("music/sub/inner.wav", 9000, 1, 22);
  const Song deep = aiff("music/sub/deeper/deep.aiff", 9000, 2, 23);
  const Song outside = wav("elsewhere/target.wav", 9000, 2, 24);
  const fs::path music = songs() / "music";
  fs::create_symlink(outside.path, music / "link.wav");
  fs::create_directory_symlink(songs() / "elsewhere", music / "linkdir");  // the same song again
  writeFile(music / "notes.txt", "not a song\n");
  writeFile(music / "list.m3u", top.path.string() + "\n");  // passed over: folderm3u is off

  auto p = startPlaying({music.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardEach({&top, &sub, &deep, &outside}));
  quit(*p);

  auto lines = playlistLines(dropPlaylist());
  ASSERT_GE(lines.size(), 2u);
  std::multiset<std::string> found(lines.begin() + 2, lines.end());
  // Links are written as their targets' real paths.
  EXPECT_EQ(found, (std::multiset<std::string>{top.path.string(), sub.path.string(), deep.path.string(),
                                               outside.path.string(), outside.path.string()}))
      << readFile(dropPlaylist());
}

// A folder plays by name in natural order, whatever order the disk keeps; with standard input
// not a terminal the songs play at once (even with defaults that have autoplay off; LoopList on
// plays the list once) and the program ends.
TEST_F(Playback, FolderPlaysInNaturalOrderAndEndsWithoutATerminal) {
  SettingsRecord s = playSettings();
  s.set(sets::kAutoplay, 0);
  s.set(sets::kLoopList, 1);
  writeDefaults(s);
  // Made in an order unlike the names', so the disk's order is not the answer by chance.
  const Song s10 = wav("album/10 ten.wav", 4000, 2, 31);
  const Song s2 = wav("album/2 two.wav", 4000, 2, 32);
  const Song b = wav("album/B.wav", 4000, 2, 33);
  const Song s1 = wav("album/01 one.wav", 4000, 2, 34);
  const Song a = wav("album/a.wav", 4000, 2, 35);
  if (!server_.running()) {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.startRecording());
  }
  ProcessOptions o = programOptions(home_, {(songs() / "album").string()}, StdinMode::Null);
  ASSERT_TRUE(server_.attach(o));
  auto p = start(o);
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
  const std::vector<const Song*> order = {&s1, &s2, &s10, &a, &b};
  EXPECT_TRUE(heardInOrder(order));
  EXPECT_EQ(announced(*p, ".*\\.wav"), names(order));
  // The end names the keys that play the list again, not a menu.
  EXPECT_TRUE(p->contains("Press P (ZeroList) to play the list again, or o (LoopList) to loop it.")) << p->text();
  auto lines = playlistLines(dropPlaylist());
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(lines[i + 2], order[i]->path.string());
}

// From the factory settings (no defaults), songs named on the command line play at once.
TEST_F(Playback, SongsNamedPlayAtOnceFromTheFactory) {
  const Song a = wav("a.wav", 5 * 44100, 2, 36);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(p->waitFor("Songs loaded\na.wav\n")) << p->tail();
  quit(*p);
}

TEST_F(Playback, PlaylistWithAMissingSongPlaysTheOthers) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 9000, 2, 31), b = wav("b.wav", 9000, 2, 32), c = wav("c.wav", 9000, 2, 33);
  const std::string missing = (songs() / "gone.wav").string();
  const fs::path list = playlist("gaps.ovf", {a.path.string(), missing, "# " + b.path.string(),
                                             b.path.string(), c.path.string()});
  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&a, &b, &c}));
  EXPECT_EQ(announced(*p, ".\\.wav"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  quit(*p);
  EXPECT_TRUE(logHasLine(log(), 1, "OpenPlaylist file not playable or not found: '" + missing + "'"))
      << log();
  // Three songs: the records file holds one mark for each, all played.
  EXPECT_EQ(readFile(recordsOf("gaps")), std::string("\1\0\1\0\1\0", 6));
}

// 300 songs play in batches of 128, 128 and 44 in playlist order; the marks reach the records
// file after every batch; LoopList then starts again from the first song with cleared marks.
TEST_F(Playback, ThreeHundredSongsInBatchesOf128) {
  SettingsRecord s = playSettings();
  s.set(sets::kLoopList, 1);
  s.set(sets::kTitleMode, 2);  // the numbers line: index (played/songs position/batch)
  s.set(sets::kListboxMode, factorySettings().get(sets::kListboxMode));  // lists each batch
  writeDefaults(s);
  std::vector<std::string> lines;
  for (int i = 1; i <= 300; i++) {
    char name[16];
    snprintf(name, sizeof name, "t%03d.wav", i);
    // The first song of each batch lasts: the checks of the records saved before it are read
    // while it plays (the other songs follow each other without a gap, in no time).
    const bool batchstart = i == 1 || i == 129 || i == 257;
    lines.push_back(wav(name, batchstart ? 88200 : 64, 2, 1000 + i).path.string());
  }
  const fs::path list = playlist("big.ovf", lines);

  auto marks = [&] {
    const std::string r = readFile(recordsOf("big"));
    std::vector<int> m;
    for (size_t i = 0; i + 1 < r.size(); i += 2)
      m.push_back(static_cast<unsigned char>(r[i]) | static_cast<unsigned char>(r[i + 1]) << 8);
    return m;
  };
  auto firstPlayed = [](const std::vector<int>& m, size_t n) {
    if (m.size() != 300) return false;
    for (size_t i = 0; i < m.size(); i++)
      if ((m[i] != 0) != (i < n)) return false;
    return true;
  };

  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p));
  const Millis batch = scaledTimeout(Millis(180000));
  ASSERT_TRUE(p->waitForRegex("^big 129 \\(129/300 1/128\\)", batch)) << p->tail();
  EXPECT_TRUE(firstPlayed(marks(), 128)) << ::testing::PrintToString(marks());
  ASSERT_TRUE(p->waitForRegex("^big 257 \\(257/300 1/44\\)", batch)) << p->tail();
  EXPECT_TRUE(firstPlayed(marks(), 256)) << ::testing::PrintToString(marks());
  ASSERT_TRUE(p->waitForRegex("^big 1 \\(1/300 1/128\\)", batch)) << p->tail();
  EXPECT_TRUE(firstPlayed(marks(), 300)) << ::testing::PrintToString(marks());
  p->send("v");
  ASSERT_TRUE(p->waitFor("Stopped"));

  // Every song once, in order, at its place in its batch.
  std::vector<int> index, played, position, count;
  const std::regex numbers("^big (\\d+) \\((\\d+)/300 (\\d+)/(\\d+)\\).*");
  for (const auto& line : p->lines()) {
    std::smatch m;
    if (!std::regex_match(line, m, numbers)) continue;
    const int i = std::stoi(m[1]);
    if (!index.empty() && index.back() == i) continue;  // the same song, refreshed
    index.push_back(i);
    played.push_back(std::stoi(m[2]));
    position.push_back(std::stoi(m[3]));
    count.push_back(std::stoi(m[4]));
  }
  ASSERT_GE(index.size(), 301u);
  for (int k = 0; k < 301; k++) {
    const int song = k % 300 + 1;
    const int first = song <= 128 ? 1 : song <= 256 ? 129 : 257;
    SCOPED_TRACE("song " + std::to_string(k + 1) + " played");
    ASSERT_EQ(index[k], song);
    EXPECT_EQ(played[k], k < 300 ? song : 1);
    EXPECT_EQ(position[k], song - first + 1);
    EXPECT_EQ(count[k], song <= 256 ? 128 : 44);
  }
  // The batch listings name the songs of each batch in order.
  const auto& text = p->text();
  EXPECT_NE(text.find("Songs loaded\nt129.wav\nt130.wav\n"), std::string::npos);
  EXPECT_NE(text.find("t299.wav\nt300.wav\n"), std::string::npos);
  quit(*p);
  // The stop saves the marks of the songs heard to their end since the list began again: not the
  // one that sounded at the stop.
  bool prefix = false;
  for (size_t n = 0; n < index.size() - 300; n++) prefix = prefix || firstPlayed(marks(), n);
  EXPECT_TRUE(prefix) << ::testing::PrintToString(marks());
}

TEST_F(Playback, RandomPlaysEverySongOnce) {
  SettingsRecord s = playSettings();
  s.set(sets::kRandom, 1);
  writeDefaults(s);
  std::vector<std::string> lines, expected;
  for (int i = 1; i <= 20; i++) {
    const std::string name = "r" + std::to_string(i) + ".wav";
    lines.push_back(wav(name, 64, 2, 40 + i).path.string());
    expected.push_back(name);
  }
  auto p = startPlaying({playlist("shuffle.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p, scaledTimeout(Millis(60000)))) << p->tail();
  const auto order = announced(*p, "r\\d+\\.wav");
  EXPECT_EQ(std::multiset<std::string>(order.begin(), order.end()),
            std::multiset<std::string>(expected.begin(), expected.end()));
  EXPECT_NE(order, expected) << "not shuffled";
  quit(*p);
}

// SinglePlay stops after the song that played to its end, not after one the user skipped.
TEST_F(Playback, SinglePlayStopsAfterOneSong) {
  SettingsRecord s = playSettings();
  s.set(sets::kSinglePlay, 1);
  writeDefaults(s);
  const Song a = wav("a.wav", 44100 * 8, 2, 51), b = wav("b.wav", 8000, 2, 52),
             c = wav("c.wav", 8000, 2, 53), d = wav("d.wav", 8000, 2, 54);
  auto p = startPlaying({playlist("single.ovf", {a.path.string(), b.path.string(),
                                                 c.path.string(), d.path.string()}).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("\na.wav\n"));
  p->send("b");
  ASSERT_TRUE(p->waitFor("\nb.wav\n"));
  ASSERT_TRUE(p->waitFor("Stopped"));
  p->send("x");
  ASSERT_TRUE(p->waitFor("\nc.wav\n"));
  ASSERT_TRUE(p->waitFor("Stopped"));
  EXPECT_TRUE(heardInOrder({&b, &c}));
  quit(*p);
  EXPECT_EQ(announced(*p, ".\\.wav"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

TEST_F(Playback, LoopListStartsAgainAfterTheLastSong) {
  SettingsRecord s = playSettings();
  s.set(sets::kLoopList, 1);
  writeDefaults(s);
  const Song a = wav("a.wav", 6000, 2, 61), b = wav("b.wav", 6000, 2, 62), c = wav("c.wav", 6000, 2, 63);
  auto p = startPlaying({playlist("loop.ovf", {a.path.string(), b.path.string(), c.path.string()}).string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("\nc.wav\n"));
  ASSERT_TRUE(p->waitFor("\na.wav\n"));
  ASSERT_TRUE(p->waitFor("\nb.wav\n"));
  EXPECT_TRUE(heardInOrder({&a, &b, &c, &a}));
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped"));
  quit(*p);
  EXPECT_FALSE(p->contains("All songs in the list have played"));
}

// Pause drops what the device still queues, so the sound stops at once, and keeps it: the resume
// goes on from where the sound stopped, fading in over a few milliseconds. The device's play
// position is the stream's estimate, so the join may repeat or skip a few milliseconds; beyond
// that nothing is lost or played twice.
TEST_F(Playback, PauseLosesNothing) {
  writeDefaults(playSettings());
  const Song a = wav("long.wav", 44100 * 4, 2, 131);
  auto p = startPlaying({a.path.string()});
  ASSERT_TRUE(ready(*p));
  auto heardFor = [&](double seconds) {
    return server_.waitRecording(
        [&](const pcm::Samples& cap) {
          auto at = pcm::findSignal(cap, a.expected, 2);
          return at && cap.size() > *at + static_cast<size_t>(seconds * 44100 * 2);
        },
        "the song to play for a while");
  };
  ASSERT_TRUE(heardFor(1.0));
  p->send("c");
  ASSERT_TRUE(p->waitFor("Pause on"));
  ASSERT_TRUE(heardFor(3.0));  // a second and more of the pause: the song is 4 s long
  p->send("c");
  ASSERT_TRUE(p->waitFor("Pause off"));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& cap) { return cap.size() > a.expected.size() + 10 * 44100; },
      "the song and the pause"));
  quit(*p);

  const pcm::Samples cap = server_.recorded();
  const pcm::Samples& ref = a.expected;
  auto at = pcm::findSignal(cap, ref, 2);
  ASSERT_TRUE(at);
  // Exact up to the pause.
  size_t cut = 0;
  while (*at + cut < cap.size() && cut < ref.size() && cap[*at + cut] == ref[cut]) cut++;
  cut -= cut % 2;
  ASSERT_GT(cut, 44100u * 2) << "a second played before the pause";
  ASSERT_LT(cut, ref.size()) << "the pause stopped nothing";
  // The test signal never holds two zero frames in a row, the pause only those.
  size_t resume = *at + cut;
  auto zero = [&](size_t k) { return cap[k] == 0 && cap[k + 1] == 0; };
  while (resume + 3 < cap.size() && !(zero(resume) && zero(resume + 2))) resume += 2;
  while (resume + 1 < cap.size() && zero(resume)) resume += 2;
  ASSERT_LT(resume + 1, cap.size()) << "no sound after the pause";
  // Past the fade-in, the capture is the song again from near where it stopped, to its end.
  const size_t fade = 2 * 512, probe = 2 * 4410;
  const size_t from = resume + fade;
  ASSERT_LT(from + probe, cap.size());
  const size_t window = 2 * 44100 / 5;  // 200 ms either way
  std::optional<size_t> again;
  for (size_t k = cut + fade > window ? cut + fade - window : 0; k <= cut + fade + window && k + probe < ref.size(); k += 2) {
    if (std::equal(cap.begin() + from, cap.begin() + from + probe, ref.begin() + k)) {
      again = k;
      break;
    }
  }
  ASSERT_TRUE(again) << "the resume is not the song from where it stopped";
  const double offms = (static_cast<double>(*again) - static_cast<double>(cut + fade)) / 2 / 44.1;
  EXPECT_LT(std::abs(offms), 50.0) << "the resume skipped (> 0) or repeated (< 0) " << offms << " ms";
  const pcm::Samples rest(ref.begin() + *again, ref.end());
  const auto cmp = pcm::compareAt(cap, from, rest);
  EXPECT_TRUE(cmp.exact()) << cmp.describe();
}

// Where Stop, Pause or Next cut a loud steady tone, the sound falls to silence over a few
// milliseconds instead of jumping there: found in the capture as the first long silence after
// the tone, the cut's last samples fade, with no step between two samples much above the tone's
// own.
struct CutCase {
  const char* name;
  const char* key;
  const char* answer;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutFades : public PlayTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  static constexpr int kAmplitude = 16384, kHz = 100;
  static constexpr size_t kMs = 44;  // frames, about a millisecond

  // A 100 Hz tone (the same in both channels), after `silent` frames of silence.
  Song tone(const std::string& name, size_t frames, size_t silent = 0) {
    pcm::Samples s(2 * (silent + frames), 0);
    for (size_t f = 0; f < frames; f++) {
      const auto v = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * kHz * f / 44100.0 + 0.3)));
      s[2 * (silent + f)] = s[2 * (silent + f) + 1] = v;
    }
    const fs::path path = songs() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(pcm::writeWav(path, s, 2, 44100));
    return {path, s};
  }

  // The first frame of the tone, loud at once.
  static std::optional<size_t> toneStart(const pcm::Samples& cap) {
    for (size_t f = 0; 2 * f < cap.size(); f++)
      if (std::abs(cap[2 * f]) > kAmplitude / 2) return f;
    return std::nullopt;
  }
  // The first frame of the first run of `run` silent frames after the tone's start.
  static std::optional<size_t> silenceAfter(const pcm::Samples& cap, size_t from, size_t run) {
    size_t zeros = 0;
    for (size_t f = from; 2 * f + 1 < cap.size(); f++) {
      zeros = cap[2 * f] == 0 && cap[2 * f + 1] == 0 ? zeros + 1 : 0;
      if (zeros == run) return f + 1 - run;
    }
    return std::nullopt;
  }
};

TEST_P(CutFades, SoundFallsToSilenceOverAFewMilliseconds) {
  writeDefaults(playSettings());
  const Song a = tone("a.wav", 44100 * 20);
  const Song b = tone("b.wav", 44100, 44100 / 2);  // after Next: half a second of silence first
  auto p = startPlaying({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(server_.waitRecording(
      [](const pcm::Samples& cap) {
        auto at = toneStart(cap);
        return at && cap.size() > 2 * (*at + 44100 / 2);
      },
      "half a second of the tone"));
  p->send(GetParam().key);
  ASSERT_TRUE(p->waitFor(GetParam().answer)) << p->tail();
  const size_t run = 100 * kMs;
  ASSERT_TRUE(server_.waitRecording(
      [&](const pcm::Samples& cap) { return silenceAfter(cap, *toneStart(cap), run).has_value(); },
      "the silence after the cut"));
  if (std::string(GetParam().key) == "c") p->send("c");
  p->send("v");
  quit(*p);

  const pcm::Samples cap = server_.recorded();
  const size_t start = *toneStart(cap);
  const size_t cut = *silenceAfter(cap, start, run);
  ASSERT_GT(cut, start + 30 * kMs);
  auto peak = [&](size_t from, size_t to) {
    int most = 0;
    for (size_t k = 2 * from; k < 2 * to; k++) most = std::max(most, std::abs(static_cast<int>(cap[k])));
    return most;
  };
  // A whole period of the full tone, 20 ms before the silence: the fade is short.
  EXPECT_GT(peak(cut - 30 * kMs, cut - 20 * kMs), kAmplitude * 9 / 10);
  // Its last millisecond has nearly faded: a cut at any point of the wave leaves more there.
  EXPECT_LT(peak(cut - kMs, cut), kAmplitude / 4);
  // No step into the silence: at most twice the tone's own largest step.
  const int bound = static_cast<int>(2 * kAmplitude * 2 * M_PI * kHz / 44100.0);
  int step = 0;
  size_t at = 0;
  for (size_t k = 2 * (cut - 30 * kMs); k + 2 < 2 * (cut + 1); k++) {
    const int d = std::abs(cap[k + 2] - cap[k]);
    if (d > step) step = d, at = k / 2;
  }
  EXPECT_LE(step, bound) << "a step of " << step << " at " << static_cast<long>(at) - static_cast<long>(cut)
                         << " frames from the silence";
}

INSTANTIATE_TEST_SUITE_P(Keys, CutFades,
                         ::testing::Values(CutCase{"Stop", "v", "Stopped"}, CutCase{"Pause", "c", "Pause on"},
                                           CutCase{"Next", "b", "key b : Next"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The next start without arguments opens (and, with autoplay, plays) the most recent playlist;
// a recent playlist that has gone is reported and leaves no playlist open.
TEST_F(Playback, NextStartOpensTheMostRecentPlaylist) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 6000, 2, 71), b = wav("b.wav", 6000, 2, 72);
  const fs::path first = playlist("first.ovf", {a.path.string()});
  const fs::path second = playlist("second.ovf", {b.path.string()});
  const fs::path recent = settingsDir() / "ovrecentlistname.txt";
  for (const fs::path& list : {first, second}) {
    auto p = startPlaying({list.string()});
    ASSERT_TRUE(ready(*p));
    EXPECT_TRUE(allPlayed(*p)) << p->tail();
    quit(*p);
  }
  EXPECT_EQ(readFile(recent), std::string(kBom) + second.string() + "\n" + first.string() + "\n");

  // Its song has played: without its records it is to be played again.
  fs::remove(recordsOf("second"));
  size_t from = server_.recorded().size();
  auto p = startPlaying({});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(p->waitFor("\nb.wav\n")) << p->tail();
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&b}, from));
  quit(*p);
  EXPECT_TRUE(p->contains("orvane second Stopped")) << p->text();

  fs::remove(second);
  p = startPlaying({});
  ASSERT_TRUE(ready(*p));
  quit(*p);
  EXPECT_TRUE(p->contains("ovGUI ovMessageBox Playlist not found :\n\n'" + second.string() + "'"))
      << p->text();
  EXPECT_TRUE(p->contains("orvane  Stopped")) << p->text();
}

// A 48 kHz song between two 44.1 kHz songs: the stream is opened again at each rate. The sink
// runs at 44.1 kHz, so the 48 kHz song comes back resampled: one second long, its tone at 1 kHz.
TEST_F(Playback, SampleRateChangeReopensTheStream) {
  writeDefaults(playSettings());
  const Song a = wav("a.wav", 20000, 2, 81);
  const fs::path tone = songs() / "tone48k.wav";
  sox({"-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth", "1", "sine", "1000",
       "vol", "0.5"});
  const Song c = wav("c.wav", 20000, 2, 83);
  auto p = startPlaying({playlist("rates.ovf", {a.path.string(), tone.string(), c.path.string()}).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  size_t afterA = 0;
  ASSERT_TRUE(heardInOrder({&a}, 0, &afterA));
  size_t afterC = 0;
  ASSERT_TRUE(heardInOrder({&c}, afterA, &afterC));
  quit(*p);

  const pcm::Samples cap = server_.recorded();
  const size_t cStart = afterC - c.expected.size();
  size_t first = 0, last = 0, crossings = 0;
  int prev = 0;
  for (size_t i = afterA; i + 1 < cStart; i += 2) {
    const int v = cap[i];
    if (std::abs(v) < 200) continue;  // the resampler's edges and the silence between songs
    if (!first) first = i;
    last = i;
    if (prev && (v > 0) != (prev > 0)) crossings++;
    prev = v;
  }
  const double frames = static_cast<double>(last - first) / 2.0;
  EXPECT_NEAR(frames, 44100.0, 600.0) << "the 48 kHz song lasted " << frames / 44100.0 << " s";
  EXPECT_NEAR(crossings / 2.0 / (frames / 44100.0), 1000.0, 10.0);
}

// With no audio device at all every song fails with its message; Stop and Quit still work.
struct NoDeviceCase {
  const char* name;
  const char* keys;
};

void PrintTo(const NoDeviceCase& c, std::ostream* os) { *os << c.name; }

class NoAudioDevice : public PlayTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoAudioDevice, SongsFailAndTheKeysStillWork) {
  SettingsRecord s = playSettings();
  s.set(sets::kLoopList, 1);  // the failing song comes round again and again
  writeDefaults(s);
  const Song a = wav("a.wav", 6000);
  auto p = start(programOptions(home_, {a.path.string()}));  // the sound server does not exist
  ASSERT_TRUE(ready(*p));
  ASSERT_TRUE(p->waitFor("ovPlayAif ovIOStart failed")) << p->tail();
  p->send(GetParam().keys);
  if (std::string(GetParam().keys) == "v") {
    EXPECT_TRUE(p->waitFor("Stopped"));
    p->send("Q");
  }
  EXPECT_TRUE(p->waitFor("key Q : Quit"));
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();
  EXPECT_TRUE(std::regex_search(log(), std::regex("^1 \\d\\d:\\d\\d:\\d\\d ovOpenPAStreamOut ",
                                                  std::regex::multiline)))
      << log();
}

INSTANTIATE_TEST_SUITE_P(Keys, NoAudioDevice,
                         ::testing::Values(NoDeviceCase{"StopThenQuit", "v"},
                                           NoDeviceCase{"QuitWhilePlaying", "Q"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
