#include "server/dbo/server_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

TEST(ServerUtil, BoundedPaddedAndTrimmedCopies) {
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(qxlstrncpy(buf, "abcdefg", 5), buf + 4);
  EXPECT_STREQ(buf, "abcd");
  char untouched[2] = "q";
  EXPECT_EQ(qxlstrncpy(untouched, "abc", 0), untouched);
  EXPECT_STREQ(untouched, "q");

  char field[8];
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(qxstrnbcpy(field, "ab", 5), 0u);
  EXPECT_EQ(std::string(field, 6), std::string("ab   \0", 6));
  EXPECT_EQ(qxstrnbcpy(field, "abcdefgh", 3), 0u);
  EXPECT_STREQ(field, "abc");

  struct Case {
    const char* in;
    const char* out;
  } trims[] = {
      {"ab  ", "ab"}, {"  ", ""}, {"ab\t", "ab\t"}, {"", ""}, {"a b ", "a b"},
      // A two-byte character whose second byte is a blank stays whole.
      {"a\xB0  ", "a\xB0 "}, {"\xB0", "\xB0"},
  };
  for (const Case& c : trims) {
    std::string s = c.in;
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    qxTrim(v.data());
    EXPECT_STREQ(v.data(), c.out) << "[" << c.in << "]";
  }

  char packed[] = " a\tb\nc d\r";
  _sk_pack_string(packed);
  EXPECT_STREQ(packed, "abcd\r");
  char up[] = "aZ9\xE1z";
  qxUpperChar(up, up);
  EXPECT_STREQ(up, "AZ9\xE1Z");
  char low[8];
  qxLowerChar(low, "AbC-");
  EXPECT_STREQ(low, "abc-");
  EXPECT_STREQ(i2str(42), "   42");
}

TEST(ServerUtil, FindSubjectIgnoresCaseAndWhiteSpace) {
  struct Case {
    const char* target;
    const char* query;
    int found;
  } cases[] = {
      {"Monthly Sales Report", "sales rep", 1},
      {"Monthly Sales Report", "sales  x", 0},
      {"Monthly Sales Report", "", 1},
      {"Monthly Sales Report", "   ", 0},
      {"Monthly Sales Report", "monthlysales", 1},
      {"", "a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xjFindSubject(c.target, c.query), c.found) << c.target << " / " << c.query;
}

TEST(ServerUtil, GrowableStringsAndArrays) {
  char* s = nullptr;
  ULONG len = 0;
  EXPECT_EQ(qxStrcatEx(&s, &len, "a", "b", "c", nullptr), 0u);
  EXPECT_EQ(std::string(s), "abc");
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(qxStrcat(&s, &len, nullptr), 0u);
  EXPECT_EQ(qxStrcat(&s, &len, "de"), 0u);
  EXPECT_EQ(std::string(s, len), "abcde");
  VyFree(s);

  void* arr = nullptr;
  ULONG count = 0;
  ASSERT_EQ(qxPtrIncrement(sizeof(ULONG), &arr, &count), 0u);
  EXPECT_EQ(static_cast<ULONG*>(arr)[0], 0u);
  static_cast<ULONG*>(arr)[0] = 3;
  const ULONG more[] = {1, 4000000000UL, 2};
  ASSERT_EQ(qxPtrCombine(sizeof(ULONG), &arr, &count, more, 3), 0u);
  ASSERT_EQ(qxPtrCombine(sizeof(ULONG), &arr, &count, nullptr, 3), 0u);
  ASSERT_EQ(count, 4u);
  qxSortArrayOfULONG(static_cast<ULONG*>(arr), count);
  const ULONG* v = static_cast<ULONG*>(arr);
  EXPECT_EQ(std::vector<ULONG>(v, v + count), (std::vector<ULONG>{1, 2, 3, 4000000000UL}));
  // An element added to a grown array starts zero-filled too.
  ASSERT_EQ(qxPtrIncrement(sizeof(ULONG), &arr, &count), 0u);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(static_cast<ULONG*>(arr)[4], 0u);
  VyFree(arr);
}

TEST(ServerUtil, NumbersAndHexText) {
  unsigned char bytes[4];
  qxConv10to256(bytes, 3, 0x01020304UL);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), (std::vector<unsigned char>{0x02, 0x03, 0x04}));
  EXPECT_EQ(qxMakeNumber(bytes, 3), 0x020304UL);

  UWORD w = 0, z = 0;
  xjGet_wz(2024, 2024, 3, 2025, 6, &w, &z);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(z, 12);
  xjGet_wz(2025, 2024, 3, 2025, 6, &w, &z);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(z, 6);

  const unsigned char data[] = {0x01, 0xAB, 0x00, 0xFF};
  char* hex = nullptr;
  ULONG hexLen = 0;
  ASSERT_EQ(uhexBinaryEncode(data, 4, &hex, &hexLen), 0u);
  EXPECT_STREQ(hex, "01AB00FF");
  EXPECT_EQ(hexLen, 8u);
  unsigned char* back = nullptr;
  ULONG backLen = 0;
  ASSERT_EQ(uhexBinaryDecode(hex, hexLen + 1, &back, &backLen), 0u);  // odd last character ignored
  EXPECT_EQ(backLen, 4u);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  VyFree(hex);
  VyFree(back);
  ASSERT_EQ(uhexBinaryDecode("01ab", 4, &back, &backLen), 0u);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_NE(back[1], 0xAB);  // lower-case letters are not hexadecimal digits here
  VyFree(back);
  ASSERT_EQ(uhexBinaryEncode(nullptr, 4, &hex, &hexLen), 0u);
  EXPECT_EQ(hex, nullptr);
  EXPECT_EQ(hexLen, 0u);
}

// Program directory with server.ini pointing the temporary root and the
// engine's thread log into it; checked in a child, which reads settings once.
class Installation {
 public:
  explicit Installation(const std::string& extra = "") {
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                                                   "\n" + extra);
  }
  void Run(const std::function<void()>& checks) const {
    EXPECT_EQ(qztest::RunInChild([&] {
                ::setenv("CORVANE", dir_.path().c_str(), 1);
                ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
                checks();
              }),
              0);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  qztest::TempDir dir_;
};

TEST(ServerUtil, TemporaryAndWholeFiles) {
  Installation inst;
  inst.Run([&] {
    char name[257] = "";
    VY_ID id{12, 34};
    int fd = qxOpenTmpFile("_qzx", &id, 0, name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::filesystem::path(name).filename(), "_qzx1234");
    EXPECT_EQ(qxWriteToFile(fd, "hello", 5), 0u);
    qxCloseTmpFile(fd);
    fd = qxOpenTmpFile("_qzx", &id, 1, nullptr);  // appends
    EXPECT_EQ(qxWriteToFile(fd, "!", 1), 0u);
    qxCloseTmpFile(fd);
    EXPECT_EQ(qztest::ReadFile(name), "hello!");
    fd = qxOpenTmpFile("_qzx", &id, 0, nullptr);  // truncates
    qxCloseTmpFile(fd);
    EXPECT_EQ(qztest::ReadFile(name), "");
    fd = qxOpenTmpFile("_qzx", nullptr, 0, name);
    EXPECT_EQ(std::filesystem::path(name).filename(), "_qzx0");
    char buf[4];
    EXPECT_EQ(qxReadFromFile(fd, buf, 1), QZ_CANNOT_READ_FILE);
    qxCloseTmpFile(fd);

    const std::string plain = inst.file("out/a/plain.txt");
    EXPECT_EQ(qxWriteToFileByName(plain.c_str(), "abc", 3, 0), 0u);
    EXPECT_EQ(qztest::ReadFile(plain), "abc");
    const std::string packed = inst.file("out/b/packed.gz");
    EXPECT_EQ(qxWriteToFileByName(packed.c_str(), "abc", 3, 1), 0u);
    const std::string raw = qztest::ReadFile(packed);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(file_uncompress(packed.c_str(), inst.file("unpacked").c_str()), 0u);
    EXPECT_EQ(qztest::ReadFile(inst.file("unpacked")), "abc");
    char tmp[257];
    qxGetTmpFileName(tmp);
    EXPECT_EQ(std::filesystem::path(tmp).filename().string().rfind("_qzsut2", 0), 0u);

    EXPECT_EQ(uUnlink(plain.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(plain));
    EXPECT_EQ(uUnlink(plain.c_str()), -1);
  });
}

TEST(ServerUtil, KeepTemporaryFilesSwitch) {
  Installation inst;
  qztest::WriteFile(inst.file("notdeltmp.dbg"), "");
  qztest::WriteFile(inst.file("victim"), "x");
  inst.Run([&] {
    EXPECT_EQ(uUnlink(inst.file("victim").c_str()), 0);
    std::filesystem::remove(inst.file("notdeltmp.dbg"));
    EXPECT_EQ(uUnlink(inst.file("victim").c_str()), 0);
    EXPECT_EQ(uUnlink(inst.file("missing").c_str()), 0);
  });
  EXPECT_TRUE(std::filesystem::exists(inst.file("victim")));
}

TEST(ServerUtil, EngineSwitchesAndThreadLog) {
  Installation inst("[System]\nTHREAD_LOG_DIR=" + std::string("logs") + "\n");
  inst.Run([&] {
    uInitEngDBG();
    EXPECT_EQ(g_uwEngDBG.load(), 0);
    EXPECT_EQ(g_uwTraceErr.load(), 0);
    qztest::WriteFile(inst.file("_DEBUG_QZENG"), "");
    qztest::WriteFile(inst.file("trace.err"), "");
    uInitEngDBG();
    EXPECT_EQ(g_uwEngDBG.load(), 1);
    EXPECT_EQ(g_uwTraceErr.load(), 1);
    std::filesystem::remove(inst.file("_DEBUG_QZENG"));
    uInitEngDBG();
    EXPECT_EQ(g_uwEngDBG.load(), 0);

    EXPECT_EQ(IsThreadLoggingTurnedOn(), 1);
    char name[257] = "";
    EXPECT_EQ(GetLiveLogFileName(name), 0u);
    const std::string expected = "logs/Engine" + std::to_string(::getpid()) + "_" +
                                 std::to_string(static_cast<ULONG>(::pthread_self())) + ".log";
    EXPECT_EQ(std::string(name), expected);
    std::filesystem::create_directories(inst.file("logs"));
    EXPECT_EQ(SaveCallStack("step %d\n", 7), 0u);
    const std::string log = qztest::ReadFile(inst.file(expected));
    EXPECT_EQ(log.size(), std::string("2024-01-01 00:00:00 step 7\n").size()) << log;
    EXPECT_EQ(log.substr(19), " step 7\n");
  });
  Installation none;
  none.Run([] {
    EXPECT_EQ(IsThreadLoggingTurnedOn(), 0);
    char name[257] = "kept";
    EXPECT_EQ(GetLiveLogFileName(name), 0u);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(SaveCallStack("x"), 0u);
  });
}

}  // namespace
