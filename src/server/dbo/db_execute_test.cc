// Statement execution against a scripted adapter on a loopback socket: the
// bytes of each request, and result streams of every shape read into
// record sets and page files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_files.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

// Runs CDConnection against prepared replies and checks the bytes it sends, the rows it hands back
// and the page files it leaves behind. Rows, Stream and Affected build replies, ScriptedChannel
// plays them in order, Walk reads a record set back and PageFilesLeft looks for leftovers. The
// script must match the traffic exactly: an update outside a transaction takes a second reply for
// its commit, and BeginTransaction takes one of its own. The number helpers copy integers straight
// from memory, so the tests need a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// The length is given explicitly because the bytes contain zeros: U32(1) is 01 00 00 00, which a
// plain C string would cut after the first byte.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
std::string U16(std::uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }

// One channel of the scripted adapter on a loopback port: the mount gets
// session index 7, the i-th message after it is answered with replies[i]
// (the channel closed after it when closeAfter[i]), and the channel ends
// once the replies are used up.
class ScriptedChannel : public qztest::ScriptedAdapter {
 public:
  // closeAfter may be shorter than replies; a missing entry means that the channel stays open
  // after that reply.
  explicit ScriptedChannel(const std::vector<std::string>& replies, const std::vector<bool>& closeAfter = {}) {
    for (std::size_t i = 0; i < replies.size(); ++i) Push({replies[i], i < closeAfter.size() && closeAfter[i]});
    EndWithScript();
    UseAsDefault();
  }
  // Every message after the mount, whole.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // Commits and transaction starts count as messages here too, so expected sizes must include
    // them.
    for (const qztest::AdapterMessage& m : Messages()) {
      if (m.code != RDB_MOUNT) out.push_back(m.bytes);
    }
    return out;
  }
};

// Used both to encode rows and to describe them in the stream header, so the two cannot disagree.
const std::vector<FIELDINFO> kCols = {MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false),
                                      MakeFieldInfo("name", DBFT_VARCHAR, 12, 0, true)};

// Rows first..last of (id, "n<id>").
std::string Rows(std::uint32_t first, std::uint32_t last) {
  // Each id equals the row's position in the stream and the name repeats it, which lets Walk
  // notice a lost, doubled or misplaced row.
  std::string out;
  for (std::uint32_t i = first; i <= last; ++i) {
    EncodeRow(kCols, {DBValue::Number(std::int32_t(i)), DBValue::Text("n" + std::to_string(i))},
              &out);
  }
  return out;
}

// A result stream of n rows in batches of batch rows, ended by endMark.
std::string Stream(std::uint32_t n, std::uint32_t batch, std::uint32_t endMark = 0) {
  // Stream(1200, 500) carries batches of rows 1 to 500, 501 to 1000 and 1001 to 1200. With n = 0
  // only the header and the end mark remain. The end mark is the last 4 bytes, and some tests cut
  // it off to put something else in its place.
  std::string s = EncodeReturnBlock(0) + EncodeResultHeader(kCols, batch);
  for (std::uint32_t first = 1; first <= n; first += batch) {
    std::uint32_t last = std::min(n, first + batch - 1);
    s += EncodeBatch(last - first + 1, Rows(first, last));
  }
  return s + U32(endMark);
}

// The reply to a statement that is not a select: a return code of 0 and the row count. The same
// form answers an update whose commit needs a further reply.
std::string Affected(std::uint32_t n) { return EncodeReturnBlock(0) + U32(n); }

// Names of page files left in this thread's temporary directory.
std::vector<std::string> PageFilesLeft() {
  char dir[QZ_TEMP_NAME_SIZE];
  GetServerTempPath(dir);
  std::vector<std::string> out;
  // A directory that cannot be opened gives an empty list, the same as one without page files.
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "_qzdbo", 6) == 0) out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

// Reads from the first record to the end and checks that row n has id n and name "n" followed by
// n. The caller compares the returned count, since a walk that stops early would pass the checks
// inside.
std::uint32_t Walk(CDRecordSet* rs) {
  std::uint32_t n = 0;
  for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
    ++n;
    std::int32_t id = 0;
    EXPECT_EQ(rs->GetFields()->GetItem("id")->GetValue(&id), 0u);
    EXPECT_EQ(id, std::int32_t(n));
    EXPECT_EQ(std::string(rs->GetFields()->GetItem("name")->GetValue()), "n" + std::to_string(n));
  }
  return n;
}

