// A long whole-program run: 2,000 conversions through file output in one run. Label "stress";
// scripts/test runs it with ORVANE_STRESS=1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

using StressTest = PlayTest;

struct Usage {
  int fds = 0, threads = 0;
  long rsskb = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) u.fds++;
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) u.threads++;
  const std::string status = readFile(proc / "status");
  std::smatch m;
  if (std::regex_search(status, m, std::regex("VmRSS:\\s+([0-9]+) kB"))) u.rsskb = std::stol(m[1].str());
  return u;
}

size_t countFiles(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) n++;
  return n;
}

// 2,000 short songs of every format this build plays, one in twenty broken, converted to WAV in
// one run: descriptors, threads and memory at the end are those after the first ten songs.
TEST_F(StressTest, TwoThousandSongsThroughFileOutputLeakNothing) {
  std::vector<fs::path> kinds;
  kinds.push_back(wav("k0.wav", 1500, 2, 1).path);
  kinds.push_back(wav("k1.wav", 1100, 1, 2, 22050).path);
  kinds.push_back(aiff("k2.aif", 1300, 2, 3).path);
  kinds.push_back(raw("k3.raw", 1200, 4).path);
  sox({(songs() / "k0.wav").string(), (songs() / "k4.mp3").string()});
  kinds.push_back(songs() / "k4.mp3");
  // Several frames: the decoder needs the next frame's header to take a frame.
  const Song longer = wav("k5.wav", 8000, 1, 5, 22050);
  const std::string mp2 = "ffmpeg -v quiet -y -i '" + longer.path.string() + "' -c:a mp2 -b:a 64k '" +
                          (songs() / "k5.mp2").string() + "'";
  ASSERT_EQ(std::system(mp2.c_str()), 0);
  kinds.push_back(songs() / "k5.mp2");
  std::vector<std::string> broken = {"RIFF\x10\0\0\0WAVEfmt ", std::string("FORM\0\0\0\x20" "AIFF", 12),
                                     "\xFF\xFB\x90\x00garbage", ""};
  const fs::path many = home_ / "many";
  fs::create_directories(many);
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; i++) {
    const fs::path& kind = kinds[i % kinds.size()];
    char name[32];
    snprintf(name, sizeof name, "%04d%s", i, kind.extension().c_str());
    const fs::path song = many / name;
    if (i % 20 == 19) writeFile(song, broken[(i / 20) % broken.size()]);
    else fs::copy_file(kind, song);
    lines.push_back(song.string());
  }
  const fs::path list = playlist("many.ovf", lines);

  const fs::path out = home_.orvaneDir() / "ovfileout";
  SettingsRecord s = playSettings();
  s.set(2912, 3);  // WAV
  s.setText(2932 + 7 * 280 + 20, 260, out.string());
  writeDefaults(s);
  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p)) << p->text();
  p->send("x");
  Usage early;
  ASSERT_TRUE(p->waitUntil([&](const std::string&) { return countFiles(out) >= 10; }, "ten songs written",
                           Millis(600000)));
  early = usageOf(p->pid());
  ASSERT_TRUE(allPlayed(*p, Millis(3600000))) << p->tail();
  const Usage end = usageOf(p->pid());
  const size_t written = countFiles(out);
  printf("long run: %zu files written; after ten songs fds=%d threads=%d rss=%ld kB; at the end fds=%d "
         "threads=%d rss=%ld kB\n",
         written, early.fds, early.threads, early.rsskb, end.fds, end.threads, end.rsskb);
  EXPECT_GE(written, 1900u);  // every song but the broken ones
  EXPECT_LE(end.fds, early.fds);
  EXPECT_LE(end.threads, early.threads);
  EXPECT_LE(end.rsskb, early.rsskb + 8192) << "resident memory grew";
  quit(*p);
}

}  // namespace
}  // namespace orvtest
