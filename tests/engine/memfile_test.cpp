/*
 * Checks the layer that serves batch songs from memory through calls shaped like stdio and POSIX.
 * The fixture points the global song tables at a small array; an open looks its path up there, and
 * later calls pass the handle it returned. Such a handle is a small table number cast to FILE*,
 * not a real stream, so it must stay with this layer's calls. The tests go from opening, seeking
 * and reading to refused handles, then compare song memory with a real file and run the tag and
 * FLAC wrappers.
 */
#include <gtest/gtest.h>

#include "testdir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/errorlog.h"
#include "engine/batch.h"
#include "engine/memfile.h"
#include "player/songmemory.h"
#include "persist/settings.h"

namespace fs = std::filesystem;

namespace {
// Two songs in a small song memory: "/m/a.wav" holds bytes 0..19, "/m/b.wav" bytes 100..112.
class MemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = LoggedTestDir();
    for (int i = 0; i < 20; i++) mem_[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 13; i++) mem_[20 + i] = static_cast<unsigned char>(100 + i);
    g_songptr[0] = mem_;
    g_songptr[1] = mem_ + 20;
    // A song ends where the next one starts, so the last song needs this extra entry: 33 - 20
    // gives "/m/b.wav" its 13 bytes.
    g_songptr[2] = mem_ + 33;
    snprintf(g_batchpaths[0], 260, "/m/a.wav");
    snprintf(g_batchpaths[1], 260, "/m/b.wav");
    g_batchcount = 2;
    // The handle table is global and some tests leave handles open; without this reset they would
    // use up slots in the next test.
    for (auto& m : g_memfiles) m = MemFile{};
  }
  void TearDown() override {
    for (auto& m : g_memfiles) m = MemFile{};
    g_batchcount = 0;
  }
  std::string Log() const {
    // Reads the log afresh at each call, so a check also sees messages written since the previous
    // one.
    std::ifstream in(g_logpath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Logged(const char* text) const { return Log().find(text) != std::string::npos; }
  fs::path dir_;
  unsigned char mem_[40] = {};
};
}  // namespace

TEST_F(MemFileTest, OpeningASongTwiceGivesIndependentPositions) {
  FILE* a = memfopen("/m/b.wav");
  FILE* b = memfopen("/m/b.wav");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  unsigned char buf[4];
  EXPECT_EQ(memfread(buf, 1, 4, a), 4u);
  EXPECT_EQ(buf[0], 100);
  EXPECT_EQ(memftell(a), 4);
  // Reading four bytes through a must not move b, although both refer to the same song bytes.
  EXPECT_EQ(memftell(b), 0);
  EXPECT_EQ(memfread(buf, 1, 1, b), 1u);
  EXPECT_EQ(buf[0], 100);
  EXPECT_EQ(memfclose(a), 0);
  EXPECT_EQ(memfclose(b), 0);
}

TEST_F(MemFileTest, SevenHandlesAtMostAndAClosedOneIsReused) {
  FILE* h[7];
  for (auto& f : h) {
    f = memfopen("/m/a.wav");
    ASSERT_NE(f, nullptr);
  }
  // All seven slots are taken, so the eighth open fails even though the path is valid.
  EXPECT_EQ(memfopen("/m/a.wav"), nullptr);
  EXPECT_TRUE(Logged("ovCreateFile failed, no more FILE handles available"));
  EXPECT_EQ(memfclose(h[3]), 0);
  // Slot 3 is the only free one, so the new handle has to equal the closed one.
  EXPECT_EQ(memfopen("/m/a.wav"), h[3]);
}

TEST_F(MemFileTest, OnlySongsOfTheBatchOpenByExactPath) {
  EXPECT_EQ(memfopen("/m/c.wav"), nullptr);
  EXPECT_TRUE(Logged("ovCreateFile not loaded : '/m/c.wav'"));
  EXPECT_EQ(memfopen("/m/A.wav"), nullptr);
  EXPECT_EQ(memfopenfd("/m/c.wav"), -1);
  EXPECT_EQ(ovCreateFile("", 0), nullptr);
  EXPECT_TRUE(Logged("ovCreateFile null path (CREATE_ALWAYS)"));
  g_batchcount = 1;  // a path left over from an earlier batch does not count
  EXPECT_EQ(memfopen("/m/b.wav"), nullptr);
}

