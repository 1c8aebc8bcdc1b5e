/*
 * Checks the PKI container class against exact bytes: what it writes, what it reads back, and what
 * it refuses. A hand-built golden container ties both directions together, since one test compares
 * saved output with it and another extracts from it. Each test builds its own temporary directory
 * and its own objects, so the order of the tests does not matter. Within a test the order does
 * matter, because an object moves from closed to open and keeps its recorded path after Save.
 */
#include "common/runtime/pki_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// The container of two files of 10 and 20 bytes with type 'E', byte for byte.
const std::string kGolden = std::string(
                                "\x00\x00\x00\x10"
                                "Corvane PKI File"
                                "\x00\x00\x00\x15"
                                "Version 1.2(20001015)"
                                "\x00\x00\x00\x45"
                                "\x00\x00\x00\x02"
                                "\x00\x00\x00\x07\x00\x00\x00\x0A"
                                "\x00\x00\x01\x2C\x00\x00\x00\x14",
                                69) +
                            "0123456789" + "abcdefghijklmnopqrst";

// The directory is declared first because members initialise in declaration order and the three
// paths are made from it. The box path is only a name: a test has to save or write the container
// itself.
struct Files {
  TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b"), box = dir.file("box");
  Files() {
    WriteFile(a, "0123456789");
    WriteFile(b, "abcdefghijklmnopqrst");
  }
};

TEST(PkiFile, SaveWritesTheGoldenContainer) {
  Files f;
  CQZPkiFile w(QZ_PKI_TYPE_E);
  ASSERT_EQ(w.Attach(7, f.a.c_str()), 0u);
  ASSERT_EQ(w.Attach(300, f.b.c_str()), 0u);
  ASSERT_EQ(w.Save(f.box.c_str()), 0u);
  // Save consumes the entry list and closes the descriptor, so an object that is to save again
  // needs its files attached again.
  EXPECT_EQ(w.m_ulFileCount, 0u);
  EXPECT_EQ(w.m_fid, -1);
  EXPECT_EQ(ReadFile(f.box), kGolden);
  // The header takes 4+16 bytes for the name, 4+21 for the version, 4 for the type, 4 for the
  // count and 2x8 for the entries, which is 69; the 10 and 20 content bytes make 99.
  EXPECT_EQ(ReadFile(f.box).size(), 99u);
}

TEST(PkiFile, ReadAndExtract) {
  Files f;
  WriteFile(f.box, kGolden);
  CQZPkiFile r(f.box.c_str());
  // The opening constructor reports no result, so a type other than 'N' is the sign that the
  // container was recognised.
  EXPECT_EQ(r.GetPkiType(), QZ_PKI_TYPE_E);
  EXPECT_STREQ(r.m_szVersion, "1.2");
  EXPECT_EQ(r.m_ulHeaderSize, 69u);
  EXPECT_TRUE(r.m_bPkiFile);
  std::string out = f.dir.file("out");
  // The second entry is asked for first. Its bytes start at 69+10 = 79, so extraction has to find
  // the offset from the sizes and cannot rely on where the header read ended.
  ASSERT_EQ(r.GetFile(300, out.data()), 0u);
  EXPECT_EQ(ReadFile(out), "abcdefghijklmnopqrst");
  ASSERT_EQ(r.GetFile(7, out.data()), 0u);
  EXPECT_EQ(ReadFile(out), "0123456789");
  EXPECT_EQ(r.GetFile(8, out.data()), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  // The object still holds the container open, and a second Open is refused even for the same
  // path.
  EXPECT_EQ(r.Open(f.box.c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE)) << "already open";
}

// The byte counts given to std::string are needed because the literals contain zero bytes and
// would otherwise end at the first one. Without a type field the 1.0 header is 4+16+4+21+4+8 = 57
// bytes; 1.1 with a type and no entries is 53. An unknown version is an error, whereas a damaged
// entry table makes the file count as plain with result 0.
TEST(PkiFile, VersionsAndPlainFiles) {
  Files f;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t rc;
    std::uint32_t type;
    const char* version;
    std::uint32_t header;
  } cases[] = {
      {"version 1.0 without type",
       std::string("\x00\x00\x00\x10" "Corvane PKI File" "\x00\x00\x00\x15" "Version 1.0(20000415)"
                   "\x00\x00\x00\x01" "\x00\x00\x00\x07\x00\x00\x00\x02" "xy", 59),
       0, QZ_PKI_TYPE_S, "1.0", 57},
      {"version 1.1",
       std::string("\x00\x00\x00\x10" "Corvane PKI File" "\x00\x00\x00\x15" "Version 1.1(20000814)"
                   "\x00\x00\x00\x42" "\x00\x00\x00\x00", 53),
       0, QZ_PKI_TYPE_B, "1.1", 53},
      {"unknown version",
       std::string("\x00\x00\x00\x10" "Corvane PKI File" "\x00\x00\x00\x03" "9.9", 27),
       QZ_ERROR_INVALID_VERSION, QZ_PKI_TYPE_NONE, "", 0},
      {"text file", "just some text\n", 0, QZ_PKI_TYPE_NONE, "", 0},
      {"empty file", "", 0, QZ_PKI_TYPE_NONE, "", 0},
      {"huge entry count",
       std::string("\x00\x00\x00\x10" "Corvane PKI File" "\x00\x00\x00\x15" "Version 1.2(20001015)"
                   "\x00\x00\x00\x45" "\xFF\xFF\xFF\xFF", 53),
       0, QZ_PKI_TYPE_NONE, "", 0},
      {"entries cut short",
       std::string("\x00\x00\x00\x10" "Corvane PKI File" "\x00\x00\x00\x15" "Version 1.2(20001015)"
                   "\x00\x00\x00\x45" "\x00\x00\x00\x02" "\x00\x00\x00\x07\x00\x00\x00\x02\x00\x00", 63),
       0, QZ_PKI_TYPE_NONE, "", 0},
  };
  for (const auto& c : cases) {
    WriteFile(f.box, c.bytes);
    CQZPkiFile r;
    EXPECT_EQ(r.Open(f.box.c_str()), c.rc) << c.name;
    EXPECT_EQ(r.GetPkiType(), c.type) << c.name;
    EXPECT_STREQ(r.m_szVersion, c.version) << c.name;
    EXPECT_EQ(r.m_ulHeaderSize, c.header) << c.name;
    // An unknown version also leaves type 'N', so the result must be checked too before the file
    // is treated as plain.
    if (c.type == QZ_PKI_TYPE_NONE && c.rc == 0) {
      char own[257] = "";
      EXPECT_EQ(r.GetFile(7, own), 0u);
      EXPECT_EQ(own, f.box) << "a plain file is its own content";
    }
  }
}

