// Ogg Vorbis and FLAC songs through the whole program: what reaches the device is what the
// formats' own tools decode (oggdec, flac -d), 24-bit FLAC dithered exactly as computed here;
// bad songs are skipped with their messages and leave no descriptor behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdlib>

#include "play_fixture.h"

namespace orvtest {
namespace {

class OggFlacPlay : public PlayTest {
 protected:
  // Runs a shell command in the songs folder; fails the test when it fails.
  void run(const std::string& cmd) {
    fs::create_directories(songs());
    const std::string full = "cd '" + songs().string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // A 16-bit sweep of the given length and channels as a WAV in the songs folder.
  void sweep(const std::string& wavname, double seconds, int channels, const std::string& tone = "300-3000") {
    fs::create_directories(songs());
    sox({"-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16",
         (songs() / wavname).string(), "synth", std::to_string(seconds), "sine", tone, "sine",
         "3000-300", "gain", "-3"});
  }
  Song ogg(const std::string& name, double seconds, int channels) {
    sweep(name + ".wav", seconds, channels);
    run("oggenc -Q -q 2 " + name + ".wav -o " + name);
    run("oggdec -Q -R " + name + " -o " + name + ".ref");
    return {songs() / name, toStereo(pcm::readRawS16le(songs() / (name + ".ref")), channels)};
  }
  Song flac(const std::string& name, double seconds, int channels, const std::string& tone = "300-3000") {
    sweep(name + ".wav", seconds, channels, tone);
    run("flac -s -f " + name + ".wav -o " + name);
    run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + name + ".ref " + name);
    return {songs() / name, toStereo(pcm::readRawS16le(songs() / (name + ".ref")), channels)};
  }
  std::string pathOf(const std::string& name) const { return (songs() / name).string(); }
};

// What the open descriptors of a process point to.
std::vector<std::string> openDescriptors(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    targets.push_back(fs::read_symlink(e.path(), ec).string());
  return targets;
}
// Those that are not in `folder`.
size_t countOutside(const std::vector<std::string>& targets, const fs::path& folder) {
  size_t n = 0;
  for (const auto& t : targets) n += t.rfind(folder.string() + "/", 0) != 0;
  return n;
}

// 24 to 16 bits as the player dithers: noise-shaped error feedback (three terms per channel) and
// a triangular offset from a linear congruential generator, clipped at full scale.
struct Dither24 {
  int32_t e[3] = {0, 0, 0};
  uint32_t r = 0;
  int16_t operator()(int32_t s) {
    constexpr int64_t hi = 8388607, lo = -8388608;
    int64_t x = int64_t{s} + e[0] - e[1] + e[2];
    e[2] = e[1];
    e[1] = e[0] / 2;
    const uint32_t next = r * 1664525u + 1013904223u;
    int64_t o = x + 128 + int64_t(next & 255) - int64_t(r & 255);
    r = next;
    if (o > hi) {
      o = hi;
      x = std::min(x, hi);
    } else if (o < lo) {
      o = lo;
      x = std::max(x, lo);
    }
    const int64_t q = o - (o & 255);
    e[0] = static_cast<int32_t>(x - q);
    return static_cast<int16_t>(q / 256);
  }
};

struct ModeCase {
  const char* name;
  int buffermode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OggFlacModes : public OggFlacPlay, public ::testing::WithParamInterface<ModeCase> {};
// Song memory, and the file itself (the virtual disk reads its copy the same way).
class OggFlacReadModes : public OggFlacModes {};

TEST_P(OggFlacModes, PlayAsTheirOwnToolsDecode) {
  const fs::path vdisk = home_ / "vdisk";
  fs::create_directories(vdisk);
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  s.setText(sets::kVdiskFolder, 260, vdisk.string());
  writeDefaults(s);
  const Song o2 = ogg("stereo.ogg", 1.5, 2);
  const Song o1 = ogg("mono.ogg", 1, 1);
  const Song f2 = flac("stereo.flac", 1.5, 2);
  const Song f1 = flac("mono.fla", 1, 1);
  const std::vector<const Song*> order = {&o2, &f2, &o1, &f1};
  std::vector<std::string> lines;
  for (const Song* song : order) lines.push_back(song->path.string());
  auto p = startPlaying({playlist("modes.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder(order));
  quit(*p);
  EXPECT_EQ(log().find("ovPlay"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Modes, OggFlacModes,
                         ::testing::Values(ModeCase{"Memory", 0}, ModeCase{"VirtualDisk", 1},
                                           ModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh process starts its dither from zero: the device receives exactly the computed samples.
TEST_F(OggFlacPlay, TwentyFourBitFlacArrivesWithTheComputedDither) {
  writeDefaults(playSettings());
  // A loud sweep with runs at full scale both ways, so clipping is exercised.
  const size_t frames = 30000;
  std::string raw;
  auto put24 = [&](int32_t v) {
    raw += static_cast<char>(v & 0xff);
    raw += static_cast<char>((v >> 8) & 0xff);
    raw += static_cast<char>((v >> 16) & 0xff);
  };
  for (size_t i = 0; i < frames; i++) {
    const double t = static_cast<double>(i) / 44100;
    int32_t l = static_cast<int32_t>(std::lround(8388607 * 0.9 * std::sin(2 * M_PI * (300 + 2000 * t) * t)));
    int32_t r = static_cast<int32_t>(std::lround(8388607 * 0.5 * std::sin(2 * M_PI * 1234 * t)));
    if (i % 5000 < 200) l = (i / 5000) % 2 ? -8388608 : 8388607;
    put24(l);
    put24(r);
  }
  fs::create_directories(songs());
  writeFile(songs() / "s24.pcm", raw);
  run("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=24 "
      "--sample-rate=44100 s24.pcm -o s24.flac");
  run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o s24.ref s24.flac");
  const std::string ref = readFile(songs() / "s24.ref");
  ASSERT_EQ(ref.size(), frames * 6);
  Song song{songs() / "s24.flac", {}};
  Dither24 d[2];
  for (size_t i = 0; i < frames * 2; i++) {
    const auto* b = reinterpret_cast<const unsigned char*>(ref.data() + 3 * i);
    int32_t v = b[0] | b[1] << 8 | b[2] << 16;
    if (v & 0x800000) v -= 0x1000000;
    song.expected.push_back(d[i % 2](v));
  }
  size_t full = 0;
  for (int16_t v : song.expected) full += v == 32767 || v == -32768;
  ASSERT_GT(full, 200u);
  auto p = startPlaying({song.path.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&song}));
  quit(*p);
}

// Every kind of bad song between good ones: the messages, the good songs whole, no leak of song
// memory handles (more bad songs than there are handles) nor of the library decoders.
TEST_P(OggFlacReadModes, BadSongsAreSkippedWithTheirMessages) {
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  writeDefaults(s);
  const Song first = ogg("first.ogg", 0.5, 2);
  const Song last = flac("last.flac", 0.5, 2);
  run("oggenc -Q -q 0 first.ogg.wav -o b.ogg");
  writeFile(songs() / "chained.ogg", readFile(first.path) + readFile(songs() / "b.ogg"));
  sweep("six.wav", 0.2, 6);
  run("oggenc -Q six.wav -o six.ogg");
  writeFile(songs() / "text.ogg", std::string(4000, 't'));
  writeFile(songs() / "empty.ogg", "");
  writeFile(songs() / "empty.flac", "");
  writeFile(songs() / "text.flac", std::string(4000, 't'));
  // The damaged songs come from another song, so none of them holds the start of the last one.
  const Song source = flac("source.flac", 0.5, 2, "700-900");
  const std::string good = readFile(source.path);
  std::string badheader = good;
  badheader[3] = 'X';
  writeFile(songs() / "badheader.flac", badheader);
  std::string crc = good;
  crc.back() = static_cast<char>(crc.back() ^ 0x55);
  writeFile(songs() / "crc.flac", crc);
  writeFile(songs() / "cut.flac", good.substr(0, good.size() / 2));
  std::string noise(6000, '\0');
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<char>((i * 7919) >> 3);
  writeFile(songs() / "n.pcm", noise);
  for (int bits : {8, 32})
    run("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=" + std::to_string(bits) +
        " --sample-rate=44100 n.pcm -o s" + std::to_string(bits) + ".flac");
  sweep("c3.wav", 0.2, 3);
  run("flac -s -f --channel-map=none c3.wav -o c3.flac");
  const std::vector<std::string> bad = {"chained.ogg", "six.ogg", "text.ogg", "empty.ogg", "empty.flac",
                                        "text.flac", "badheader.flac", "crc.flac", "cut.flac", "s8.flac",
                                        "s32.flac", "c3.flac"};
  std::vector<std::string> lines = {first.path.string()};
  for (const auto& b : bad) lines.push_back(pathOf(b));
  lines.push_back(last.path.string());
  auto p = startPlaying({playlist("bad.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  // A cut or damaged FLAC still gives what it holds: 10 of the 12 give nothing at all.
  EXPECT_TRUE(p->waitFor("All songs in the list have played, 10 could not be played: see the log")) << p->tail();
  EXPECT_TRUE(heardInOrder({&first, &last}));
  quit(*p);
  const std::string text = log();
  for (const char* name : {"chained.ogg", "six.ogg", "text.ogg", "empty.ogg"})
    EXPECT_TRUE(logHasLine(text, 1, "ovPlayOgg OggOpenFile failed on '" + pathOf(name) + "'")) << name << text;
  EXPECT_TRUE(logHasLine(text, 1, "OggOpenFile input does not appear to be an Ogg bitstream.")) << text;
  for (const char* name : {"empty.flac", "text.flac"})
    EXPECT_TRUE(logHasLine(text, 1, "ovPlayFlac FlacOpenFile failed on '" + pathOf(name) + "'")) << name << text;
  EXPECT_TRUE(logHasLine(text, 1, "ovPlayFlac FlacOpenFile null channels  on '" + pathOf("badheader.flac") + "'"))
      << text;
  for (const char* name : {"s8.flac", "c3.flac"})
    EXPECT_TRUE(logHasLine(text, 1, "'" + pathOf(name) + "'")) << name << text;
  EXPECT_TRUE(logHasLine(text, 1, "ovPlayFlac failed, only 16-bit or 24-bit mono or stereo is supported, on file:"));
  // A song that gave nothing is said to be so, also when its decoder was silent about it.
  for (const auto& b : bad) {
    if (b != "crc.flac" && b != "cut.flac") {
      EXPECT_TRUE(logHasLine(text, 1, "RunPlay could not play '" + pathOf(b) + "'")) << b << text;
    }
  }
  EXPECT_EQ(text.find("no more FILE handles"), std::string::npos) << text;
  EXPECT_EQ(text.find("unclosed context"), std::string::npos) << text;
}

// 200 bad songs in a row leave the descriptors as they were.
TEST_F(OggFlacPlay, TwoHundredBadSongsLeakNoDescriptor) {
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, 2);
  // Only the limit on all errors stays on. The one on 100 errors within 3 s stops a run whose bad
  // songs go by faster than that, and how fast they go depends on the machine's load.
  s.set(sets::kLogFlags, 2);
  writeDefaults(s);
  const Song first = ogg("first.ogg", 0.3, 2);
  const Song middle = flac("middle.flac", 0.3, 2);
  const Song last = ogg("last.ogg", 0.3, 2);
  const std::string good = readFile(middle.path);
  std::vector<std::string> lines = {first.path.string()};
  auto addBad = [&](int from) {
    for (int i = from; i < from + 100; i++) {
      std::string name = "bad" + std::to_string(i);
      switch (i % 4) {
        case 0: writeFile(songs() / (name += ".ogg"), std::string(3000, 'o')); break;
        case 1: writeFile(songs() / (name += ".flac"), std::string(3000, 'f')); break;
        case 2: writeFile(songs() / (name += ".ogg"), readFile(first.path).substr(0, 200)); break;
        default: {
          std::string cut = good.substr(0, good.size() / 2);
          writeFile(songs() / (name += ".flac"), cut);
        }
      }
      lines.push_back(pathOf(name));
    }
  };
  addBad(0);
  lines.push_back(middle.path.string());
  addBad(100);
  lines.push_back(last.path.string());
  auto p = startPlaying({playlist("many.ovf", lines).string()});
  ASSERT_TRUE(ready(*p));
  const Millis run = scaledTimeout(Millis(300000));
  // The output stream is open from the first good song on; count while the middle one plays.
  ASSERT_TRUE(p->waitFor("\nmiddle.flac\n", run)) << p->tail();
  // The playing song's own file aside, the run ends with no descriptor more than it had then
  // (it may have fewer: a descriptor in use for a moment while that song starts), and no song
  // file is left open.
  const auto before = openDescriptors(p->pid());
  EXPECT_TRUE(allPlayed(*p, run)) << p->tail();
  const auto after = openDescriptors(p->pid());
  EXPECT_TRUE(heardInOrder({&first, &middle, &last}));
  EXPECT_LE(countOutside(after, songs()), countOutside(before, songs()))
      << ::testing::PrintToString(before) << "\n" << ::testing::PrintToString(after);
  EXPECT_EQ(countOutside(after, songs()), after.size()) << ::testing::PrintToString(after);
  quit(*p);
}

// The song information view of a playing song, from song memory and from disk.
TEST_P(OggFlacReadModes, SongInformationOfThePlayingSong) {
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  writeDefaults(s);
  const Song o = ogg("tagged.ogg", 4, 2);
  run("vorbiscomment -w -t 'TITLE=Tagged' -t 'COMMENT=" + std::string(600, 'c') + "' tagged.ogg");
  const Song f = flac("tagged.flac", 4, 2);
  run("metaflac --set-tag=TITLE=Flagged tagged.flac");
  auto p = startPlaying({o.path.string(), f.path.string()});
  ASSERT_TRUE(ready(*p));
  const char* where = GetParam().buffermode == 0 ? "(loaded)" : "(on disk)";
  ASSERT_TRUE(p->waitFor("\ntagged.ogg\n"));
  p->send("p");
  ASSERT_TRUE(p->waitFor(std::string(where) + "\nSize : ")) << p->tail();
  ASSERT_TRUE(p->waitFor("Encoded by: ")) << p->tail();
  EXPECT_NE(p->text().find("ogg tags:\nTITLE=Tagged\nCOMMENT=" + std::string(519 - 8, 'c') + "\n"), std::string::npos)
      << p->tail();
  // The view stays on and follows the next song.
  ASSERT_TRUE(p->waitFor("\ntagged.flac\n"));
  ASSERT_TRUE(p->waitFor("    comment[0]: TITLE=Flagged\n")) << p->tail();
  EXPECT_NE(p->text().find("\ntagged.flac\n" + std::string(where) + "\nSize : "), std::string::npos) << p->tail();
  EXPECT_NE(p->text().find("flac comments:\nMETADATA block #0\n  type: 0 (STREAMINFO)\n"), std::string::npos);
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  quit(*p);
}

INSTANTIATE_TEST_SUITE_P(Modes, OggFlacReadModes,
                         ::testing::Values(ModeCase{"Memory", 0}, ModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
