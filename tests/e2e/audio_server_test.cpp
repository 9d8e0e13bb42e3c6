// Proves the sound harness on its own: what paplay plays into the private server comes back
// sample for sample from the recorded monitor.
#include <gtest/gtest.h>

#include "support/audio_server.h"
#include "support/orvane_run.h"
#include "support/pcm.h"
#include "support/pty_driver.h"
#include "support/temp_home.h"

namespace orvtest {
namespace {

// The two channels sweep over different ranges, so swapped channels cannot match, and -R keeps
// sox's output the same from run to run. A failed sox run is only recorded, since ASSERT cannot be
// used in a function that returns a value; the caller's check of the WAV then ends the test.
fs::path makeSweep(const TempDir& dir) {
  const fs::path wav = dir / "sweep.wav";
  ProcessOptions sox;
  sox.argv = {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
              "synth", "1", "sine", "300-3000", "sine", "440-880", "vol", "0.5"};
  sox.env = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
  sox.stdinMode = StdinMode::Null;
  auto made = runToEnd(sox);
  EXPECT_TRUE(made.status.is(0)) << made.output;
  return wav;
}

// Plays through ALSA's default device the way the program will: same environment, HOME with
// the .asoundrc the harness writes.
::testing::AssertionResult playThroughAlsa(AudioServer& server, const TempHome& h,
                                           const fs::path& wav) {
  ProcessOptions o;
  o.argv = {"sox", "-q", wav.string(), "-t", "alsa", "default"};
  o.env = programEnvironment(h.home(), h.runtimeDir());
  o.stdinMode = StdinMode::Null;
  // attach works on the finished options, so it comes after env is set and before the run.
  if (!server.attach(o)) return ::testing::AssertionFailure() << "cannot write .asoundrc";
  auto r = runToEnd(o);
  if (!r.status.is(0))
    return ::testing::AssertionFailure() << "sox to ALSA: " << r.status.describe() << ": "
                                         << r.output;
  return ::testing::AssertionSuccess();
}

TEST(AudioServer, CapturesWhatIsPlayedBitExact) {
  TempHome h;
  const fs::path wav = makeSweep(h);
  auto ref = pcm::readWav(wav);
  ASSERT_TRUE(ref && ref->channels == 2 && ref->rate == 44100 && !ref->samples.empty());

  AudioServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startRecording());
  // Each stream start on the running sink must keep its first sample.
  for (const char* how : {"paplay", "ALSA default", "paplay again"}) {
    // Earlier sweeps stay in the recording and have the same samples, so the search starts at its
    // present end.
    const size_t from = server.recorded().size();
    if (std::string(how) == "ALSA default") ASSERT_TRUE(playThroughAlsa(server, h, wav));
    else ASSERT_TRUE(server.play(wav));
    pcm::Match m;
    // The wait asks for a complete sweep, not an exact one; m keeps the last match, so the check
    // below can describe what went wrong.
    server.waitRecording(
        [&](const pcm::Samples& cap) {
          m = pcm::matchSignal(cap, ref->samples, 2, from);
          return m.offset && m.cmp.complete;
        },
        how);
    EXPECT_TRUE(m.exact()) << how << ": " << m.describe();
  }
  server.stopRecording();
  server.stop();
  EXPECT_FALSE(server.running());
}

TEST(AudioServer, FindsAndComparesSignals) {
  const pcm::Samples sig = pcm::testSignal(4000, 2);
  pcm::Samples cap(1000, 0);
  cap.insert(cap.end(), sig.begin(), sig.end());
  cap.insert(cap.end(), 500, 0);
  auto m = pcm::matchSignal(cap, sig, 2);
  ASSERT_TRUE(m.offset);
  // Offsets count single samples, not frames: 1000 zeros stand before the 8000 samples of the 4000
  // stereo frames.
  EXPECT_EQ(*m.offset, 1000u);
  EXPECT_TRUE(m.exact());

  // Flips the lowest bit of one sample. Its position is counted from the start of the signal:
  // 3001, not 4001.
  cap[1000 + 3001] ^= 1;
  m = pcm::matchSignal(cap, sig, 2);
  EXPECT_FALSE(m.exact());
  EXPECT_EQ(m.cmp.mismatches, 1u);
  EXPECT_EQ(m.cmp.firstMismatch, 3001u);

  // Keeps 6000 of the 8000 signal samples, so the start is found but the comparison runs out.
  pcm::Samples cut(cap.begin(), cap.begin() + 1000 + 6000);
  m = pcm::matchSignal(cut, sig, 2);
  EXPECT_TRUE(m.offset);
  EXPECT_FALSE(m.cmp.complete);

  TempDir dir;
  ASSERT_TRUE(pcm::writeWav(dir / "s.wav", sig, 2, 48000));
  auto back = pcm::readWav(dir / "s.wav");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rate, 48000);
  EXPECT_EQ(back->samples, sig);
}

}  // namespace
}  // namespace orvtest
