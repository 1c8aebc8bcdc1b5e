/*
 * Checks the error mapping at three levels: plain numbers through GetErrorCode, statuses through
 * CheckErrorCode, and real failures provoked on a test server. A last test covers the parsing of
 * the retry file. The list loaded from that file is global to the process, so numbers loaded by
 * one test stay in force until the next successful load. The server test is skipped when no
 * connection string is set.
 */
#include "server/dbadapter/oraerror.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/pool_test_util.h"

namespace {

TEST(ErrorMappingTest, NumbersMapByTableThenLostListThenOffset) {
  qzpooltest::BinDirScope bin;
  qztest::WriteFile(bin.file("OracleRetryError.txt"), "942\n12897\n");
  // Both numbers of the file count as lost connections unless the table
  // names them first.
  ASSERT_EQ(LoadRetryErrorCode(), 0u);
  // Rows cover the three stages in turn. 942 is in the table and in the file, and the table wins;
  // 12897 is known only from the file; 12898 is in neither and becomes 12898 + 20000 = 32898.
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {1, QZ_DB_INTEGRITY_VIOLATION},  {900, QZ_DB_SQL_ERROR},
      {901, QZ_DB_CREATE_SYNTAX_ERROR}, {902, QZ_DB_INVALID_DATATYPE},
      {904, QZ_DB_NOT_EXIST_COLUMNNAME}, {942, QZ_DB_NOT_EXIST_TABLENAME},  // table before the list
      {1400, QZ_DB_CANNOT_ASSIGN_NULL}, {1407, QZ_DB_CANNOT_ASSIGN_NULL},
      {1401, QZ_DB_DATA_TOO_LARGE},     {1747, QZ_DB_NOT_EXIST_TABLENAME},
      {4043, QZ_DB_NO_SUCH_PROCEDURE},  {3113, QZ_DB_END_OF_FILE},
      {3114, QZ_DB_END_OF_FILE},        {1017, QZ_DB_END_OF_FILE},
      {12897, QZ_DB_END_OF_FILE},       {12898, 32898},
      {60, QZ_DB_DEADLOCK},             {1438, 21438},
  };
  for (const auto& [number, code] : cases) EXPECT_EQ(GetErrorCode(number, false), code) << number;
}

TEST(ErrorMappingTest, UnnamedNumberLogsTheSqlErrorLineEvenWithoutPrint) {
  qzpooltest::LogCapture log;
  EXPECT_EQ(GetErrorCode(12899, false), QZ_DB_BASE_ERROR_VALUE + 12899);
  EXPECT_TRUE(log.Contains("5708 = QZ_DB_SQL_ERROR"));
  // The general line is logged regardless of print, but the line with the sum needs it.
  EXPECT_FALSE(log.Contains("err + QZ_DB_BASE_ERROR_VALUE"));
  EXPECT_EQ(GetErrorCode(12899, true), QZ_DB_BASE_ERROR_VALUE + 12899);
  EXPECT_TRUE(log.Contains("12899 + 20000 = err + QZ_DB_BASE_ERROR_VALUE"));
}

TEST(ErrorMappingTest, StatusesSetSessionCodeAndText) {
  qzpooltest::LogCapture log;
  DBCONNINFO s;
  EXPECT_EQ(CheckErrorCode(&s, qzdb::DbResult::kOk, true), 0u);
  EXPECT_EQ(s.errCode, 0);
  EXPECT_EQ(CheckErrorCode(&s, qzdb::DbResult::kNoData, false), QZ_DB_SQL_NO_DATA);
  EXPECT_EQ(s.pszErrorMsg, "QZ_DB_SQL_NO_DATA");
  // With print false the code still reaches the session, but nothing about it is logged.
  EXPECT_FALSE(log.Contains("5706"));
  EXPECT_EQ(CheckErrorCode(&s, qzdb::DbResult::kNotOpen, true), QZ_DB_INVALID_HANDLE);
  EXPECT_EQ(s.errCode, static_cast<std::int32_t>(QZ_DB_INVALID_HANDLE));
  EXPECT_EQ(s.pszErrorMsg, "QZ_DB_SQL_NO_DATAQZ_DB_INVALID_HANDLE");  // texts collect
  EXPECT_TRUE(log.Contains("5707 = QZ_DB_INVALID_HANDLE"));
}

