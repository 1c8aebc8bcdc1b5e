// The process database as db/ loads it, through the real adapter on
// PostgreSQL: every table of docs/schema.md with its key and indexes, each
// table defined once in db/; id reservations by sp_get_id from several
// processes at once and across a caller's rollback; and the engine's
// catalogue statements on real rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/qzquery.h"
#include "sql_exec.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  std::size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(Trim(item));
  return out;
}

// A table as docs/schema.md lists it.
struct DocTable {
  std::string name;
  std::string key;                             // "a, b"
  std::map<std::string, std::string> indexes;  // name -> "a, b"
};

// The rows of the table whose header begins "| table | key |".
std::vector<DocTable> ReadSchemaDoc() {
  std::ifstream in(qztest::SourceDir() + "/docs/schema.md");
  std::vector<DocTable> out;
  std::string line;
  bool inTable = false;
  const std::regex index(R"(([a-z_0-9]+) \(([a-z_0-9, ]+)\))");
  while (std::getline(in, line)) {
    if (line.rfind("| table | key |", 0) == 0) {
      inTable = true;
      std::getline(in, line);  // the |---| line
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells = Split(line.substr(1), '|');
    if (cells.size() < 4) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    DocTable t{cells[0], cells[1], {}};
    for (const std::string& ix : Split(cells[2], ';')) {
      std::smatch m;
      if (std::regex_match(ix, m, index)) t.indexes[m[1]] = m[2];
      else if (ix != "—") ADD_FAILURE() << "malformed index of " << t.name << ": " << ix;
    }
    out.push_back(t);
  }
  return out;
}

// Every "CREATE TABLE [IF NOT EXISTS] name" of db/*.sql, with the files
// that define it.
std::map<std::string, std::vector<std::string>> TablesDefinedInDb() {
  std::map<std::string, std::vector<std::string>> out;
  const std::regex create(R"(^\s*create\s+table\s+(if\s+not\s+exists\s+)?([a-z_0-9]+))", std::regex::icase);
  for (const auto& f : std::filesystem::directory_iterator(qztest::SourceDir() + "/db")) {
    if (f.path().extension() != ".sql") continue;
    std::ifstream in(f.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, create)) out[Lower(m[2])].push_back(f.path().filename());
    }
  }
  return out;
}

// Columns of an index, in order, joined by ", " ("<none>" without it).
std::string IndexColumns(CDConnection& c, const std::string& table, const std::string& index, bool primary) {
  std::string sql =
      "select coalesce(string_agg(a.attname, ', ' order by k.ord), '<none>') from pg_index i "
      "join pg_class t on t.oid = i.indrelid join pg_class ic on ic.oid = i.indexrelid "
      "join pg_namespace n on n.oid = t.relnamespace and n.nspname = 'public' "
      "cross join lateral unnest(i.indkey) with ordinality k(att, ord) "
      "join pg_attribute a on a.attrelid = t.oid and a.attnum = k.att "
      "where t.relname = '" + table + "' and " +
      (primary ? std::string("i.indisprimary") : "ic.relname = '" + index + "'");
  return qztest::One(c, sql);
}

class EngineSchema : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
  }
  CDConnection c_;
};