TEST_F(MemFileTest, SeekingPastTheEndLandsOnTheLastByte) {
  FILE* f = memfopen("/m/b.wav");
  // 13 + 10 = 23 lies past the end and is pulled back to 12, the last byte, not to 13. One byte is
  // therefore still readable below.
  ASSERT_EQ(memfseek(f, 10, SEEK_END), 0);
  EXPECT_EQ(memftell(f), 12);
  unsigned char buf[8];
  EXPECT_EQ(memfread(buf, 1, 8, f), 1u);
  EXPECT_EQ(buf[0], 112);
  EXPECT_EQ(memfeof(memfptofd(f)), 1);
  // Before the start lands on the first byte; the end itself is a valid position.
  EXPECT_EQ(memfseek(f, -50, SEEK_CUR), 0);
  EXPECT_EQ(memftell(f), 0);
  EXPECT_EQ(memfseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(memftell(f), 13);
  // 7 is none of the SEEK_ constants, so the call fails.
  EXPECT_EQ(memfseek(f, 0, 7), -1);
  EXPECT_TRUE(Logged("ovSetFilePointer fseek bad method"));
}

TEST_F(MemFileTest, FreadReturnsWholeItemsAndPassesOverAPartialOne) {
  FILE* f = memfopen("/m/b.wav");
  unsigned char buf[40] = {};
  // Ten items of 4 bytes are asked for but 13 bytes are there: 13 / 4 = 3 whole items, 12 bytes
  // copied. The position still moves on to 13.
  EXPECT_EQ(memfread(buf, 4, 10, f), 3u);
  EXPECT_EQ(buf[11], 111);
  EXPECT_EQ(buf[12], 0);  // the 13th byte is not copied
  EXPECT_EQ(memftell(f), 13);
  EXPECT_EQ(memferror(memfptofd(f)), 0);
  EXPECT_EQ(memfread(buf, 4, 0, f), 0u);  // a zero-length request marks the handle
  EXPECT_EQ(memferror(memfptofd(f)), 1);
  memclearerr(f);
  EXPECT_EQ(memferror(memfptofd(f)), 0);
  memrewind(f);
  EXPECT_EQ(memftell(f), 0);
}

TEST_F(MemFileTest, DescriptorCallsFollowPosixReadAndStat) {
  int fd = memfopenfd("/m/a.wav");
  ASSERT_GE(fd, 1);
  unsigned char buf[32];
  EXPECT_EQ(memread(fd, buf, 15), 15);
  EXPECT_EQ(memread(fd, buf, 15), 5);
  // The second read starts at byte 15, so buf[4] holds byte 15 + 4 = 19.
  EXPECT_EQ(buf[4], 19);
  EXPECT_EQ(memread(fd, buf, 15), 0);
  EXPECT_EQ(memread(fd, buf, -1), -1);
  EXPECT_EQ(memread(8, buf, 1), -1);
  struct stat st;
  ASSERT_EQ(memfstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 20);
  // Success is 0 here, unlike POSIX lseek, which returns the new offset; the position has to be
  // asked for separately.
  EXPECT_EQ(memlseek(fd, 4, SEEK_SET), 0);
  int64_t pos = -1;
  EXPECT_EQ(memfgetpos(memfdtofp(fd), &pos), 0);
  EXPECT_EQ(pos, 4);
  pos = 9;
  EXPECT_EQ(memfsetpos(memfdtofp(fd), &pos), 0);
  EXPECT_EQ(memftell(memfdtofp(fd)), 9);
  EXPECT_EQ(memfeof(fd), 0);
  // For a descriptor out of range the end-of-file test answers 1, while the error test answers -1.
  EXPECT_EQ(memfeof(8), 1);
  EXPECT_EQ(memferror(8), -1);
}

TEST_F(MemFileTest, HandlesOutsideTheTableAreRefusedAndLogged) {
  EXPECT_EQ(memfptofd(reinterpret_cast<FILE*>(9)), 0);
  EXPECT_TRUE(Logged("memfptofd file pointer out of range"));
  EXPECT_EQ(memfptofd(reinterpret_cast<FILE*>(8)), 8);  // the conversion takes 8, the calls do not
  EXPECT_EQ(memfdtofp(0), nullptr);
  EXPECT_TRUE(Logged("memfdtofp file descriptor out of range"));
  // Starts at 99 so that the 0 checked below must have been written by the refused call.
  size_t n = 99;
  char buf[4];
  EXPECT_EQ(ovReadFile(reinterpret_cast<FILE*>(8), buf, 4, &n, 0), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(Logged("ovReadFile bad memfile pointer=8"));
  // 5 is within the table, but SetUp cleared that slot and nothing has opened it.
  EXPECT_EQ(ovSetFilePointer(reinterpret_cast<FILE*>(5), 0, SEEK_SET, 0), -1);  // not open
  EXPECT_TRUE(Logged("ovSetFilePointer (g_usesongmem) bad memfile pointer=5"));
  EXPECT_EQ(memfclose(reinterpret_cast<FILE*>(5)), -1);
}

// The same calls on song memory and on the real file give the same bytes and sizes.
TEST_F(MemFileTest, MemoryAndRealFilesAnswerAlike) {
  fs::path real = dir_ / "b.wav";
  {
    // The stream closes at the end of this block, so all 13 bytes are in the file before it is
    // opened again.
    std::ofstream out(real, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mem_ + 20), 13);
  }
  // The last argument of the ov calls selects the kind of file: 0 for song memory, 1 for a real
  // file. It must match the way the handle was opened.
  FILE* files[2] = {memfopen("/m/b.wav"), ovCreateFile(real.c_str(), 1)};
  for (int real_ = 0; real_ < 2; real_++) {
    SCOPED_TRACE(real_);
    FILE* f = files[real_];
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ovGetFileSize(f, real_), 13);
    EXPECT_EQ(ovSetFilePointer(f, 5, SEEK_SET, real_), 5);
    unsigned char buf[16];
    size_t n = 0;
    EXPECT_EQ(ovReadFile(f, buf, 16, &n, real_), 1);
    // From position 5 only 13 - 5 = 8 bytes remain; a short read still counts as success.
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(buf[0], 105);
    EXPECT_EQ(ovSetFilePointer(f, -3, SEEK_END, real_), 10);
  }
  // This variant returns 0 on success, where ovSetFilePointer returns the new position.
  EXPECT_EQ(ovSetFilePointer64(files[0], 2, SEEK_SET, 0), 0);
  EXPECT_EQ(memftell(files[0]), 2);
  EXPECT_EQ(ovCreateFile((dir_ / "none.wav").c_str(), 1), nullptr);
  EXPECT_TRUE(Logged("ovCreateFile ovfopen '"));
  memfclose(files[0]);
  fclose(files[1]);
}