TEST(PkiFile, ChecksumMergeAndSplit) {
  Files f;
  CQZPkiFile w(QZ_PKI_TYPE_S);
  ASSERT_EQ(w.Attach(1, f.a.c_str()), 0u);
  ASSERT_EQ(w.Save(f.box.c_str()), 0u);
  std::string saved = ReadFile(f.box);
  // Save has closed the container but its path stays recorded, and that path is what the checksum
  // is appended to.
  ASSERT_EQ(w.MergeCheckSum(0xCAFEBABE), 0u);
  EXPECT_EQ(ReadFile(f.box), saved + "\xCA\xFE\xBA\xBE");

  CQZPkiFile r(f.box.c_str());
  EXPECT_EQ(r.MergeCheckSum(1), static_cast<std::uint32_t>(QZ_INVALID_VALUE)) << "only on a closed container";
  // Starting from 1 makes sure that the compared value was really stored by SplitCheckSum.
  std::uint32_t sum = 1;
  ASSERT_EQ(r.SplitCheckSum(&sum), 0u);
  EXPECT_EQ(sum, 0xCAFEBABEu);
  EXPECT_EQ(ReadFile(f.box + ".chk"), saved);
}

TEST(PkiFile, RefusalsLeaveNoPartialContainer) {
  Files f;
  CQZPkiFile none;
  EXPECT_EQ(none.WriteHeader(), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  ASSERT_EQ(none.Create(f.box.c_str()), 0u);
  // The same call failed with a write error while no file was open, so the open file is checked
  // before the type.
  EXPECT_EQ(none.WriteHeader(), static_cast<std::uint32_t>(QZ_INVALID_VALUE)) << "type N";
  // 65 is 'A', one below 'B', and must leave the type as it was.
  none.SetPkiType(65);
  EXPECT_EQ(none.GetPkiType(), QZ_PKI_TYPE_NONE);
  none.Close();

  CQZPkiFile w(QZ_PKI_TYPE_B);
  EXPECT_EQ(w.Attach(1, f.dir.file("missing").c_str()), static_cast<std::uint32_t>(QZ_CANNOT_GET_FILE_SIZE));
  ASSERT_EQ(w.Attach(1, f.a.c_str()), 0u);
  std::filesystem::remove(f.a);  // gone before the container is written
  // The earlier Create left a file at this path. Removing it first means that the later existence
  // check can only be about what Save left behind.
  std::filesystem::remove(f.box);
  EXPECT_EQ(w.Save(f.box.c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
  EXPECT_FALSE(std::filesystem::exists(f.box));
  EXPECT_EQ(CQZPkiFile::GetFileLength(f.b.c_str()), 20);
  EXPECT_EQ(CQZPkiFile::GetFileLength(f.a.c_str()), -1);
}

}  // namespace
