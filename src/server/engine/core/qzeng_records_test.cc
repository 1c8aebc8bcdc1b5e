// The process and member rows an engine request keeps, against the scripted
// adapter: how many reads reach the adapter, with which statement and
// values, and the archive flag. Each test runs in a child process (the
// catalogue and the settings are kept once per process).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

// The shipped catalogue in the test program's directory, before anything
// loads it.
const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

using qzeng_test::kSvrID;

// A result stream of text columns with the rows given.
constexpr auto* Rows = &qzeng_test::TextRows;

std::string Member(const std::string& id) { return Rows({"memberid", "name"}, {{id, "Name of " + id}}); }
std::string NoMember() { return Rows({"memberid", "name"}, {}); }
std::string Proc(const std::string& id, const char* state) {
  return Rows({"procid", "state", "instfldrid", "archivefldrid"}, {{id, state, "30", "40"}});
}
std::string NoProc() { return Rows({"procid", "state", "instfldrid", "archivefldrid"}, {}); }

std::vector<DBStatementRequest> Statements(qztest::ScriptedAdapter& a) {
  std::vector<DBStatementRequest> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if (m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) out.push_back(m.statement);
  }
  return out;
}

std::string Field(CEData* d, const char* name) {
  const char* v = d->GetDRecordSet()->GetFields()->GetItem(name)->GetValue();
  return v != nullptr ? v : "";
}

TEST(EngineRows, MemberRowsAreReadOncePerIdAndCaseMatters) {
  qzeng_test::RunWithEngine("", nullptr, [](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    auto reads = [&] { return Statements(adapter).size(); };
    CQZQuery catalogue;

    CEData* m = nullptr;
    adapter.Push(Member("000000004a"));
    ASSERT_EQ(eng.wGetMemberUserRS("000000004a", &m), 0u);
    EXPECT_EQ(Field(m, "name"), "Name of 000000004a");
    ASSERT_EQ(reads(), 1u);
    EXPECT_EQ(Statements(adapter)[0].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_MEMBER_RS));
    EXPECT_EQ(Statements(adapter)[0].params, "000000004a");
    // Moved by its reader: still the same row, not read again.
    m->GetDRecordSet()->MoveLast();
    CEData* again = nullptr;
    ASSERT_EQ(eng.wGetMemberUserRS("000000004a", &again), 0u);
    EXPECT_EQ(again, m);
    EXPECT_EQ(reads(), 1u);
    // Another letter case is another member.
    adapter.Push(Member("000000004A"));
    ASSERT_EQ(eng.wGetMemberUserRS("000000004A", &m), 0u);
    EXPECT_EQ(reads(), 2u);
    EXPECT_EQ(Field(m, "memberid"), "000000004A");

    // A member without a row: 1210, nothing kept, the output as it was; the
    // next existing member is read.
    adapter.Push(NoMember());
    CEData* kept = m;
    EXPECT_EQ(eng.wGetMemberUserRS("0000000099", &kept), QZ_NO_SUCH_ENTRY);
    EXPECT_EQ(kept, m);
    adapter.Push(Member("000000004A"));
    ASSERT_EQ(eng.wGetMemberUserRS("000000004A", &m), 0u);
    EXPECT_EQ(reads(), 4u) << "the missing member dropped the kept row";
    // A failed read: its code, nothing kept.
    adapter.Answer(RDB_EXEC_WITH_PARAM, QZ_DB_SQL_ERROR);
    EXPECT_EQ(eng.wGetMemberUserRS("0000000100", &kept), QZ_DB_SQL_ERROR);
    adapter.Answer(RDB_EXEC_WITH_PARAM, 0);

    // The creator's row is kept apart from the user's.
    CEData* creator = nullptr;
    adapter.Push(Member("0000000007"));
    ASSERT_EQ(eng.wGetMemberCreatorRS("0000000007", &creator), 0u);
    adapter.Push(Member("000000004A"));
    ASSERT_EQ(eng.wGetMemberUserRS("000000004A", &m), 0u);
    ASSERT_EQ(eng.wGetMemberCreatorRS("0000000007", &creator), 0u);
    EXPECT_EQ(Field(creator, "memberid"), "0000000007");
    EXPECT_EQ(reads(), 7u);

    // Every split and reset drops them.
    eng.wResetCEData();
    adapter.Push(Member("0000000007"));
    ASSERT_EQ(eng.wGetMemberCreatorRS("0000000007", &creator), 0u);
    EXPECT_EQ(reads(), 8u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineRows, ProcessRowAndTheArchiveFlagWithoutAnArchiveDatabase) {
  qzeng_test::RunWithEngine("[SERVER]\nArchivePipe=NotUse\n", nullptr, [](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    auto reads = [&] { return Statements(adapter).size(); };
    CQZQuery catalogue;

    struct Case {
      const char* what;
      ULONG procID;
      std::string reply;  // "" when the row is kept
      bool withFlag;
      ULONG flagIn, flagOut;
      std::uint32_t rc;
      std::size_t reads;  // after the call
    } cases[] = {
        {"first read, archive asked, found here", 258, Proc("258", "R"), true, 1, 0, 0, 1},
        {"kept, archive asked: where it is", 258, "", true, 1, 0, 0, 1},
        {"kept, flag 2 as it came", 258, "", true, 2, 2, 0, 1},
        {"kept, no flag", 258, "", false, 0, 0, 0, 1},
        {"another process", 259, Proc("259", "C"), true, 0, 0, 0, 2},
        {"absent, no archive database", 260, NoProc(), true, 1, 1, QZ_ERROR_INVALID_MSGID, 3},
        {"absent, the archive not asked", 260, NoProc(), true, 0, 0, QZ_ERROR_INVALID_MSGID, 4},
        {"the missing one dropped nothing kept: read again", 259, Proc("259", "C"), false, 0, 0, 0, 5},
    };
    for (const Case& c : cases) {
      if (!c.reply.empty()) adapter.Push(c.reply);
      ULONG flag = c.flagIn;
      CEData* p = nullptr;
      EXPECT_EQ(eng.wGetProcRS(c.procID, &p, c.withFlag ? &flag : nullptr), c.rc) << c.what;
      EXPECT_EQ(flag, c.flagOut) << c.what;
      EXPECT_EQ(reads(), c.reads) << c.what;
      if (c.rc == 0) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Field(p, "procid"), std::to_string(c.procID)) << c.what;
      } else {
        EXPECT_EQ(p, nullptr) << c.what;
      }
    }
    const std::vector<DBStatementRequest> sent = Statements(adapter);
    EXPECT_EQ(sent[0].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_PROCS));
    EXPECT_EQ(sent[0].params, std::string(kSvrID) + "\v258");
    // Only the request's own session was ever opened.
    EXPECT_EQ(adapter.Mounts(), 1);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

}  // namespace
