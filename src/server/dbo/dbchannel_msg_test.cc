/*
 * Pins the DB channel's wire format down byte by byte and checks that its readers refuse lengths
 * outside their limits. Messages are built by the encoders and compared with literal byte strings,
 * then in many cases fed back through a DBBufferReader, or a decoder working on raw bytes, and
 * compared with the input. Comparing with literals matters because a round trip alone would still
 * pass if encoder and decoder changed their layout together. The tests share no state, but inside
 * a test one request or result object is often reused, so a later step starts from the fields an
 * earlier one left.
 */
#include "server/dbo/dbchannel_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

// The channel carries integers in host order; the expected bytes below are
// those of the little-endian hosts the system runs on.
static_assert(std::endian::native == std::endian::little);

namespace {

using qztest::Bytes;

// The count goes to the constructor because the text holds NUL bytes; building it from a C string
// would stop at the first one.
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(DBChannelMsg, MountRequestFifoIs533BytesSocketIs21) {
  DBMountRequest m;
  m.ulSessionCount = 2;
  m.ulSpareCount = 3;
  m.szClientOutputPipe = "fifo/1/fifoout9_8_0";
  m.szClientInputPipe = "fifo/0/fifoin9_8_0";
  m.ulCallerThreadID = 0x01020304;
  m.ulLogProcID = 7;

  std::string fifo = EncodeMountRequest(m, true);
  // The layout adds up to 5 code bytes, 8 bytes of counts, two path fields of 256 and 8 bytes of
  // ids, 533 in all. The paths are 19 and 18 characters long, hence the padding of 237 and 238
  // zeros.
  std::string expect = "85001" + Bytes({2, 0, 0, 0, 3, 0, 0, 0}) + "fifo/1/fifoout9_8_0" +
                       Zeros(256 - 19) + "fifo/0/fifoin9_8_0" + Zeros(256 - 18) +
                       Bytes({4, 3, 2, 1, 7, 0, 0, 0});
  ASSERT_EQ(fifo.size(), 533u);
  EXPECT_EQ(fifo, expect);

  std::string sock = EncodeMountRequest(m, false);
  // Socket mode leaves out the two path fields and nothing else: 533 - 512 = 21 bytes.
  EXPECT_EQ(sock, "85001" + Bytes({2, 0, 0, 0, 3, 0, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0}));

  // The offset of 5 skips "85001", since the decoder takes the 528 bytes after the code. The same
  // holds for the 16-byte socket record below.
  DBMountRequest back = DecodeMountRecord(reinterpret_cast<const std::uint8_t*>(fifo.data() + 5));
  EXPECT_EQ(back.ulSessionCount, 2u);
  EXPECT_EQ(back.ulSpareCount, 3u);
  EXPECT_EQ(back.szClientOutputPipe, m.szClientOutputPipe);
  EXPECT_EQ(back.szClientInputPipe, m.szClientInputPipe);
  EXPECT_EQ(back.ulCallerThreadID, 0x01020304u);
  EXPECT_EQ(back.ulLogProcID, 7u);
  DBMountRequest sb =
      DecodeSocketMountRecord(reinterpret_cast<const std::uint8_t*>(sock.data() + 5));
  EXPECT_EQ(sb.ulSessionCount, 2u);
  EXPECT_EQ(sb.ulCallerThreadID, 0x01020304u);
  EXPECT_EQ(sb.ulLogProcID, 7u);
}

TEST(DBChannelMsg, MountPathsAreCutTo255Characters) {
  DBMountRequest m;
  m.szClientOutputPipe = std::string(300, 'a');
  std::string fifo = EncodeMountRequest(m, true);
  ASSERT_EQ(fifo.size(), 533u);
  // The first path field starts at 13, after 5 code bytes and two 4-byte counts. A path of 300
  // characters keeps 255, so the last byte of the field stays NUL and the reader finds an end
  // inside the field.
  EXPECT_EQ(fifo.substr(13, 256), std::string(255, 'a') + '\0');
}

// The literals show some rules that the encoder names do not. A return block with code 0 drops its
// text, because a reader takes nothing more after a zero code and would read the text as the next
// item. An error without text still carries a length of 0. The mount reply has no count of its
// indexes, so the client has to know how many sessions it asked for.
TEST(DBChannelMsg, ShortMessagesAndMountReply) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"unmount", EncodeUnmount(5), "85002" + Bytes({5, 0, 0, 0})},
      {"begin", EncodeBeginTransaction(1),
       "85003" + Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"begin with values", EncodeBeginTransaction(1, 0x0102, 3, 0x11, 0x22),
       "85003" + Bytes({1, 0, 0, 0, 2, 1, 3, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0})},
      {"commit", EncodeEndTransaction(2, true), "85004" + Bytes({2, 0, 0, 0}) + Zeros(8)},
      {"rollback", EncodeEndTransaction(2, false), "85005" + Bytes({2, 0, 0, 0}) + Zeros(8)},
      {"mount reply", EncodeMountReply({4, 9}), Bytes({0, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0})},
      {"return ok", EncodeReturnBlock(0, "ignored"), Bytes({0, 0, 0, 0})},
      {"return error no text", EncodeReturnBlock(QZ_DB_SESSION_NOT_ALLOCATED), Bytes({0x12, 5, 0, 0, 0, 0, 0, 0})},
      {"return error text", EncodeReturnBlock(QZ_DB_INTEGRITY_VIOLATION, "dup"),
       Bytes({0x55, 0x16, 0, 0, 3, 0, 0, 0}) + "dup"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(EncodeBeginTransaction(0).size(), 21u);
  EXPECT_EQ(EncodeUnmount(0).size(), 9u);
}