TEST(Execute, RequestsStartAtTheFirstKeywordWithExactLengths) {
  // Replies in order: update, its commit, delete, its commit, then the paged select with its total
  // of 1 behind the end mark.
  ScriptedChannel fa({Affected(1), EncodeReturnBlock(0), Affected(2), EncodeReturnBlock(0),
                      Stream(1, 10) + U32(1)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  ULONG n = 0;
  // Blanks, line breaks and two comment lines stand before the keyword; the text sent must begin
  // at "update".
  ASSERT_EQ(c.Execute("  \r\n-- first line\n\t-- second\r\n update t set a = 1", &n, nullptr), 0u);
  EXPECT_EQ(n, 1u);
  // A single dash in front of the keyword is dropped too.
  ASSERT_EQ(c.Execute("-delete t where a = %s", "x\v'y", &n, nullptr), 0u);
  EXPECT_EQ(n, 2u);
  CDRecordSet* rs = nullptr;
  ULONG total = 0;
  // The empty parameter string does not change the request code here, unlike in the form without
  // paging.
  ASSERT_EQ(c.Execute("--c\nselect a", "", 0, 25, 1, &total, &rs, false, false, true), 0u);
  EXPECT_EQ(total, 1u);
  delete rs;
  fa.Join();
  std::vector<std::string> m = fa.Sent();
  ASSERT_EQ(m.size(), 5u);
  const std::string s1 = "update t set a = 1";
  // The body length 0x26 is 38: 20 bytes of fixed fields and the text's length, then 18 bytes of
  // text. The explicit 33 is needed because the literal contains zero bytes.
  EXPECT_EQ(m[0], std::string("85104\x07\x00\x00\x00" "\x26\x00\x00\x00"  // code, session, body
                              "\x00\x00\x00\x00" "\x01\x00\x00\x00"       // row check, reserved
                              "\x01\x00\x00\x00\x01\x00\x00\x00"          // domain
                              "\x12\x00\x00\x00",
                              33) + s1);
  // Outside a transaction the update is committed at once.
  EXPECT_EQ(m[1], std::string("85004\x07\x00\x00\x00" "\x00\x00\x00\x00\x00\x00\x00\x00", 17));
  // The body length 0x31 is 49: 16 bytes of fixed fields, 4 + 21 for the text and 4 + 4 for the
  // parameters. The vertical tab and the quote go out unchanged.
  EXPECT_EQ(m[2], std::string("85113\x07\x00\x00\x00" "\x31\x00\x00\x00"
                              "\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00"
                              "\x15\x00\x00\x00" "delete t where a = %s"
                              "\x04\x00\x00\x00" "x\v'y",
                              62));
  EXPECT_EQ(m[3].substr(0, 5), "85004");
  // The body length 0x20 is 32: 4 + 8 for the text, 4 for the empty parameters and four fields of
  // 4 bytes. The page size 0x19 is the 25 passed above.
  EXPECT_EQ(m[4], std::string("85116\x07\x00\x00\x00" "\x20\x00\x00\x00"
                              "\x08\x00\x00\x00" "select a" "\x00\x00\x00\x00"
                              "\x19\x00\x00\x00" "\x01\x00\x00\x00"   // page size, page 1
                              "\x00\x00\x00\x00" "\x01\x00\x00\x00",  // row check, reserved
                              45));
  // The script is used up by now; a null text is refused before the session is looked at, so no
  // reply is needed.
  EXPECT_EQ(c.Execute(static_cast<const char*>(nullptr), &n, nullptr), QZ_NOT_DEFINED_QUERY);
}

// Fixes the rule that the first six letters decide, in any case. "selectx" counts as a select,
// while a parenthesis or "with" in front makes the connection read a count even though the
// statement yields rows.
TEST(Execute, OnlyATextBeginningWithSelectExpectsRows) {
  struct Case {
    const char* sql;
    bool select;
  } cases[] = {{"  SELECT id, name from t", true},
               {"\n--x\nSelect 1", true},
               {"(select 1)", false},
               {"with q as (select 1) select * from q", false},
               {"selectx", true}};
  for (const Case& c : cases) {
    // The first reply answers BeginTransaction, the second the statement. There is no third,
    // because no commit follows inside a transaction.
    ScriptedChannel fa({EncodeReturnBlock(0), c.select ? Stream(2, 5) : Affected(0)});
    CDConnection conn;
    ASSERT_EQ(conn.OpenSession(nullptr), 0u);
    ASSERT_EQ(conn.BeginTransaction(), 0u);  // no commit after the statement
    CDRecordSet* rs = nullptr;
    // The value 99 shows whether the count was written: a select must leave it alone, the other
    // statements set it to 0.
    ULONG n = 99;
    ASSERT_EQ(conn.Execute(c.sql, &n, &rs), 0u) << c.sql;
    EXPECT_EQ(rs != nullptr, c.select) << c.sql;
    if (rs) {
      EXPECT_EQ(Walk(rs), 2u);
    }
    delete rs;
    EXPECT_EQ(n, c.select ? 99u : 0u) << c.sql;
  }
}

TEST(Execute, ASelectOfOnePageMakesNoPageFileUntilItNeedsOne) {
  ASSERT_TRUE(PageFilesLeft().empty());
  // The header announces pages of 500 rows, so 30 rows fit in the first one with room to spare.
  ScriptedChannel fa({Stream(30, 500)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(c.Execute("select id, name from t", nullptr, &rs), 0u);
  ASSERT_NE(rs, nullptr);
  // No base name yet: reading the rows touches no file.
  EXPECT_STREQ(rs->GetResultHandle()->szFileName, "");
  EXPECT_EQ(Walk(rs), 30u);
  EXPECT_TRUE(PageFilesLeft().empty());
  // Rows added beyond the page: page 1 goes to a file under a new name.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(rs->AddNew(), 0u);
  // 30 rows and 500 new ones make 530, more than one page of 500, so the record set had to leave
  // page 1.
  EXPECT_STRNE(rs->GetResultHandle()->szFileName, "");
  EXPECT_FALSE(PageFilesLeft().empty());
  // Record 30 lies on page 1, which was moved out to its file, so this reads the page back.
  ASSERT_EQ(rs->Move(30), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(rs->GetFields()->GetItem("id")->GetValue(&id), 0u);
  EXPECT_EQ(id, 30);
  delete rs;
  EXPECT_TRUE(PageFilesLeft().empty());
}

TEST(Execute, ALargeSelectKeepsPageOneInMemoryAndTheRestInPageFiles) {
  ASSERT_TRUE(PageFilesLeft().empty());
  // Three selects need just three replies, since a select is not followed by a commit.
  ScriptedChannel fa({Stream(1200, 500), Stream(7, 3, kDBTruncated), Stream(0, 10)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(c.Execute("select id, name from t", nullptr, &rs), 0u);
  ASSERT_NE(rs, nullptr);
  VY_RESULT_STRUCT* r = rs->GetResultHandle();
  EXPECT_EQ(r->ulTotalRecordCnt, 1200u);
  EXPECT_EQ(r->ulPageSize, 500u);
  EXPECT_EQ(r->ulStartRecordNo, 1u);
  EXPECT_EQ(r->ulEndRecordNo, 500u);
  // Page 1 exists only in memory at this point; the flag makes the record set write it when it
  // first moves on.
  EXPECT_TRUE(r->bDirtyPage);
  EXPECT_EQ(rs->GetCurrentRecordNo(), 1u);
  // 1200 rows at 500 a page make three pages. Files .2 and .3 were written while the stream was
  // read, and .1 must not exist before the walk leaves page 1.
  std::string base = r->szFileName;
  EXPECT_NE(access((base + ".2").c_str(), F_OK), -1);
  EXPECT_NE(access((base + ".3").c_str(), F_OK), -1);
  EXPECT_EQ(access((base + ".1").c_str(), F_OK), -1);
  EXPECT_EQ(Walk(rs), 1200u);
  // Record 1001 is the first of page 3, so stepping back one crosses the border to the last row of
  // page 2, id 1000.
  ASSERT_EQ(rs->Move(1001), 0u);
  ASSERT_EQ(rs->MovePrevious(), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(rs->GetFields()->GetItem("id")->GetValue(&id), 0u);
  EXPECT_EQ(id, 1000);
  delete rs;
  EXPECT_TRUE(PageFilesLeft().empty());

  // Cut at the adapter's limit: the rows are usable and reported truncated.
  ASSERT_EQ(c.Execute("select id, name from t", nullptr, &rs), 0u);
  EXPECT_TRUE(rs->IsTruncated());
  EXPECT_EQ(rs->GetResultHandle()->errCode, QZ_DB_RESULT_TRUNCATED);
  // The 7 rows came in batches of 3, 3 and 1 and fill three pages, so truncation is also checked
  // on a result with page files.
  EXPECT_EQ(Walk(rs), 7u);
  delete rs;
  // No rows at all.
  ASSERT_EQ(c.Execute("select id, name from t", nullptr, &rs), 0u);
  // An empty result still yields a record set, one that stands at its end from the start.
  EXPECT_EQ(rs->GetRecordCount(), 0u);
  EXPECT_TRUE(rs->GetEOF());
  delete rs;
  EXPECT_TRUE(PageFilesLeft().empty());
}

TEST(Execute, PagedCountIsReadForPageOneAndNeverAfterATruncatedStream) {
  // The reply for page 2 carries a total as well, and the truncated one carries none. Reading too
  // little or too much would shift the replies that come after.
  ScriptedChannel fa({Stream(3, 3) + U32(42), Stream(3, 3) + U32(42), Stream(2, 2, kDBTruncated),
                      Affected(5), EncodeReturnBlock(0)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  CDRecordSet* rs = nullptr;
  ULONG total = 0;
  ASSERT_EQ(c.Execute("select a", nullptr, 0, 3, 1, &total, &rs, true, false, true), 0u);
  EXPECT_EQ(total, 42u);
  delete rs;
  total = 0;
  // Here 42 is on the wire and is consumed, but the caller's 0 must stay.
  ASSERT_EQ(c.Execute("select a", nullptr, 0, 3, 2, &total, &rs, true, false, true), 0u);
  EXPECT_EQ(total, 0u);
  delete rs;
  ASSERT_EQ(c.Execute("select a", nullptr, 0, 2, 1, &total, &rs, true, false, true), 0u);
  EXPECT_TRUE(rs->IsTruncated());
  delete rs;
  // The channel is still in step: the next reply is read as its own.
  ULONG n = 0;
  ASSERT_EQ(c.Execute("update t set a = 2", &n, nullptr), 0u);
  EXPECT_EQ(n, 5u);
}

TEST(Execute, AStreamCutHalfWayIsDroppedWithItsChannel) {
  // Each reply breaks the stream in its own way. The first promises 500 rows and sends 100; the
  // second loses its last 6004 bytes, end mark included; the third announces batches of 2 and
  // sends 3; the last has no columns, so nothing after it could be interpreted.
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"closed inside a batch", Stream(0, 500).substr(0, Stream(0, 500).size() - 4) + U32(500) +
                                    Rows(1, 100)},
      {"closed after page one",
       Stream(1200, 500).substr(0, Stream(1200, 500).size() - 4 - 200 * 30)},
      {"batch larger than announced",
       EncodeReturnBlock(0) + EncodeResultHeader(kCols, 2) + U32(3) + Rows(1, 3) + U32(0)},
      {"no columns", EncodeReturnBlock(0) + U16(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The channel closes after the first reply, so the second one is never due; the update must
    // not reach the adapter.
    ScriptedChannel fa({c.reply, Affected(1)}, {true});
    CDConnection conn;
    ASSERT_EQ(conn.OpenSession(nullptr), 0u);
    // A pointer that is not null, so that the check below proves Execute cleared it on failure. It
    // must never be followed.
    CDRecordSet* rs = reinterpret_cast<CDRecordSet*>(1);
    EXPECT_NE(conn.Execute("select id, name from t", nullptr, &rs), 0u);
    EXPECT_EQ(rs, nullptr);
    EXPECT_TRUE(PageFilesLeft().empty());
    // Nothing more is read from that channel: the connection is gone.
    ULONG n = 0;
    // The code shows that the statement was refused for lack of a session, not by a failed read.
    EXPECT_EQ(conn.Execute("update t set a = 1", &n, nullptr), QZ_DB_NO_SESSION);
    EXPECT_EQ(conn.GetCQZPipeSock(), nullptr);
    fa.Join();
    // The select is the single message; the refused update wrote nothing.
    EXPECT_EQ(fa.Sent().size(), 1u);
  }
}

TEST(Execute, AnErrorAtTheEndOfAStreamKeepsTheChannelInStep) {
  // Four good rows, then the failure mark and a complete return block in place of the end mark.
  // Since the block is read to its end, the error costs the result but not the connection.
  std::string failed = Stream(0, 4).substr(0, Stream(0, 4).size() - 4) + EncodeBatch(4, Rows(1, 4)) +
                       U32(kDBStreamFailed) + EncodeReturnBlock(QZ_DB_SQL_ERROR, "fetch failed");
  ScriptedChannel fa({failed, EncodeReturnBlock(QZ_DB_NOT_EXIST_TABLENAME, "no table"), Stream(1, 1)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  CDRecordSet* rs = nullptr;
  EXPECT_EQ(c.Execute("select id, name from t", nullptr, &rs), QZ_DB_SQL_ERROR);
  EXPECT_EQ(rs, nullptr);
  EXPECT_STREQ(c.GetErrorMsg(), "fetch failed");
  // Here the error comes in the leading return block, so no header or rows follow it.
  EXPECT_EQ(c.Execute("select x from nowhere", nullptr, &rs), QZ_DB_NOT_EXIST_TABLENAME);
  EXPECT_STREQ(c.GetErrorMsg(), "no table");
  // A full result from the third reply proves that both errors left the stream at a reply border.
  ASSERT_EQ(c.Execute("select id, name from t", nullptr, &rs), 0u);
  EXPECT_EQ(Walk(rs), 1u);
  delete rs;
  EXPECT_TRUE(PageFilesLeft().empty());
}

// Covers values that a conversion could spoil: a negative 16-bit number, its lowest value -32768,
// a decimal with more digits than a double can hold, and a null.
TEST(Execute, NegativeSmallIntegersAndNumericTextArriveAsSent) {
  std::vector<FIELDINFO> cols = {MakeFieldInfo("s", DBFT_SMALLINT, 2, 0, true),
                                 MakeFieldInfo("n", DBFT_FLOAT, 40, 2, true),
                                 MakeFieldInfo("d", DBFT_TIMESTAMP, 23, 0, true)};
  std::string rows;
  EncodeRow(cols, {DBValue::Number(-1), DBValue::Text("-12345678901234567890.25"),
                   DBValue::Text("2026/12/16 19:30:00")},
            &rows);
  EncodeRow(cols, {DBValue::Number(-32768), DBValue::Text("0.5"), DBValue::Null()}, &rows);
  ScriptedChannel fa({EncodeReturnBlock(0) + EncodeResultHeader(cols, 10) + EncodeBatch(2, rows) +
                      U32(0)});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(c.Execute("select s, n, d from t", nullptr, &rs), 0u);
  // Fetched once and used again after MoveNext, so the fields must follow the current record.
  CDFields* f = rs->GetFields();
  EXPECT_STREQ(f->GetItem("s")->GetValue(), "-1");
  std::int16_t s = 0;
  EXPECT_EQ(f->GetItem("s")->GetValue(&s), 0u);
  EXPECT_EQ(s, -1);
  EXPECT_STREQ(f->GetItem("n")->GetValue(), "-12345678901234567890.25");
  EXPECT_STREQ(f->GetItem("d")->GetValue(), "2026/12/16 19:30:00");
  ASSERT_EQ(rs->MoveNext(), 0u);
  EXPECT_STREQ(f->GetItem("s")->GetValue(), "-32768");
  EXPECT_STREQ(f->GetItem("n")->GetValue(), "0.5");
  // A null value comes back as a null pointer, not as an empty string.
  EXPECT_EQ(f->GetItem("d")->GetValue(), nullptr);
  delete rs;
}

TEST(Execute, ASessionTakenBackByTheAdapterRefusesEverythingAfter) {
  // One reply is enough: the update fails, so no commit is sent after it.
  ScriptedChannel fa({EncodeReturnBlock(QZ_DB_SESSION_NOT_ALLOCATED)}, {true});
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  EXPECT_EQ(c.Execute("update t set a = 1", &n, nullptr), QZ_DB_SESSION_NOT_ALLOCATED);
  fa.Join();
  // The three calls take different paths through CheckUsable. The plain form returns the recorded
  // code, the other two name the code themselves, and the caller sees the same result.
  EXPECT_EQ(c.Execute("select 1", &n, &rs), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.Execute("select 1", "a", &n, &rs), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.Execute("select 1", nullptr, 0, 5, 1, &n, &rs, false, false, true),
            QZ_DB_SESSION_NOT_ALLOCATED);
  // Still the one update: the three later statements were refused before anything was written.
  EXPECT_EQ(fa.Sent().size(), 1u);
}

}  // namespace
