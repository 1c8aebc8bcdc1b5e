// Statements of the catalogue that find instance rows by their process id
// give the whole key: at 20,000 instances of one server in procs, act and
// witem, the plan of every such statement of db/query (each value a
// literal) reads those tables through an index whose condition holds
// svrid beside procid, never by a scan of the table. Checked by the plans
// (EXPLAIN), not by times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"

namespace {

namespace fs = std::filesystem;

struct CatalogueStatement {
  std::string file;
  std::string id;
  std::string sql;
};

// Every statement of db/query: "#define NAME id" followed by its quoted
// lines.
std::vector<CatalogueStatement> Catalogue() {
  std::vector<CatalogueStatement> out;
  const std::regex define(R"(^#define\s+\w+\s+(\d+)\s*$)");
  for (const auto& f : fs::directory_iterator(qztest::SourceDir() + "/db/query")) {
    if (f.path().extension() != ".txt") continue;
    std::istringstream in(qztest::ReadFile(f.path().string()));
    std::string line;
    CatalogueStatement* open = nullptr;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, define)) {
        out.push_back({f.path().filename().string(), m[1], ""});
        open = &out.back();
      } else if (open != nullptr && line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        open->sql += line.substr(1, line.size() - 2);
      } else if (open != nullptr && !open->sql.empty()) {
        open = nullptr;
      }
    }
  }
  return out;
}

class EngineKeyPlans : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    // The folder-authority tests empty procs and witem.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    char id[16];
    std::snprintf(id, sizeof id, "QZK%07ld", static_cast<long>(getpid() % 10000000));
    s_ = id;
    Clean();
  }
  void TearDown() override {
    if (!s_.empty()) Clean();
  }
  void Clean() {
    for (const char* t : {"witem", "act", "procs"}) {
      qztest::Exec(c_, std::string("delete from ") + t + " where svrid = '" + s_ + "'");
    }
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
  std::string s_;
};

TEST_F(EngineKeyPlans, StatementsByProcessIdReadProcsActAndWitemByTheWholeKey) {
  const std::string s = "'" + s_ + "'", range = "generate_series(1, 20000) g";
  qztest::ExpectExec(c_, "insert into procs (svrid, procid, name, state, creationdtime) select " + s +
                             ", g, 'plan', 'R', '2026/01/01 00:00:00' from " + range);
  qztest::ExpectExec(c_, "insert into act (svrid, procid, actseq, name, type) select " + s +
                             ", g, k, 'a', 'P' from " + range + ", generate_series(1, 3) k");
  qztest::ExpectExec(c_, "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, "
                         "creationdtime) select " + s + ", g, 1, 2, 'I', 'QZPLAN' || (g % 997)::text, 'U', "
                         "'2026/01/01 00:00:00' from " + range);
  for (const char* t : {"procs", "act", "witem"}) qztest::Exec(c_, std::string("analyze ") + t);

  qzdb::Session db;
  qzdb::ConnectParams where;
  where.connect = qztest::PgDsn();
  ASSERT_EQ(db.Open(where), qzdb::DbResult::kOk) << db.ErrorText();
  // The plan's lines; empty when the statement does not stand alone with
  // every value a literal (a builder's fragment, a value inside quotes).
  auto plan = [&](const std::string& text) {
    std::vector<std::string> lines;
    qzdb::Statement st(db);
    if (st.Prepare("explain (costs off) " + text) != qzdb::DbResult::kOk || st.Execute() != qzdb::DbResult::kOk) {
      return lines;
    }
    qzdb::RowBatch b;
    qzdb::DbResult r;
    do {
      r = st.Fetch(100, b);
      for (std::size_t i = 0; i < b.rows(); ++i) lines.emplace_back(b.value(i, 0));
    } while (r == qzdb::DbResult::kOk);
    return lines;
  };
  // A look-up of one of the three tables by a process id given as a
  // value: "<alias.>procid = %s".
  const std::regex byProcess(R"(\b(from|update|join)\s+(procs|act|witem)\b[\s\S]*\bprocid\s*=\s*%s)",
                             std::regex::icase);
  const std::regex scan(R"(Seq Scan on (procs|act|witem)\b)");
  const std::regex index(R"((Index Scan|Index Only Scan|Bitmap Index Scan) (using \w+ )?on (procs|act|witem)\b)");
  int checked = 0;
  for (const CatalogueStatement& q : Catalogue()) {
    if (!std::regex_search(q.sql, byProcess)) continue;
    std::string text = q.sql;
    for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 3)) {
      text.replace(at, 2, "'1'");
    }
    // Every server's rows under one id: the value of svrid is this one's.
    const std::vector<std::string> lines = plan(text);
    if (lines.empty()) continue;
    ++checked;
    std::string shown = q.file + " " + q.id + ": " + q.sql + "\n";
    for (const std::string& l : lines) shown += l + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_FALSE(std::regex_search(lines[i], scan)) << shown;
      if (!std::regex_search(lines[i], index)) continue;
      // The node's condition: the line after it that names procid.
      for (std::size_t j = i + 1; j < lines.size() && lines[j].find("->") == std::string::npos; ++j) {
        if (lines[j].find("Index Cond") != std::string::npos && lines[j].find("procid") != std::string::npos) {
          EXPECT_NE(lines[j].find("svrid"), std::string::npos) << shown;
        }
      }
    }
  }
  // The catalogue has dozens of them; a change that stops reading it
  // would check nothing.
  EXPECT_GT(checked, 20);
}

}  // namespace