// Each table of docs/schema.md exists with exactly its key and the indexes
// listed; each table db/ creates is listed and created in one file only.
TEST_F(EngineSchema, EveryDocumentedTableHasItsKeyAndIndexes) {
  std::vector<DocTable> doc = ReadSchemaDoc();
  ASSERT_GT(doc.size(), 60u);
  std::set<std::string> listed;
  for (const DocTable& t : doc) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(listed.insert(t.name).second) << "listed twice";
    EXPECT_EQ(IndexColumns(c_, t.name, "", true), t.key);
    for (const auto& [index, columns] : t.indexes) EXPECT_EQ(IndexColumns(c_, t.name, index, false), columns) << index;
    // No index of the table is left out of the document.
    std::string count = qztest::One(
        c_, "select count(*) from pg_index i join pg_class t on t.oid = i.indrelid "
            "join pg_namespace n on n.oid = t.relnamespace and n.nspname = 'public' "
            "where t.relname = '" + t.name + "' and not i.indisprimary");
    EXPECT_EQ(count, std::to_string(t.indexes.size()));
  }
  for (const auto& [table, files] : TablesDefinedInDb()) {
    EXPECT_EQ(listed.count(table), 1u) << table << " is not in docs/schema.md";
    EXPECT_EQ(files.size(), 1u) << table << " is created in more than one file";
  }
  // The engine's table names, as its code map spells them, reach the tables.
  for (const char* name : {"Procs", "ProcDef", "Witem", "WitemApp", "WitemTI", "RlvntData", "DRlvntDataVal",
                           "GRlvntData", "AppCheckOut", "CBData", "Id", "UsrGrpPrtcp", "ActLoopDef", "CP",
                           "QueueProcs", "QueueWItem", "VA_AppMap", "VA_AppVerMap", "VA_VerLink", "va_svr", "sso"}) {
    EXPECT_EQ(qztest::One(c_, std::string("select count(*) from ") + name + " where 1 = 0"), "0") << name;
  }
}

// The organisation facts of docs/schema.md: fact, writer table, the columns
// that identify the fact.
struct DocFact {
  std::string fact;
  std::string table;
  std::vector<std::string> columns;
};

std::vector<DocFact> ReadFactsDoc() {
  std::ifstream in(qztest::SourceDir() + "/docs/schema.md");
  std::vector<DocFact> out;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("| fact | writer table | columns |", 0) == 0) {
      inTable = true;
      std::getline(in, line);
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells = Split(line.substr(1), '|');
    if (cells.size() < 3) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    out.push_back({cells[0], cells[1], Split(cells[2], ',')});
  }
  return out;
}

// Each organisation fact has one writer table: the table exists with the
// fact's columns, no other table of db/ has all of them, and no file of db/
// or db/query/ writes into one of the views kept under the old names.
TEST_F(EngineSchema, EachOrganisationFactHasOneWriterTable) {
  const std::vector<DocFact> facts = ReadFactsDoc();
  ASSERT_GE(facts.size(), 8u);
  for (const DocFact& f : facts) {
    SCOPED_TRACE(f.fact);
    std::string list;
    for (const std::string& c : f.columns) list += (list.empty() ? "'" : ", '") + c + "'";
    EXPECT_EQ(qztest::One(c_, "select coalesce(string_agg(c.table_name::text, ', ' order by c.table_name), '') from "
                              "(select table_name from information_schema.columns where table_schema = 'public' "
                              "and column_name in (" + list + ") group by table_name "
                              "having count(distinct column_name) = " + std::to_string(f.columns.size()) + ") c "
                              "join information_schema.tables t on t.table_schema = 'public' "
                              "and t.table_name = c.table_name and t.table_type = 'BASE TABLE'"),
              f.table);
  }
  // The views of the old names, and no statement of db/ writing into them.
  std::set<std::string> views;
  {
    std::ifstream in(qztest::SourceDir() + "/db/125_org_views.sql");
    const std::regex view(R"(^create\s+or\s+replace\s+view\s+([a-z_0-9]+))", std::regex::icase);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, view)) views.insert(Lower(m[1]));
    }
  }
  ASSERT_FALSE(views.empty());
  for (const std::string& v : views) {
    EXPECT_EQ(qztest::One(c_, "select relkind from pg_class where relnamespace = 'public'::regnamespace and relname = '" +
                                  v + "'"),
              "v")
        << v;
  }
  const std::regex write(R"(\b(insert\s+into|update|delete\s+from)\s+([a-z_0-9]+)\b)", std::regex::icase);
  for (const char* dir : {"/db", "/db/query"}) {
    for (const auto& f : std::filesystem::directory_iterator(qztest::SourceDir() + dir)) {
      const std::string ext = f.path().extension();
      if (ext != ".sql" && ext != ".txt") continue;
      std::ifstream in(f.path());
      std::string line;
      while (std::getline(in, line)) {
        const std::size_t lead = line.find_first_not_of(" \t");
        if (lead != std::string::npos && (line.compare(lead, 2, "--") == 0 || line.compare(lead, 2, "//") == 0)) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), write), end; it != end; ++it) {
          EXPECT_EQ(views.count(Lower((*it)[2])), 0u) << f.path().filename() << " writes into a view: " << line;
        }
      }
    }
  }
}

