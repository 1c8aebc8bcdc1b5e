/*
 * Checks the dump file functions by the bytes they leave on disk, the codes they return and the
 * files that remain after a failure. Items carry no type tags, so the reading tests must ask for
 * them in the order they were written. The plain functions are covered first, then merging and
 * splitting, then the writer object, which keeps its first error and removes an unfinished file.
 * Where fault injection is built in, the last test makes writes and allocations fail one after
 * another to reach error paths that ordinary files cannot trigger.
 */
#include "common/runtime/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::Bytes;
using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// Every item kind once, in one file, compared byte for byte.
TEST(DumpFile, ItemsHaveTheirExactBytes) {
  TempDir dir;
  WriteFile(dir.file("empty"), "");
  WriteFile(dir.file("xyz"), "xyz");
  const std::string path = dir.file("dump");

  int fd = -1;
  ASSERT_EQ(DumpFile_Create(&fd, path.c_str()), 0u);
  // The two bytes differ, so a swapped byte order would show; the same holds for the ULONG values.
  EXPECT_EQ(WriteDumpFile_UWORD(fd, 0x0102), 0u);
  EXPECT_EQ(WriteDumpFile_ULONG(fd, 258), 0u);
  EXPECT_EQ(WriteDumpFile_ULONG(fd, 0xA1B2C3D4u), 0u);
  EXPECT_EQ(WriteDumpFile_STR(fd, "abcdef", 3), 0u);
  EXPECT_EQ(WriteDumpFile_STR(fd, "hi", 100), 0u);
  // A null text and an empty one give the same four zero bytes, so a reader cannot tell them
  // apart.
  EXPECT_EQ(WriteDumpFile_STR(fd, nullptr, 100), 0u);
  EXPECT_EQ(WriteDumpFile_STR(fd, "", 100), 0u);
  EXPECT_EQ(WriteDumpFile_File(fd, dir.file("empty").c_str()), 0u);
  EXPECT_EQ(WriteDumpFile_File(fd, dir.file("xyz").c_str()), 0u);
  EXPECT_EQ(WriteDumpFile(fd, "RAW", 3), 0u);
  EXPECT_EQ(WriteDumpFile_BUFFER(fd, "!", 1), 0u);
  ASSERT_EQ(DumpFile_Close(fd), 0u);

  // The items add up to 54 bytes with no padding or header between them.
  const std::string expected = Bytes({
      0x01, 0x02,                                      // UWORD 0x0102
      0x00, 0x00, 0x01, 0x02,                          // ULONG 258
      0xA1, 0xB2, 0xC3, 0xD4,                          // ULONG 0xA1B2C3D4
      0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c',           // STR cut to the limit
      0x00, 0x00, 0x00, 0x02, 'h', 'i',                // STR
      0x00, 0x00, 0x00, 0x00,                          // null STR
      0x00, 0x00, 0x00, 0x00,                          // empty STR
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // empty embedded file
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 'x', 'y', 'z',
      'R', 'A', 'W', '!',
  });
  EXPECT_EQ(ReadFile(path), expected);

  // The reader takes the same items back in the same order.
  ASSERT_EQ(DumpFile_Open(&fd, path.c_str()), 0u);
  unsigned short uw = 0;
  // The reader stores into an unsigned long, which may be wider than the four bytes it takes from
  // the file.
  unsigned long ul = 0;
  // Sixteen bytes serve a limit of 15, because the reader adds a terminator after the text.
  char text[16];
  EXPECT_EQ(ReadDumpFile_UWORD(fd, &uw), 0u);
  EXPECT_EQ(uw, 0x0102);
  EXPECT_EQ(ReadDumpFile_ULONG(fd, &ul), 0u);
  EXPECT_EQ(ul, 258u);
  EXPECT_EQ(ReadDumpFile_ULONG(fd, &ul), 0u);
  EXPECT_EQ(ul, 0xA1B2C3D4u);
  EXPECT_EQ(ReadDumpFile_STR(fd, text, 15), 0u);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(ReadDumpFile_STR(fd, text, 15), 0u);
  EXPECT_STREQ(text, "hi");
  // With the buffer full of x, the empty item passes only if the reader writes the terminator even
  // for length 0.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ReadDumpFile_STR(fd, text, 15), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ReadDumpFile_STR(fd, text, 15), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ReadDumpFile_File(fd, dir.file("out-empty").c_str()), 0u);
  // The output is opened before the item is read, so an item of size 0 still produces a file.
  EXPECT_TRUE(std::filesystem::exists(dir.file("out-empty")));
  EXPECT_EQ(ReadFile(dir.file("out-empty")), "");
  EXPECT_EQ(ReadDumpFile_File(fd, dir.file("out-xyz").c_str()), 0u);
  EXPECT_EQ(ReadFile(dir.file("out-xyz")), "xyz");
  char raw[4];
  EXPECT_EQ(ReadDumpFile(fd, raw, 3), 0u);
  EXPECT_EQ(std::string(raw, 3), "RAW");
  // A partial raw read counts for the buffer form only.
  EXPECT_EQ(ReadDumpFile_BUFFER(fd, raw, 4), 0u);
  EXPECT_EQ(raw[0], '!');
  // At the end of the file read returns 0, which the buffer form reports as a failure as well.
  EXPECT_EQ(ReadDumpFile_BUFFER(fd, raw, 4), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(ReadDumpFile(fd, raw, 1), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(ReadDumpFile_ULONG(fd, &ul), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
}

// Reading a STR item against the caller's limit.
TEST(DumpFile, StringLimitOnRead) {
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t limit;
    std::uint32_t rc;
    std::string text;     // expected text when rc is 0
    // Shows how far the reader got: 14 is the length field plus ten characters, 4 the length field
    // alone, and 6 that field plus the two characters present.
    off_t posAfter;       // file position after the call
  };
  const std::string ten = Bytes({0, 0, 0, 10}) + "0123456789";
  const Case cases[] = {
      {"exactly the limit", ten, 10, 0, "0123456789", 14},
      {"one over the limit", ten, 9, QZ_INVALID_VALUE, "", 4},
      {"empty item", Bytes({0, 0, 0, 0}), 0, 0, "", 4},
      {"count cut short", Bytes({0, 0}), 10, QZ_CANNOT_READ_FILE, "", 2},
      {"text cut short", Bytes({0, 0, 0, 5}) + "ab", 10, QZ_CANNOT_READ_FILE, "", 6},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file("s"), c.file);
    int fd = -1;
    ASSERT_EQ(DumpFile_Open(&fd, dir.file("s").c_str()), 0u);
    // For limit 10 this gives 11 bytes, indexes 0 to 10, with the terminator due at 10 and the
    // guard at 11.
    std::string buf(c.limit + 1, '#');
    buf.push_back('@');  // guard byte just past the caller's limit + 1
    EXPECT_EQ(ReadDumpFile_STR(fd, buf.data(), c.limit), c.rc);
    // On failure the buffer holds no terminated text: it is untouched, or filled in part without a
    // terminator.
    if (c.rc == 0) {
      EXPECT_STREQ(buf.c_str(), c.text.c_str());
    }
    EXPECT_EQ(buf.back(), '@');
    // Moving by 0 from the current position changes nothing and returns the offset.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.posAfter);
    EXPECT_EQ(DumpFile_Close(fd), 0u);
  }
}

TEST(DumpFile, OpenCreateAndEmbedFailures) {
  TempDir dir;
  // A value that is not -1 beforehand proves that the failing call sets the descriptor itself.
  int fd = 7;
  EXPECT_EQ(DumpFile_Open(&fd, dir.file("missing").c_str()), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(fd, -1);
  fd = 7;
  // O_CREAT makes the file but not the directories above it, so the open fails.
  EXPECT_EQ(DumpFile_Create(&fd, dir.file("no/such/dir").c_str()), QZ_CANNOT_CREATE_FILE);
  EXPECT_EQ(fd, -1);

  // A missing file to embed writes nothing at all.
  ASSERT_EQ(DumpFile_Create(&fd, dir.file("d").c_str()), 0u);
  EXPECT_EQ(WriteDumpFile_File(fd, dir.file("missing").c_str()), QZ_NO_SUCH_FILE);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
  // The input is opened before the leading ULONG 1 is written; the other order would leave four
  // stray bytes in the dump.
  EXPECT_EQ(ReadFile(dir.file("d")), "");

  // Writing to a read-only descriptor fails every write item.
  WriteFile(dir.file("ro"), "");
  ASSERT_EQ(DumpFile_Open(&fd, dir.file("ro").c_str()), 0u);
  EXPECT_EQ(WriteDumpFile_UWORD(fd, 1), QZ_CANNOT_WRITE_FILE);
  EXPECT_EQ(WriteDumpFile_ULONG(fd, 1), QZ_CANNOT_WRITE_FILE);
  EXPECT_EQ(WriteDumpFile_STR(fd, "a", 1), QZ_CANNOT_WRITE_FILE);
  EXPECT_EQ(WriteDumpFile(fd, "a", 1), QZ_CANNOT_WRITE_FILE);
  EXPECT_EQ(WriteDumpFile_BUFFER(fd, "a", 1), QZ_CANNOT_WRITE_FILE);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
  // The descriptor was closed just above, so closing it again fails.
  EXPECT_EQ(DumpFile_Close(fd), QZ_CANNOT_CLOSE_FILE);
}

// An embedded file larger than one copy piece, and a File item whose content
// ends early: the reader stops with an error and keeps what it copied.
TEST(DumpFile, EmbeddedFileAcrossPiecesAndCutShort) {
  TempDir dir;
  std::string big;
  // Multiplying by 7 runs through all 256 byte values, zero included, so a copy that stopped at a
  // zero byte would be noticed.
  for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i * 7));
  WriteFile(dir.file("big"), big);

  int fd = -1;
  ASSERT_EQ(DumpFile_Create(&fd, dir.file("d").c_str()), 0u);
  ASSERT_EQ(WriteDumpFile_File(fd, dir.file("big").c_str()), 0u);
  ASSERT_EQ(DumpFile_Close(fd), 0u);
  const std::string dump = ReadFile(dir.file("d"));
  // The 8 bytes are the ULONG 1 and the size; 10000 is 0x2710. With pieces of 4096 the content is
  // copied as 4096, 4096 and 1808 bytes.
  ASSERT_EQ(dump.size(), 8u + big.size());
  EXPECT_EQ(dump.substr(0, 8), Bytes({0, 0, 0, 1, 0, 0, 0x27, 0x10}));

  ASSERT_EQ(DumpFile_Open(&fd, dir.file("d").c_str()), 0u);
  EXPECT_EQ(ReadDumpFile_File(fd, dir.file("copy").c_str()), 0u);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
  EXPECT_EQ(ReadFile(dir.file("copy")), big);

  // The size field still says 10000 but 5000 bytes follow. The first piece of 4096 is copied; the
  // second finds 904 and fails before anything of it is written, so the partial output ends at
  // 4096.
  WriteFile(dir.file("cut"), dump.substr(0, 8 + 5000));
  ASSERT_EQ(DumpFile_Open(&fd, dir.file("cut").c_str()), 0u);
  EXPECT_EQ(ReadDumpFile_File(fd, dir.file("partial").c_str()), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
  EXPECT_EQ(ReadFile(dir.file("partial")), big.substr(0, 4096));

  ASSERT_EQ(DumpFile_Open(&fd, dir.file("cut").c_str()), 0u);
  // The output is opened before the dump is read, so this result comes first even though the item
  // is cut as well.
  EXPECT_EQ(ReadDumpFile_File(fd, dir.file("no/dir/x").c_str()), QZ_CANNOT_CREATE_FILE);
  EXPECT_EQ(DumpFile_Close(fd), 0u);
}

TEST(DumpFile, MergeAndSplitTwoFiles) {
  TempDir dir;
  WriteFile(dir.file("form"), "FORM");
  WriteFile(dir.file("data"), "DA");
  ASSERT_EQ(MergeFile(dir.file("form").c_str(), dir.file("data").c_str(),
                      dir.file("both").c_str()),
            0u);
  EXPECT_EQ(ReadFile(dir.file("both")),
            Bytes({0, 0, 0, 1, 0, 0, 0, 4}) + "FORM" + Bytes({0, 0, 0, 1, 0, 0, 0, 2}) + "DA");

  ASSERT_EQ(SplitFile(dir.file("both").c_str(), dir.file("f1").c_str(), dir.file("f2").c_str()),
            0u);
  EXPECT_EQ(ReadFile(dir.file("f1")), "FORM");
  EXPECT_EQ(ReadFile(dir.file("f2")), "DA");

  // A missing second input removes the half-written output.
  EXPECT_EQ(MergeFile(dir.file("form").c_str(), dir.file("missing").c_str(),
                      dir.file("bad").c_str()),
            QZ_NO_SUCH_FILE);
  // MergeFile does not look at the results of its two WriteFile calls; it relies on the writer
  // keeping the first error, and Close returns that error and removes the file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad")));

  // A broken second item removes both outputs; a broken first removes the first.
  std::string both = ReadFile(dir.file("both"));
  // The second item still announces 2 bytes but has 1.
  WriteFile(dir.file("cut2"), both.substr(0, both.size() - 1));
  EXPECT_EQ(SplitFile(dir.file("cut2").c_str(), dir.file("g1").c_str(), dir.file("g2").c_str()),
            QZ_CANNOT_READ_FILE);
  // This output had been written completely; it goes too, so that a failed split leaves neither
  // half.
  EXPECT_FALSE(std::filesystem::exists(dir.file("g1")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("g2")));
  // Six bytes hold the first ULONG and half of the size field. The first output already exists by
  // then and is removed, while the second is never opened.
  WriteFile(dir.file("cut1"), both.substr(0, 6));
  EXPECT_EQ(SplitFile(dir.file("cut1").c_str(), dir.file("h1").c_str(), dir.file("h2").c_str()),
            QZ_CANNOT_READ_FILE);
  EXPECT_FALSE(std::filesystem::exists(dir.file("h1")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("h2")));
  EXPECT_EQ(SplitFile(dir.file("missing").c_str(), dir.file("h1").c_str(),
                      dir.file("h2").c_str()),
            QZ_CANNOT_OPEN_FILE);
}

// The writer object: the first failure is kept, later items write nothing,
// and the file goes.
TEST(DumpFile, WriterKeepsTheFirstFailureAndLeavesNoFile) {
  TempDir dir;
  WriteFile(dir.file("xyz"), "xyz");
  const std::string good = dir.file("good");
  {
    CDumpFileWriter w;
    ASSERT_EQ(w.Create(good.c_str()), 0u);
    // The refusal must come before the open, which would truncate the file being written and lose
    // its descriptor.
    EXPECT_EQ(w.Create(good.c_str()), QZ_CANNOT_CREATE_FILE) << "one file at a time";
    EXPECT_EQ(w.WriteUWORD(0x0102), 0u);
    EXPECT_EQ(w.WriteULONG(258), 0u);
    EXPECT_EQ(w.WriteSTR("abcdef", 3), 0u);
    EXPECT_EQ(w.WriteFile(dir.file("xyz").c_str()), 0u);
    EXPECT_EQ(w.Write("RAW", 3), 0u);
    EXPECT_EQ(w.Close(), 0u);
  }
  // The file outlives the writer because Close sets the descriptor to -1, and the destructor then
  // does nothing.
  EXPECT_EQ(ReadFile(good), Bytes({1, 2, 0, 0, 1, 2, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 1, 0, 0, 0, 3,
                                   'x', 'y', 'z', 'R', 'A', 'W'}));

  const std::string bad = dir.file("bad");
  CDumpFileWriter w;
  ASSERT_EQ(w.Create(bad.c_str()), 0u);
  EXPECT_EQ(w.WriteULONG(1), 0u);
  EXPECT_EQ(w.WriteFile(dir.file("missing").c_str()), QZ_NO_SUCH_FILE);
  // The result is the kept error, not one of this item; nothing is attempted once an error is
  // held.
  EXPECT_EQ(w.WriteULONG(2), QZ_NO_SUCH_FILE);
  EXPECT_EQ(w.WriteSTR("later", 5), QZ_NO_SUCH_FILE);
  EXPECT_EQ(w.Error(), QZ_NO_SUCH_FILE);
  // The file can be checked while the writer is open, because items go straight to the descriptor
  // without buffering.
  EXPECT_EQ(ReadFile(bad), Bytes({0, 0, 0, 1})) << "nothing after the failure";
  EXPECT_EQ(w.Close(), QZ_NO_SUCH_FILE);
  EXPECT_FALSE(std::filesystem::exists(bad));

  // Dropped before Close: never completed, so removed.
  {
    CDumpFileWriter dropped;
    ASSERT_EQ(dropped.Create(dir.file("dropped").c_str()), 0u);
    EXPECT_EQ(dropped.WriteULONG(7), 0u);
  }
  // The destructor finds the descriptor still open, closes it and removes the file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("dropped")));
  CDumpFileWriter none;
  EXPECT_EQ(none.WriteULONG(1), QZ_CANNOT_WRITE_FILE);
  // The refused item left its error behind, and Close returns that. Without it, a writer that
  // never had a file would answer QZ_CANNOT_CLOSE_FILE.
  EXPECT_EQ(none.Close(), QZ_CANNOT_WRITE_FILE);
}

#ifdef QZ_FAULT_INJECTION

// Every write, and every allocation, of a dump file failing in turn: the
// failure comes back and no file is left; the run that gets through writes
// the whole file.
TEST(DumpFile, ShortWritesAndOutOfMemoryLeaveNoFile) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i * 13));
  WriteFile(dir.file("big"), big);
  const std::string path = dir.file("d");
  auto write = [&](CDumpFileWriter& w) {
    // The elements of a braced list are evaluated from left to right, so the items reach the file
    // in the order written here.
    std::uint32_t rcs[] = {w.WriteUWORD(9), w.WriteSTR("first text", 100), w.WriteULONG(77),
                           w.WriteFile(dir.file("big").c_str()), w.WriteSTR("second", 100),
                           w.Write("end", 3)};
    // After one failed, every later item reports the same failure.
    std::uint32_t first = 0;
    for (std::uint32_t rc : rcs) {
      if (first != 0) {
        EXPECT_EQ(rc, first);
      }
      if (first == 0) first = rc;
    }
    return first;
  };
  // One run without a fault gives the bytes that a successful run must reproduce.
  CDumpFileWriter reference;
  ASSERT_EQ(reference.Create(dir.file("reference").c_str()), 0u);
  ASSERT_EQ(write(reference), 0u);
  ASSERT_EQ(reference.Close(), 0u);
  const std::string whole = ReadFile(dir.file("reference"));

  for (QZFault kind : {QZFault::kWrite, QZFault::kAlloc}) {
    const bool writes = kind == QZFault::kWrite;
    // n selects which operation fails. The loop has no end of its own: it stops at the first n too
    // large for the fault to fire, and the limit of 50 catches a fault that keeps firing.
    for (unsigned n = 1;; ++n) {
      ASSERT_LT(n, 50u);
      CDumpFileWriter w;
      ASSERT_EQ(w.Create(path.c_str()), 0u);
      std::uint32_t itemRc = 0;
      bool fired = false;
      {
        QZFaultScope fault(kind, n);
        itemRc = write(w);
        // Asked inside the block, since the fault object is gone after it; Close then runs with no
        // fault set.
        fired = fault.Fired();
      }
      const std::uint32_t rc = w.Close();
      if (!fired) {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(ReadFile(path), whole);
        // Six items write at least once each, and the two STR items each need a block from the
        // allocator. So the first n that does not fire must be above 6 for writes and above 2 for
        // allocations.
        EXPECT_GT(n, writes ? 6u : 2u) << "every item was reached";
        break;
      }
      const std::uint32_t want = writes ? QZ_CANNOT_WRITE_FILE : QZ_INSUFFICIENT_MEMORY;
      EXPECT_EQ(itemRc, want) << n;
      EXPECT_EQ(rc, want) << n;
      EXPECT_FALSE(std::filesystem::exists(path)) << n;
    }
  }

  // The functions that write whole files: merge and split.
  WriteFile(dir.file("small"), "small");
  // The first three writes of a merge are the ULONG 1, the size and the five bytes of the small
  // file. After any of these fails, the writer skips the big file.
  for (unsigned n = 1; n <= 3; ++n) {
    QZFaultScope fault(QZFault::kWrite, n);
    EXPECT_EQ(MergeFile(dir.file("small").c_str(), dir.file("big").c_str(), dir.file("m").c_str()),
              QZ_CANNOT_WRITE_FILE)
        << n;
    EXPECT_FALSE(std::filesystem::exists(dir.file("m"))) << n;
  }
  // Made with no fault set, so that the split below starts from a complete dump.
  ASSERT_EQ(MergeFile(dir.file("small").c_str(), dir.file("big").c_str(), dir.file("m").c_str()), 0u);
  // Splitting writes only content: the small file takes one write, and the next is the first piece
  // of the big one. When that second write fails, the finished first output has to go as well.
  for (unsigned n : {1u, 2u}) {  // a piece of the first output, then of the second
    QZFaultScope fault(QZFault::kWrite, n);
    EXPECT_EQ(SplitFile(dir.file("m").c_str(), dir.file("s1").c_str(), dir.file("s2").c_str()),
              QZ_CANNOT_WRITE_FILE)
        << n;
    EXPECT_FALSE(std::filesystem::exists(dir.file("s1"))) << n;
    EXPECT_FALSE(std::filesystem::exists(dir.file("s2"))) << n;
  }

  // The raw buffer item never takes a partial write for success.
  int fd = -1;
  ASSERT_EQ(DumpFile_Create(&fd, dir.file("raw").c_str()), 0u);
  {
    QZFaultScope fault(QZFault::kWrite, 1);
    EXPECT_EQ(WriteDumpFile_BUFFER(fd, "abcdef", 6), QZ_CANNOT_WRITE_FILE);
  }
  // A failed item leaves the descriptor open, so closing it remains the caller's task and
  // succeeds.
  EXPECT_EQ(DumpFile_Close(fd), 0u);
}

#endif

}  // namespace
