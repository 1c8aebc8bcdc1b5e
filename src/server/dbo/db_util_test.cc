#include "server/dbo/db_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "support/qztest.h"

namespace {

// Every test of this program gets a private program directory whose
// server.ini sends server temporary files (page files) below it.
class DboTempEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<qztest::TempDir>();
    qztest::WriteFile(dir_->file("server.ini"),
                      "[SERVER]\nHOME=" + dir_->file("home") + "\nTEMP=" + dir_->file("tmp") + "\n");
    setenv("CORVANE", dir_->path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<qztest::TempDir> dir_;
};
[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new DboTempEnvironment);

std::unique_ptr<VY_RESULT_STRUCT> Result(std::vector<FIELDINFO> cols, std::uint32_t rows) {
  auto rs = std::make_unique<VY_RESULT_STRUCT>();
  rs->lpFieldInfo = std::move(cols);
  rs->uwFieldCnt = static_cast<std::uint16_t>(rs->lpFieldInfo.size());
  rs->ulTotalFieldLen = GetRowLength(rs->lpFieldInfo);
  ResizeRows(rs.get(), rows);
  rs->ulRecordCnt = rows;
  return rs;
}

std::string FileBytes(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  return out;
}

class RowFileTest : public testing::Test {
 protected:
  int Open(const std::string& name) {
    int fd = open(dir_.file(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
  }
  qztest::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(RowFileTest, ShortVarcharIsStoredShrunkAndExpandsBack) {
  auto rs = Result({MakeFieldInfo("name", DBFT_VARCHAR, 100, 0, true)}, 1);
  ASSERT_EQ(rs->ulTotalFieldLen, 106u);
  std::string row;
  EncodeRow(rs->lpFieldInfo, {DBValue::Text("abc")}, &row);
  std::memcpy(ResultRow(rs.get(), 0), row.data(), row.size());

  int fd = Open("page");
  ASSERT_EQ(CDUtil::SaveWithCompress(fd, rs.get()), 0u);
  const std::string golden("\x00\x00\x00\x09"            // stored length
                           "\x00"                        // row status
                           "\x00\x00\x00\x00\x03" "abc",  // dirty, indicator, value
                           13);
  EXPECT_EQ(FileBytes(fd), golden);
  EXPECT_EQ(CDUtil::GetCompressedSize(rs.get()), 13u);

  std::memset(ResultRow(rs.get(), 0), 0x5A, 106);
  lseek(fd, 0, SEEK_SET);
  ASSERT_EQ(CDUtil::LoadWithUncompress(fd, rs.get()), 0u);
  EXPECT_EQ(std::string(ResultRow(rs.get(), 0), 106), row);  // tail zero again
}

// A page of more stored bytes than one write takes is written in pieces:
// the file holds every row, as one row after another, and reads back.
TEST_F(RowFileTest, APageLargerThanOneWriteIsStoredWhole) {
  constexpr std::uint32_t kRows = 2000;
  auto rs = Result({MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false), MakeFieldInfo("name", DBFT_VARCHAR, 2000, 0, true)},
                   kRows);
  std::string rows, golden;
  for (std::uint32_t i = 0; i < kRows; ++i) {
    std::string row;
    EncodeRow(rs->lpFieldInfo, {DBValue::Number(std::int32_t(i)), DBValue::Text(std::string(i % 1500, 'a' + i % 26))},
              &row);
    std::memcpy(ResultRow(rs.get(), i), row.data(), row.size());
    rows += row;
    // Stored: the length, the row status, then the number's slot and the
    // text's header and characters in use.
    std::string stored = row.substr(0, 1 + 9 + 5 + i % 1500);
    char len[4];
    QZPutBE32(len, static_cast<std::uint32_t>(stored.size()));
    golden.append(len, 4);
    golden += stored;
  }
  ASSERT_GT(golden.size(), std::size_t(1) << 20);
  int fd = Open("page");
  ASSERT_EQ(CDUtil::SaveWithCompress(fd, rs.get()), 0u);
  EXPECT_EQ(FileBytes(fd), golden);
  // The rows in memory are as they were, and the file reads back into them.
  std::string held(rs->lpszCurrentBuff.data(), rows.size());
  EXPECT_EQ(held, rows);
  std::memset(rs->lpszCurrentBuff.data(), 0x5A, rs->lpszCurrentBuff.size());
  lseek(fd, 0, SEEK_SET);
  ASSERT_EQ(CDUtil::LoadWithUncompress(fd, rs.get()), 0u);
  EXPECT_EQ(std::string(rs->lpszCurrentBuff.data(), rows.size()), rows);
}

// Takes every buffer out of the process's store of kept row buffers, so
// that a test starts from an empty store whatever ran before it.
void EmptyKeptRowBuffers() {
  while (TakeRowBuffer(kKeptRowBufferLeast).capacity() != 0) {
  }
  ASSERT_EQ(KeptRowBuffers().buffers, 0u);
  ASSERT_EQ(KeptRowBuffers().bytes, 0u);
}

// A row buffer given up serves the next result of the process, cleared as a
// new one would be.
TEST(RowBuffers, AKeptBufferComesBackCleared) {
  EmptyKeptRowBuffers();
  auto first = Result({MakeFieldInfo("name", DBFT_VARCHAR, 1000, 0, true)}, 500);
  std::memset(first->lpszCurrentBuff.data(), 0x5A, first->lpszCurrentBuff.size());
  const char* memory = first->lpszCurrentBuff.data();
  KeepRowBuffer(&first->lpszCurrentBuff);
  EXPECT_TRUE(first->lpszCurrentBuff.empty());
  auto second = Result({MakeFieldInfo("name", DBFT_VARCHAR, 1000, 0, true)}, 400);
  EXPECT_EQ(second->lpszCurrentBuff.data(), memory);
  ASSERT_EQ(second->lpszCurrentBuff.size(), std::size_t(400) * second->ulTotalFieldLen);
  EXPECT_EQ(std::string(second->lpszCurrentBuff.data(), second->lpszCurrentBuff.size()),
            std::string(second->lpszCurrentBuff.size(), '\0'));
  // A buffer too small for the rows is not taken.
  KeepRowBuffer(&second->lpszCurrentBuff);
  auto third = Result({MakeFieldInfo("name", DBFT_VARCHAR, 1000, 0, true)}, 800);
  EXPECT_NE(third->lpszCurrentBuff.data(), memory);
  EXPECT_EQ(third->ulMaxBufferIndex, 800u);
}

// The store of the process holds at most kKeptRowBuffers buffers and
// kKeptRowBytesInAll bytes: a larger buffer takes the place of smaller
// ones, one that would pass the bounds only in place of larger ones is not
// kept, and sizes outside the kept range are never kept.
TEST(RowBuffers, TheStoreOfTheProcessIsBounded) {
  EmptyKeptRowBuffers();
  auto keep = [](std::size_t bytes) {
    std::vector<char> b(bytes);
    KeepRowBuffer(&b);
    EXPECT_TRUE(b.empty());
  };
  constexpr std::size_t kSmall = 128u << 10;
  for (std::size_t i = 0; i < kKeptRowBuffers + 2; ++i) keep(kSmall);
  EXPECT_EQ(KeptRowBuffers().buffers, kKeptRowBuffers);
  EXPECT_EQ(KeptRowBuffers().bytes, kKeptRowBuffers * kSmall);
  const std::size_t large = kKeptRowBytesInAll / kKeptRowBufferBytes;
  for (std::size_t i = 0; i < large + 1; ++i) keep(kKeptRowBufferBytes);
  EXPECT_EQ(KeptRowBuffers().buffers, large);
  EXPECT_EQ(KeptRowBuffers().bytes, kKeptRowBytesInAll);
  keep(kSmall);
  keep(kKeptRowBufferLeast - 1);
  keep(kKeptRowBufferBytes + 1);
  EXPECT_EQ(KeptRowBuffers().bytes, kKeptRowBytesInAll);
  // Taking gives the smallest that fits, and nothing below the least.
  EXPECT_EQ(TakeRowBuffer(kKeptRowBufferLeast - 1).capacity(), 0u);
  EXPECT_EQ(TakeRowBuffer(kKeptRowBufferBytes + 1).capacity(), 0u);
  EXPECT_EQ(TakeRowBuffer(kSmall).capacity(), kKeptRowBufferBytes);
  EXPECT_EQ(KeptRowBuffers().bytes, kKeptRowBytesInAll - kKeptRowBufferBytes);
  EmptyKeptRowBuffers();
}

// Many threads' results take and give up buffers at once: each buffer
// belongs to one result at a time (what a result wrote stays until it gives
// the buffer up), and the store never holds more than its bounds.
TEST(RowBuffers, ManyThreadsNeverKeepMoreThanTheBounds) {
  EmptyKeptRowBuffers();
  constexpr int kThreads = 12;
  constexpr int kRounds = 30;
  // Every 512th byte and the last hold c (a result writing into another's
  // buffer writes all of it).
  auto Holds = [](const std::vector<char>& b, char c) {
    for (std::size_t i = 0; i < b.size(); i += 512) {
      if (b[i] != c) return false;
    }
    return b.empty() || b.back() == c;
  };
  std::atomic<bool> overrun{false}, shared{false};
  std::atomic<std::size_t> mostBytes{0}, mostBuffers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const char mark = static_cast<char>('A' + t);
      for (int round = 0; round < kRounds; ++round) {
        // Rows of about 1000 bytes: 70 KB to 4 MB, and some beyond what is kept.
        const std::uint32_t rows = 70 + static_cast<std::uint32_t>((t * 131 + round * 577) % 4300);
        auto rs = Result({MakeFieldInfo("name", DBFT_VARCHAR, 994, 0, true)}, rows);
        std::vector<char>& buf = rs->lpszCurrentBuff;
        if (!Holds(buf, '\0')) shared = true;
        std::memset(buf.data(), mark, buf.size());
        std::this_thread::yield();
        if (!Holds(buf, mark)) shared = true;
        KeepRowBuffer(&buf);
        const KeptRowBufferCounts c = KeptRowBuffers();
        if (c.bytes > kKeptRowBytesInAll || c.buffers > kKeptRowBuffers) overrun = true;
        std::size_t seen = mostBytes.load();
        while (c.bytes > seen && !mostBytes.compare_exchange_weak(seen, c.bytes)) {
        }
        seen = mostBuffers.load();
        while (c.buffers > seen && !mostBuffers.compare_exchange_weak(seen, c.buffers)) {
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(overrun);
  EXPECT_FALSE(shared);
  EXPECT_LE(mostBytes.load(), kKeptRowBytesInAll);
  EXPECT_LE(mostBuffers.load(), kKeptRowBuffers);
  EXPECT_GT(mostBytes.load(), 0u);  // buffers were kept, and taken again
  EmptyKeptRowBuffers();
}

TEST_F(RowFileTest, EveryColumnTypeKeepsItsSlotAndNullVarcharKeepsItsHeader) {
  auto rs = Result({MakeFieldInfo("c", DBFT_CHAR, 3, 0, true), MakeFieldInfo("i", DBFT_INTEGER, 4, 0, true),
                    MakeFieldInfo("v", DBFT_VARCHAR, 10, 0, true), MakeFieldInfo("s", DBFT_SMALLINT, 2, 0, true),
                    MakeFieldInfo("n", DBFT_FLOAT, 4, 0, true), MakeFieldInfo("d", DBFT_TIMESTAMP, 23, 0, true)},
                   2);
  std::string rows;
  EncodeRow(rs->lpFieldInfo,
            {DBValue::Text("ab"), DBValue::Number(-2), DBValue::Null(), DBValue::Number(-1),
             DBValue::Text("1.5"), DBValue::Text("2026/01/02 03:04:05")},
            &rows);
  EncodeRow(rs->lpFieldInfo,
            {DBValue::Null(), DBValue::Number(7), DBValue::Text("xyz"), DBValue::Null(),
             DBValue::Null(), DBValue::Null()},
            &rows);
  std::memcpy(ResultRow(rs.get(), 0), rows.data(), rows.size());
  int fd = Open("page");
  ASSERT_EQ(CDUtil::SaveWithCompress(fd, rs.get()), 0u);
  std::string file = FileBytes(fd);
  // Row 1: 1 + 8 + 9 + 5 (NULL varchar header only) + 7 + 9 + 28 = 67.
  std::string first = file.substr(0, 4 + 67);
  EXPECT_EQ(first.substr(0, 4), std::string("\x00\x00\x00\x43", 4));
  EXPECT_EQ(first.substr(4 + 1 + 8 + 9, 5), std::string("\x00\xff\xff\xff\xff", 5));
  EXPECT_EQ(first.substr(4 + 1 + 8 + 9 + 5, 7), std::string("\x00\x00\x00\x00\x00\xff\xff", 7));
  EXPECT_EQ(file.size(), CDUtil::GetCompressedSize(rs.get()));
  EXPECT_EQ(file.size(), 4u + 67 + 4 + 70);

  std::string copy = rows;
  std::memset(rs->lpszCurrentBuff.data(), 0, rs->lpszCurrentBuff.size());
  lseek(fd, 0, SEEK_SET);
  ASSERT_EQ(CDUtil::LoadWithUncompress(fd, rs.get()), 0u);
  EXPECT_EQ(std::string(rs->lpszCurrentBuff.data(), rows.size()), copy);
}

TEST_F(RowFileTest, BrokenFilesAreRefused) {
  auto rs = Result({MakeFieldInfo("v", DBFT_VARCHAR, 10, 0, true)}, 2);
  std::string rows;
  EncodeRow(rs->lpFieldInfo, {DBValue::Text("a")}, &rows);
  EncodeRow(rs->lpFieldInfo, {DBValue::Text("b")}, &rows);
  std::memcpy(rs->lpszCurrentBuff.data(), rows.data(), rows.size());

  // Nothing to write.
  rs->ulRecordCnt = 0;
  int empty = Open("empty");
  EXPECT_EQ(CDUtil::SaveWithCompress(empty, rs.get()), 0u);
  EXPECT_EQ(FileBytes(empty), "");

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one row of two", std::string("\x00\x00\x00\x07\x00\x00\x00\x00\x00\x01" "a", 11)},
      {"length beyond the row", std::string("\x00\x00\x01\x00", 4) + std::string(256, 'x')},
      {"zero length", std::string("\x00\x00\x00\x00", 4)},
      {"indicator beyond the value area",
       std::string("\x00\x00\x00\x07\x00\x00\x00\x00\x00\x40" "a", 11)},
      {"cut inside the length", std::string("\x00\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Open("bad");
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    lseek(fd, 0, SEEK_SET);
    rs->ulRecordCnt = 2;
    EXPECT_EQ(CDUtil::LoadWithUncompress(fd, rs.get()), QZ_CANNOT_READ_FILE);
  }
  VY_RESULT_STRUCT none;
  none.ulRecordCnt = 1;
  EXPECT_EQ(CDUtil::LoadWithUncompress(Open("x"), &none), QZ_NULL_COUNT);
}

TEST_F(RowFileTest, LoadingLeavesTheFileRightAfterTheRowsItTook) {
  // Many rows in large pieces: the reader takes more than one read and
  // gives back what it read beyond its rows, so that what follows the rows
  // in the file (as in a RAW record-set file) is read next.
  const std::uint32_t n = 8000;
  auto rs = Result({MakeFieldInfo("id", DBFT_INTEGER, 4, 0, true), MakeFieldInfo("v", DBFT_VARCHAR, 400, 0, true)}, n);
  std::string rows;
  for (std::uint32_t i = 0; i < n; ++i) {
    EncodeRow(rs->lpFieldInfo, {DBValue::Number(std::int32_t(i)), DBValue::Text(std::string(i % 300, 'a' + i % 26))},
              &rows);
  }
  std::memcpy(rs->lpszCurrentBuff.data(), rows.data(), rows.size());
  int fd = Open("raw");
  ASSERT_EQ(write(fd, "head", 4), 4);
  ASSERT_EQ(CDUtil::SaveWithCompress(fd, rs.get()), 0u);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  ASSERT_EQ(write(fd, "after", 5), 5);
  ASSERT_GT(end, off_t(1) << 20);  // more than one piece of the reader

  for (std::uint32_t take : {n, n / 2}) {
    SCOPED_TRACE(take);
    std::memset(rs->lpszCurrentBuff.data(), 0x5A, rs->lpszCurrentBuff.size());
    lseek(fd, 4, SEEK_SET);
    rs->ulRecordCnt = take;
    ASSERT_EQ(CDUtil::LoadWithUncompress(fd, rs.get()), 0u);
    EXPECT_TRUE(std::string(rs->lpszCurrentBuff.data(), take * rs->ulTotalFieldLen) ==
                rows.substr(0, take * rs->ulTotalFieldLen));
    if (take == n) {
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), end);
      char after[6] = {0};
      EXPECT_EQ(read(fd, after, 5), 5);
      EXPECT_STREQ(after, "after");
    }
  }

  // A source that cannot seek (a pipe) is read exactly: what follows the
  // rows stays in it.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto small = Result({MakeFieldInfo("v", DBFT_VARCHAR, 10, 0, true)}, 2);
  std::string two;
  EncodeRow(small->lpFieldInfo, {DBValue::Text("x")}, &two);
  EncodeRow(small->lpFieldInfo, {DBValue::Text("yz")}, &two);
  std::memcpy(small->lpszCurrentBuff.data(), two.data(), two.size());
  ASSERT_EQ(CDUtil::SaveWithCompress(p[1], small.get()), 0u);
  ASSERT_EQ(write(p[1], "rest", 4), 4);
  close(p[1]);
  std::memset(small->lpszCurrentBuff.data(), 0, small->lpszCurrentBuff.size());
  ASSERT_EQ(CDUtil::LoadWithUncompress(p[0], small.get()), 0u);
  EXPECT_EQ(std::string(small->lpszCurrentBuff.data(), two.size()), two);
  char rest[5] = {0};
  EXPECT_EQ(read(p[0], rest, 4), 4);
  EXPECT_STREQ(rest, "rest");
  close(p[0]);
}

TEST_F(RowFileTest, FileCopyAndCat) {
  int src = Open("src");
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  ASSERT_EQ(write(src, data.data(), data.size()), ssize_t(data.size()));
  lseek(src, 100, SEEK_SET);
  ASSERT_EQ(CDUtil::FileCopy(src, 9000, dir_.file("part").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir_.file("part")), data.substr(100, 9000));
  // The source ends before the count: the copy stops there.
  ASSERT_EQ(CDUtil::FileCopy(src, 5000, dir_.file("rest").c_str()), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(qztest::ReadFile(dir_.file("rest")), data.substr(9100));
  EXPECT_EQ(CDUtil::FileCopy(src, 1, dir_.file("no/such/dir").c_str()), QZ_CANNOT_CREATE_FILE);

  int dst = Open("dst");
  ASSERT_EQ(write(dst, "head", 4), 4);
  EXPECT_EQ(CDUtil::FileCat(dst, dir_.file("part").c_str()), 0u);
  EXPECT_EQ(CDUtil::FileCat(dst, dir_.file("missing").c_str()), 0u);
  EXPECT_EQ(FileBytes(dst), "head" + data.substr(100, 9000));
}

TEST(StatementQueue, TextsComeOutInOrderAddedAlsoAfterDraining) {
  CDUtil q;
  EXPECT_EQ(q.GetString(), nullptr);
  EXPECT_EQ(q.AddString(nullptr), QZ_INSUFFICIENT_MEMORY);
  ASSERT_EQ(q.AddString("insert a"), 0u);
  ASSERT_EQ(q.AddString("p1"), 0u);
  EXPECT_STREQ(q.GetString(), "insert a");
  ASSERT_EQ(q.AddString("update b"), 0u);
  EXPECT_STREQ(q.GetString(), "p1");
  EXPECT_STREQ(q.GetString(), "update b");
  EXPECT_EQ(q.GetString(), nullptr);
  EXPECT_EQ(q.GetCount(), 0u);
  ASSERT_EQ(q.AddString("delete c"), 0u);
  EXPECT_EQ(q.GetCount(), 1u);
  EXPECT_STREQ(q.GetString(), "delete c");
  EXPECT_EQ(q.GetString(), nullptr);
}

TEST(SqlString, GrowsByFiveTimesTheAddedText) {
  CDString s;
  s.stradd("0123456789");
  EXPECT_EQ(s.capacity(), 50u);
  s.stradd(std::string(30, 'a').c_str());  // fits: appended in place
  EXPECT_EQ(s.capacity(), 50u);
  s.stradd(std::string(45, 'b').c_str());
  EXPECT_EQ(s.capacity(), 265u);
  EXPECT_EQ(std::string(s.c_str()), "0123456789" + std::string(30, 'a') + std::string(45, 'b'));
  CDString t;
  t.stradd("0123456789");
  t.stradd(std::string(45, 'b').c_str());
  EXPECT_EQ(t.capacity(), 235u);
  t.set("x");
  EXPECT_STREQ(t.c_str(), "x");
  EXPECT_EQ(t.capacity(), 5u);
}

TEST(EncodingSwitch, OnlyTheExactNameCounts) {
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"UTF-8", 1}, {"utf-8", 0}, {"EUC-KR", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(qztest::RunInChild([&] {
                SetEncodingType(c.name);
                EXPECT_EQ(CDUtil::NotDecodingASCII(), c.want) << c.name;
                SetEncodingType("UTF-8");  // decided at the first call
                EXPECT_EQ(CDUtil::NotDecodingASCII(), c.want) << c.name;
              }),
              0);
  }
}

// The one marker of a statement written as NULL: a marker is "%s" before a
// blank, ")", "," or the end, or "'%s'" whole, and never inside another
// literal; no marker or two leave the statement alone.
TEST(EmptyValueAsNull, TheOneMarkerOnly) {
  struct Case {
    const char* sql;
    const char* out;  // null: refused
  } cases[] = {
      {"select * from t where k = %s", "select * from t where k = NULL"},
      {"select * from t where k = '%s' order by k", "select * from t where k = NULL order by k"},
      {"select f(%s) from t", "select f(NULL) from t"},
      {"select * from t where k = %s\n order by k", "select * from t where k = NULL\n order by k"},
      {"select * from t where k like '%s%%'", nullptr},
      {"select * from t", nullptr},
      {"select * from t where a = %s and b = %s", nullptr},
      {"select * from t where a = '%s' and b = %s", nullptr},
      {"select * from t where a = 'x %s y' and b = %s", "select * from t where a = 'x %s y' and b = NULL"},
      {"select * from t where a = 'it''s %s ' and b = %s", "select * from t where a = 'it''s %s ' and b = NULL"},
      {"select * from t where a = 'x %s y'", nullptr},
  };
  for (const Case& k : cases) {
    std::string out = "untouched";
    EXPECT_EQ(WithEmptyValueAsNull(k.sql, &out), k.out != nullptr) << k.sql;
    EXPECT_EQ(out, k.out != nullptr ? k.out : "untouched") << k.sql;
  }
}

}  // namespace