// Rows travel fixed-width: every text column of every table has a declared
// width, and a few columns have the widths the engine's buffers expect.
TEST_F(EngineSchema, EveryTextColumnHasADeclaredWidth) {
  std::string tables;
  for (const DocTable& t : ReadSchemaDoc()) tables += (tables.empty() ? "'" : ", '") + t.name + "'";
  EXPECT_EQ(qztest::One(c_, "select coalesce(string_agg(table_name || '.' || column_name, ', '), '') "
                            "from information_schema.columns where table_schema = 'public' and table_name in (" +
                                tables + ") and data_type in ('text', 'character varying', 'character') "
                                "and character_maximum_length is null"),
            "");
  struct Width {
    const char* table;
    const char* column;
    const char* width;
  } widths[] = {{"witem", "svrid", "10"},       {"witem", "state", "1"},           {"witem", "startdtime", "19"},
                {"procs", "creationdtime", "19"}, {"rlvntdata", "value", "6000"},  {"cmnt", "contents", "12000"},
                {"attach", "dmdocid", "1024"},  {"cbdata", "callbackid", "100"},   {"va_svr", "passwd", "2304"},
                {"deadline", "msg", "255"},     {"queuewitem", "execsql", "6144"}, {"cond", "expr", "2000"}};
  for (const Width& w : widths) {
    EXPECT_EQ(qztest::One(c_, std::string("select character_maximum_length from information_schema.columns "
                                          "where table_schema = 'public' and table_name = '") +
                                  w.table + "' and column_name = '" + w.column + "'"),
              w.width)
        << w.table << "." << w.column;
  }
}

// The record sets read an integer column as unsigned by its name: every
// column of the unsigned 32-bit domain is one of those names, so that no
// id or mask of a new column comes back as a negative number.
TEST_F(EngineSchema, EveryUnsignedColumnIsReadAsUnsigned) {
  std::istringstream columns(qztest::One(
      c_, "select coalesce(string_agg(distinct column_name, ' ' order by column_name), '') "
          "from information_schema.columns where table_schema = 'public' and domain_name = 'qz_uint32'"));
  std::string column, missed;
  std::size_t seen = 0;
  while (columns >> column) {
    ++seen;
    if (!IsUnsignedColumnName(column.c_str())) missed += column + " ";
  }
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(missed, "");
}

// ---- ids -----------------------------------------------------------------

// A server id private to this test process.
std::string TestServerID() {
  char id[16];
  std::snprintf(id, sizeof id, "QZE%07ld", static_cast<long>(getpid() % 10000000));
  return id;
}

// sp_get_id as the engine calls it; the first id of the block, or -1 with
// the code in *rc.
long ReserveIds(CDConnection& c, const std::string& svrid, const std::string& key, std::int32_t increment,
                std::uint32_t* rc = nullptr) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(&c);
  cmd.PutCommandText("sp_get_id");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, svrid.c_str()));
  cmd.Parameters->Append(cmd.CreateParameter("i_keystr", qgVarChar, qgParamInput,
                                             static_cast<long>(key.size() + 1), key.c_str()));
  CDParameter* inc = cmd.CreateParameter("i_increment", qgNumeric, qgParamInput, 10, nullptr);
  inc->PutValue(std::to_string(increment).c_str());
  cmd.Parameters->Append(inc);
  cmd.Parameters->Append(cmd.CreateParameter("o_value", qgNumeric, qgParamOutput, 10, nullptr));
  ULONG n = 0;
  std::uint32_t code = cmd.Execute(&n, nullptr);
  if (rc != nullptr) *rc = code;
  if (code != 0) return -1;
  ULONG v = 0;
  if (GetUnsignedValue(cmd.Parameters->GetItemByIndex(3), &v) != 0) return -1;
  return static_cast<long>(v);
}

