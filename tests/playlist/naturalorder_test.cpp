/*
 * Sorts small lists of names with NaturalLess, each starting from its expected order reversed, and
 * compares the result with that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "playlist/naturalorder.h"

namespace {

TEST(NaturalOrder, NamesSortAsAPersonReadsThem) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    V sorted;
  } cases[] = {
      {"numbers by value", {"1.wav", "2.wav", "10.wav", "100.wav"}},
      {"track numbers with zeros", {"01 a.mp3", "02 b.mp3", "3 c.mp3", "004 d.mp3", "10 e.mp3"}},
      {"case-insensitive", {"apple.ogg", "Banana.ogg", "cherry.ogg", "Date.ogg"}},
      {"numbers inside names", {"disc1 track2", "disc1 track10", "disc2 track1"}},
      {"a prefix first", {"song", "song 2", "song2", "songs"}},
      {"same but for case: a fixed order", {"A.wav", "a.wav"}},
      {"same but for zeros: a fixed order", {"007.wav", "7.wav"}},
      {"long numbers beyond 64 bits", {"9.wav", "123456789012345678901234567890.wav", "123456789012345678901234567891.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names that differ only in case or zeros start swapped too, 7.wav before 007.wav, so a
    // comparison that called them equal would give std::sort no reason to reorder them.
    V shuffled(c.sorted.rbegin(), c.sorted.rend());
    std::sort(shuffled.begin(), shuffled.end(), NaturalLess);
    EXPECT_EQ(shuffled, c.sorted);
    // std::sort requires a strict ordering, so equal names must compare false, as "less or equal"
    // would not.
    for (const std::string& s : c.sorted) EXPECT_FALSE(NaturalLess(s, s)) << s;
  }
}

}  // namespace
