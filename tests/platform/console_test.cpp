/*
 * Feeds byte strings to ovTerminalSafe: tab, line feed, CR LF and valid printable UTF-8 come back
 * unchanged, while the control characters and invalid bytes tried here become question marks.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

TEST(Console, ControlCharactersNeverReachTheTerminal) {
  const struct {
    const char* name;
    // A two-byte C1 character gives one mark, not two: x, C2 9B, 2J, C2 9D comes out as x?2J?.
    std::string in, out;
  } cases[] = {
      {"plain text and UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"title sequence", "a\x1b]0;owned\x07z", "a?]0;owned?z"},
      {"clear screen and colour", "\x1b[2J\x1b[31mred", "?[2J?[31mred"},
      {"line feed and tab stay", "one\ttwo\nthree\n", "one\ttwo\nthree\n"},
      {"CR LF line end stays, a lone CR does not", "a\r\nb\rc\r", "a\r\nb?c?"},
      {"other C0, NUL and DEL", std::string("\x01\x08\x0b\x0c\x1f\x7f", 6) + std::string(1, '\0'), "???????"},
      {"C1 as UTF-8 (CSI, OSC)", "x\xC2\x9B" "2J\xC2\x9D", "x?2J?"},
      {"bytes that are not UTF-8", "caf\xE9 \x9B \xC3", "caf? ? ?"},
      {"no-break space is text", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ovTerminalSafe(c.in), c.out);
  }
}