TEST_F(EngineSchema, IdsStartAtOneAndFollowEachOtherPerKey) {
  const std::string s = TestServerID();
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
  EXPECT_EQ(ReserveIds(c_, s, "ProcessID", 1), 1);
  EXPECT_EQ(ReserveIds(c_, s, "ProcessID", 1000), 2);
  EXPECT_EQ(ReserveIds(c_, s, "ProcessID", 3), 1002);
  // Another key, and the same key of another server, count on their own.
  EXPECT_EQ(ReserveIds(c_, s, "4711", 5), 1);
  EXPECT_EQ(ReserveIds(c_, s, "processid", 1), 1);
  EXPECT_EQ(qztest::One(c_, "select lastid from id where svrid = '" + s + "' and keystr = 'ProcessID'"), "1004");

  // Refusals reserve nothing.
  struct Bad {
    std::string key;
    std::int32_t increment;
  } bad[] = {{"ProcessID", 0}, {"ProcessID", -5}, {"", 1}};
  for (const Bad& b : bad) {
    std::uint32_t rc = 0;
    EXPECT_EQ(ReserveIds(c_, s, b.key, b.increment, &rc), -1) << b.key << b.increment;
    EXPECT_NE(rc, 0u);
  }
  EXPECT_EQ(ReserveIds(c_, s, "ProcessID", 1), 1005);
  // Ids are unsigned 32-bit values: a counter goes past 2^31 and never
  // passes 4294967295.
  qztest::Exec(c_, "update id set lastid = 2147483640 where svrid = '" + s + "' and keystr = '4711'");
  EXPECT_EQ(ReserveIds(c_, s, "4711", 100), 2147483641);
  qztest::Exec(c_, "update id set lastid = 4294967290 where svrid = '" + s + "' and keystr = '4711'");
  std::uint32_t rc = 0;
  EXPECT_EQ(ReserveIds(c_, s, "4711", 100, &rc), -1);
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(ReserveIds(c_, s, "4711", 5), 4294967291);
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
}

// Several processes, each on its own connection, reserve blocks of one key
// at once: every id from 1 to the sum of the blocks is handed out exactly
// once.
TEST_F(EngineSchema, BlocksFromSeveralProcessesAtOnceNeverOverlap) {
  const std::string s = TestServerID();
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
  qztest::TempDir out;
  constexpr int kProcesses = 6, kCalls = 40;
  std::vector<pid_t> children;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      {
        CDConnection c;
        std::ofstream file(out.file("blocks." + std::to_string(p)));
        if (c.OpenSession(nullptr) != 0) status = 2;
        for (int i = 0; status == 0 && i < kCalls; ++i) {
          std::int32_t increment = 1 + (p * 7 + i * 3) % 11;
          long first = ReserveIds(c, s, "QID0", increment);
          if (first < 1) status = 3;
          file << first << ' ' << increment << '\n';
        }
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::pair<long, long>> blocks;
  long total = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(out.file("blocks." + std::to_string(p)));
    long first = 0, n = 0;
    while (in >> first >> n) {
      blocks.emplace_back(first, n);
      total += n;
    }
  }
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kProcesses * kCalls));
  std::sort(blocks.begin(), blocks.end());
  long next = 1;
  for (const auto& [first, n] : blocks) {
    EXPECT_EQ(first, next) << "gap or overlap";
    next = first + n;
  }
  EXPECT_EQ(next, total + 1);
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
}

