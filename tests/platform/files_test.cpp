/*
 * Runs the file helpers against a real file system and judges them by return values, file
 * contents, inodes, modes and log text. The fixture gives each of its tests a new folder under
 * /tmp and points the global g_logpath at a log inside it, so a message is checked by reading that
 * log back. The process's umask function is defined here as well, which lets one test prove that
 * the helpers leave the mask alone. The home folder test stands apart and works by changing HOME
 * for the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/errorlog.h"
#include "platform/files.h"
#include "platform/paths.h"

// Every umask change of this process is seen here: another thread's file created while the mask
// is changed would get the wrong mode.
static std::atomic<int> l_umaskchanges{0};
// C linkage makes calls to umask land here instead of in the C library. The raw system call does
// the real work, since calling umask again would recurse. Setting the mask it already has is not
// counted.
extern "C" mode_t umask(mode_t mask) {
  const mode_t old = static_cast<mode_t>(syscall(SYS_umask, mask));
  if (old != mask) l_umaskchanges++;
  return old;
}

namespace {
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ovfilesXXXXXX";
    dir_ = mkdtemp(tmpl);
    snprintf(g_logpath, sizeof g_logpath, "%s/log.txt", dir_.c_str());
  }
  void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Write(const char* name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Log() const {
    // While nothing has been logged the file does not exist; the failed stream then yields an
    // empty string, which tests use as "no message".
    std::ifstream in(g_logpath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};
}  // namespace

TEST_F(FilesTest, FileReadHandlesMarksAndReportsUnmarkedFiles) {
  // The last case gives its length, 6, because the text holds zero bytes that would otherwise end
  // it after two.
  struct { const char* name; std::string bytes; std::wstring text; bool logged; } cases[] = {
      {"bom", "\xEF\xBB\xBFh\xC3\xA9", L"h\u00E9", false},
      {"nobom", "h\xC3\xA9", L"h\u00E9", true},
      {"bomonly", "\xEF\xBB\xBF", L"", false},
      {"utf32mark", std::string("\xFF\xFE\0\0ab", 6), L"ab", true},
  };
  for (auto& c : cases) {
    Write(c.name, c.bytes);
    std::wstring w;
    // The result counts decoded characters, not bytes: "bom" has 6 bytes and gives 2.
    EXPECT_EQ(ovfileread(w, Path(c.name).c_str()), c.text.size()) << c.name;
    EXPECT_EQ(w, c.text) << c.name;
    EXPECT_EQ(Log().find(std::string("non-UTF-8 encoded file '") + Path(c.name)) != std::string::npos, c.logged)
        << c.name;
  }
}

// A huge text file is refused with a log line (a 300 MB key bindings file once took 1.5 GB of
// memory); the log viewer's read keeps the last whole lines instead.
TEST_F(FilesTest, FileReadIsBoundedPerUse) {
  const std::string huge = Path("huge.txt");
  // The comma expression first creates the file through a temporary stream, then yields its path,
  // so truncate finds a file to extend. 300 << 20 is the 314572800 expected in the log.
  ASSERT_EQ(truncate((std::ofstream(huge), huge.c_str()), 300L << 20), 0);  // sparse: no disk used
  // Starts non-empty to show that a refused read clears the text instead of leaving the old one.
  std::wstring w = L"old";
  EXPECT_EQ(ovfileread(w, huge.c_str()), 0u);
  EXPECT_TRUE(w.empty());
  EXPECT_NE(Log().find("ovfileread file too large size=314572800 max=4194304 '" + huge + "'"), std::string::npos);
  EXPECT_EQ(ovfileread(w, huge.c_str(), OV_READMAX_PLAYLIST), 0u) << "playlists have a bound too";

  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i) + "\n";
  Write("log.txt.big", text);
  ASSERT_GT(ovfileread(w, Path("log.txt.big").c_str(), 100, true), 0u);
  // 100 bytes hold ten 10-byte lines; the first of them is cut, so nine whole ones remain.
  EXPECT_EQ(w, L"line 1991\nline 1992\nline 1993\nline 1994\nline 1995\nline 1996\nline 1997\nline 1998\nline 1999\n");
  EXPECT_NE(Log().find("reading its last 100 bytes"), std::string::npos);
  EXPECT_GT(ovfileread(w, Path("log.txt.big").c_str(), 1 << 20), 0u) << "under the bound: read whole";
  EXPECT_EQ(w.substr(0, 7), L"line 0\n");
}

TEST_F(FilesTest, OpenRejectsLongPathsAndIsSilentOnMissingFiles) {
  EXPECT_EQ(ovfopen(Path("missing").c_str(), "rb"), nullptr);
  // Must come before the long path below, which does write to the log.
  EXPECT_EQ(Log(), "");
  std::string longpath = "/" + std::string(300, 'a');
  EXPECT_EQ(ovfopen(longpath.c_str(), "rb"), nullptr);
  EXPECT_NE(Log().find("ovfopen file path > max 259 : 301"), std::string::npos);
}

TEST_F(FilesTest, ClearDirRefusesFoldersOutsideTheVirtualDisk) {
  std::string vd = Path("ovvdisktmp1");
  mkdir(vd.c_str(), 0777);
  Write("ovvdisktmp1/a", "x");
  Write("keep", "x");
  // "keep" has to survive this call: a refusal that came only after some deleting would fail the
  // next check.
  EXPECT_EQ(ovClearDir(dir_.c_str()), 1);
  EXPECT_TRUE(ovFileExists(Path("keep").c_str()));
  EXPECT_EQ(ovClearDir(vd.c_str()), 0);
  EXPECT_FALSE(ovFileExists(Path("ovvdisktmp1/a").c_str()));
}

TEST_F(FilesTest, ReplaceFileKeepsTheOldFileUntilCommit) {
  Write("f", "old");
  {
    // The inner block matters: the destructor at its end is what abandons the replacement.
    ovReplaceFile r;
    FILE* f = r.open(Path("f").c_str());
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    // Abandoned without commit: the old text stays, no temporary file is left.
  }
  std::wstring w;
  ovfileread(w, Path("f").c_str());
  EXPECT_EQ(w, L"old");
  ovReplaceFile r;
  fputs("new", r.open(Path("f").c_str()));
  // The test never closes the stream from open(); the new text must be readable by path once
  // commit returns.
  EXPECT_TRUE(r.commit());
  ovfileread(w, Path("f").c_str());
  EXPECT_EQ(w, L"new");
  // The log exists because the reads above met files without a byte order mark, which is logged. A
  // leftover temporary file would make the count 3.
  EXPECT_EQ(system(("test $(ls '" + dir_ + "' | wc -l) -eq 2").c_str()), 0);  // f and the log
}

// Writing what a file already holds leaves that file as it is (no sync, no rename); any other
// text, or the same text behind a link, replaces it.
TEST_F(FilesTest, ReplaceFileKeepsAnUnchangedFile) {
  // lstat looks at a link itself, not at its target. A renamed-in file brings its own inode, so an
  // equal number means the file was left in place.
  auto inode = [&](const char* name) {
    struct stat st {};
    return lstat(Path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto replace = [&](const char* name, const std::string& text) {
    ovReplaceFile r;
    FILE* f = r.open(Path(name).c_str());
    if (!f) return false;
    fwrite(text.data(), 1, text.size(), f);
    return r.commit();
  };
  const std::string big(20000, 'x');  // more than one piece of the comparison
  Write("f", big);
  const auto before = inode("f");
  ASSERT_TRUE(replace("f", big));
  EXPECT_EQ(inode("f"), before);
  // One byte longer, one byte shorter, and the same length with only the last byte changed:
  // comparing just sizes or just the first piece would miss one of them.
  for (const std::string& other : {big + "y", big.substr(1), std::string(19999, 'x') + "y"}) {
    const auto was = inode("f");
    ASSERT_TRUE(replace("f", other));
    EXPECT_NE(inode("f"), was);
    std::string back;
    ovfilereadraw(&back, Path("f").c_str(), 0);
    EXPECT_EQ(back, other);
  }
  Write("g", "same");
  ASSERT_EQ(symlink(Path("g").c_str(), Path("l").c_str()), 0);
  // The text is equal, but the name is a link, so it must end up as a regular file of its own.
  ASSERT_TRUE(replace("l", "same"));
  struct stat st {};
  ASSERT_EQ(lstat(Path("l").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(system(("ls '" + dir_ + "' | grep -q tmp").c_str()), 0);  // no temporary file is left
}

TEST_F(FilesTest, CopyAppendsAndCreatedFilesFollowTheUmask) {
  Write("a", "12");
  Write("b", "ab");
  EXPECT_EQ(ovFileCopy(Path("a").c_str(), Path("b").c_str(), 1), 0);
  std::wstring w;
  ovfileread(w, Path("b").c_str());
  EXPECT_EQ(w, L"ab12");
  // A fixed mask makes the modes below independent of the caller's environment: 0666 less 022 is
  // 0644, and 0777 less 022 is 0755.
  mode_t old = umask(022);
  EXPECT_EQ(ovFileCopy(Path("a").c_str(), Path("c").c_str(), 0), 0);
  EXPECT_EQ(ovCreateDir(Path("d").c_str()), 0);
  umask(old);
  struct stat st;
  stat(Path("c").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  stat(Path("d").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Modes less the umask, which is read and never changed meanwhile.
TEST_F(FilesTest, ChmodAppliesTheUmaskWithoutChangingIt) {
  const mode_t old = umask(027);
  Write("f", "x");
  mkdir(Path("d").c_str(), 0700);
  // A regular file also loses its execute bits: 0777 less 027 is 0750, which the folder gets,
  // while the file gets 0640.
  struct {
    const char* name;
    unsigned mode;
    unsigned expected;
  } cases[] = {{"f", 0777, 0640}, {"f", 0600, 0600}, {"d", 0777, 0750}, {"d", 0755, 0750}};
  // Reset only after the test's own umask call, which may have counted; the restoring call
  // likewise comes after the check.
  l_umaskchanges = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    EXPECT_EQ(ovchmod(Path(c.name).c_str(), c.mode), 0);
    struct stat st;
    ASSERT_EQ(stat(Path(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
  EXPECT_EQ(ovFileCopy(Path("f").c_str(), Path("g").c_str(), 0), 0);
  EXPECT_EQ(l_umaskchanges.load(), 0) << "the process umask was changed";
  umask(old);
}

TEST(HomeFolder, FollowsASymbolicLinkAndNeedsHome) {
  char tmpl[] = "/tmp/ovhomeXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string target = dir + "/real", link = dir + "/link";
  mkdir(target.c_str(), 0777);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Copied into a string, because the setenv calls below may invalidate the pointer getenv
  // returned.
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  char out[260];
  setenv("HOME", link.c_str(), 1);
  EXPECT_EQ(ovgetorvanedir(out), 0);
  EXPECT_EQ(std::string(out), target + "/Orvane");
  unsetenv("HOME");
  EXPECT_EQ(ovgetorvanedir(out), 1);
  // 271 characters cannot fit the 260-byte buffer, so the call has to fail rather than cut the
  // path.
  setenv("HOME", ("/" + std::string(270, 'h')).c_str(), 1);
  EXPECT_EQ(ovgetorvanedir(out), 1);
  setenv("HOME", saved.c_str(), 1);
  system(("rm -rf '" + dir + "'").c_str());
}