TEST(ErrorMappingTest, ServerErrorsReachTheirCodes) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
  DBCONNINFO s;
  qzdb::ConnectParams p;
  p.connect = qztest::PgDsn();
  ASSERT_EQ(s.session.Open(p), qzdb::DbResult::kOk);
  // Codes without a name show the layer's number plus 20000: division by zero is 1476 and gives
  // 21476, U0537 is 20537 and gives 40537, and a plain raise is 20000 and gives 40000.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"select * from qz_no_such_table", QZ_DB_NOT_EXIST_TABLENAME},
      {"select qz_no_such_column from pg_class", QZ_DB_NOT_EXIST_COLUMNNAME},
      {"selec 1", QZ_DB_SQL_ERROR},
      {"select 1/0", 21476},
      // A routine's own error number ("U0" and three digits) and a plain raise.
      {"do $$ begin raise exception 'taken' using errcode = 'U0537'; end $$", 40537},
      {"do $$ begin raise exception 'plain'; end $$", 40000},
  };
  for (const auto& [sql, code] : cases) {
    // CheckErrorCode appends, so without this the comparison with ErrorText() below would fail
    // from the second case on.
    s.pszErrorMsg.clear();
    qzdb::Statement st(s.session);
    st.Prepare(sql);
    qzdb::DbResult r = st.Execute();
    EXPECT_EQ(CheckErrorCode(&s, r, false), code) << sql;
    EXPECT_EQ(s.errCode, static_cast<std::int32_t>(code));
    EXPECT_EQ(s.pszErrorMsg, s.session.ErrorText());
  }
  // A second session ends the first one's backend, so the next statement meets a connection that
  // really was cut.
  qzdb::Session killer;
  ASSERT_EQ(killer.Open(p), qzdb::DbResult::kOk);
  qzdb::Statement k(killer);
  k.Prepare("select pg_terminate_backend(" + std::to_string(s.session.BackendPid()) + ")");
  ASSERT_EQ(k.Execute(), qzdb::DbResult::kOk);
  qzdb::Statement st(s.session);
  st.Prepare("select 1");
  EXPECT_EQ(CheckErrorCode(&s, st.Execute(), false), QZ_DB_END_OF_FILE);
  // A repeated attempt on the dead session must again report the loss, not QZ_DB_INVALID_HANDLE,
  // since callers recognise a lost connection by its code.
  EXPECT_EQ(CheckErrorCode(&s, st.Execute(), false), QZ_DB_END_OF_FILE);  // not connected any more
}

TEST(RetryFileTest, LinesAddNumbersAsTheFileSays) {
  qzpooltest::BinDirScope bin;
  // No file has been written to the directory yet, so this load fails and leaves the list as it
  // was.
  EXPECT_EQ(LoadRetryErrorCode(), QZ_CANNOT_OPEN_FILE);
  EXPECT_TRUE(IsThisEOFError(3113));  // the built-in list stays
  EXPECT_FALSE(IsThisEOFError(0));

  qztest::WriteFile(bin.file("OracleRetryError.txt"),
                    "// comment 11111\n# 22222\n; 33333\n 44444\n  # 55555\n66666 trailing\n\n-7\n");
  ASSERT_EQ(LoadRetryErrorCode(), 0u);
  // One leading blank is skipped before the comment check, so " 44444" counts. In "  # 55555" the
  // second blank hides the mark, and the line is read as the number 0.
  const std::pair<std::int32_t, bool> cases[] = {
      {11111, false}, {22222, false}, {33333, false}, {44444, true}, {55555, false},
      {0, true},  // "  # ..." and the blank line
      {66666, true},  {-7, true},     {1234, false},
  };
  for (const auto& [n, eof] : cases) EXPECT_EQ(IsThisEOFError(n), eof) << n;

  // 150 numbers are offered and the first 100 are kept, so 50100 is the last on the list and 50101
  // is left out.
  std::string many;
  for (int i = 1; i <= 150; ++i) many += std::to_string(50000 + i) + "\n";
  qztest::WriteFile(bin.file("OracleRetryError.txt"), many);
  ASSERT_EQ(LoadRetryErrorCode(), 0u);
  EXPECT_TRUE(IsThisEOFError(50100));
  EXPECT_FALSE(IsThisEOFError(50101));
}

}  // namespace
