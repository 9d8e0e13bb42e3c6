// No sound server and no device: the run stops at the first song with one plain message that
// says so, instead of going round the list, and the next Play tries again.
#include <gtest/gtest.h>

#include <algorithm>

#include "play_fixture.h"

namespace orvtest {
namespace {

using NoSoundOutput = PlayTest;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(NoSoundOutput, TheRunStopsAtTheFirstSongWithOneMessage) {
  SettingsRecord s = playSettings();
  s.set(sets::kLoopList, 1);  // a failing list would go round for ever
  writeDefaults(s);
  const Song a = wav("a.wav", 4000, 2, 91), b = wav("b.wav", 4000, 2, 92);
  // The run's sound goes to a server that does not exist.
  auto p = start({a.path.string(), b.path.string()});
  ASSERT_TRUE(ready(*p));
  const std::string said = "No sound device or sound server answers (tried ";
  ASSERT_TRUE(p->waitFor(said)) << p->tail();
  ASSERT_TRUE(p->waitFor("Stopped"));
  EXPECT_EQ(count(p->text(), said), 1u);
  EXPECT_EQ(count(p->text(), "\nb.wav\n"), 0u) << "the run stopped at the first song";
  const std::string log = this->log();
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 8) << log;

  p->send("x");
  ASSERT_TRUE(p->waitUntil([&](const std::string& t) { return count(t, said) == 2; }, "Play to try again"));
  quit(*p);
}

}  // namespace
}  // namespace orvtest