// A reservation on the caller's own transaction goes with its rollback; a
// reservation on another connection, committed at once, survives it.
TEST_F(EngineSchema, ReservationOnAnotherConnectionSurvivesTheCallersRollback) {
  const std::string s = TestServerID();
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
  const std::string key = "12345";

  ASSERT_EQ(c_.BeginTransaction(), 0u);
  EXPECT_EQ(ReserveIds(c_, s, key, 5), 1);
  ASSERT_EQ(c_.RollbackTransaction(), 0u);
  EXPECT_EQ(qztest::One(c_, "select count(*) from id where svrid = '" + s + "'"), "0");

  ASSERT_EQ(c_.BeginTransaction(), 0u);
  qztest::Exec(c_, "insert into cmnt (svrid, procid, cmntseq, contents) values ('" + s + "', 12345, 1, 'gone')");
  {
    CDConnection other;
    ASSERT_EQ(other.OpenSession(nullptr), 0u);
    EXPECT_EQ(ReserveIds(other, s, key, 5), 1);
  }
  ASSERT_EQ(c_.RollbackTransaction(), 0u);
  EXPECT_EQ(qztest::One(c_, "select count(*) from cmnt where svrid = '" + s + "'"), "0");
  EXPECT_EQ(ReserveIds(c_, s, key, 1), 6);
  qztest::Exec(c_, "delete from id where svrid = '" + s + "'");
}

// ---- catalogue statements ------------------------------------------------

class EngineStatements : public EngineSchema {
 protected:
  void SetUp() override {
    EngineSchema::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // The folder-authority tests empty member, procs and witem.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    s_ = TestServerID();
    p_ = std::to_string(getpid());
    Clean();
  }
  void TearDown() override {
    if (!s_.empty()) Clean();
  }
  void Clean() {
    for (const char* t : {"procs", "rlvntdata", "drlvntdataval", "grlvntdata", "attach", "id"}) {
      qztest::Exec(c_, std::string("delete from ") + t + " where svrid = '" + s_ + "'");
    }
    qztest::Exec(c_, "delete from member where memberid = '" + s_ + "'");
    qztest::Exec(c_, "delete from queueprocs where qid = 'Q" + p_ + "'");
    qztest::Exec(c_, "delete from queuewitem where qid = 'Q" + p_ + "'");
  }
  // Runs catalogue statement id with the values joined by character 11.
  std::uint32_t Run(ULONG id, const std::vector<std::string>& values, std::vector<std::string>* lines,
                    ULONG* affected = nullptr, std::vector<std::string>* columns = nullptr) {
    CQZQuery q;
    const char* sql = q.GetQuery(id);
    EXPECT_NE(sql, nullptr) << id;
    if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
    std::string params;
    for (std::size_t i = 0; i < values.size(); ++i) params += (i ? "\v" : "") + values[i];
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    std::uint32_t rc = c_.Execute(sql, params.c_str(), &n, &raw, false, false);
    std::unique_ptr<CDRecordSet> rs(raw);
    if (affected) *affected = n;
    if (rc == 0 && rs && lines) *lines = qztest::RowLines(*rs);
    if (rc == 0 && rs && columns) {
      for (unsigned long i = 0; i < rs->GetFields()->GetItemCount(); ++i)
        columns->push_back(rs->GetFields()->GetItemByIndex(i)->GetName());
    }
    return rc;
  }

  std::unique_ptr<DbRowsLock> lock_;
  std::string s_, p_;
};

