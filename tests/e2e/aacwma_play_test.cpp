// M4A, raw AAC and WMA songs played by the whole program reach the sound server exactly as the
// independent decoders give them (faad for AAC, ffmpeg for WMA), read from song memory and from
// their own files; bad ones between them are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "play_fixture.h"

namespace orvtest {
namespace {

void runTool(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.argv = argv;
  o.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
  o.stdinMode = StdinMode::Null;
  auto r = runToEnd(o);
  ASSERT_TRUE(r.status.is(0)) << argv[0] << " failed: " << r.output;
}

struct ModeCase {
  const char* name;
  int buffermode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class AacWmaPlayback : public PlayTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  // A stereo test tone encoded by ffmpeg, and what the reference decoder makes of it.
  Song encoded(const std::string& name, const std::string& codec, const std::string& ref, int channels = 2) {
    fs::create_directories(songs());
    Song s;
    s.path = songs() / name;
    runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=0.4*sin(2*PI*(200+400*t)*t)+0.05*random(0)|0.3*sin(2*PI*660*t+0.2*sin(2*PI*3*t)):s=44100:d=2",
             "-ac", std::to_string(channels), "-c:a", codec, "-b:a", "128k", s.path.string()});
    const fs::path out = home_ / (name + ".s16");
    if (ref == "faad")
      runTool({"faad", "-q", "-f", "2", "-o", out.string(), s.path.string()});
    else
      runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", s.path.string(), "-f", "s16le", out.string()});
    s.expected = pcm::readRawS16le(out);
    return s;
  }
};

TEST_P(AacWmaPlayback, SongsReachTheDeviceAsTheReferenceDecodes) {
  SettingsRecord s = playSettings();
  s.set(sets::kBufferMode, GetParam().buffermode);
  writeDefaults(s);
  Song m4a = encoded("song.m4a", "aac", "faad");
  // The container ends the song at its true length: the last access unit is cut there.
  m4a.expected.resize(2 * 44100 * 2);
  const Song adts = encoded("song.aac", "aac", "faad");
  const Song wma = encoded("song.wma", "wmav2", "ffmpeg");
  const Song wma1 = encoded("old.wma", "wmav1", "ffmpeg");
  // FAAD2 puts mono out as stereo with both channels the same.
  Song mono = encoded("mono.m4a", "aac", "faad", 1);
  mono.expected.resize(2 * 44100 * 2);
  const fs::path junkm4a = songs() / "junk.m4a", junkwma = songs() / "junk.wma", junkaac = songs() / "junk.aac";
  writeFile(junkm4a, std::string(3000, 'x'));
  writeFile(junkwma, std::string(3000, 'x'));
  std::string junk;
  for (int i = 0; i < 9000; i++) junk += static_cast<char>((i * 7919 + 13) % 251);
  writeFile(junkaac, junk);
  const fs::path list = playlist("aac.ovf", {m4a.path.string(), junkm4a.string(), adts.path.string(),
                                             junkwma.string(), wma.path.string(), junkaac.string(),
                                             wma1.path.string(), mono.path.string()});
  auto p = startPlaying({list.string()});
  ASSERT_TRUE(ready(*p));
  EXPECT_TRUE(allPlayed(*p)) << p->tail();
  EXPECT_TRUE(heardInOrder({&m4a, &adts, &wma, &wma1, &mono}));
  quit(*p);
  // The bad songs' messages are checked by the decoder tests: the log drops a line that meets
  // another thread's line.
  // Nothing of the libraries on the user's terminal.
  EXPECT_FALSE(std::regex_search(p->text(), std::regex("\\[(asf|mov|wma|aac)|Invalid|[Ee]rror while")))
      << p->text();
}

INSTANTIATE_TEST_SUITE_P(Modes, AacWmaPlayback,
                         ::testing::Values(ModeCase{"Memory", 0}, ModeCase{"Direct", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