TEST_F(MemFileTest, LibraryWrappersFollowTheirSwitch) {
  // With the switch at 0 the tag wrappers go to song memory. It is global, so it is put back to 1
  // at the end.
  g_tagstdio = 0;
  FILE* f = ovtagfopen("/m/a.wav", "rb");
  ASSERT_EQ(memfptofd(f), 1);
  char buf[4];
  EXPECT_EQ(ovtagfread(buf, 1, 4, f), 4u);
  EXPECT_EQ(ovtagftell(f), 4);
  EXPECT_EQ(ovtagfseek(f, 2, SEEK_CUR), 0);
  int64_t pos = 0;
  EXPECT_EQ(ovtagfgetpos(f, &pos), 0);
  EXPECT_EQ(pos, 6);
  ovtagrewind(f);
  EXPECT_EQ(ovtagftell(f), 0);
  EXPECT_EQ(ovtagfclose(f), 0);
  g_tagstdio = 1;

  g_flacstdio = 0;
  f = memfopen("/m/b.wav");
  EXPECT_EQ(ovflacfseeko(f, -1, SEEK_END), 0);
  EXPECT_EQ(ovflacftello(f), 12);
  EXPECT_EQ(ovflacfread(buf, 1, 4, f), 1u);
  memfclose(f);
  g_flacstdio = 1;
}
