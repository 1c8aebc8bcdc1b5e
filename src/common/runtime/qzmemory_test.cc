#include "common/runtime/qzmemory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/qztest.h"

TEST(VyMemory, SizeBoundsAndZeroFill) {
  EXPECT_EQ(VyMalloc(0), nullptr);
  EXPECT_EQ(VyMalloc(kVyMaxBlockSize + 1), nullptr);
  unsigned char* big = static_cast<unsigned char*>(VyMalloc(kVyMaxBlockSize));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[kVyMaxBlockSize - 1], 0);
  VyFree(big);
  VyFree(nullptr);  // tolerated
}

TEST(VyMemory, ReallocKeepsOldBytesAndRefusesOversize) {
  char* p = static_cast<char*>(VyRealloc(nullptr, 0, 4));  // null block: fresh zeroed block
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "\0\0\0\0", 4), 0);
  std::memcpy(p, "abcd", 4);
  char* q = static_cast<char*>(VyRealloc(p, 4, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
  // A size beyond the limit fails and leaves the block with the caller.
  EXPECT_EQ(VyRealloc(q, 4100, kVyMaxBlockSize), nullptr);
  EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
  EXPECT_EQ(VyRealloc(q, 4100, ~0UL), nullptr);
  VyFree(q);
}

TEST(VyMemory, TraceLinesOnlyWhileMarkerExists) {
  qztest::TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  VyFree2(VyMalloc2(8, "quiet.cc", 1), "quiet.cc", 2);  // no marker: nothing written
  qztest::WriteFile(dir.file("memcheck.write"), "");
  void* p = VyMalloc2(16, "a.cc", 10);
  p = VyRealloc2(p, 16, 16, "b.cc", 20);
  VyFree2(p, "c.cc", 30);
  ASSERT_EQ(chdir(old), 0);

  std::string text = qztest::ReadFile(dir.file("memcheck.dat"));
  EXPECT_EQ(text.find("quiet.cc"), std::string::npos);
  char pid[16];
  std::snprintf(pid, sizeof pid, "%-10d", static_cast<int>(getpid()));
  // Four lines: allocation, free of the old block with its size, allocation of the new one, free.
  const char* expected[] = {" VyMalloc  0x", "16         a.cc(10)\n", " VyFree    0x", "16         b.cc(20)\n",
                            " VyMalloc  0x", "32         b.cc(20)\n", " VyFree    0x", "            c.cc(30)\n"};
  std::size_t pos = 0;
  for (const char* e : expected) {
    std::size_t at = text.find(e, pos);
    ASSERT_NE(at, std::string::npos) << e << " in\n" << text;
    pos = at + std::strlen(e);
  }
  EXPECT_EQ(text.rfind(pid, 0), 0u);
}
