/*
 * Checks how the keyboard shortcuts are stored in, and read back from, a text file that the user
 * may edit. The tests write a file at path_ or leave it out, call LoadKeyBindings, SaveKeyBindings
 * or DoEditKeyBindings, and then compare the g_keycommands table, the bytes on disk and the log.
 * Entries are matched purely by order: the nth pair of double quotes belongs to the nth command,
 * and the words between the pairs are free text. The table is global, so a test that loads several
 * files goes back to the factory keys before each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyfixture.h"
#include "platform/console.h"
#include "ui/keybindings.h"
#include "ui/keydispatch.h"

namespace {

// The UTF-8 byte-order mark. It is kept apart from FactoryText because the file carries it, while
// the text printed on the terminal does not.
const std::string kBom = "\xEF\xBB\xBF";

// The factory file after its mark, written out by hand from the command table.
std::string FactoryText(const std::string& path) {
  // Only quoted entries count as commands, so PlaySelection(Enter) takes no place in the
  // numbering. The path is part of the text, which is why callers pass the file they expect.
  return "CONTROLS  Quit\"Q\"  Prev\"y\"  Play\"x\"  Pause\"c\"  Stop\"v\"  Next\"b\"  PlayCd\"N\"  "
         "EjectCd\"M\"  \n\n"
         "SETTINGS  Repeat\"r\"  Random\"s\"  ReptPlayed\"j\"  LooopLoaded\"n\"  LoopList\"o\"  "
         "SinglePlay\"1\"  InputMonitor\"g\"  TitleInfo\"a\"  \n\n"
         "LIST  Window\"q\"  Info\"w\"  List\"t\"  Load\"u\"  Song\"p\"  ScrollUp\"i\"  "
         "ScrollDown\"k\"  PlaySelection(Enter)  ZeroList\"P\"  \n\n"
         "EQUALIZER  \"E\"  Window\"e\"  31Bands\"A\"  Extra\"B\"  Reset\"C\"  Invert\"D\"  "
         "Preset1\"G\"  Preset2\"H\"  Preset3\"J\"  Preset4\"K\"  \n\n"
         "EFFECTS  \"F\"  Window\"f\"  \n\n"
         "PITCH  \"R\"  SemitoneDown\"3\"  Down\"4\"  Up\"5\"  SemitoneUp\"6\"  Reset\"7\"  \n\n"
         "TEMPO  \"T\"  Down\"8\"  Up\"9\"  Reset\"0\"  \n\n"
         "SPEED  \"Z\"  Down\"U\"  Up\"I\"  Reset\"O\"  \n\n"
         "FILE OUT  Window\"Y\"  \n\n"
         "VIEW  KeyBindings\"h\"  Catalog\"2\"  Readme\"d\"  About\"m\"  Log\"z\"  ClearLog\"S\"  \n\n"
         "WINDOW SIZES  Alt\"X\"  Saved\"V\"  Default\"W\"  Factory\"(\"  \n\n"
         "FILE  OpenList\"*\"  MakeList\"L\"  SaveListAs\"+\"  PlayFile\"l\"  PlayIndex\"?\"  \n\n"
         "VOLUME  VolumeDown\",\"  VolumeUp\".\"  PlayCatalog\"-\"  \n\n"
         "SEEK  Forward\"\u2192\"  Back\"\u2190\"  MinuteForward\"\u2191\"  MinuteBack\"\u2193\"  "
         "LoopStart\"[\"  LoopEnd\"]\"  LoopClear\"\\\"  PlayPause\" \"  \n\n\n" +
         path +
         "\nThis file is created by Orvane and will be"
         "\nrestored with factory settings if deleted."
         "\n"
         "\nEdit between the double-quotes the single keyboard"
         "\ncharacter that you wish to use as a shortcut"
         "\nto the function next to it."
         "\n"
         "\nDo not use the double-quote character as a shortcut."
         "\n"
         "\nTo disable a shortcut to a function put nothing"
         "\n(no space) between the double-quotes."
         "\n"
         "\nYou may edit any of the text here but do not change"
         "\nthe order of the functions."
         "\n"
         "\nThe cursor keys are written as arrows: \u2192 right,"
         "\n\u2190 left, \u2191 up, \u2193 down; the space bar as a blank.";
}

// In command order, so element i - 1 belongs to entry i. A new command needs its key at the same
// place here and in FactoryText.
const wchar_t* const kFactoryKeys[OV_KEYCOMMANDS] = {
    L"Q", L"y", L"x", L"c", L"v", L"b", L"N", L"M", L"r", L"s", L"j", L"n", L"o", L"1",
    L"g", L"a", L"q", L"w", L"t", L"u", L"p", L"i", L"k", L"P", L"E", L"e", L"A", L"B",
    L"C", L"D", L"G", L"H", L"J", L"K", L"F", L"f", L"R", L"3", L"4", L"5", L"6", L"7",
    L"T", L"8", L"9", L"0", L"Z", L"U", L"I", L"O", L"Y", L"h", L"2", L"d", L"m", L"z",
    L"S", L"X", L"V", L"W", L"(", L"*", L"L", L"+", L"l", L"?", L",", L".", L"-",
    L"\u2192", L"\u2190", L"\u2191", L"\u2193", L"[", L"]", L"\\", L" "};

// n pairs holding the keys "k0", "k1", ... between free text.
std::string Pairs(int n) {
  // The key's number is one less than its entry's, so Pairs(10) gives entry 1 "k0" and entry 10
  // "k9". A pair that is skipped or counted twice shows up as a shifted number.
  std::string s;
  for (int i = 0; i < n; i++) s += "entry" + std::to_string(i) + "\"k" + std::to_string(i) + "\"  ";
  return s;
}

}  // namespace

TEST_F(KeyFileTest, MissingFileIsCreatedWithTheFactoryText) {
  EXPECT_EQ(LoadKeyBindings(), 0);
  EXPECT_EQ(Read(path_), kBom + FactoryText(path_));
  EXPECT_TRUE(Logged(ovFormat(L"SaveKeyBindings factory settings '%ls'", ovWiden(path_).c_str())));
  // A message from the check would mean that two factory commands share a key.
  EXPECT_FALSE(Logged(L"VerifyKeyBindings"));
  for (int i = 1; i <= OV_KEYCOMMANDS; i++) EXPECT_EQ(Key(i), kFactoryKeys[i - 1]) << i;
}

// Covers a key outside ASCII, a disabled one and one of several characters, then shows that saving
// what was loaded changes nothing.
TEST_F(KeyFileTest, SavedKeysLoadBackAndSaveToTheSameBytes) {
  wcscpy(g_keycommands[0].key, L"é");      // non-ASCII
  g_keycommands[1].key[0] = 0;             // disabled
  wcscpy(g_keycommands[2].key, L"abcd");   // four characters, never matches but is kept
  wcscpy(g_keycommands[68].key, L"\u20ac");
  ASSERT_EQ(SaveKeyBindings(), 0);
  const std::string saved = Read(path_);
  EXPECT_EQ(saved.rfind(kBom, 0), 0u);
  // C3 A9 is the UTF-8 form of é, and a disabled command keeps its empty pair, since leaving it
  // out would shift the commands behind it.
  EXPECT_NE(saved.find("Quit\"\xC3\xA9\"  Prev\"\"  Play\"abcd\"  "), std::string::npos);

  // Wipes the edited keys from the table, so that those found after loading must have come from
  // the file.
  SetFactoryKeyBindings();
  ASSERT_EQ(LoadKeyBindings(), 0);
  EXPECT_EQ(Key(1), L"é");
  EXPECT_EQ(Key(2), L"");
  EXPECT_EQ(Key(3), L"abcd");
  EXPECT_EQ(Key(69), L"\u20ac");
  EXPECT_FALSE(Logged(L"only found"));
  ASSERT_EQ(SaveKeyBindings(), 0);
  EXPECT_EQ(Read(path_), saved);
}

struct LoadCase {
  const char* title;
  std::string bytes;
  // What LoadKeyBindings returns: 0 for a file that was used, even partly, and 2 for one that
  // yields nothing to read. The tests below see 1 for a missing path or file and 3 for a file
  // without pairs.
  int result;
  std::vector<std::pair<int, std::wstring>> keys;  // entry (1-based) and its key afterwards
  std::wstring logged;                             // empty: nothing particular
};

TEST_F(KeyFileTest, LoadCases) {
  // As many pairs as there are commands, but all empty. This is a complete file that disables
  // everything, not one without entries.
  std::string allempty;
  for (int i = 0; i < OV_KEYCOMMANDS; i++) allempty += "x\"\"  ";
  const std::wstring wpath = ovWiden(path_);
  // Entries the file does not reach keep their factory keys, as entry 11 keeps "j" after ten
  // pairs, and pairs beyond the last command are ignored. NUL bytes need the explicit length of
  // 14, or the literal would end at the first one. An invalid byte becomes a lone surrogate,
  // 0xDC00 + 0xFF = 0xDCFF, and a stray lead byte C3 must not swallow the quote behind it. In the
  // unclosed case "y" is only the factory key, so the count of 1 in the log is what proves the
  // point.
  const std::vector<LoadCase> cases = {
      {"ten pairs", kBom + Pairs(10), 0,
       {{1, L"k0"}, {10, L"k9"}, {11, L"j"}, {69, L"-"}},
       ovFormat(L"LoadKeyBindings only found %d entries instead of %d in '%ls'", 10, 77,
                wpath.c_str())},
      // Written before the seek commands: complete, and those keep their factory keys.
      {"a file of the 69 older commands", kBom + Pairs(69), 0,
       {{1, L"k0"}, {69, L"k68"}, {70, L"\u2192"}, {73, L"\u2193"}, {76, L"\\"}, {77, L" "}}, L""},
      {"eighty pairs", kBom + Pairs(80), 0, {{1, L"k0"}, {69, L"k68"}, {77, L"k76"}}, L""},
      {"six characters keep four", kBom + "Quit\"abcdef\"  Prev\"y\"", 0,
       {{1, L"abcd"}, {2, L"y"}}, L""},
      {"NUL bytes are blanks", kBom + std::string("a\0b\"\0z\"  c\"x\0\"", 14), 0,
       {{1, L" z"}, {2, L"x "}}, L""},
      {"invalid UTF-8 does not lose the pairs behind it", kBom + "\"\xFF\"  \xC3\"y\"", 0,
       {{1, L"\xDCFF"}, {2, L"y"}}, L""},
      {"no byte-order mark", "Quit\"!\"  Prev\"#\"", 0, {{1, L"!"}, {2, L"#"}},
       ovFormat(L"non-UTF-8 encoded file '%ls'", wpath.c_str())},
      {"unclosed pair ends the parse", kBom + "Quit\"&\"  Prev\"y", 0, {{1, L"&"}, {2, L"y"}},
       ovFormat(L"only found %d entries", 1)},
      {"only the mark is empty", kBom, 2, {{1, L"Q"}}, L"LoadKeyBindings ovfileread failed"},
      {"all pairs empty", kBom + allempty, 0, {{1, L""}, {35, L""}, {77, L""}}, L""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.title);
    SetFactoryKeyBindings();
    // The log file and the flag that says it exists go together. Without this, a message from an
    // earlier case could satisfy the check for this one.
    std::filesystem::remove(logpath_);
    g_logexists = 0;
    Write(path_, c.bytes);
    EXPECT_EQ(LoadKeyBindings(), c.result);
    for (const auto& [entry, key] : c.keys) EXPECT_EQ(Key(entry), key) << "entry " << entry;
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << Log();
    }
    // The keys in the cases avoid the factory keys of other commands, which would otherwise be
    // reported as duplicates.
    EXPECT_FALSE(Logged(L"VerifyKeyBindings")) << Log();
    EXPECT_EQ(Read(path_), c.bytes) << "the user's file is never rewritten";
  }
}

// The factory file of the 69 commands before seeking came, as older versions wrote it.
TEST_F(KeyFileTest, AFileWrittenBeforeTheSeekCommandsLoadsWithoutComplaint) {
  std::string text = kBom + FactoryText(path_);
  // The first run of three line breaks is the one that ends the SEEK section, so the erase takes
  // out that section and leaves the path and the help text in place.
  text.erase(text.find("\n\nSEEK"), text.find("\n\n\n") - text.find("\n\nSEEK"));
  // Quit and the list window swap their keys. Changing just one of them would create a duplicate,
  // and the empty log expected below would no longer hold.
  text.replace(text.find("Quit\"Q\""), 8, "Quit\"q\"");
  text.replace(text.find("Window\"q\""), 10, "Window\"Q\"");
  Write(path_, text);
  EXPECT_EQ(LoadKeyBindings(), 0);
  EXPECT_EQ(Key(1), L"q");
  EXPECT_EQ(Key(17), L"Q");
  for (int i = OV_KEYCOMMANDS_BEFORESEEK + 1; i <= OV_KEYCOMMANDS; i++) EXPECT_EQ(Key(i), kFactoryKeys[i - 1]) << i;
  EXPECT_EQ(Log(), "") << "no complaint";
  EXPECT_EQ(Read(path_), text) << "the user's file is never rewritten";
}

// The case in which the user's file is overwritten: it holds no complete pair, and a single quote
// does not make one.
TEST_F(KeyFileTest, FileWithoutPairsIsReplacedByTheFactoryFile) {
  for (const std::string& bytes : {kBom + "no quotes at all\n", std::string("trailing quote\"")}) {
    SetFactoryKeyBindings();
    // A changed key, so that finding "Q" afterwards proves that the table was reset too.
    wcscpy(g_keycommands[0].key, L"w");
    Write(path_, bytes);
    EXPECT_EQ(LoadKeyBindings(), 3);
    EXPECT_EQ(Key(1), L"Q");
    EXPECT_EQ(Read(path_), kBom + FactoryText(path_));
    EXPECT_TRUE(Logged(ovFormat(L"LoadKeyBindings found no entries in '%ls', set factory bindings",
                                ovWiden(path_).c_str())));
  }
}

// A duplicate is only reported: the load still returns 0 and both commands keep the key.
// DispatchKey then runs the earlier of the two, here Play before Pause.
TEST_F(KeyFileTest, DuplicateKeyIsLoggedAndTheFirstCommandRuns) {
  std::string text = kBom + FactoryText(path_);
  text.replace(text.find("Pause\"c\""), 8, "Pause\"x\"");
  Write(path_, text);
  EXPECT_EQ(LoadKeyBindings(), 0);
  EXPECT_TRUE(Logged(L"VerifyKeyBindings duplicate key 'x' for Play and Pause")) << Log();

  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  DispatchKey("x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "key x : Play\n");
}

TEST_F(KeyFileTest, VerifyPassesOverEmptyKeysAndFindsTheFirstDuplicate) {
  // All keys are now equal, but empty means disabled, so this must not count as a duplicate.
  for (KeyCommand& c : g_keycommands) c.key[0] = 0;
  EXPECT_EQ(VerifyKeyBindings(), 0);
  // Two duplicates are planted: "ab" at entries 41 and 69, "z" at 21 and 61. The search goes by
  // the lower entry and stops at the first hit, so "z" is reported and "ab" is not.
  wcscpy(g_keycommands[68].key, L"ab");
  wcscpy(g_keycommands[40].key, L"ab");
  wcscpy(g_keycommands[20].key, L"z");
  wcscpy(g_keycommands[60].key, L"z");
  EXPECT_EQ(VerifyKeyBindings(), 1);
  EXPECT_TRUE(Logged(L"VerifyKeyBindings duplicate key 'z' for SongInfo and WindowFactorySizes"))
      << Log();
  EXPECT_FALSE(Logged(L"'ab'"));
}

TEST_F(KeyFileTest, MissingPathOrFolderKeepsTheFactoryKeys) {
  g_keybindingspath[0] = 0;
  EXPECT_EQ(LoadKeyBindings(), 1);
  EXPECT_TRUE(Logged(L"LoadKeyBindings cannot load settings, no file name"));

  const std::string nowhere = dir_ + "/missing/ovkeybindings.txt";
  snprintf(g_keybindingspath, sizeof g_keybindingspath, "%s", nowhere.c_str());
  // Loading a missing file first sets the factory keys and then tries to write them out. The write
  // fails here because its folder does not exist, and the folder must not be created, yet "w"
  // still has to give way to "Q".
  wcscpy(g_keycommands[0].key, L"w");
  EXPECT_EQ(LoadKeyBindings(), 1);
  EXPECT_EQ(Key(1), L"Q");
  const std::wstring wnowhere = ovWiden(nowhere);
  EXPECT_TRUE(Logged(ovFormat(L"SaveKeyBindings ovfopen failed on '%ls'", wnowhere.c_str())));
  EXPECT_TRUE(Logged(ovFormat(L"LoadKeyBindings No key bindings file '%ls'", wnowhere.c_str())));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

TEST_F(KeyFileTest, EditKeyBindingsWritesAMissingFileAndPrintsIt) {
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  DispatchKey("h");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("key h : Key Bindings window on\n", 0), 0u) << out;
  const std::string text = FactoryText(path_);
  // Keeps the subtraction below from wrapping when the output is too short. Only the first line
  // and the tail are compared, so other lines may stand between them.
  ASSERT_GE(out.size(), text.size() + 2);
  EXPECT_EQ(out.substr(out.size() - text.size() - 2), text + "\n\n");
  EXPECT_EQ(Read(path_), kBom + text);
}

TEST_F(KeyFileTest, EditKeyBindingsPrintsTheUsersFileAsItIs) {
  Write(path_, kBom + "mine \"q\"\n\nsecond line");
  ovConsoleFlush(2000);  // what is queued for the terminal goes there first
  testing::internal::CaptureStdout();
  // Called directly, so the output has no key line in front. The byte-order mark is left out and
  // two line breaks are added.
  DoEditKeyBindings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "mine \"q\"\n\nsecond line\n\n");
  EXPECT_EQ(Key(1), L"Q") << "printing changes no binding";
}

// The factory file cannot be written below a folder that does not exist, so there is nothing to
// show and the log names the path.
TEST_F(KeyFileTest, EditKeyBindingsWithoutAFolderPrintsNothing) {
  const std::string nowhere = dir_ + "/missing/ovkeybindings.txt";
  snprintf(g_keybindingspath, sizeof g_keybindingspath, "%s", nowhere.c_str());
  DoEditKeyBindings();
  EXPECT_TRUE(Logged(ovFormat(L"DoEditKeyBindings No key bindings file '%ls'",
                              ovWiden(nowhere).c_str())));
}
