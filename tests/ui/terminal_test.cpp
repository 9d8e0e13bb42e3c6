#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "ui/terminal.h"

namespace {

// Standard input becomes the slave side of a fresh pseudo-terminal; bytes written to the master
// side are what the keyboard sends.
class TerminalKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    setlocale(LC_CTYPE, "C.UTF-8");
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    savedStdin_ = dup(0);
    ASSERT_GE(dup2(slave_, 0), 0);
    ASSERT_EQ(ovttyinit(), 0);
  }
  void TearDown() override {
    ovttyrestore();
    dup2(savedStdin_, 0);
    close(savedStdin_);
    close(slave_);
    close(master_);
  }
  // The key strings the bytes make, waiting (generously) until `count` of them came.
  std::vector<std::string> keys(const std::string& bytes, size_t count) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      ovWaitForInput(1000, true);
      while (const char* k = ovGetChar()) got.emplace_back(k[0] ? k : std::string(1, '\0'));
    }
    return got;
  }
  int master_ = -1, slave_ = -1, savedStdin_ = -1;
};

TEST_F(TerminalKeys, ABurstIsSplitIntoItsKeysAndEscapeSequencesStayWhole) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::string bytes;
    V expected;
  } cases[] = {
      {"two letters", "sr", {"s", "r"}},
      {"more than four", "abcdef", {"a", "b", "c", "d", "e", "f"}},
      {"cursor key", "\x1b[A", {"\x1b[A"}},
      {"cursor key then a letter", "\x1b[Ap", {"\x1b[A", "p"}},
      {"function key is cut to four bytes", "\x1b[15~x", {"\x1b[15", "x"}},
      {"SS3 function key", "\x1bOPq", {"\x1bOP", "q"}},
      {"Alt with a key", "\x1bx", {"\x1bx"}},
      {"ESC alone", "\x1b", {"\x1b"}},
      {"ESC before a sequence", "\x1b\x1b[B", {"\x1b", "\x1b[B"}},
      {"line feed is no key, carriage return is", "a\nb\r", {"a", "b", "\r"}},
      {"a character above 127 is its UTF-8 bytes", "\xC3\xA9\xC5\x91\xE2\x82\xAC\xF0\x9F\x8E\xB5",
       {"\xC3\xA9", "\xC5\x91", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5"}},
      {"bytes that are not UTF-8 are passed over", "\xFF" "a\x80\xC0" "b", {"a", "b"}},
      {"a cut character's lead is dropped, the key after it kept", "\xE1x", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(c.bytes, c.expected.size()), c.expected);
    EXPECT_EQ(ovGetChar(), nullptr) << "nothing left over";
  }
}

TEST_F(TerminalKeys, ATextReadAfterKeysTakesWhatWasTypedAhead) {
  EXPECT_EQ(keys("*", 1), std::vector<std::string>{"*"});
  // Typed quickly after the key, before the prompt switched to line mode.
  ASSERT_EQ(write(master_, "x12\n", 4), 4);
  ASSERT_TRUE(ovWaitForInput(20000, true));
  EXPECT_STREQ(ovGetChar(), "x");
  wchar_t line[63];
  size_t len = 0;
  ovReadLine(line, &len);
  EXPECT_EQ(std::wstring(line, len), L"12\n");
  // Enter typed while the terminal was still raw is a carriage return: it ends the line too.
  ASSERT_EQ(ovttyinit(), 0);
  ASSERT_EQ(write(master_, "y34\r", 4), 4);
  ASSERT_TRUE(ovWaitForInput(20000, true));
  EXPECT_STREQ(ovGetChar(), "y");
  ovReadLine(line, &len);
  EXPECT_EQ(std::wstring(line, len), L"34\n");
}

}  // namespace
