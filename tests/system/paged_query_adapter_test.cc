// Paged queries through the real adapter on PostgreSQL: page 1 answers at
// once, a background thread that owns the connection writes the later pages
// and their information records, a reader of a later page waits for it, and
// a writer that fails ends a reader's wait with an error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_pagination.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "server/support/server_files.h"

namespace {

constexpr int kRows = 30000;

class PagedQueryOnAdapter : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    table_ = AdapterEnv::Table("paged_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ + " (id integer primary key, name varchar(20))");
    ULONG n = Exec("insert into " + table_ + " select g, 'n' || g from generate_series(1, " +
                   std::to_string(kRows) + ") g");
    EXPECT_EQ(n, ULONG(kRows));
  }
  void TearDown() override {
    if (!table_.empty()) Exec("drop table if exists " + table_);
  }
  ULONG Exec(const std::string& sql) {
    ULONG n = 0;
    EXPECT_EQ(c_.Execute(sql.c_str(), &n, nullptr), 0u) << sql;
    return n;
  }
  // Runs the query on a connection of its own; that connection belongs to
  // the background thread when more pages follow.
  std::uint32_t Paged(const std::string& sql, ULONG pageSize, PAGINATIONINFO* info) {
    auto* conn = new CDConnection();
    EXPECT_EQ(conn->OpenSession(nullptr), 0u);
    sql_ = sql;
    info->pszSqlStmt = sql_.data();
    info->ulSqlStmtLen = static_cast<ULONG>(sql_.size());
    info->ulPageSize = pageSize;
    std::uint32_t rc = conn->Execute(info, false, true);
    if (rc != 0 || info->ulTotalPageCnt != QZ_PAGES_STILL_WRITING) delete conn;
    return rc;
  }
  static std::vector<std::int32_t> Ids(const std::string& file) {
    CDRecordSet page;
    EXPECT_EQ(page.Open(file.c_str()), 0u) << file;
    std::vector<std::int32_t> ids;
    if (page.GetResultHandle() == nullptr || page.GetRecordCount() == 0) return ids;
    for (page.MoveFirst(); !page.GetEOF(); page.MoveNext()) {
      std::int32_t v = 0;
      EXPECT_EQ(page.GetFields()->GetItem("ID")->GetValue(&v), 0u);
      ids.push_back(v);
    }
    return ids;
  }

  CDConnection c_;
  std::string table_, sql_;
};

TEST_F(PagedQueryOnAdapter, PagesOfEveryShapeAreWrittenWithTheirInformationRecords) {
  struct Case {
    std::string where;
    ULONG pageSize;
    int rows;
  } cases[] = {
      {"", 1000, kRows},              // 30 pages, written in the background
      {"where id <= 2500", 1000, 2500},  // three pages: 1000, 1000, 500
      {"where id <= 700", 1000, 700},    // one page
      {"where id < 0", 1000, 0},         // no rows: an empty page 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    PAGINATIONINFO info;
    ASSERT_EQ(Paged("select id, name from " + table_ + " " + c.where + " order by id", c.pageSize,
                    &info),
              0u);
    const std::string base = info.szTmpFile;
    const ULONG pages = c.rows == 0 ? 1 : (c.rows + c.pageSize - 1) / c.pageSize;
    EXPECT_EQ(std::string(info.szRSFile), base + ".1");
    EXPECT_EQ(info.ulCurrentPageCnt, 1u);
    EXPECT_EQ(info.ulTotalPageCnt, pages > 1 ? QZ_PAGES_STILL_WRITING : 1u);
    EXPECT_EQ(info.ulCurrentPageRecordCnt, ULONG(std::min<int>(c.rows, c.pageSize)));

    // The last page, waited for; then every page in order.
    PAGINATIONINFO last;
    ASSERT_EQ(WaitForPaginationPage(base.c_str(), pages, 60000, &last), 0u);
    EXPECT_EQ(WaitForPaginationPage(base.c_str(), pages + 1, 60000, &last), QZ_OUT_OF_RANGE);
    EXPECT_EQ(last.ulCurrentPageCnt, pages);
    EXPECT_EQ(last.ulTotalPageCnt, pages);
    std::string inf = qztest::ReadFile(base + ".inf");
    ASSERT_EQ(inf.size(), 8u * (pages > 1 ? pages : 1));
    for (ULONG k = 2; k <= pages; ++k) {
      std::uint32_t rec[2];
      std::memcpy(rec, inf.data() + 8 * (k - 2), 8);
      EXPECT_EQ(rec[0], k);
      EXPECT_EQ(rec[1], QZ_PAGES_STILL_WRITING);
    }
    int next = 1;
    for (ULONG k = 1; k <= pages; ++k) {
      for (std::int32_t id : Ids(base + "." + std::to_string(k))) EXPECT_EQ(id, next++);
    }
    EXPECT_EQ(next, c.rows + 1);
  }
}

TEST_F(PagedQueryOnAdapter, AWriterThatFailsEndsTheReadersWaitWithAnError) {
  // The next base name of this thread is known (its random digits fixed
  // for the test): a directory where its page 3 should go makes that
  // page's write fail.
  const char* digits = "0123456789abcdef0123456789abcdef";
  SetUnguessablePartForTests(digits);
  struct Unfix {
    ~Unfix() { SetUnguessablePartForTests(nullptr); }
  } unfix;
  char probe[QZ_TEMP_NAME_SIZE];
  ASSERT_EQ(GetServerTempFileName("_qzdbop", probe), 0u);
  std::string next = probe;
  std::size_t us = next.rfind('_');
  unsigned long counter = std::stoul(next.substr(us + 1), nullptr, 16);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", counter + 1);
  next = next.substr(0, us + 1) + hex + "_" + digits;
  ASSERT_EQ(::mkdir((next + ".3").c_str(), 0755), 0);

  PAGINATIONINFO info;
  ASSERT_EQ(Paged("select id, name from " + table_ + " order by id", 1000, &info), 0u);
  ASSERT_EQ(std::string(info.szTmpFile), next);
  PAGINATIONINFO last;
  EXPECT_EQ(WaitForPaginationPage(next.c_str(), 2, 60000, &last), 0u);
  EXPECT_EQ(WaitForPaginationPage(next.c_str(), 5, 60000, &last), QZ_ERROR_FAILED);
  EXPECT_EQ(last.ulCurrentPageCnt, 2u);
  EXPECT_EQ(last.ulTotalPageCnt, 0u);
  EXPECT_EQ(Ids(next + ".2").front(), 1001);
  ::rmdir((next + ".3").c_str());
}

}  // namespace