// One request object goes through the four statement codes, so the expected bytes show which
// fields a code carries and in which order. The body length counts what follows the length field:
// 85104 has five 4-byte words and 8 bytes of SQL, 20 + 8 = 28, and leaves the parameters out
// although they are set here.
TEST(DBChannelMsg, StatementMessagesByteByByte) {
  DBStatementRequest r;
  r.ulSessionIndex = 3;
  r.sql = "select 1";
  r.params = "a\vbc";

  r.ulCode = RDB_EXEC_NO_PARAM;
  EXPECT_EQ(EncodeStatement(r), "85104" + Bytes({3, 0, 0, 0, 28, 0, 0, 0,  // body 8 + 20
                                                 1, 0, 0, 0, 1,  0, 0, 0,  // check, reserved
                                                 1, 0, 0, 0, 1,  0, 0, 0,  // domain 1, 1
                                                 8, 0, 0, 0}) +
                                    "select 1");

  // This layout adds a parameter length and the parameters: six words, 8 bytes of SQL and 4 of
  // parameters make 36. The check word is set to 0 so that it can be told from the reserved word
  // next to it, which stays 1.
  r.ulCode = RDB_EXEC_WITH_PARAM;
  r.ulCheckRowCount = 0;
  EXPECT_EQ(EncodeStatement(r),
            "85113" + Bytes({3, 0, 0, 0, 36, 0, 0, 0,  // 8 + 4 + 24
                             0, 0, 0, 0, 1,  0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0}) +
                "select 1" + Bytes({4, 0, 0, 0}) + "a\vbc");

  // Here the row limit comes first and the page size sits between the reserved word and the SQL
  // length. 700 is 0x2BC, sent as BC 02 00 00, and the page size of -1 goes out as four FF bytes,
  // so the field has to be read back as signed.
  r.ulCode = RDB_EXEC_PAGINATION_WITH_PARAM;
  r.ulMaxRowCount = 700;
  r.ulCheckRowCount = 1;
  r.lPageSize = -1;
  EXPECT_EQ(EncodeStatement(r),
            "85115" + Bytes({3,    0,    0,    0,    36, 0, 0, 0, 0xBC, 2, 0, 0,  // max rows 700
                             1,    0,    0,    0,    1,  0, 0, 0,                 // check, reserved
                             0xFF, 0xFF, 0xFF, 0xFF,                              // page size -1
                             8,    0,    0,    0}) +
                "select 1" + Bytes({4, 0, 0, 0}) + "a\vbc");

  // In this layout the SQL and the parameters come first and the fixed words after them: page size
  // 500 (F4 01), page number 2, check, reserved. A decoder can find these words only once both
  // text lengths have proved to fit the body.
  r.ulCode = RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM;
  r.lPageSize = 500;
  r.ulPageNo = 2;
  EXPECT_EQ(EncodeStatement(r), "85116" + Bytes({3, 0, 0, 0, 36, 0, 0, 0, 8, 0, 0, 0}) +
                                    "select 1" + Bytes({4, 0, 0, 0}) + "a\vbc" +
                                    Bytes({0xF4, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(DBChannelMsg, StatementBodiesDecodeWhatWasEncoded) {
  for (std::uint32_t code : {RDB_EXEC_NO_PARAM, RDB_EXEC_WITH_PARAM, RDB_EXEC_PAGINATION_WITH_PARAM,
                             RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM}) {
    DBStatementRequest r;
    r.ulCode = code;
    r.ulSessionIndex = 1;
    // Check count 2 and reserved word 0 differ from the struct's defaults of 1, so a decoder that
    // failed to fill them would be noticed.
    r.ulCheckRowCount = 2;
    r.ulReservedWord = 0;
    r.ulMaxRowCount = 9;
    r.lPageSize = 77;
    r.ulPageNo = 4;
    r.sql = "update t set a = %s";
    // 85104 has no place for parameters, so a non-empty text could not come back and the
    // comparison below would fail.
    r.params = code == RDB_EXEC_NO_PARAM ? "" : "x\vy";
    std::string msg = EncodeStatement(r);
    // Dropping the 9 frame bytes leaves the reader at the body length, where the adapter stands
    // after reading code and session index. The reader only views msg, which must therefore
    // outlive it.
    DBBufferReader rd(std::string_view(msg).substr(9));
    DBStatementRequest back;
    // The code selects the body layout and is not part of the body, so it has to be set before the
    // read.
    back.ulCode = code;
    ASSERT_EQ(ReadStatementBody(rd.Fn(), &back), 0u) << code;
    EXPECT_EQ(rd.Remaining(), 0u);
    EXPECT_EQ(back.sql, r.sql);
    EXPECT_EQ(back.params, r.params);
    EXPECT_EQ(back.ulCheckRowCount, 2u);
    EXPECT_EQ(back.ulReservedWord, 0u);
    if (code == RDB_EXEC_PAGINATION_WITH_PARAM) {
      EXPECT_EQ(back.ulMaxRowCount, 9u);
    }
    // This comparison relies on 85115 and 85116 being the highest statement codes; they are the
    // two that carry a page size.
    if (code >= RDB_EXEC_PAGINATION_WITH_PARAM) {
      EXPECT_EQ(back.lPageSize, 77);
    }
    if (code == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM) {
      EXPECT_EQ(back.ulPageNo, 4u);
    }
  }
}

// In the second case the body length of 24 is correct, 20 bytes of words and 4 of text, but the
// inner SQL length claims 65535 bytes. Only a check of the inner length against the body can catch
// it.
TEST(DBChannelMsg, MalformedStatementBodiesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;  // from the body length on
  } cases[] = {
      {"zero body", Bytes({0, 0, 0, 0})},
      {"statement length beyond the body",
       Bytes({24, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0}) +
           "abcd"},
  };
  for (const Case& c : cases) {
    DBBufferReader rd(c.bytes);
    DBStatementRequest r;
    r.ulCode = RDB_EXEC_NO_PARAM;
    EXPECT_EQ(ReadStatementBody(rd.Fn(), &r), QZ_INVALID_VALUE) << c.what;
  }
  // A body above the limit is left unread: the channel cannot go on.
  const std::string above = Bytes({1, 0, 0, 0x04}) + "85113";
  DBBufferReader rd(above);
  DBStatementRequest r;
  r.ulCode = RDB_EXEC_NO_PARAM;
  // The length bytes 01 00 00 04 are 67108865, one more than 64 MiB. The error differs from the
  // one above because the caller must act differently: after QZ_INVALID_VALUE the body has been
  // consumed and the next message can be read, whereas here the unread body would be taken for
  // messages.
  EXPECT_EQ(ReadStatementBody(rd.Fn(), &r), QZ_TOO_LARGE_PACKET);
}

TEST(DBChannelMsg, RowLayoutIsBigEndianWithFixedSlots) {
  std::vector<FIELDINFO> f = {
      MakeFieldInfo("ID", DBFT_INTEGER, 10, 0, false),
      MakeFieldInfo("NAME", DBFT_VARCHAR, 4, 0, true),
      MakeFieldInfo("N", DBFT_SMALLINT, 5, 0, true),
      MakeFieldInfo("BLOB", DBFT_NONE, 100, 0, true),
      MakeFieldInfo("TS", DBFT_TIMESTAMP, 23, 0, true),
  };
  // A slot is 1 dirty byte, a 4-byte indicator and the value area. The integer's area is 4 bytes
  // although its declared length is 10, and the smallint's is 2, so for these types the width
  // comes from the type. BLOB adds 0, and the timestamp takes 1 + 4 + 23 = 28.
  EXPECT_EQ(GetRowLength(f), 1u + 9 + 9 + 7 + 0 + 28);

  std::string row;
  // The value list has an entry for BLOB too, although that column has no slot; without it the
  // timestamp would no longer match its column.
  EncodeRow(f,
            {DBValue::Number(0x01020304), DBValue::Text("ab"), DBValue::Number(-2), DBValue::Null(),
             DBValue::Text("2026/12/16 19:15:46")},
            &row);
  // Only NAME has its length in the indicator here, 2 of the 4 bytes; the integers and the
  // timestamp carry 0. The timestamp is 19 characters, so 4 zeros fill its 23 bytes.
  std::string want = Bytes({0,                                // row status
                            0, 0, 0, 0, 0, 1,    2,    3, 4,  // ID
                            0, 0, 0, 0, 2, 'a',  'b',  0, 0,  // NAME
                            0, 0, 0, 0, 0, 0xFF, 0xFE,        // N
                            0, 0, 0, 0, 0}) +                 // TS indicator
                     "2026/12/16 19:15:46" +
                     Zeros(4);
  EXPECT_EQ(row, want);

  std::string nulls;
  EncodeRow(f,
            {DBValue::Null(), DBValue::Null(), DBValue::Null(), DBValue::Null(), DBValue::Null()},
            &nulls);
  // A NULL sets the indicator to FFFFFFFF and still fills its value area with zeros. Rows thus
  // keep one length whatever they hold, which the offset arithmetic of DBResultStream::Row depends
  // on.
  EXPECT_EQ(nulls,
            Bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                   0, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) +
                Zeros(23));

  std::vector<DBValue> back;
  ASSERT_EQ(DecodeRow(f, reinterpret_cast<const std::uint8_t*>(row.data()), &back), 0u);
  EXPECT_EQ(back[0], DBValue::Number(0x01020304));
  EXPECT_EQ(back[1], DBValue::Text("ab"));
  EXPECT_EQ(back[2], DBValue::Number(-2));
  // A column without a slot still gets an entry, a NULL one, so that indexes into the result keep
  // matching the columns.
  EXPECT_TRUE(back[3].bNull);
  EXPECT_EQ(back[4], DBValue::Text("2026/12/16 19:15:46"));

  // A length indicator beyond the value area is refused.
  row[14] = 9;
  // Byte 14 is the low byte of NAME's indicator: the status is byte 0, ID takes 1 to 9, NAME's
  // dirty byte is 10 and its indicator 11 to 14. The value 9 exceeds the area of 4, and copying
  // that many bytes would run into the next slot.
  EXPECT_EQ(DecodeRow(f, reinterpret_cast<const std::uint8_t*>(row.data()), &back),
            QZ_INVALID_VALUE);
}

TEST(DBChannelMsg, ResultStreamWithBatchesTruncationAndTotal) {
  std::vector<FIELDINFO> f = {MakeFieldInfo("A", DBFT_INTEGER, 10, 0, true),
                              MakeFieldInfo("B", DBFT_CHAR, 2, 0, false)};
  std::string header = EncodeResultHeader(f, 2);
  // A column with a one-letter name takes 4 + 1 + 2 + 2 + 2 + 4 = 15 bytes in the block, so two of
  // them give 30. The column count before the block and the batch size after it are not included.
  EXPECT_EQ(header, Bytes({2,  0,          // two columns
                           30, 0,   0, 0,  // block length
                           1,  0,   0, 0, 'A', 4, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,
                           0,  'B', 1, 0, 2,   0, 0, 0,  0, 0, 0, 0, 2, 0, 0, 0}));  // batch size

  auto row = [&](int a, const char* b) {
    std::string r;
    EncodeRow(f, {DBValue::Number(a), DBValue::Text(b)}, &r);
    return r;
  };
  std::string rows2 = row(1, "x") + row(2, "yz");
  // The end mark stands where the row count of another batch would be, so a count of 0 ends the
  // rows. The total of 42 follows it and is read only because the call below passes true for
  // withTotal.
  std::string complete = header + EncodeBatch(2, rows2) + EncodeBatch(1, row(3, "w")) +
                         EncodeEndMark(false) + Bytes({42, 0, 0, 0});
  DBBufferReader rd(complete);
  DBResultStream s;
  ASSERT_EQ(ReadResultStream(rd.Fn(), true, &s), 0u);
  EXPECT_EQ(rd.Remaining(), 0u);
  EXPECT_EQ(s.ulBatchSize, 2u);
  EXPECT_EQ(s.ulRowLength, 1u + 9 + 7);
  EXPECT_EQ(s.batchCounts, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_FALSE(s.bTruncated);
  EXPECT_TRUE(s.bHasTotal);
  EXPECT_EQ(s.ulTotal, 42u);
  std::vector<DBValue> v;
  // Row 1 is the second row, 17 bytes into the joined row bytes of both batches.
  ASSERT_EQ(DecodeRow(s.fields, s.Row(1), &v), 0u);
  EXPECT_EQ(v[0], DBValue::Number(2));
  EXPECT_EQ(v[1], DBValue::Text("yz"));

  // Truncated: nothing, not even the total, follows the mark.
  std::string truncated = header + EncodeBatch(2, rows2) + EncodeEndMark(true);
  EXPECT_EQ(EncodeEndMark(true), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  DBBufferReader rt(truncated);
  // The same s held a complete stream before. The expected values, no total and 2 rows rather than
  // 3, also require that the reader clears what the earlier stream left.
  ASSERT_EQ(ReadResultStream(rt.Fn(), true, &s), 0u);
  EXPECT_TRUE(s.bTruncated);
  EXPECT_FALSE(s.bHasTotal);
  EXPECT_EQ(s.RowCount(), 2u);

  // A failure after rows were sent ends the stream with its return block.
  std::string failed = header + EncodeBatch(2, rows2) + Bytes({0xFE, 0xFF, 0xFF, 0xFF}) +
                       EncodeReturnBlock(QZ_DB_END_OF_FILE, "lost");
  DBBufferReader rf(failed);
  // The result is the code from the return block after the mark FFFFFFFE, not a code of the
  // transport. That block is consumed as well, so the channel stands at the next reply.
  EXPECT_EQ(ReadResultStream(rf.Fn(), true, &s), QZ_DB_END_OF_FILE);
  EXPECT_EQ(s.errorText, "lost");
  EXPECT_EQ(rf.Remaining(), 0u);

  // A batch larger than the announced batch size is refused before reading it.
  std::string oversized = header + EncodeBatch(3, rows2 + row(3, "w")) + EncodeEndMark(false);
  DBBufferReader ro(oversized);
  EXPECT_EQ(ReadResultStream(ro.Fn(), false, &s), QZ_INVALID_VALUE);
}

// The 46-byte name comes with a block length that fits it, 4 + 46 + 10 = 60, so the name limit
// alone has to refuse it. The last case announces 256 bytes where one column can take at most 4 +
// 45 + 10 = 59. No bytes follow it, so a reader that tried to fetch the block first would report
// the end of the buffer instead.
TEST(DBChannelMsg, FieldBlockEdgeCases) {
  struct Case {
    const char* what;
    std::string block;
    std::uint32_t want;
  } cases[] = {
      {"zero length", Bytes({0, 0, 0, 0}), QZ_NULL_COUNT},
      {"name of 46 bytes", Bytes({60, 0, 0, 0, 46, 0, 0, 0}) + std::string(56, 'n'),
       QZ_INVALID_VALUE},
      {"length above what one column can take", Bytes({0, 1, 0, 0}), QZ_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    DBBufferReader rd(c.block);
    std::vector<FIELDINFO> f;
    EXPECT_EQ(ReadFieldInfoBlock(rd.Fn(), 1, &f), c.want) << c.what;
  }
  // A name of 45 bytes is cut to 44 characters.
  std::string name45(45, 'q');
  // The block length is 59, the largest for one column: a 4-byte name length, 45 name bytes and 10
  // bytes of type, length, scale and nullable flag.
  std::string ok =
      Bytes({59, 0, 0, 0, 45, 0, 0, 0}) + name45 + Bytes({12, 0, 9, 0, 0, 0, 1, 0, 0, 0});
  DBBufferReader rd(ok);
  std::vector<FIELDINFO> f;
  ASSERT_EQ(ReadFieldInfoBlock(rd.Fn(), 1, &f), 0u);
  EXPECT_EQ(std::string(f[0].szFieldName), std::string(44, 'q'));
  EXPECT_EQ(f[0].wFieldType, DBFT_VARCHAR);
  EXPECT_EQ(f[0].uwFieldLen, 9);
  EXPECT_EQ(f[0].bNullable, 1);
}

TEST(DBChannelMsg, StoredProcedureRequestAndReply) {
  DBProcRequest req;
  req.ulSessionIndex = 1;
  req.name = "qz_getid";
  // The four entries cover the four directions that carry a value. Input and input/output send
  // value bytes with the request; the return value and the output parameter send only their
  // description.
  req.params = {
      {"return", qgParamReturnValue, qgInteger, 4, ""},
      {"p_key", qgParamInput, qgChar, 3, "abc"},
      {"p_out", qgParamOutput, qgVarChar, 10, ""},
      {"p_io", qgParamInputOutput, qgSmallInt, 2, "7"},
  };
  std::string msg = EncodeProcRequest(req);
  // Builds the fixed 42 bytes of a parameter: the name padded to 30, then direction, type and
  // size. The small integers fit in the low byte of their words.
  auto entry = [](const char* name, int dir, int type, int size) {
    std::string e = name;
    e.resize(30, '\0');
    return e + Bytes({dir, 0, 0, 0, type, 0, 0, 0, size, 0, 0, 0});
  };
  std::string want = "85105" + Bytes({1, 0, 0, 0}) + "qz_getid" + Zeros(72) + Bytes({4, 0, 0, 0}) +
                     entry("return", 4, 3, 4) + entry("p_key", 1, 129, 3) + "abc" +
                     entry("p_out", 2, 200, 10) + entry("p_io", 3, 2, 2) + "7" + Zeros(1);
  EXPECT_EQ(msg, want);
  // The last two terms are the value bytes: 3 for "abc" and 2 for "7", which is padded with a NUL
  // to its declared size.
  EXPECT_EQ(msg.size(), 9u + 80 + 4 + 4 * 42 + 3 + 2);

  DBBufferReader rd(std::string_view(msg).substr(9));
  DBProcRequest back;
  ASSERT_EQ(ReadProcRequest(rd.Fn(), &back), 0u);
  EXPECT_EQ(rd.Remaining(), 0u);
  EXPECT_EQ(back.name, "qz_getid");
  ASSERT_EQ(back.params.size(), 4u);
  EXPECT_EQ(back.params[1].value, "abc");
  // The explicit length of 2 keeps the padding NUL in the expected string. The reader hands back
  // the full declared size and does not trim it.
  EXPECT_EQ(back.params[3].value, std::string("7\0", 2));
  EXPECT_EQ(back.params[2].ulSize, 10u);

  std::vector<DBProcOutValue> out = {{false, 1234, ""}, {}, {false, 0, "hello"}, {false, -3, ""}};
  std::string reply = EncodeProcReplyValues(req.params, out);
  // The entry of the input parameter leaves no trace in the reply. 1234 is 0x4D2 in four bytes,
  // the text has its length in front, and the smallint -3 takes two bytes, FD FF.
  EXPECT_EQ(reply, Bytes({0xD2, 4, 0, 0, 5, 0, 0, 0}) + "hello" + Bytes({0xFD, 0xFF}));
  // A NULL text is the length FFFFFFFF with no bytes after it, which keeps it apart from an empty
  // text of length 0.
  std::vector<DBProcOutValue> nullText = {{false, 1, ""}, {}, {true, 0, ""}, {false, 0, ""}};
  EXPECT_EQ(EncodeProcReplyValues(req.params, nullText),
            Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));

  DBBufferReader rr(reply);
  std::vector<DBProcOutValue> got;
  // The reply names neither types nor directions, so it can only be read with the parameter list
  // of the request that caused it.
  ASSERT_EQ(ReadProcReplyValues(rr.Fn(), req.params, &got), 0u);
  EXPECT_EQ(got[0].lNumber, 1234);
  EXPECT_EQ(got[2].text, "hello");
  EXPECT_EQ(got[3].lNumber, -3);
}

// A stored-procedure request as the adapter reads it: input parameters of
// the given value sizes, the value bytes made up (zeros) as they are read,
// so that large requests need no memory of their own here.
class ProcRequestStream {
 public:
  // Builds the request from behind the frame, where ReadProcRequest starts. Parameters beyond the
  // end of sizes get size 0, so 4096 parameters need no size list. Only the low 16 bits of count
  // are written, which limits it to 65535.
  ProcRequestStream(std::uint32_t count, const std::vector<std::uint32_t>& sizes) {
    std::string head = "qz_big";
    head.resize(80, '\0');
    head += Bytes({static_cast<int>(count & 0xFF), static_cast<int>(count >> 8 & 0xFF), 0, 0});
    parts_.push_back({head, 0});
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t size = i < sizes.size() ? sizes[i] : 0;
      std::string e = "p" + std::to_string(i);
      e.resize(30, '\0');
      e += Bytes({1, 0, 0, 0, 200, 0, 0, 0});
      for (int k = 0; k < 4; ++k) e += static_cast<char>(size >> (8 * k) & 0xFF);
      parts_.push_back({e, size});
    }
  }
  // The returned function keeps a pointer to this object, which must outlive it and stay in place.
  // One read may cross from a part's stored bytes into its zeros and on into the next part, so the
  // loop goes on until n bytes are delivered.
  DBReadFn Fn() {
    return [this](void* buf, std::uint32_t n) -> std::uint32_t {
      auto* out = static_cast<char*>(buf);
      while (n > 0) {
        if (part_ >= parts_.size()) return QZ_NET_PEER_CLOSED;
        const Part& p = parts_[part_];
        std::uint64_t take;
        if (at_ < p.bytes.size()) {
          take = std::min<std::uint64_t>(n, p.bytes.size() - at_);
          std::memcpy(out, p.bytes.data() + at_, take);
        } else {
          // at_ counts through the stored bytes and the zeros as one range. For a 42-byte
          // description with a 16 MiB value, at_ = 42 leaves exactly 16 MiB to hand out.
          take = std::min<std::uint64_t>(n, p.bytes.size() + p.zeros - at_);
          std::memset(out, 0, take);
          valueBytesRead += take;
        }
        at_ += take;
        out += take;
        n -= static_cast<std::uint32_t>(take);
        // A part without value bytes ends right after its stored bytes. Moving on at once matters:
        // staying there would make the next pass take 0 bytes and loop without end.
        if (at_ == p.bytes.size() + p.zeros) {
          ++part_;
          at_ = 0;
        }
      }
      return 0;
    };
  }
  // Counts only the made-up value bytes, so a test can tell whether a size was refused before its
  // value was fetched.
  std::uint64_t valueBytesRead = 0;

 private:
  struct Part {
    std::string bytes;
    std::uint64_t zeros;
  };
  std::vector<Part> parts_;
  std::size_t part_ = 0;
  std::uint64_t at_ = 0;
};

// The cases sit on both sides of each limit. For a value of 16 MiB + 1 after one of 1 byte, at
// most that 1 byte may have been read. With four values of 16 MiB the total is used up, so the
// fifth, a single byte, is refused although it is small by itself.
TEST(DBChannelMsg, StoredProcedureRequestsAreBoundedEachAndInTotal) {
  constexpr std::uint32_t MiB = 1024 * 1024;
  struct Case {
    const char* what;
    std::uint32_t count;
    std::vector<std::uint32_t> sizes;
    std::uint32_t code;
    std::uint64_t valueBytesRead;  // at most
  } cases[] = {
      {"4096 parameters", 4096, {}, 0, 0},
      {"4097 parameters", 4097, {}, QZ_TOO_LARGE_PACKET, 0},
      {"a value of 16 MiB", 1, {16 * MiB}, 0, 16 * MiB},
      {"a value above 16 MiB", 2, {1, 16 * MiB + 1}, QZ_TOO_LARGE_PACKET, 1},
      {"values of 64 MiB together", 4, {16 * MiB, 16 * MiB, 16 * MiB, 16 * MiB}, 0, 64 * MiB},
      {"values above 64 MiB together", 6, {16 * MiB, 16 * MiB, 16 * MiB, 16 * MiB, 1, 1}, QZ_TOO_LARGE_PACKET,
       64 * MiB},
  };
  for (const Case& c : cases) {
    ProcRequestStream stream(c.count, c.sizes);
    DBProcRequest req;
    EXPECT_EQ(ReadProcRequest(stream.Fn(), &req), c.code) << c.what;
    EXPECT_LE(stream.valueBytesRead, c.valueBytesRead) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(req.params.size(), c.count) << c.what;
    }
  }
}

TEST(DBChannelMsg, ReturnBlockReadingBoundsTheText) {
  // The text length is 0x7FFFFFFF with no text behind it, so the limit must be checked before any
  // allocation or read. The code is delivered even though the call fails.
  std::string big = Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  DBBufferReader rd(big);
  std::uint32_t code = 0;
  std::string text;
  EXPECT_EQ(ReadReturnBlock(rd.Fn(), &code, &text), QZ_INVALID_VALUE);
  EXPECT_EQ(code, 1u);

  std::string ok = EncodeReturnBlock(QZ_DB_INTEGRITY_VIOLATION, "unique");
  DBBufferReader ro(ok);
  ASSERT_EQ(ReadReturnBlock(ro.Fn(), &code, &text), 0u);
  EXPECT_EQ(code, QZ_DB_INTEGRITY_VIOLATION);
  EXPECT_EQ(text, "unique");
}

// The select rule compares just the first six letters after blanks, so "selection" counts as a
// select, while a leading tab or line feed is not skipped. An empty value between two separators
// is kept, because positions matter, but an empty text gives no values rather than one empty
// value.
TEST(DBChannelMsg, SelectRuleAndParameterText) {
  struct Case {
    const char* sql;
    bool select;
  } cases[] = {
      {"select 1", true},  {"   SeLeCt x", true}, {"selection", true}, {"\tselect 1", false},
      {"\nselect", false}, {"update t", false},   {"selec", false},    {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsSelectStmt(c.sql), c.select) << c.sql;
  EXPECT_EQ(SplitParams("a\v\vb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitParams("").empty());
  EXPECT_EQ(JoinParams({"x", "", "y"}), "x\v\vy");
  EXPECT_EQ(ParseMessageCode("85104"), 85104u);
  EXPECT_EQ(ParseMessageCode("8510x"), 0u);
  EXPECT_STREQ(DBChannelCodeName(85116), "RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM");
}

}  // namespace
