// The ring buffers: counts, wrap-around and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "engine/fifo.h"

namespace {

std::string Bytes(int from, int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; i++) s[i] = static_cast<char>(from + i);
  return s;
}

TEST(Fifo, KeepsOrderAcrossTheWrapAndClampsCounts) {
  char storage[10];
  ovFifo f;
  ASSERT_EQ(ovFifoCreate(&f, storage, 10), &f);
  std::string out(16, '\0');

  EXPECT_EQ(ovFifoWrite(&f, Bytes(0, 7).data(), 7), 7);
  EXPECT_EQ(ovFifoRead(&f, out.data(), 5), 5);
  EXPECT_EQ(out.substr(0, 5), Bytes(0, 5));
  // Free space is 8: the write wraps past the end of the storage and is cut to what fits.
  EXPECT_EQ(ovFifoWrite(&f, Bytes(7, 9).data(), 9), 8);
  EXPECT_EQ(ovFifoFill(&f), 10);
  EXPECT_EQ(ovFifoFree(&f), 0);
  EXPECT_EQ(ovFifoWrite(&f, "x", 1), 0);
  // A read asks for more than is held and gets the rest, across the wrap, in order.
  EXPECT_EQ(ovFifoRead(&f, out.data(), 16), 10);
  EXPECT_EQ(out.substr(0, 10), Bytes(5, 10));
  EXPECT_EQ(ovFifoRead(&f, out.data(), 4), 0);

  // Taking back the newest bytes (across the wrap) leaves the older ones to be read in order.
  ovFifoWrite(&f, Bytes(20, 8).data(), 8);
  EXPECT_EQ(ovFifoDropNewest(&f, 3), 3);
  EXPECT_EQ(ovFifoRead(&f, out.data(), 16), 5);
  EXPECT_EQ(out.substr(0, 5), Bytes(20, 5));
  ovFifoWrite(&f, Bytes(30, 2).data(), 2);
  EXPECT_EQ(ovFifoDropNewest(&f, 9), 2);
  EXPECT_EQ(ovFifoFill(&f), 0);
  ovFifoWrite(&f, Bytes(40, 3).data(), 3);
  EXPECT_EQ(ovFifoRead(&f, out.data(), 16), 3);
  EXPECT_EQ(out.substr(0, 3), Bytes(40, 3));

  ovFifoWrite(&f, "abc", 3);
  ovFifoReset(&f);
  EXPECT_EQ(ovFifoFill(&f), 0);
  EXPECT_EQ(std::string(storage, 10), std::string(10, '\0'));
  EXPECT_EQ(ovFifoDelete(&f), 0);
  EXPECT_EQ(f.buf, nullptr);
  EXPECT_EQ(f.sem, nullptr);
}

// Storage larger than a page is zeroed wherever a byte was left, also at a page's first and last
// byte and in the part past the last whole page. A reset zeroes what went through the FIFO, up to
// where it ended or, once the ring wrapped, all of it.
TEST(Fifo, CreateAndResetZeroEveryPage) {
  const int size = 3 * 4096 + 100;
  std::vector<char> storage(size, '\0');
  const std::vector<char> sound(size, 9);
  std::vector<char> out(size);
  auto zeros = [&] { return std::count(storage.begin(), storage.end(), '\0'); };
  for (int at : {0, 4095, 4096, 2 * 4096 + 17, size - 1}) {
    ovFifo f;
    storage[at] = 7;
    ASSERT_EQ(ovFifoCreate(&f, storage.data(), size), &f);
    EXPECT_EQ(zeros(), size) << at;
    ASSERT_EQ(ovFifoWrite(&f, sound.data(), at + 1), at + 1);
    ovFifoReset(&f);
    EXPECT_EQ(zeros(), size) << at;
    ASSERT_EQ(ovFifoWrite(&f, sound.data(), at + 1), at + 1);
    ASSERT_EQ(ovFifoRead(&f, out.data(), at + 1), at + 1);
    ASSERT_EQ(ovFifoWrite(&f, sound.data(), size), size);
    ovFifoReset(&f);
    EXPECT_EQ(zeros(), size) << at;
    ovFifoDelete(&f);
  }
}

TEST(Fifo, MissingFifoOrStorageGivesNull) {
  char storage[4];
  ovFifo f;
  ovFifoB b;
  EXPECT_EQ(ovFifoCreate(nullptr, storage, 4), nullptr);
  EXPECT_EQ(ovFifoCreate(&f, nullptr, 4), nullptr);
  EXPECT_EQ(ovFifoCreateB(nullptr, storage, 4), nullptr);
  EXPECT_EQ(ovFifoCreateB(&b, nullptr, 4), nullptr);
}

TEST(Fifo, BlockFifoFillsToCapacityAndResetsOntoNewStorage) {
  char first[8], second[8];
  ovFifoB b;
  ASSERT_EQ(ovFifoCreateB(&b, first, 8), &b);
  EXPECT_EQ(ovFifoWriteB(&b, Bytes(0, 5).data(), 5), 5);
  EXPECT_EQ(ovFifoWriteB(&b, Bytes(5, 5).data(), 5), 3);
  EXPECT_EQ(ovFifoFillB(&b), 8);
  EXPECT_EQ(ovFifoFreeB(&b), 0);
  EXPECT_EQ(std::string(first, 8), Bytes(0, 8));
  ovFifoResetB(&b, second);
  EXPECT_EQ(ovFifoFillB(&b), 0);
  ovFifoWriteB(&b, "zz", 2);
  EXPECT_EQ(std::string(second, 2), "zz");
  EXPECT_EQ(ovFifoDeleteB(&b), 0);
}

}  // namespace