TEST_F(EngineStatements, MemberRowWithoutPasswordAndProcessAuthority) {
  qztest::Exec(c_, "insert into member (memberid, name, type, deptname, jobtitlename, email, isabsent, "
                   "absstartdtime, absenddtime, abssurrogater, cell, passwd) values ('" + s_ +
                   "', 'Ann', 'U', 'Sales', 'Clerk', 'ann@example.org', 'T', '2024/01/01 00:00:00', "
                   "'2024/01/31 23:59:59', 'QZM0000009', '0170', 'secret-hash')");
  std::vector<std::string> rows, columns;
  ASSERT_EQ(Run(400000, {s_}, &rows, nullptr, &columns), 0u) << qztest::ErrorText(c_);
  ASSERT_EQ(rows.size(), 1u);
  for (const char* want : {"name", "type", "state", "deptname", "jobtitlename", "email", "isabsent",
                           "absstartdtime", "absenddtime", "abssurrogater", "loginid", "carrier",
                           "reminderdelivery", "cell", "memberid"}) {
    EXPECT_NE(std::find(columns.begin(), columns.end(), want), columns.end()) << want;
  }
  for (const std::string& col : columns) EXPECT_EQ(col.find("passwd"), std::string::npos) << col;
  EXPECT_NE(rows[0].find("|Sales|"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("|QZM0000009|"), std::string::npos) << rows[0];
  ASSERT_EQ(Run(400000, {"QZE' or '1'='1"}, &rows), 0u);
  EXPECT_TRUE(rows.empty());

  qztest::Exec(c_, "insert into procs (svrid, procid, state, procauth) values ('" + s_ + "', " + p_ + ", 'R', 16)");
  ASSERT_EQ(Run(1083, {s_, p_}, &rows), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(rows, std::vector<std::string>{"16"});
  // The row of another server with the same process id is not this one's.
  ASSERT_EQ(Run(1083, {"QZOTHERSVR", p_}, &rows), 0u) << qztest::ErrorText(c_);
  EXPECT_TRUE(rows.empty());
}

// The plan of a member's worklist (50082) keeps its shape as the instances
// grow: each item's process and activity found by their keys, never a
// scan or hash join of procs or act. The plans are taken at 1,000 and
// 20,000 instances of this server (one work item each, 300 of them the
// member's), the statistics taken anew.
TEST_F(EngineStatements, WorklistPlanFollowsTheMembersItemsNotTheInstances) {
  const std::string s = "'" + s_ + "'";
  auto clean = [&] {
    for (const char* t : {"witem", "act", "procs"}) {
      qztest::Exec(c_, std::string("delete from ") + t + " where svrid = " + s);
    }
  };
  // Instances from..to-1: three activities each, one open work item at the
  // second; the first 300 instances' items are the member's.
  auto fill = [&](int from, int to) {
    const std::string range = "generate_series(" + std::to_string(from) + ", " + std::to_string(to - 1) + ") g";
    qztest::ExpectExec(c_, "insert into procs (svrid, procid, name, state, creationdtime) select " + s +
                               ", g, 'plan', 'R', '2026/01/01 00:00:00' from " + range);
    qztest::ExpectExec(c_, "insert into act (svrid, procid, actseq, name, type) select " + s +
                               ", g, k, 'a', 'P' from " + range + ", generate_series(1, 3) k");
    qztest::ExpectExec(c_, "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, "
                           "creationdtime) select " + s + ", g, 1, 2, 'I', case when g <= 300 then " + s +
                               " else 'QZPLAN' || (g % 997)::text end, 'U', '2026/01/01 00:00:00' from " + range);
    for (const char* t : {"procs", "act", "witem"}) qztest::Exec(c_, std::string("analyze ") + t);
  };
  CQZQuery q;
  const char* sql = q.GetQuery(50082);
  ASSERT_NE(sql, nullptr);
  std::string text = sql;
  const std::size_t slot = text.find("%s");
  ASSERT_NE(slot, std::string::npos);
  text.replace(slot, 2, s);
  // The plan's node lines without their costs and row estimates (EXPLAIN
  // on a session of the adapter's database layer: the channel answers rows
  // of selects only).
  qzdb::Session db;
  qzdb::ConnectParams where;
  where.connect = qztest::PgDsn();
  ASSERT_EQ(db.Open(where), qzdb::DbResult::kOk) << db.ErrorText();
  auto plan = [&] {
    std::vector<std::string> nodes;
    qzdb::Statement st(db);
    EXPECT_EQ(st.Prepare("explain (costs off) " + text), qzdb::DbResult::kOk);
    EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk) << db.ErrorText();
    qzdb::RowBatch b;
    qzdb::DbResult r;
    do {
      r = st.Fetch(100, b);
      for (std::size_t i = 0; i < b.rows(); ++i) {
        const std::string l(b.value(i, 0));
        if (l.find("->") != std::string::npos || nodes.empty()) nodes.push_back(l.substr(0, l.find("  (")));
      }
    } while (r == qzdb::DbResult::kOk);
    return nodes;
  };
  clean();
  fill(1, 1001);
  const std::vector<std::string> small = plan();
  fill(1001, 20001);
  const std::vector<std::string> large = plan();
  clean();
  // At both sizes the process and activity rows are read by their keys,
  // and no hash join takes the whole of a table; at the larger size the
  // member's items come through their index.
  for (const auto* nodes : {&small, &large}) {
    std::string shown;
    for (const std::string& l : *nodes) shown += l + "\n";
    ASSERT_FALSE(nodes->empty());
    bool procsByKey = false, actByKey = false;
    for (const std::string& l : *nodes) {
      EXPECT_EQ(l.find("Hash Join"), std::string::npos) << shown;
      EXPECT_EQ(l.find("Seq Scan on procs"), std::string::npos) << shown;
      EXPECT_EQ(l.find("Seq Scan on act"), std::string::npos) << shown;
      if (nodes == &large) {
        EXPECT_EQ(l.find("Seq Scan on witem"), std::string::npos) << shown;
      }
      procsByKey = procsByKey || l.find("using procs_pkey on procs") != std::string::npos;
      actByKey = actByKey || l.find("using act_pkey on act") != std::string::npos;
    }
    EXPECT_TRUE(procsByKey) << shown;
    EXPECT_TRUE(actByKey) << shown;
  }
}

TEST_F(EngineStatements, AttachmentsAndTheNextArchiveMapId) {
  std::vector<std::string> rows;
  // No attachment yet: one row, 1 (reserved).
  ASSERT_EQ(Run(402401, {s_, p_, "1"}, &rows), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(rows, std::vector<std::string>{"1"});
  qztest::Exec(c_, "insert into attach (svrid, procid, attachseq, mapid, type, dispname) values "
                   "('" + s_ + "', " + p_ + ", 7, 3, 'G', 'b.txt'), ('" + s_ + "', " + p_ + ", 2, 9, 'G', 'a.txt')");
  ASSERT_EQ(Run(402401, {s_, p_, "2"}, &rows), 0u);
  EXPECT_EQ(rows, std::vector<std::string>{"10"});
  ASSERT_EQ(Run(402401, {s_, p_, "1"}, &rows), 0u);
  EXPECT_EQ(rows, std::vector<std::string>{"12"});
  ASSERT_EQ(Run(402400, {s_, p_}, &rows), 0u);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find("|G|")), s_ + "|" + p_ + "|2|9");
  EXPECT_EQ(rows[1].substr(0, rows[1].find("|G|")), s_ + "|" + p_ + "|7|3");
}

