// Damage inside a song: each decoder whose library finds the next frame decodes on to the end and
// says once how many frames it passed over.
#include "decodertest.h"
#include "engine/outputbuffers.h"
#include "persist/settings.h"

using namespace dectest;

namespace {
class DamagedFrames : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    ASSERT_EQ(ovAllocBuffers(), 0);  // the MP3 decoder's buffers
    g_sets.gainmode = 0;
    g_sets.gain = 32;
  }
  void TearDown() override {
    ovFreeBuffers();
    DecoderTest::TearDown();
  }
  void Run(const std::string& cmd) {
    const std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  // The count of the line the song logged, or "" when none.
  std::string DamageLine(const std::string& who, const std::string& name) const {
    const std::string log = Log(), head = " " + who + " damaged frames passed over : ";
    const std::string tail = " in '" + (dir_ / name).string() + "'\n";
    const size_t at = log.find(head), end = at == std::string::npos ? at : log.find(tail, at);
    if (end == std::string::npos) return "";
    const std::string count = log.substr(at + head.size(), end - at - head.size());
    return count.find_first_not_of("0123456789") == std::string::npos ? count : "";
  }
};

std::string Noise(size_t n) {
  std::string s(n, '\0');
  uint32_t r = 777;
  for (char& c : s) c = static_cast<char>((r = r * 1664525u + 1013904223u) >> 24);
  return s;
}
}  // namespace

TEST_F(DamagedFrames, DecodingGoesOnPastTheDamageWithOneLine) {
  // Ten seconds of a stereo sweep at 44.1 kHz: 441,000 frames.
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 10 sine 300-3000 sine 3000-300 gain -3");
  const size_t whole = 441000 * 4;
  struct Case {
    const char* name;
    const char* make;    // from base.wav
    const char* who;
    bool flip;           // one bit flipped, else 1500 bytes of noise, both at a quarter of the file
    size_t minbytes;     // at least this much comes out
    const char* exact;   // a command writing the PCM it must equal to <name>.ref, or nullptr
  };
  const Case cases[] = {
      {"bit.flac", "flac -s -f base.wav -o bit.flac", "ovPlayFlac", true, whole,
       "flac -s -d -F -f --force-raw-format --endian=little --sign=signed bit.flac -o bit.flac.ref"},
      {"noise.flac", "flac -s -f base.wav -o noise.flac", "ovPlayFlac", false, whole * 9 / 10, nullptr},
      {"noise.mp3", "lame --quiet -b 128 base.wav noise.mp3", "ovPlayMp3", false, whole * 9 / 10, nullptr},
      {"noise.ogg", "oggenc -Q -q 2 base.wav -o noise.ogg", "ovPlayOgg", false, whole * 8 / 10,
       "oggdec -Q -R noise.ogg -o noise.ogg.ref"},
      {"noise.aac", "ffmpeg -v quiet -i base.wav -c:a aac -b:a 128k -f adts noise.aac", "ovPlayAac", false,
       whole * 9 / 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.make);
    std::string bytes = ReadAll(dir_ / c.name);
    const size_t at = bytes.size() / 4;
    if (c.flip) {
      bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    } else {
      const std::string noise = Noise(1500);
      bytes.replace(at, noise.size(), noise);
    }
    WriteAll(dir_ / c.name, bytes);
    std::string exact;
    if (c.exact) {
      Run(c.exact);
      exact = ReadAll(dir_ / (std::string(c.name) + ".ref"));
    }
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct ? "direct" : "memory");
      fs::remove(g_logpath);
      rec_ = Recorded{};
      g_state.stop = 0;
      Play(c.name, direct);
      EXPECT_EQ(rec_.iostarts, 1);
      EXPECT_EQ(rec_.ioends, 1);
      EXPECT_GE(rec_.pcm.size(), c.minbytes);
      EXPECT_LE(rec_.pcm.size(), whole + 4 * 4096);
      if (c.exact) {
        EXPECT_TRUE(rec_.pcm == exact) << rec_.pcm.size() << " vs " << exact.size();
      }
      const std::string count = DamageLine(c.who, c.name);
      EXPECT_NE(count, "") << Log();
      if (c.flip) {
        EXPECT_EQ(count, "1");
      }
    }
  }
  // An undamaged song says nothing.
  Run("flac -s -f base.wav -o clean.flac");
  fs::remove(g_logpath);
  rec_ = Recorded{};
  Play("clean.flac", 0);
  EXPECT_EQ(rec_.pcm.size(), whole);
  EXPECT_EQ(Log().find("damaged frames"), std::string::npos) << Log();
}
