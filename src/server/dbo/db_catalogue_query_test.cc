// The one catalogue-query function against the scripted adapter: the
// statement of the shipped catalogue goes out with the values joined, and
// every refusal before the execution sends nothing.
#include "server/dbo/db_catalogue_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

// The cases against the scripted adapter run their checks through InChild:
// in a child process whose program directory holds the catalogue the build
// ships (the catalogue is loaded once per process), with the scripted
// adapter answering as the default, a session open on it and the catalogue
// read.
class CatalogueQuery : public testing::Test {
 protected:
  void InChild(const std::function<void()>& checks) {
    qztest::TempDir dir;
    std::filesystem::create_directories(dir.file("dat"));
    std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dir.file("dat/qzquery.dat"));
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\n");
    EXPECT_EQ(qztest::RunInChild([&] {
                ::setenv("CORVANE", dir.path().c_str(), 1);
                adapter_.emplace();
                adapter_->UseAsDefault();
                c_.emplace();
                ASSERT_EQ(c_->OpenSession(nullptr), 0u);
                catalogue_.emplace();
                checks();
                catalogue_.reset();
                c_.reset();
                adapter_.reset();
              }),
              0);
  }

  CDConnection* c() { return &*c_; }

  // The statements the adapter received after the mount.
  std::vector<DBStatementRequest> Statements() {
    std::vector<DBStatementRequest> out;
    for (const qztest::AdapterMessage& m : adapter_->Messages()) {
      if (m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) out.push_back(m.statement);
    }
    return out;
  }

  std::optional<qztest::ScriptedAdapter> adapter_;
  std::optional<CDConnection> c_;
  std::optional<CQZQuery> catalogue_;
};

TEST_F(CatalogueQuery, TheCataloguesStatementGoesOutWithTheValuesJoined) {
  InChild([this] {
    // A select: its record set (empty here) comes back.
    std::unique_ptr<CDRecordSet> rs;
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_IS_MEMBER_IN_DEPT, {"m1", "d1"}, &rs), 0u);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 0u);
    // An update: its count of changed rows; a null value is the empty text.
    adapter_->Push(EncodeReturnBlock(0) + U32(3));
    ULONG affected = 0;
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_RENEW_MEMBER_PASSWORD_HASH, {nullptr, "m1"}, nullptr, false, false,
                                &affected),
              0u);
    EXPECT_EQ(affected, 3u);
    // A statement without values goes without a parameter text.
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_GET_SYSTEM_USERS, {}, &rs), 0u);

    std::vector<DBStatementRequest> sent = Statements();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].ulCode, static_cast<std::uint32_t>(RDB_EXEC_WITH_PARAM));
    EXPECT_EQ(sent[0].sql, catalogue_->GetQuery(qzq::QUERY_IS_MEMBER_IN_DEPT));
    EXPECT_EQ(sent[0].params, "m1\vd1");
    EXPECT_EQ(sent[1].sql, catalogue_->GetQuery(qzq::QUERY_RENEW_MEMBER_PASSWORD_HASH));
    EXPECT_EQ(sent[1].params, "\vm1");
    EXPECT_EQ(sent[2].ulCode, static_cast<std::uint32_t>(RDB_EXEC_NO_PARAM));
    EXPECT_EQ(sent[2].sql, catalogue_->GetQuery(qzq::QUERY_GET_SYSTEM_USERS));
  });
}

TEST_F(CatalogueQuery, RefusalsBeforeTheExecutionSendNothing) {
  InChild([this] {
    struct Case {
      const char* what;
      QZQueryID query;
      std::vector<const char*> values;
      std::uint32_t rc;
    } cases[] = {
        {"a value too few", qzq::QUERY_IS_MEMBER_IN_DEPT, {"m1"}, QZ_ERROR_INVALID_PARAM},
        {"a value too many", qzq::QUERY_GET_SYSTEM_USERS, {"x"}, QZ_ERROR_INVALID_PARAM},
        {"an id not in the catalogue", QZQueryID(123456), {"x"}, QZ_NOT_DEFINED_QUERY},
        {"a value holding the separator", qzq::QUERY_GET_DEPTID_BY_USER, {"a\vb"}, QZ_INVALID_VALUE},
    };
    for (const Case& k : cases) {
      std::unique_ptr<CDRecordSet> rs(new CDRecordSet());
      EXPECT_EQ(RunCatalogueQuery(c(), k.query, k.values, &rs), k.rc) << k.what;
      EXPECT_EQ(rs, nullptr) << k.what;
    }
    EXPECT_EQ(RunCatalogueQuery(nullptr, qzq::QUERY_GET_DEPTID_BY_USER, {"m1"}, nullptr), QZ_DB_NO_SESSION);
    EXPECT_TRUE(Statements().empty());

    // A bare id has no known marker count: its values go as they are.
    ASSERT_EQ(RunCatalogueQuery(c(), QZQueryID(qzq::QUERY_GET_DEPTID_BY_USER.ulID), {"m1", "m2"}, nullptr), 0u);
    ASSERT_EQ(Statements().size(), 1u);
    EXPECT_EQ(Statements()[0].params, "m1\vm2");
  });
}

// A statement's one value being the empty text: its parameter text would be
// empty, which reads as no values, and the marker would reach the database
// as it stands. The statement goes with the marker written as NULL, which the
// empty value binds to, so a look-up by an empty key finds nothing instead
// of failing on the statement.
TEST_F(CatalogueQuery, OneEmptyValueGoesAsNull) {
  InChild([this] {
    std::unique_ptr<CDRecordSet> rs;
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_ENG_GET_PROCS_BY_CUSTOMID, {""}, &rs), 0u);
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_ENG_GET_PROCS_BY_CUSTOMID, {nullptr}, &rs), 0u);
    // Two empty values join to a separator and go as values.
    ASSERT_EQ(RunCatalogueQuery(c(), qzq::QUERY_IS_MEMBER_IN_DEPT, {"", ""}, &rs), 0u);
    std::vector<DBStatementRequest> sent = Statements();
    ASSERT_EQ(sent.size(), 3u);
    std::string expected = catalogue_->GetQuery(qzq::QUERY_ENG_GET_PROCS_BY_CUSTOMID);
    expected.replace(expected.find("%s"), 2, "NULL");
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sent[i].ulCode, static_cast<std::uint32_t>(RDB_EXEC_NO_PARAM));
      EXPECT_EQ(sent[i].sql, expected);
      EXPECT_EQ(sent[i].sql.find("%s"), std::string::npos);
    }
    EXPECT_EQ(sent[2].ulCode, static_cast<std::uint32_t>(RDB_EXEC_WITH_PARAM));
    EXPECT_EQ(sent[2].params, "\v");
  });
}

TEST_F(CatalogueQuery, AComposedParameterTextSplitsIntoItsValues) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  } cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\vb", {"a", "b"}}, {"\v", {"", ""}}, {"a\v\vc\v", {"a", "", "c", ""}},
  };
  for (const Case& k : cases) {
    std::string text = k.text;
    std::vector<std::string> got;
    for (const char* v : SplitParamText(&text)) got.emplace_back(v);
    EXPECT_EQ(got, k.values) << "[" << k.text << "]";
  }
  EXPECT_TRUE(SplitParamText(nullptr).empty());
}

}  // namespace