TEST_F(EngineStatements, VariablesWithTheirScopeAndSharedValues) {
  qztest::Exec(c_, "insert into procs (svrid, procid, state, orgprocdefid) values ('" + s_ + "', " + p_ + ", 'R', 77)");
  qztest::Exec(c_, "insert into rlvntdata (svrid, procid, rlvntdataseq, rlvntdataname, scope, valuetype, value, "
                   "grlvntdataid) values "
                   "('" + s_ + "', " + p_ + ", 1, 'plain', null, 'S', 'own', 0), "
                   "('" + s_ + "', " + p_ + ", 2, 'wide', 'D', 'N', null, 0), "
                   "('" + s_ + "', " + p_ + ", 3, 'global', 'G', 'S', null, 55), "
                   "('" + s_ + "', " + p_ + ", 4, '#garr.1', 'G', 'S', null, 0)");
  qztest::Exec(c_, "insert into drlvntdataval (svrid, orgprocdefid, rlvntdatadefname, valuetype, value, fileid) "
                   "values ('" + s_ + "', 77, 'wide', 'N', '42', 9), ('" + s_ + "', 78, 'wide', 'N', '0', 1)");
  qztest::Exec(c_, "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value) values "
                   "('" + s_ + "', 55, 'global', 'S', 'g-value'), ('" + s_ + "', 56, '#garr.1', 'S', 'item')");
  std::vector<std::string> rows, columns;
  ASSERT_EQ(Run(402260, {s_, p_}, &rows, nullptr, &columns), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(columns, (std::vector<std::string>{"svrid", "procid", "rlvntdataseq", "rlvntdataname", "scope",
                                               "valuetype", "value", "dispvalue", "orgprocdefid", "fileid",
                                               "grlvntdataid"}));
  const std::string head = s_ + "|" + p_ + "|";
  EXPECT_EQ(rows, (std::vector<std::string>{head + "1|plain|I|S|own|<null>|77|0|0",
                                            head + "2|wide|D|N|42|<null>|77|9|0",
                                            head + "3|global|G|S|g-value|<null>|77|0|55",
                                            head + "4|#garr.1|G|S|item|<null>|77|0|56"}));
  ASSERT_EQ(Run(402200, {s_, p_}, &rows), 0u);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].substr(0, head.size() + 2), head + "1|");
}

