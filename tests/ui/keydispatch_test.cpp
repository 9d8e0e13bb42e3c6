#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include "keyfixture.h"
#include "platform/console.h"
#include "ui/keybindings.h"
#include "ui/keydispatch.h"

namespace {

// Shared by the tests that install CountQuit, so each of them sets it to 0 first.
int l_quitruns;
void CountQuit() { l_quitruns++; }

// Stands in for every handler: shows which command the key ran, by the command's name.
void ShowRunCommand() {
  // Handlers get no argument, so the command is found again from g_lastkey, which DispatchKey has
  // set by then. Empty keys are skipped and the first match wins.
  for (const KeyCommand& c : g_keycommands)
    if (c.key[0] && wcscmp(c.key, g_lastkey) == 0) return ShowKeyStatus(c.name);
}

std::string Dispatch(const char* key, int* result = nullptr) {
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  int r = DispatchKey(key);
  if (result) *result = r;
  return testing::internal::GetCapturedStdout();
}

}  // namespace

using DispatchTest = KeyFileTest;

TEST_F(DispatchTest, KeyTextsAndWhatTheyRun) {
  wcscpy(g_keycommands[5].key, L"é");                // Next
  wcscpy(g_keycommands[6].key, L"\U000120AC");       // PlayCd: a Unicode keysym's character
  wcscpy(g_keycommands[7].key, L"\u0151");            // EjectCd: a character typed
  g_keycommands[61].handler = nullptr;              // OpenList as a command without a handler
  for (KeyCommand& c : g_keycommands)
    if (c.handler) c.handler = ShowRunCommand;
  struct Case {
    const char* key;
    int result;
    const char* printed;
  } cases[] = {
      {"x", 0, "key x : Play\n"},
      {"q", 0, "key q : ListWindow\n"},            // keys are case-sensitive: Q quits
      {"\xE9", 0, "key \xC3\xA9 : Next\n"},         // the low byte of a Latin-1 character
      {"\xAC\x20\x01\x01", 0, "key \xF0\x92\x82\xAC : PlayCd\n"},  // little-endian 0x010120AC
      {"\xB5\xFF", 0, "key 5 : PitchUp2\n"},        // keypad keysym 0xFFB5
      {"\xC5\x91", 0, "key \xC5\x91 : EjectCd\n"},  // U+0151 typed: never its low byte, Q
      {"\xC5\x90", 0, ""},                          // U+0150, bound to nothing
      {"\xC3\xA9", 0, "key \xC3\xA9 : Next\n"},
      {"*", 0, ""},                                 // bound, no handler
      {"\r", 0, ""},                                // Enter
      {"\x1B[A", 0, "key \xE2\x86\x91 : SeekForwardMinute\n"},  // cursor keys, written as arrows
      {"\x1BOD", 0, "key \xE2\x86\x90 : SeekBack\n"},         // in application mode too
      {"\x1B[E", 0, ""},                            // an escape sequence bound to nothing
      {" ", 0, "key Space : PlayPause\n"},
      {"xc", 0, ""},                                // two keys within one poll
      {"%", 0, ""},                                 // bound to nothing
      {"\x7F", 0, ""},
      {"\xFF\xFF\xFF\x01", 0, ""},                  // beyond Unicode: no character
      {"", 0, ""},
      {nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(null)");
    int result = -1;
    EXPECT_EQ(Dispatch(c.key, &result), c.printed);
    EXPECT_EQ(result, c.result);
  }
  Dispatch("*");
  EXPECT_STREQ(g_lastkey, L"*") << "a handlerless command still takes the key";
}

TEST_F(DispatchTest, QuitKeyRunsEntryOne) {
  g_keycommands[0].handler = CountQuit;
  l_quitruns = 0;
  Dispatch("Q");
  EXPECT_EQ(l_quitruns, 1);
  EXPECT_STREQ(g_lastkey, L"Q");
}

TEST_F(DispatchTest, SwitchedOffKeysRunNothing) {
  // Switched-off shortcuts give result 1 and print nothing, unlike an unbound key, which gives 0.
  g_sets.keyshortcuts = 0;
  int result = 0;
  EXPECT_EQ(Dispatch("x", &result), "");
  EXPECT_EQ(result, 1);
}

TEST_F(DispatchTest, AllPairsEmptyRunsNothing) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < OV_KEYCOMMANDS; i++) text += "x\"\"  ";
  Write(path_, text);
  ASSERT_EQ(LoadKeyBindings(), 0);
  l_quitruns = 0;
  for (KeyCommand& c : g_keycommands) c.handler = CountQuit;
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  for (int b = 1; b < 256; b++) {
    char key[2] = {static_cast<char>(b), 0};
    DispatchKey(key);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(l_quitruns, 0);
}

