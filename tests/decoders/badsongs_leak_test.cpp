// A long run of bad AAC, MP4 and WMA songs leaves the open descriptors, the song memory handles
// and the heap where they were.
#include <malloc.h>

#include <filesystem>

#include "avtest.h"
#include "engine/memfile.h"

using namespace dectest;

namespace {
using BadSongsTest = AvTest;

size_t OpenDescriptors() {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, n++;
  return n;
}

int MemHandlesInUse() {
  int n = 0;
  for (int i = 1; i < OV_MEMFILES; i++) n += g_memfiles[i].inuse;
  return n;
}
}  // namespace

TEST_F(BadSongsTest, TwoHundredBadSongsLeakNothing) {
  Tone("good.m4a", "-c:a aac -b:a 96k", 44100, 2, 1.0);
  Tone("good.wma", "-c:a wmav2 -b:a 96k", 44100, 2, 1.0);
  Ffmpeg("-f lavfi -i sine=d=1 -c:a alac alac.m4a");
  Ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame -f asf mp3.wma");
  const std::string m4a = ReadAll(dir_ / "good.m4a"), wma = ReadAll(dir_ / "good.wma");
  std::string junk;
  for (int i = 0; i < 9000; i++) junk += static_cast<char>((i * 7919 + 13) % 251);
  WriteAll(dir_ / "junk.aac", junk);
  WriteAll(dir_ / "junk.m4a", junk);
  WriteAll(dir_ / "junk.wma", junk);
  WriteAll(dir_ / "cut.m4a", m4a.substr(0, m4a.size() / 2));
  WriteAll(dir_ / "cut.wma", wma.substr(0, wma.size() / 3));
  WriteAll(dir_ / "empty.aac", "");
  WriteAll(dir_ / "empty.m4a", "");
  WriteAll(dir_ / "empty.wma", "");
  const char* bad[] = {"junk.aac", "junk.m4a", "junk.wma", "cut.m4a", "cut.wma",
                       "empty.aac", "empty.m4a", "empty.wma", "alac.m4a", "mp3.wma"};
  auto run = [&](int rounds) {
    for (int i = 0; i < rounds; i++) {
      const char* name = bad[i % 10];
      rec_ = Recorded{};
      Play(name, (i / 10) % 2);
      Info(name, (i / 10) % 2);
    }
  };
  run(20);  // the libraries' one-time set-up happens here
  const size_t fds = OpenDescriptors();
  const size_t heap = mallinfo2().uordblks;
  run(200);
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(MemHandlesInUse(), 0);
  // Song memory is in the fixture's string; what the decoders allocate must all come back.
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, heap + 64 * 1024) << heap << " -> " << after;
}