TEST_F(EngineStatements, QueueRowsAreInsertedWithEveryValueBound) {
  const std::string qid = "Q" + p_;
  std::vector<std::string> procs = {qid, "5", "QZSVR00001", "10.0.0.7", "2024/05/01 10:00:00", "key,login",
                                    "QZM0000001", s_, "QZSVR00002", "77", "It's new", "T", "F", "",
                                    "0", "0", "?", "10", "20", "QZM0000001", "desc", "cust-1", "0", "2",
                                    "/q/att.rs", "1", "/q/rd.rs"};
  ULONG affected = 0;
  std::vector<std::string> rows;
  ASSERT_EQ(Run(482070, procs, &rows, &affected), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(affected, 1u);
  EXPECT_EQ(qztest::One(c_, "select qid || '|' || queueseq || '|' || name || '|' || orgprocdefid || '|' || "
                            "coalesce(parentsvrid, '<null>') || '|' || qattachcnt || '|' || qrlvntdatafile || '|' "
                            "|| qstate from queueprocs where qid = '" + qid + "'"),
            qid + "|5|It's new|77|<null>|2|/q/rd.rs|W");
  // The same queue sequence twice is refused.
  EXPECT_NE(Run(482070, procs, &rows, &affected), 0u);

  std::vector<std::string> witem = {qid, "6", "10.0.0.7", "2024/05/01 10:00:01", "key", "QZM0000001", s_,
                                    p_, "3", "4", "2", "1", "1", "/q/app.rs", "0", "", "", "", "",
                                    "18", "update t set a = 1", "0", ""};
  ASSERT_EQ(Run(482072, witem, &rows, &affected), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(affected, 1u);
  EXPECT_EQ(qztest::One(c_, "select procid || '|' || witemseq || '|' || cmpltmode || '|' || execsqllen || '|' || "
                            "execsql || '|' || coalesce(attachfile, '<null>') || '|' || qstate from queuewitem "
                            "where qid = '" + qid + "'"),
            p_ + "|4|1|18|update t set a = 1|<null>|W");
}

}  // namespace
