/*
 * Checks the text and path helpers with fixed inputs and exact results. Much of it rests on one
 * rule: a byte that is not valid UTF-8 becomes the wide character 0xDC00 plus that byte, so 0x80
 * turns into 0xDC80 and can be turned back unchanged. Other tests cover bounded copies, line
 * splitting, number and time formats, charset conversion, and cutting or comparing paths.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text.h"

TEST(Text, Utf8RoundTripAndInvalidBytes) {
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // a é € 🎵
  EXPECT_EQ(ovWiden(mixed), std::wstring(L"a\u00E9\u20AC\U0001F3B5"));
  EXPECT_EQ(ovNarrow(ovWiden(mixed)), mixed);
  bool invalid = false;
  // A stray continuation byte, a cut sequence and an overlong form: each byte is kept apart.
  EXPECT_EQ(ovWiden("x\x80y\xE2\x82", &invalid), std::wstring(L"x\xDC80y\xDCE2\xDC82"));
  EXPECT_TRUE(invalid);
  EXPECT_EQ(ovWiden("\xC0\xAF"), std::wstring(L"\xDCC0\xDCAF"));
  wchar_t buf[8];
  // Unlike ovWiden, this conversion rejects the whole text on one bad byte. The buffer is
  // uninitialised, so the call itself must write the terminator.
  EXPECT_EQ(ovMbsToWcs(buf, 8, "ok\xFF"), 0u);
  EXPECT_STREQ(buf, L"");
}

// Names in another character set (Latin-1 café, a cut sequence, an encoded surrogate, every
// high byte) come back byte for byte; the terminal sees "?" for such a byte, never the byte.
TEST(Text, InvalidBytesSurviveTheTripThroughWideText) {
  std::string all;
  // Starts at 1 because the text also passes through c_str(), where a zero byte would end it.
  for (int b = 1; b < 256; b++) all.push_back(static_cast<char>(b));
  const std::string cases[] = {"caf\xE9.ovf", "a\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xC3\xA9\xFF", all};
  for (const std::string& c : cases) {
    EXPECT_EQ(ovNarrow(ovWiden(c)), c);
    char buf[600];
    ovWcsToMbs(buf, sizeof buf, ovWiden(c).c_str());
    EXPECT_EQ(std::string(buf), c);
  }
  EXPECT_EQ(ovTerminalSafe(ovNarrow(ovWiden("caf\xE9"))), "caf?");
  EXPECT_EQ(ovTerminalSafe(ovNarrow(ovWiden("caf\xC3\xA9"))), "caf\xC3\xA9");
  const char* name = "\xE9x.ovf";
  EXPECT_EQ(ovFindText(name, ".ovf") - name, 2) << "positions count the real bytes";
}

TEST(Text, BoundedCopyNeverCutsACharacter) {
  // Room for three bytes and the terminator; "ab" plus the two-byte 'é' would need five.
  char dst[4];
  ovCopyText(dst, sizeof dst, "ab\xC3\xA9");  // 'é' would need bytes 2 and 3
  EXPECT_STREQ(dst, "ab");
  ovCopyText(dst, sizeof dst, "abc");
  EXPECT_STREQ(dst, "abc");
  ovCopyText(dst, sizeof dst, "abcdef");
  EXPECT_STREQ(dst, "abc");
}

TEST(Text, MemgetsSkipsLineBreakRunsAndCutsLongLines) {
  const wchar_t* text = L"a\r\n\r\nb";
  wchar_t line[8];
  // The returned pointer is where the next call goes on. It lies past the whole run of breaks, so
  // no empty line comes between "a" and "b".
  const wchar_t* p = memgets(line, 8, text);
  EXPECT_STREQ(line, L"a");
  ASSERT_NE(p, nullptr);
  p = memgets(line, 8, p);
  EXPECT_STREQ(line, L"b");
  EXPECT_EQ(memgets(line, 8, L""), nullptr);
  EXPECT_EQ(memgets(line, 0, text), nullptr);
  memgets(line, 4, L"abcdef\nx");
  EXPECT_STREQ(line, L"abc");
}

TEST(Text, ParseUIntAndTimeFormats) {
  struct { const wchar_t* in; unsigned value; int overflow; } cases[] = {
      {L"12abc", 12, 0}, {L"abc", 0, 0}, {L"", 0, 0}, {L"0", 0, 0},
      {L"4294967295", 4294967295u, 0}, {L"4294967296", 4294967295u, 1}, {L"99999999999999999999", 4294967295u, 1},
  };
  for (auto& c : cases) {
    // Starts at 7 so that the cases without digits prove a 0 is really written. Values above
    // 4294967295 are held at that limit and return 1.
    unsigned v = 7;
    EXPECT_EQ(ovParseUInt(c.in, &v), c.overflow) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
  // Rounding carries through all fields: 59:59.950 becomes one full hour in tenths, and 59.5
  // seconds below becomes a full minute.
  EXPECT_EQ(ovFormatMs(3599950), L"01:00:00.0");
  EXPECT_EQ(ovFormatMs(61234), L"00:01:01.2");
  EXPECT_EQ(ovFormatMsSec(59500), L"00:01:00");
  EXPECT_EQ(ovFormat(L"%ls '%s' %d", L"x", "y", 3), L"x 'y' 3");
}

TEST(Text, ConvertLatin1AndUnknownCharsets) {
  std::string out;
  EXPECT_EQ(ovConvert("ISO8859-1", "UTF-8", "caf\xE9", out, '?'), 0);
  EXPECT_EQ(out, "caf\xC3\xA9");
  // The two bytes of 'é' give one '?', not two, and the result 2 tells that a character was
  // replaced.
  EXPECT_EQ(ovConvert("UTF-8", "US-ASCII", "caf\xC3\xA9", out, '?'), 2);
  EXPECT_EQ(out, "caf?");
  // Even with an unknown charset the output is filled: ASCII is kept and the byte 0xE9 becomes
  // '?'.
  EXPECT_EQ(ovConvert("NO-SUCH-SET", "UTF-8", "caf\xE9", out, '?'), 3);
  EXPECT_EQ(out, "caf?");
}

TEST(Paths, CuttingAndComparing) {
  char out[260];
  EXPECT_EQ(FilenameFromPathname("/a/b/song.mp3", out), 0);
  EXPECT_STREQ(out, "song.mp3");
  EXPECT_EQ(FilenameFromPathname("", out), 1);
  EXPECT_EQ(FilenameFromPathname(std::string(300, 'x').c_str(), out), 1);
  EXPECT_EQ(ovDirName("/a/b/song.mp3", out), 0);
  EXPECT_STREQ(out, "/a/b");
  EXPECT_EQ(ovDirName("song", out), 1);
  // An array, since the extension is cut off in place. The dot in the folder name must not be
  // taken for one.
  char p[] = "/a.b/list.ovf";
  ovStripExt(p);
  EXPECT_STREQ(p, "/a.b/list");
  EXPECT_TRUE(EndsWithExt("x/SONG.MP3", ".mp3"));
  EXPECT_FALSE(EndsWithExt(".mp3", ".mp3"));  // must be longer than the extension
  EXPECT_FALSE(EndsWithExt("x.mp3a", ".mp3"));
  const char* name = "my\xC3\xA9list.ovf";
  // The offset is in bytes: 2 for "my", 2 for 'é' and 4 for "list".
  EXPECT_EQ(ovFindText(name, ".ovf"), name + 8);
  EXPECT_TRUE(ovSamePath("/Home/A.ovf", "/home/a.OVF"));
  EXPECT_FALSE(ovSamePath("/home/a.ovf", "/home/b.ovf"));
  EXPECT_FALSE(ovSamePath("/home/a", "/home/ab"));
  EXPECT_FALSE(ovSamePath("/home/a", "/home/a\xC3\xA9"));
  // Past ASCII the characters are compared, not the bytes (as the program runs: in UTF-8).
  const std::string was = setlocale(LC_CTYPE, nullptr);
  // Case folding past ASCII depends on the process-wide locale, so it is set here and put back at
  // the end. 'Ú' and 'ú' differ in their second byte, 0x9A against 0xBA.
  ASSERT_TRUE(setlocale(LC_CTYPE, "C.UTF-8"));
  EXPECT_TRUE(ovSamePath("/M\xC3\x9Asica/A.ovf", "/m\xC3\xBAsica/a.ovf"));
  EXPECT_FALSE(ovSamePath("/m\xC3\xBAsica", "/m\xC3\xBAsicb"));
  setlocale(LC_CTYPE, was.c_str());
}
