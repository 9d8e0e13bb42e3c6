// Key bindings files the user may leave behind: the program loads what it can, says so in the
// log, and never writes the user's keys back.
#include <gtest/gtest.h>

#include "support/keybindings_file.h"
#include "support/orvane_run.h"

namespace orvtest {
namespace {

struct KeyFileCase {
  const char* name;
  std::string (*contents)(const std::string& path);
  const char* quitKey;        // the key that now quits
  const char* logText;        // logged with the path in place of %s
  bool keptAsIs;              // the file is left as the user wrote it
  bool factoryAfter;          // the file is replaced by the factory file
};

void PrintTo(const KeyFileCase& c, std::ostream* os) { *os << c.name; }

std::string tenPairs(const std::string&) {
  std::string f = kBom;
  const auto& t = factoryKeys();
  for (size_t i = 0; i < 10; i++) f += std::string(t[i].name) + "\"" + (i ? t[i].key : "~") + "\"  ";
  return f;
}
std::string allPairsNoBom(const std::string& path) {
  std::vector<std::string> keys;
  for (const auto& k : factoryKeys()) keys.push_back(k.key);
  keys[0] = "~";
  return keyBindingsFile(path, keys).substr(3);
}
std::string noQuotes(const std::string&) { return std::string(kBom) + "CONTROLS  Quit Q  Prev y\n"; }
std::string empty(const std::string&) { return ""; }

class KeyBindingsFileTest : public ProgramTest,
                            public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyBindingsFileTest, LoadsWhatItCan) {
  const KeyFileCase& c = GetParam();
  const fs::path keys = home_.orvaneDir() / "ovsettings" / "ovkeybindings.txt";
  fs::create_directories(keys.parent_path());
  const std::string written = c.contents(keys.string());
  ASSERT_TRUE(writeFile(keys, written));

  auto p = start();
  ASSERT_TRUE(ready(*p));
  p->send(c.quitKey);
  EXPECT_TRUE(p->waitFor(std::string("key ") + c.quitKey + " : Quit"));
  EXPECT_TRUE(p->waitExit().is(0)) << p->tail();

  std::string expected = c.logText;
  if (size_t at = expected.find("%s"); at != std::string::npos)
    expected.replace(at, 2, keys.string());
  EXPECT_TRUE(p->contains(expected)) << p->text();
  EXPECT_TRUE(logHasLine(readFile(home_.orvaneDir() / "ovLog.txt"), 1, expected))
      << readFile(home_.orvaneDir() / "ovLog.txt");
  if (c.keptAsIs) {
    EXPECT_EQ(readFile(keys), written);
  }
  if (c.factoryAfter) {
    EXPECT_EQ(readFile(keys), keyBindingsFile(keys.string()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyBindingsFileTest,
    ::testing::Values(
        KeyFileCase{"TenPairs", tenPairs, "~",
                    "LoadKeyBindings only found 10 entries instead of 77 in '%s'", true, false},
        KeyFileCase{"NoByteOrderMark", allPairsNoBom, "~", "non-UTF-8 encoded file '%s'", true,
                    false},
        KeyFileCase{"NoQuotes", noQuotes, "Q",
                    "LoadKeyBindings found no entries in '%s', set factory bindings", false, true},
        KeyFileCase{"Empty", empty, "Q", "LoadKeyBindings ovfileread failed", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest
