// Dump files of forwarded requests: exact bytes of every item kind, reading
// back in order, cut files, buffer limits and who removes which file. Tests
// run in child processes whose temporary root lies in a private directory.
#include "server/support/forward_dump_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::Exists;

class ForwardDumpFileTest : public ::testing::Test {
 protected:
  void InProgramDir(const std::function<void()>& body) {
    // TEMP points below dir_, which the path checks on the dump file name rely on.
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nTEMP=" + dir_.file("tmp") + "\n");
    qztest::RunWithProgramDir(dir_.path(), body);
  }
  qztest::TempDir dir_;
};

TEST_F(ForwardDumpFileTest, ItemsHaveExactBytesAndReadBackInOrder) {
  InProgramDir([&] {
    qztest::WriteFile(dir_.file("part.txt"), "hello");
    qztest::WriteFile(dir_.file("empty.txt"), "");
    std::string dumpPath;
    {
      // The inner block makes the destructor of out run before the last check, which expects the
      // dump file to be gone.
      CDUMPFILE out(1);
      ASSERT_EQ(out.Open(), 0u);
      dumpPath = out.GetDumpFileName();
      ASSERT_NE(dumpPath.find(dir_.file("tmp/")), std::string::npos);
      ASSERT_NE(dumpPath.find("/_qzxmlut_"), std::string::npos);
      EXPECT_EQ(out.WriteSBYTE('Z'), 0u);
      EXPECT_EQ(out.WriteULONG(0x01020304UL), 0u);
      EXPECT_EQ(out.WriteLPSBYTE("abc"), 0u);
      EXPECT_EQ(out.WriteLPSBYTE(""), 0u);
      EXPECT_EQ(out.WriteLPSBYTE(nullptr), 0u);
      EXPECT_EQ(out.WriteFile(dir_.file("part.txt").c_str()), 0u);
      EXPECT_EQ(out.WriteFile(dir_.file("empty.txt").c_str()), 0u);
      EXPECT_EQ(out.WriteULONG(0xFFFFFFFFUL), 0u);
      ASSERT_EQ(out.Close(), 0u);

      // The length is passed because the bytes contain zeros: built from the bare literal, the
      // string would end after 5 bytes instead of 37. The pieces stay separate literals because a
      // hex escape takes every hex digit that follows, so \x03 joined to abc would be read as one
      // escape.
      const std::string expected(
          "Z"
          "\x01\x02\x03\x04"
          "\x00\x00\x00\x03"
          "abc"
          "\x00\x00\x00\x00"
          "\x00\x00\x00\x00"
          "\x00\x00\x00\x05"
          "hello"
          "\x00\x00\x00\x00"
          "\xff\xff\xff\xff",
          1 + 4 + 4 + 3 + 4 + 4 + 4 + 5 + 4 + 4);
      // Close has flushed the stream, so all bytes are on disk. The object out must still be alive
      // here, as its destructor removes the path that the reader opens below.
      EXPECT_EQ(qztest::ReadFile(dumpPath), expected);
      struct stat st {};
      ASSERT_EQ(::stat(dumpPath.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);

      // The receiver reads the same items in the same order.
      CDUMPFILE in(1);
      ASSERT_EQ(in.Open(dumpPath.c_str()), 0u);
      EXPECT_STREQ(in.GetDumpFileName(), "");
      char c = 0;
      ULONG ul = 0;
      char text[16];
      char extracted[257];
      EXPECT_EQ(in.ReadSBYTE(&c), 0u);
      EXPECT_EQ(c, 'Z');
      EXPECT_EQ(in.ReadULONG(&ul), 0u);
      EXPECT_EQ(ul, 0x01020304UL);
      EXPECT_EQ(in.ReadLPSBYTE(text, sizeof text), 0u);
      EXPECT_STREQ(text, "abc");
      // Filling the buffer shows that an empty item writes its own terminator; otherwise the text
      // left by the previous read could pass unnoticed.
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ(in.ReadLPSBYTE(text, sizeof text), 0u);
      EXPECT_STREQ(text, "");
      EXPECT_EQ(in.ReadLPSBYTE(text, sizeof text), 0u);
      EXPECT_STREQ(text, "");
      EXPECT_EQ(in.ReadFile(extracted), 0u);
      EXPECT_EQ(qztest::ReadFile(extracted), "hello");
      ASSERT_EQ(::stat(extracted, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_NE(std::string(extracted).find("/_qzxmlut_"), std::string::npos);
      char extractedEmpty[257];
      EXPECT_EQ(in.ReadFile(extractedEmpty), 0u);
      EXPECT_TRUE(Exists(extractedEmpty));
      EXPECT_EQ(qztest::ReadFile(extractedEmpty), "");
      // The next byte is 0xFF, which fgetc returns as 255 and not as EOF. The ULONG read after it
      // proves that AtEnd put the byte back, since three bytes would be too few.
      EXPECT_FALSE(in.AtEnd());
      EXPECT_EQ(in.ReadULONG(&ul), 0u);
      EXPECT_EQ(ul, 0xFFFFFFFFUL);
      // The end is seen without consuming anything; a read there fails.
      EXPECT_TRUE(in.AtEnd());
      EXPECT_TRUE(in.AtEnd());
      EXPECT_EQ(in.ReadULONG(&ul), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
      EXPECT_EQ(in.Close(), 0u);
      // Extracted files belong to the caller.
      EXPECT_TRUE(Exists(extracted));
    }
    // The creator removed its dump file; the reader left it alone before that.
    EXPECT_FALSE(Exists(dumpPath));
  });
}

TEST_F(ForwardDumpFileTest, CutOrOversizedItemsAreRefused) {
  // The first case announces 10 bytes and holds 3, so CopyChunks fails; the second has 2 of the 4
  // size bytes, so ReadULONG fails before any copying. In both the output file has been created by
  // then.
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t rc;
  } cases[] = {
      {"file item cut in its content", std::string("\x00\x00\x00\x0a" "abc", 7), QZ_CANNOT_READ_FILE},
      {"file item cut in its size", std::string("\x00\x00", 2), QZ_CANNOT_READ_FILE},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(dir_.file("cut.dmp"), c.bytes);
    InProgramDir([&] {
      CDUMPFILE in(1);
      ASSERT_EQ(in.Open(dir_.file("cut.dmp").c_str()), 0u);
      char out[257];
      EXPECT_EQ(in.ReadFile(out), c.rc) << c.what;
      EXPECT_TRUE(Exists(out)) << c.what;
      ::unlink(out);
    });
  }

  // A stored text as long as the buffer (or longer) never overruns it.
  qztest::WriteFile(dir_.file("long.dmp"), std::string("\x00\x00\x00\x08" "abcdefgh", 12));
  InProgramDir([&] {
    CDUMPFILE in(1);
    ASSERT_EQ(in.Open(dir_.file("long.dmp").c_str()), 0u);
    char buf[9] = "zzzzzzzz";
    char small[8];
    EXPECT_EQ(in.ReadLPSBYTE(small, sizeof small), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    EXPECT_STREQ(small, "");
    // The refused read stopped right after the length, so the file is opened again to start from
    // the item's first byte. The stored 8 bytes then fit the 9 of buf, terminator included.
    ASSERT_EQ(in.Close(), 0u);
    ASSERT_EQ(in.Open(dir_.file("long.dmp").c_str()), 0u);
    EXPECT_EQ(in.ReadLPSBYTE(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "abcdefgh");
  });
}

TEST_F(ForwardDumpFileTest, StateErrors) {
  InProgramDir([&] {
    CDUMPFILE d(1);
    char c;
    ULONG ul;
    char text[8];
    char path[257];
    // Closed object: writers and item readers answer 1003, the file reader 1002.
    EXPECT_EQ(d.Close(), static_cast<std::uint32_t>(QZ_CANNOT_CLOSE_FILE));
    EXPECT_EQ(d.WriteSBYTE('a'), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.WriteULONG(1), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.WriteLPSBYTE("a"), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.WriteFile("x"), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.ReadSBYTE(&c), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.ReadULONG(&ul), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.ReadLPSBYTE(text, sizeof text), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(d.ReadFile(path), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    // A failed Open leaves the object closed, which the successful Open below depends on.
    EXPECT_EQ(d.Open(dir_.file("absent.dmp").c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));

    ASSERT_EQ(d.Open(), 0u);
    std::string made = d.GetDumpFileName();
    // Both forms of Open refuse while a stream is open, and leave that stream and its name as they
    // were.
    EXPECT_EQ(d.Open(), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    EXPECT_EQ(d.Open(made.c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    // A missing source writes nothing into the dump file.
    EXPECT_EQ(d.WriteFile(dir_.file("absent.txt").c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    // The refused file item was not kept as a failure, so Close succeeds and leaves the file in
    // place. Its empty content shows that not even the size was written.
    ASSERT_EQ(d.Close(), 0u);
    EXPECT_EQ(qztest::ReadFile(made), "");
  });
}

#ifdef QZ_FAULT_INJECTION

// Every write of a dump file failing in turn: the failing item and every
// later one report it, Close returns it, and the file is gone; the run that
// gets through writes the whole file.
TEST_F(ForwardDumpFileTest, AShortWriteSpoilsTheFileAndLeavesNone) {
  InProgramDir([&] {
    // Longer than one chunk: 20000 bytes take four rounds of 4096 and one of 3616, so a failure
    // can also fall in the middle of the file's content.
    std::string big(20000, 'b');
    qztest::WriteFile(dir_.file("part.txt"), big);
    auto write = [&](CDUMPFILE& out) {
      // A braced list is evaluated from left to right, which fixes the order of the items in the
      // file.
      std::uint32_t rcs[] = {out.WriteSBYTE('Z'), out.WriteULONG(5), out.WriteLPSBYTE("abc"),
                             out.WriteFile(dir_.file("part.txt").c_str()), out.WriteULONG(6)};
      std::uint32_t first = 0;
      for (std::uint32_t rc : rcs) {
        if (first != 0) {
          EXPECT_EQ(rc, first);
        }
        if (first == 0) first = rc;
      }
      return first;
    };
    // Run n makes the n-th write fail, and the loop ends with the first run in which no fault
    // fired. The limit of 30 keeps a fault that fires every time from looping for ever.
    for (unsigned n = 1;; ++n) {
      ASSERT_LT(n, 30u);
      CDUMPFILE out(1);
      ASSERT_EQ(out.Open(), 0u);
      const std::string path = out.GetDumpFileName();
      std::uint32_t itemRc = 0;
      bool fired = false;
      {
        // The block ends the fault scope before Close, so the error Close returns is the one kept
        // from the failed item.
        QZFaultScope fault(QZFault::kWrite, n);
        itemRc = write(out);
        fired = fault.Fired();
      }
      const std::uint32_t rc = out.Close();
      if (!fired) {
        EXPECT_EQ(rc, 0u);
        // One byte, a number, a text of 4 + 3, a file of 4 + 20000 and a last number make 20020
        // bytes.
        EXPECT_EQ(qztest::ReadFile(path).size(), 1u + 4 + 4 + 3 + 4 + big.size() + 4);
        EXPECT_GT(n, 5u);
        break;
      }
      EXPECT_EQ(itemRc, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
      EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
      EXPECT_FALSE(Exists(path)) << n;
      // The emptied name keeps the destructor from unlinking a path that is no longer this
      // object's.
      EXPECT_STREQ(out.GetDumpFileName(), "");
    }
  });
}

#endif

}  // namespace