TEST_F(DispatchTest, ClearLogDeletesTheLog) {
  ovLog(L"something to clear");
  ASSERT_TRUE(std::filesystem::exists(logpath_));
  EXPECT_EQ(Dispatch("S").rfind("key S : Clear log\n", 0), 0u);
  // Also shows that nothing logged after the deletion creates the file again.
  EXPECT_FALSE(std::filesystem::exists(logpath_));
}

TEST_F(DispatchTest, AltWindowSizesSwitchesTheSetAndBack) {
  const int before = g_sets.windowsizeset;
  EXPECT_EQ(Dispatch("X"), "key X : Alt window sizes\n");
  EXPECT_EQ(g_sets.windowsizeset, 1 - before);
  Dispatch("X");
  EXPECT_EQ(g_sets.windowsizeset, before);
}

namespace {
struct Pair {
  uint16_t keysym, ucs;
};
// The rows are included as data, so the test can walk every one of them and ask the function for
// each.
const Pair kTable[] = {
#include "ui/keysymtable.inc"
};
}  // namespace

TEST(KeysymToUnicode, TableIsSortedAndEveryPairIsFound) {
  ASSERT_GT(std::size(kTable), 700u);
  EXPECT_EQ(kTable[0].keysym, 0x01A1);
  EXPECT_EQ(kTable[0].ucs, 0x0104);
  EXPECT_EQ(std::end(kTable)[-1].keysym, 0xFFBD);
  EXPECT_EQ(std::end(kTable)[-1].ucs, 0x003D);
  for (size_t i = 0; i < std::size(kTable); i++) {
    if (i > 0) {
      // Strictly smaller, so a keysym listed twice fails as well as one out of order.
      EXPECT_LT(kTable[i - 1].keysym, kTable[i].keysym) << i;
    }
    // KeysymToUnicode returns 0 for no character, so a row with 0 would look like a missing one.
    EXPECT_NE(kTable[i].ucs, 0) << i;
    EXPECT_EQ(KeysymToUnicode(kTable[i].keysym), kTable[i].ucs) << std::hex << kTable[i].keysym;
  }
}

TEST(KeysymToUnicode, RangesAndKnownKeysyms) {
  // The edges of each range: 0x01A0 lies just below the first table row and 0xFFBE just above the
  // last. Keysyms from 0x01000000 carry the character in their low 24 bits, so 0x0100263A gives
  // 0x263A, while 0x02000041 is outside that range and gives 0.
  const struct {
    uint32_t keysym, ucs;
  } cases[] = {
      {0x20, 0x20},         {0x7E, 0x7E},         {0xA0, 0xA0},         {0xFF, 0xFF},
      {0x00, 0},            {0x0D, 0},            {0x1F, 0},            {0x7F, 0},
      {0x80, 0},            {0x9F, 0},            {0x01A0, 0},          {0x06C1, 0x0430},
      {0x07E1, 0x03B1},     {0x0EA1, 0x3131},     {0x20AC, 0x20AC},     {0x08A2, 0x250C},
      {0xFF80, 0x20},       {0xFF89, 0x09},       {0xFF8D, 0x0D},       {0xFFAA, 0x2A},
      {0xFFB0, 0x30},       {0xFFB9, 0x39},       {0xFF95, 0},          {0xFF08, 0},
      {0xFFBE, 0},          {0x01000041, 0x41},   {0x0100263A, 0x263A}, {0x01FFFFFF, 0xFFFFFF},
      {0x02000041, 0},      {0x00415B1B, 0},      {0x00010104, 0},      {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KeysymToUnicode(c.keysym), c.ucs) << std::hex << "keysym 0x" << c.keysym;
}
