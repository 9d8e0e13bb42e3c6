// Live input through the whole program: the private server's default source carries a known
// signal (a second null sink, fed with paplay), which the program records to a WAV file and,
// with monitoring on, also plays to the output sink.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/play_fixture.h"

namespace orvtest {
namespace {

constexpr size_t kFileOutFormat = 2912;  // 3 WAV
constexpr size_t kSlots = 2932, kSlotSize = 280, kSlotFolder = 20, kWavSlot = 7;
constexpr size_t kInputMonitor = 20, kSeparateStreams = 9008;

struct LiveCase {
  const char* name;
  int monitor;
  int separate;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveInput : public PlayTest, public ::testing::WithParamInterface<LiveCase> {
 protected:
  fs::path outDir() const { return home_.orvaneDir() / "ovfileout"; }

  // The recording: under its temporary name (".ovaudioin.ova.wav.XXXXXX.part") while it runs,
  // under its own once stopped.
  fs::path recording() const {
    if (!fs::is_directory(outDir())) return {};
    for (const auto& e : fs::directory_iterator(outDir())) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".wav" || (name.rfind(".ovaudioin.ova.wav.", 0) == 0 && e.path().extension() == ".part"))
        return e.path();
    }
    return {};
  }

  // Waits until the recording holds at least `bytes`.
  ::testing::AssertionResult recorded(size_t bytes, Millis timeout = defaultTimeout()) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      const fs::path f = recording();
      std::error_code ec;
      if (!f.empty() && fs::file_size(f, ec) >= bytes && !ec) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "the recording did not reach " << bytes << " bytes";
  }

  // The output holds the signal in long exact pieces: a duplex stream serves its output before
  // the first whole block has come through, so until enough is queued a few callbacks find the
  // FIFO short and play silence in between, and a slower device would drop whole blocks.
  ::testing::AssertionResult heardInPieces(const Song& sig) {
    constexpr size_t kPiece = 2 * 2000;
    auto pieces = [&](const pcm::Samples& cap) {
      size_t found = 0, all = 0;
      for (size_t at = 0; at + kPiece <= sig.expected.size(); at += kPiece, all++) {
        const pcm::Samples piece(sig.expected.begin() + at, sig.expected.begin() + at + kPiece);
        found += pcm::matchSignal(cap, piece, 2).exact();
      }
      return found * 2 >= all;
    };
    return server_.waitRecording(pieces, "the signal at the output");
  }

  // Monitoring runs at the device's low latency, so a burst of load on the machine can break
  // more of one pass than the check allows: the input is played again, up to three passes, and
  // the pieces of every pass count.
  ::testing::AssertionResult playedAndHeardInPieces(const Song& sig, const Song& heard) {
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (int pass = 0; pass < 3 && !r; pass++) {
      if (auto played = server_.play(sig.path, AudioServer::kInputSink); !played) return played;
      r = heardInPieces(heard);
    }
    return r;
  }
};

TEST_P(LiveInput, RecordsTheInputToWav) {
  const LiveCase& c = GetParam();
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.addInputSource());
  ASSERT_TRUE(server_.startRecording());

  SettingsRecord s = playSettings();
  s.set(kFileOutFormat, 3);
  s.setText(kSlots + kWavSlot * kSlotSize + kSlotFolder, 260, outDir().string());
  s.set(kInputMonitor, c.monitor);
  s.set(kSeparateStreams, c.separate);
  s.set(sets::kBufferMode, 2);
  s.set(sets::kLoopList, 1);  // as the factory has it: a second recording must not run for ever
  writeDefaults(s);

  const Song sig = wav("signal.wav", 88200, 2, 41);
  auto p = startPlaying({(settingsDir() / "ovaudioin.ova").string()});
  ASSERT_TRUE(ready(*p));
  p->send("x");  // file output never starts by itself
  // Recording runs before the signal starts, so the whole signal lands in the file.
  ASSERT_TRUE(recorded(44 + 44100)) << p->tail() << log();
  p->send("w");
  EXPECT_TRUE(p->waitFor("key w : List playerinfo")) << p->tail();
  EXPECT_TRUE(p->waitFor("Audio input device: ")) << p->tail();
  ASSERT_TRUE(server_.play(sig.path, AudioServer::kInputSink));
  if (c.monitor) {
    EXPECT_TRUE(heardInPieces(sig)) << p->tail();
  }
  // Stopped as soon as the signal has been played: what the source captured is all kept, though
  // the server hands a recording over in long fragments.
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  // A second recording finds the first one's file: it is kept, said once, and the run ends.
  p->send("x");
  EXPECT_TRUE(p->waitFor("Output file already exists and will be overwritten")) << p->tail();
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  const std::string text = p->text();
  EXPECT_EQ(text.find("already exists", text.find("already exists") + 1), std::string::npos) << text;

  // The Stop is a recording's normal end: the whole recording under its own name.
  ASSERT_EQ(recording().filename(), "ovaudioin.ova.wav");
  auto w = pcm::readWav(recording());
  ASSERT_TRUE(w) << recording();
  EXPECT_EQ(w->rate, 44100);
  EXPECT_EQ(w->channels, 2);
  EXPECT_EQ(fs::file_size(recording()), 44 + w->samples.size() * 2);
  const pcm::Match m = pcm::matchSignal(w->samples, sig.expected, 2);
  EXPECT_TRUE(m.exact()) << m.describe();
  if (!c.monitor) {
    // Nothing was played: the output sink heard only silence.
    const pcm::Samples out = server_.recorded();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
  }
  EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

// The audio-in playlist named on the command line plays at once with the live-input settings
// (no file output, monitoring on): the input goes straight to the output.
TEST_F(LiveInput, AudioInPlaylistPlaysTheInput) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.addInputSource());
  ASSERT_TRUE(server_.startRecording());
  writeDefaults(playSettings());
  const Song sig = wav("signal.wav", 88200, 2, 43);
  auto p = startPlaying({(settingsDir() / "ovaudioin.ovf").string()});
  ASSERT_TRUE(ready(*p));
  p->send("w");
  EXPECT_TRUE(p->waitFor("key w : List playerinfo")) << p->tail();
  EXPECT_TRUE(p->waitFor("Audio input host API disabled, using same as output")) << p->tail();
  EXPECT_TRUE(p->waitFor("Channels=2  Samplerate=44100")) << p->tail();
  // The live-input volume is 700 of 1000: a device gain of exp(-1.5), 7307 in Q15.
  Song quieter = sig;
  for (int16_t& v : quieter.expected) v = static_cast<int16_t>((v * 7307) >> 15);
  EXPECT_TRUE(playedAndHeardInPieces(sig, quieter)) << p->tail();
  p->send("g");
  EXPECT_TRUE(p->waitFor("key g : InputMonitor off")) << p->tail();
  p->send("v");
  EXPECT_TRUE(p->waitFor("Stopped")) << p->tail();
  quit(*p);
  EXPECT_FALSE(fs::exists(outDir()) && !fs::is_empty(outDir()));
  EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveInput,
                         ::testing::Values(LiveCase{"FileOnly", 0, 0}, LiveCase{"MonitorDuplex", 1, 0},
                                           LiveCase{"MonitorSeparate", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
