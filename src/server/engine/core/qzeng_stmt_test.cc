// The engine object's ids, events, counts, statements, queue rows, queue
// sequences, transaction splits and cached record sets against the scripted
// adapter: what goes out on the DB channel and what comes back. Each test
// runs in a child process, since the catalogue, the settings and the queue
// block are kept once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

// The shipped catalogue in the test program's directory, before anything
// loads it.
const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

VY_CONNDATA Identity() { return qzeng_test::Identity("admin"); }
using qzeng_test::kSvrID;

// The four bytes of the number as they lie in memory, the form in which a count travels in a
// reply.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
// The reply to a statement without a result set: the return block with code 0, then the number of
// rows it changed.
std::string Affected(std::uint32_t n) { return EncodeReturnBlock(0) + U32(n); }

// A result stream of one text column with the rows given.
std::string Result(const std::vector<std::string>& rows) {
  // The column is "procid" whichever query is answered. The tests that use this look at the number
  // of rows or at the first value, so the name does not matter to them.
  const std::vector<FIELDINFO> cols = {MakeFieldInfo("procid", DBFT_VARCHAR, 20, 0, true)};
  std::string body;
  for (const std::string& r : rows) EncodeRow(cols, {DBValue::Text(r)}, &body);
  std::string s = EncodeReturnBlock(0) + EncodeResultHeader(cols, 10);
  // An empty result is a header followed directly by the end mark, with no batch of zero rows
  // between them.
  if (!rows.empty()) s += EncodeBatch(static_cast<std::uint32_t>(rows.size()), body);
  return s + EncodeEndMark(false);
}

// The codes the adapter received after the first `from` messages.
std::vector<std::uint32_t> Codes(qztest::ScriptedAdapter& a, std::size_t from = 0) {
  // Callers take Messages().size() before a step and pass it as `from`, which leaves the codes of
  // that step alone, without the mount and begin of the engine's start.
  std::vector<std::uint32_t> out;
  const std::vector<qztest::AdapterMessage> m = a.Messages();
  for (std::size_t i = from; i < m.size(); ++i) out.push_back(m[i].code);
  return out;
}

// The statements the adapter received.
std::vector<DBStatementRequest> Statements(qztest::ScriptedAdapter& a) {
  // Procedure calls are left out, so reserving an id does not count as a read in the tests that
  // count statements.
  std::vector<DBStatementRequest> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if (m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) out.push_back(m.statement);
  }
  return out;
}

// The procedure calls the adapter received.
std::vector<DBProcRequest> Procs(qztest::ScriptedAdapter& a) {
  std::vector<DBProcRequest> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if (m.code == RDB_EXEC_STORED_PROCEDURE) out.push_back(m.proc);
  }
  return out;
}

// A procedure value as sent: the text before its padding.
std::string Value(const DBProcParam& p) { return std::string(p.value.c_str()); }

std::vector<std::string> SplitValues(const std::string& params) {
  // Starting with one empty value makes the result one longer than the number of separators: ""
  // gives one value, "a\v" gives two, and 27 separators give 28.
  std::vector<std::string> out(1);
  for (char c : params) {
    if (c == '\v') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Answers sp_get_id with the next value of `values` (then NULL).
qztest::AdapterHandler IdAnswers(std::vector<std::int32_t> values, std::atomic<int>* asked = nullptr) {
  // The position is shared through a pointer so that copies of the handler go on from the same
  // place and do not start the list again.
  auto next = std::make_shared<std::size_t>(0);
  return [values, next, asked](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
    if (m.code != RDB_EXEC_STORED_PROCEDURE || m.proc.name != "sp_get_id") return false;
    if (asked != nullptr) ++*asked;
    // One output slot for each parameter of the call. Index 3 is o_value, the fourth parameter and
    // the one output of sp_get_id.
    std::vector<DBProcOutValue> out(m.proc.params.size());
    if (*next < values.size()) {
      // The first id comes back as its decimal text (a numeric parameter).
      out[3].lNumber = values[*next];
      out[3].text = std::to_string(values[(*next)++]);
    } else {
      // Once the values are used up the call still succeeds but its output is NULL, which lets a
      // test check a reservation that brings no number.
      out[3].bNull = true;
    }
    const std::string reply = EncodeReturnBlock(0) + EncodeProcReplyValues(m.proc.params, out);
    write(reply.data(), static_cast<std::uint32_t>(reply.size()));
    return true;
  };
}

// The checks run in the child, so its result is what the parent has to test: anything but 0 fails
// the test here.
void InChild(const std::function<void()>& body) { EXPECT_EQ(qztest::RunInChild(body), 0); }

// Runs body in a child process with the scripted adapter as the default
// and an engine of Identity() in a started unit of work.
void InEngine(const qzeng_test::EngineChecks& body) {
  InChild([&] { qzeng_test::WithEngine("admin", 1, body); });
}

qztest::ScriptedAdapter::Options Channels(int n) {
  qztest::ScriptedAdapter::Options o;
  o.channels = n;
  return o;
}

// ---- ids ---------------------------------------------------------------------

TEST(EngineIds, AReservationIsTheProcedureCallWithItsFourParameters) {
  InChild([] {
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    // One value is enough for the first reservation. The second call further down then gets NULL,
    // the case of a procedure without a value.
    adapter.SetHandler(IdAnswers({41}));
    const VY_CONNDATA who = Identity();
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    ULONG id = 7;
    ASSERT_EQ(eng.wGetNewID(&id, "ProcessID", 5), 0u);
    EXPECT_EQ(id, 41u);

    const std::vector<DBProcRequest> procs = Procs(adapter);
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].name, "sp_get_id");
    // A null value marks the output parameter, whose content on the way out is not compared.
    struct Want {
      const char* name;
      std::uint32_t direction, type, size;
      const char* value;
    } want[] = {{"i_svrid", qgParamInput, qgVarChar, 10, kSvrID},
                {"i_keystr", qgParamInput, qgVarChar, 10, "ProcessID"},
                {"i_increment", qgParamInput, qgNumeric, 1, "5"},
                {"o_value", qgParamOutput, qgNumeric, 2000, nullptr}};  // an output of no size asks for 2000 bytes
    ASSERT_EQ(procs[0].params.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const DBProcParam& p = procs[0].params[i];
      EXPECT_EQ(p.name, want[i].name);
      EXPECT_EQ(p.ulDirection, want[i].direction) << p.name;
      EXPECT_EQ(p.ulType, want[i].type) << p.name;
      EXPECT_EQ(p.ulSize, want[i].size) << p.name;
      if (want[i].value != nullptr) {
        EXPECT_EQ(Value(p), want[i].value) << p.name;
      }
    }

    // A procedure without a value, a failed call and increments the id table
    // cannot take leave the id as it was.
    EXPECT_NE(eng.wGetNewID(&id, "ProcessID", 1), 0u);
    EXPECT_EQ(id, 41u);
    // The handler has to go before the fixed answer is set, since it would otherwise go on
    // replying to sp_get_id itself.
    adapter.SetHandler(nullptr);
    adapter.Answer(RDB_EXEC_STORED_PROCEDURE, 5717);
    EXPECT_EQ(eng.wGetNewID(&id, "ProcessID", 1), 5717u);
    EXPECT_EQ(id, 41u);
    // Increments of 0 and of 0x100000000, one more than 32 bits can hold, are refused before a
    // call is made, so the number of procedure calls must stay the same.
    const std::size_t sent = Procs(adapter).size();
    EXPECT_EQ(eng.wGetNewID(&id, "ProcessID", 0), QZ_INVALID_VALUE);
    EXPECT_EQ(eng.wGetNewID(&id, "ProcessID", 0x100000000ul), QZ_INVALID_VALUE);
    EXPECT_EQ(Procs(adapter).size(), sent);
    EXPECT_EQ(id, 41u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineIds, KindsOfIdAndTheReservationCommittedAtOnce) {
  InChild([] {
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    adapter.SetHandler(IdAnswers({3, 4, 5}));
    const VY_CONNDATA who = Identity();
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    ULONG id = 0;
    // Starting the engine has already sent messages, so the check compares with this count and not
    // with an empty list.
    const std::size_t before = adapter.Messages().size();
    EXPECT_EQ(eng.wGetNewIDByState(0, &id, 4), QZ_ERROR_INVALID_CASE_TAG);
    EXPECT_EQ(eng.wGetNewIDByState(1, &id, 0), QZ_ERROR_INVALID_CASE_TAG);
    EXPECT_EQ(adapter.Messages().size(), before) << "nothing reserved";

    // With 0 as the first argument the id is reserved within the running transaction. The call
    // with 1 below also commits and begins again.
    EXPECT_EQ(eng.wGetNewIDByState(0, &id, QZ_ID_PROCESS_DEFINITION), 0u);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(eng.wGetNewIDByState(0, &id, QZ_ID_PROCESS), 0u);
    EXPECT_EQ(id, 4u);
    const std::size_t mark = adapter.Messages().size();
    EXPECT_EQ(eng.wGetNewIDByState(1, &id, QZ_ID_REVISION), 0u);
    EXPECT_EQ(id, 5u);
    // The reservation commits with the work before it; the work goes on in
    // a new transaction.
    EXPECT_EQ(Codes(adapter, mark), (std::vector<std::uint32_t>{RDB_EXEC_STORED_PROCEDURE, RDB_COMMIT_TRANSACTION,
                                                                RDB_BEGIN_TRANSACTION}));
    // The kind of id selects the key string sent as the second parameter, so the three calls are
    // told apart by that value.
    const std::vector<DBProcRequest> procs = Procs(adapter);
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(Value(procs[0].params[1]), "ProcessDefinitionID");
    EXPECT_EQ(Value(procs[1].params[1]), "ProcessID");
    EXPECT_EQ(Value(procs[2].params[1]), "RevisionID");
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineIds, AuditEventCarriesTheRequestsServerTimeAndTheRealLogin) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    EXPECT_EQ(eng.wAddEvent('W', 'C', "0000000042", 258, 2, 7, 0, 0, "Approve", "done"), 0u);
    adapter.Answer(RDB_EXEC_STORED_PROCEDURE, 5717);
    EXPECT_EQ(eng.wAddEvent('P', 'M', "0000000000", 258, 0, 0, 0, 0, "URGENCY", ""), 5717u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    // The caller passes neither the time, the server id nor the login: wAddEvent puts them in as
    // the third, fifth and eleventh of the 13 values. The second event shows that a failure code
    // of the procedure reaches the caller unchanged.
    const std::vector<DBProcRequest> procs = Procs(adapter);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].name, "sp_create_audit");
    std::vector<std::string> values;
    for (const DBProcParam& p : procs[0].params) values.push_back(Value(p));
    EXPECT_EQ(values, (std::vector<std::string>{"W", "C", eng.GetSvrTime(), "0000000042", kSvrID, "258", "2", "7",
                                                "0", "0", "admin", "Approve", "done"}));
  });
}

TEST(EngineIds, RecordCountsTakeTheFirstColumnOfTheFirstRow) {
  InChild([] {
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    const VY_CONNDATA who = Identity();
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    ULONG n = 99;
    // The first argument is looked up in a map of codes: 999 is not in it and is refused before
    // any statement, while 400 is accepted.
    EXPECT_EQ(eng.GetRecordCnt(999, qzq::QUERY_ENG_GET_ATTACH, "a\vb", &n), QZ_ERROR_INVALID_CASE_TAG);
    EXPECT_TRUE(Statements(adapter).empty()) << "no database access for a code outside the map";

    // Two rows come back and the count is 17, so the second row plays no part.
    adapter.Push(Result({"17", "3"}));
    EXPECT_EQ(eng.GetRecordCnt(400, qzq::QUERY_ENG_GET_ATTACH, "a\vb", &n), 0u);
    EXPECT_EQ(n, 17u);
    ASSERT_EQ(Statements(adapter).size(), 1u);
    EXPECT_EQ(Statements(adapter)[0].params, "a\vb");

    // In these cases the statement itself succeeds but its first value is no usable count. The
    // result is QZ_ERROR_NO_DATA, and n keeps the 17 of the earlier call.
    struct Case {
      const char* what;
      std::string reply;
    } cases[] = {{"no row", Result({})}, {"no number", Result({"x1"})}, {"a negative number", Result({"-1"})}};
    for (const Case& c : cases) {
      adapter.Push(c.reply);
      EXPECT_EQ(eng.GetRecordCnt(400, qzq::QUERY_ENG_GET_ATTACH, "a\vb", &n), QZ_ERROR_NO_DATA) << c.what;
      EXPECT_EQ(n, 17u) << c.what;
    }
    adapter.Answer(RDB_EXEC_WITH_PARAM, 5717);
    EXPECT_EQ(eng.GetRecordCnt(400, qzq::QUERY_ENG_GET_ATTACH, "a\vb", &n), 5717u);
    EXPECT_EQ(n, 17u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

// ---- statements and queue rows -------------------------------------------

TEST(EngineStatements, CatalogueStatementsByIdWithTheRowCountCheck) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    ULONG affected = 5;
    CDRecordSet* rs = nullptr;
    // An id without a catalogue entry ends the call before anything is sent, and the record set
    // pointer stays null.
    EXPECT_EQ(eng.wDBExecute(QZQueryID(123456), "x", &affected, &rs), QZ_NOT_DEFINED_QUERY);
    EXPECT_TRUE(Statements(adapter).empty());
    EXPECT_EQ(rs, nullptr);

    adapter.Push(Result({"1", "2"}));
    ASSERT_EQ(eng.wDBExecute(qzq::QUERY_ENG_GET_ATTACH, "S1\v258", nullptr, &rs), 0u);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 2u);
    // wDBExecute releases the record set to its caller, who has to delete it. The cached sets of
    // the engine are different: those stay its own.
    delete rs;
    adapter.Push(Affected(3));
    // "QID7" followed by 27 separators makes 28 values, all but the first empty. The trailing
    // empty values must survive the split and the binding, so the sent text is compared with the
    // whole row.
    const std::string row = "QID7" + std::string(27, '\v');
    ASSERT_EQ(eng.wDBExecute(qzq::QUERY_ENG_ADD_QUEUEPROCS, row.c_str(), &affected, nullptr), 0u);
    EXPECT_EQ(affected, 3u);
    const std::vector<DBStatementRequest> sent = Statements(adapter);
    ASSERT_EQ(sent.size(), 2u);
    CQZQuery catalogue;
    EXPECT_EQ(sent[0].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_ATTACH));
    EXPECT_EQ(sent[0].params, "S1\v258");
    EXPECT_EQ(sent[0].ulCheckRowCount, 1u);
    EXPECT_EQ(sent[1].params, row);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

// The 23 values of a work-item queue row, the statement list given.
std::vector<std::string> WitemRow(const std::string& list, const std::string& len) {
  // The length is the 20th value and the list the 21st, with two more after it. The length is
  // passed separately so that a test can state one that does not match the list.
  return {"QID7", "12", "10.0.0.7", "2024/05/01 10:00:01", "key", "0000000042", kSvrID, "258", "3", "4", "2",
          "1", "1", "/q/app.rs", "0", "", "", "", "", len, list, "0", "/q/rd.rs"};
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  // The separator goes between values and not after the last, so a row ends where its last value
  // ends.
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "\v" : "") + v[i];
  return out;
}

TEST(EngineStatements, WorkItemQueueRowKeepsItsStatementListWhole) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    // Two statements, each ended by character 11, one holding '%' and the
    // escape of character 11 as text.
    const std::string list = "update t set a = '50%' where b = '%0B'\v900101\v1\v\v";
    // The length counts the list as the caller wrote it. Escaping makes the sent list longer, yet
    // the 20th value goes out unchanged, which is why the expected row below uses the same len.
    const std::string len = std::to_string(list.size());
    adapter.Push(Affected(1));
    EXPECT_EQ(eng.wAddQueueWitem(Join(WitemRow(list, len)).c_str()), 0u);
    // An empty list, and a list at the end of a row without its last values.
    adapter.Push(Affected(1));
    EXPECT_EQ(eng.wAddQueueWitem(Join(WitemRow("", "0")).c_str()), 0u);

    std::vector<DBStatementRequest> sent = Statements(adapter);
    ASSERT_EQ(sent.size(), 2u);
    const std::vector<std::string> values = SplitValues(sent[0].params);
    // The list holds four separators of its own, so a plain cut at each separator would give 27
    // values. Cutting the list out by its length and escaping it brings the row back to 23.
    ASSERT_EQ(values.size(), 23u);
    // Escaping '%' as well keeps the two cases apart: the text "%0B" goes out as "%250B", while a
    // real character 11 goes out as "%0B". Without that both would turn back into character 11.
    std::vector<std::string> expected = WitemRow("update t set a = '50%25' where b = '%250B'%0B900101%0B1%0B%0B", len);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(SplitValues(sent[1].params), WitemRow("", "0"));

    // Lengths that do not fit the text send nothing.
    struct Bad {
      // A length of 4 for "abc\vdef\v" ends the list before "d", where a separator has to stand.
      // Cutting 11 characters removes the last two values with their separators; such a row of 21
      // values passes the split and fails at the value count, hence the other code, which
      // "QID7\v12" gets too.
      const char* what;
      std::string row;
      std::uint32_t rc;
    } bad[] = {
        {"longer than the text", Join(WitemRow("x\v", "3000")), QZ_INVALID_VALUE},
        {"shorter than the list", Join(WitemRow("abc\vdef\v", "4")), QZ_INVALID_VALUE},
        {"not a number", Join(WitemRow("abc", "3a")), QZ_INVALID_VALUE},
        {"a row cut after the list", Join(WitemRow("abc", "3")).substr(0, Join(WitemRow("abc", "3")).size() - 11),
         QZ_ERROR_INVALID_PARAM},
        {"too few values", "QID7\v12", QZ_ERROR_INVALID_PARAM},
    };
    for (const Bad& b : bad) EXPECT_EQ(eng.wAddQueueWitem(b.row.c_str()), b.rc) << b.what;
    // Still the two good rows from above: none of the bad ones reached the adapter.
    EXPECT_EQ(Statements(adapter).size(), 2u);

    // An insert that writes no row is a failure the caller sees.
    adapter.Push(Affected(0));
    EXPECT_EQ(eng.wAddQueueWitem(Join(WitemRow("", "0")).c_str()), QZ_ERROR_NO_RECORD_AFFECTED);
    // An error of the statement itself goes back as it came, distinct from the code for an insert
    // that succeeds without writing a row.
    adapter.Answer(RDB_EXEC_WITH_PARAM, 5717);
    EXPECT_EQ(eng.wAddQueueWitem(Join(WitemRow("", "0")).c_str()), 5717u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineStatements, ProcessQueueRowIsInsertedOrTheFailureReturned) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    // 28 is the number of values the statement takes. With one fewer, below, the call fails before
    // sending, so two statements remain although three calls were made.
    std::vector<std::string> row(28, "v");
    adapter.Push(Affected(1));
    EXPECT_EQ(eng.wAddQueueProcs(Join(row).c_str()), 0u);
    adapter.Push(Affected(0));
    EXPECT_EQ(eng.wAddQueueProcs(Join(row).c_str()), QZ_ERROR_NO_RECORD_AFFECTED);
    row.pop_back();
    EXPECT_EQ(eng.wAddQueueProcs(Join(row).c_str()), QZ_ERROR_INVALID_PARAM);
    const std::vector<DBStatementRequest> sent = Statements(adapter);
    ASSERT_EQ(sent.size(), 2u);
    CQZQuery catalogue;
    EXPECT_EQ(sent[0].sql, catalogue.GetQuery(qzq::QUERY_ENG_ADD_QUEUEPROCS));
    EXPECT_EQ(SplitValues(sent[0].params).size(), 28u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineStatements, TransitionListsOfNumbers) {
  // A list is handled item by item, so numbers before a bad item stay appended: "12,,30" leaves 12
  // and then fails at the empty item. Blanks before a number and text after its digits are passed
  // over, as " 8,9x" shows. Zero, a sign, an item without digits and a number too large are
  // errors, while an empty or null list is none.
  struct Case {
    const char* list;
    std::vector<ULONG> appended;
    std::uint32_t rc;
  } cases[] = {
      {"12,7,30", {12, 7, 30}, 0},
      {"12,,30", {12}, QZ_ERROR_INVALID_TRANSSEQ},
      {"", {}, 0},
      {nullptr, {}, 0},
      {"5", {5}, 0},
      {" 8,9x", {8, 9}, 0},
      {"0", {}, QZ_ERROR_INVALID_TRANSSEQ},
      {"3,x", {3}, QZ_ERROR_INVALID_TRANSSEQ},
      {"-4", {}, QZ_ERROR_INVALID_TRANSSEQ},
      {"4,", {4}, QZ_ERROR_INVALID_TRANSSEQ},
      {"99999999999999999999999", {}, QZ_ERROR_INVALID_TRANSSEQ},
  };
  // Parsing a list needs no session, so an engine without identity or adapter will do, and no
  // child process is needed.
  CQZEng eng;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list != nullptr ? c.list : "(null)");
    // Numbers go after what the array already holds.
    ULONG* seqs = static_cast<ULONG*>(VyMalloc(sizeof(ULONG)));
    // The element already there shows that numbers are appended after it. The call may replace the
    // array while it grows, which is why it takes the address of the pointer, and VyFree below
    // gets whatever seqs then holds.
    seqs[0] = 1;
    ULONG cnt = 1;
    EXPECT_EQ(eng.wGetTransSeqs(c.list, &seqs, &cnt), c.rc);
    std::vector<ULONG> got(seqs + 1, seqs + cnt);
    EXPECT_EQ(seqs[0], 1u);
    EXPECT_EQ(got, c.appended);
    VyFree(seqs);
  }
}

// ---- queue sequences --------------------------------------------------------

TEST(EngineQueueSequence, OneReservationServesAThousandNumbers) {
  InChild([] {
    qztest::ScriptedAdapter adapter(Channels(4));
    adapter.UseAsDefault();
    std::atomic<int> asked{0};
    adapter.SetHandler(IdAnswers({1, 1001, 5001}, &asked));
    const VY_CONNDATA who = Identity();
    // The caller needs no session: the block is reserved on another one.
    CQZEng eng(&who);
    // The procedure answers 1 for an increment of 1000, which gives the engine the numbers 1 to
    // 1000 to hand out without asking again.
    for (ULONG want = 1; want <= 1000; ++want) {
      ULONG seq = 0;
      ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
      ASSERT_EQ(seq, want);
    }
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(adapter.Mounts(), 1);
    // Its own short transaction, committed at once.
    EXPECT_EQ(Codes(adapter), (std::vector<std::uint32_t>{RDB_MOUNT, RDB_BEGIN_TRANSACTION, RDB_EXEC_STORED_PROCEDURE,
                                                          RDB_COMMIT_TRANSACTION, RDB_UNMOUNT}));
    // The block is reserved under the key "QID0" with an increment of 1000, through the same
    // procedure as the other ids.
    const DBProcRequest first = Procs(adapter)[0];
    EXPECT_EQ(Value(first.params[0]), kSvrID);
    EXPECT_EQ(Value(first.params[1]), "QID0");
    EXPECT_EQ(Value(first.params[2]), "1000");

    // The call after the thousandth finds the block used up and reserves the next one, which
    // starts at 1001.
    ULONG seq = 0;
    ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
    EXPECT_EQ(seq, 1001u);
    EXPECT_EQ(asked.load(), 2);
    // This uses up the second block to its last number, 2000, so that the next call has to reserve
    // and meets the failure set up below.
    for (ULONG want = 1002; want <= 2000; ++want) {
      ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
      ASSERT_EQ(seq, want);
    }
    // A failed reservation changes nothing; the next call tries again.
    adapter.SetHandler(nullptr);
    adapter.Answer(RDB_EXEC_STORED_PROCEDURE, 5717);
    // The failing reservation must roll back and unmount its own session. The caller's number, set
    // to 77 first, has to stay as it is.
    const std::size_t mark = adapter.Messages().size();
    seq = 77;
    EXPECT_EQ(eng.wGetNewQueueSeq(&seq), 5717u);
    EXPECT_EQ(seq, 77u);
    EXPECT_EQ(Codes(adapter, mark), (std::vector<std::uint32_t>{RDB_MOUNT, RDB_BEGIN_TRANSACTION,
                                                                RDB_EXEC_STORED_PROCEDURE, RDB_ROLLBACK_TRANSACTION,
                                                                RDB_UNMOUNT}));
    adapter.Answer(RDB_EXEC_STORED_PROCEDURE, 0);
    // The next block starts wherever the procedure says, here at 5001 after 2000: the numbers have
    // to be new but need not be consecutive.
    adapter.SetHandler(IdAnswers({5001}));
    EXPECT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
    EXPECT_EQ(seq, 5001u);
  });
}

TEST(EngineQueueSequence, TheMutexIsMadeOnceAndHeldAroundTheCallByItsHolders) {
  InChild([] {
    EXPECT_EQ(ptMutexQueueSeq, nullptr);
    std::vector<std::thread> threads;
    // Eight threads make the first call together and are all joined before the pointer is read, so
    // the later comparison tests one settled value.
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { initializeQueueDBMutex(); });
    for (std::thread& t : threads) t.join();
    std::recursive_mutex* made = ptMutexQueueSeq;
    ASSERT_NE(made, nullptr);
    initializeQueueDBMutex();
    EXPECT_EQ(ptMutexQueueSeq, made);

    // A holder of the mutex calls wGetNewQueueSeq without deadlock; a forked
    // child starts with a free mutex and a block of its own.
    qztest::ScriptedAdapter adapter(Channels(1));
    adapter.UseAsDefault();
    // A single value is scripted, so a second reservation in the parent would fail. That gives the
    // check of the number 2 at the end its meaning.
    adapter.SetHandler(IdAnswers({1}));
    const VY_CONNDATA who = Identity();
    CQZEng eng(&who);
    ULONG seq = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(*ptMutexQueueSeq);
      ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
      EXPECT_EQ(seq, 1u);
    }
    EXPECT_EQ(qztest::RunInChild([&] {
                SetDefaultDBConnectionType(false, 1, qztest::FreeLoopbackPort());
                ASSERT_TRUE(ptMutexQueueSeq->try_lock());
                ptMutexQueueSeq->unlock();
                // The child reaches no adapter: its empty block makes it ask
                // for one, and the failure leaves the number.
                ULONG child = 0;
                EXPECT_NE(eng.wGetNewQueueSeq(&child), 0u);
                EXPECT_EQ(child, 0u);
              }),
              0);
    // The parent's block is untouched by what the child did: it goes on with 2, without another
    // reservation.
    ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
    EXPECT_EQ(seq, 2u);
  });
}

// ---- splits and cached record sets --------------------------------------------

TEST(EngineCaches, ACachedSetIsAlwaysTheAskedProcesssAlsoWhenEmpty) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    // Counts the statements sent since the engine started. A call answered from a kept set leaves
    // this number as it was, which is how the test tells a read from a cache hit.
    auto reads = [&] { return Statements(adapter).size(); };

    CEData* a = nullptr;
    adapter.Push(Result({"7", "7"}));
    ASSERT_EQ(eng.wGetAttachRS(7, &a), 0u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 2u);
    EXPECT_EQ(Statements(adapter).back().params, std::string(kSvrID) + "\v7");
    CEData* again = nullptr;
    ASSERT_EQ(eng.wGetAttachRS(7, &again), 0u);
    EXPECT_EQ(again, a);
    EXPECT_EQ(reads(), 1u);

    // Another process is read; its set without rows is its own.
    CEData* b = nullptr;
    // No rows are scripted for process 8, and the read succeeds with an empty set.
    ASSERT_EQ(eng.wGetAttachRS(8, &b), 0u);
    EXPECT_EQ(b->GetDRecordSet()->GetRecordCount(), 0u);
    EXPECT_EQ(reads(), 2u);
    // The empty set is kept under its process number like any other, so asking for process 8 again
    // sends nothing.
    ASSERT_EQ(eng.wGetAttachRS(8, &b), 0u);
    EXPECT_EQ(reads(), 2u);
    adapter.Push(Result({"9"}));
    ASSERT_EQ(eng.wGetAttachRS(9, &b), 0u);
    EXPECT_EQ(reads(), 3u);
    EXPECT_EQ(b->GetDRecordSet()->GetRecordCount(), 1u) << "not process 8's empty set";

    // The three caches are each their own, each with its statement.
    CEData* v = nullptr;
    CEData* s = nullptr;
    ASSERT_EQ(eng.wGetRlvntDataRS(9, &v), 0u);
    // The same process asked through two methods gives two sets, since each cache has its own
    // member and its own process number.
    ASSERT_EQ(eng.wGetRlvntDataRSWithScope(9, &s), 0u);
    EXPECT_NE(v, s);
    CQZQuery catalogue;
    std::vector<DBStatementRequest> sent = Statements(adapter);
    // Three attachment reads, for processes 7, 8 and 9, and one read for each of the other two
    // caches.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_ATTACH));
    EXPECT_EQ(sent[3].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_RLVNTDATA));
    EXPECT_EQ(sent[4].sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_RLVNTDATA_WITH_SCOPE));

    // A failed read keeps nothing and leaves the output as it was.
    adapter.Answer(RDB_EXEC_WITH_PARAM, 5717);
    // The failing call drops the set of process 9 before it reads, so the pointer may only be
    // compared afterwards and not followed.
    CEData* kept = v;
    EXPECT_EQ(eng.wGetRlvntDataRS(10, &kept), 5717u);
    EXPECT_EQ(kept, v);
    adapter.Answer(RDB_EXEC_WITH_PARAM, 0);
    ASSERT_EQ(eng.wGetRlvntDataRS(10, &kept), 0u);
    // The failed statement counts as well: five reads before it, the failure, and the read that
    // repeats it.
    EXPECT_EQ(reads(), 7u);

    // wResetCEData drops every set.
    eng.wResetCEData();
    // Both sets were kept until the reset, so without it these two calls would send nothing. Each
    // now reads again, which takes the count from 7 to 9.
    ASSERT_EQ(eng.wGetAttachRS(9, &b), 0u);
    ASSERT_EQ(eng.wGetRlvntDataRS(10, &v), 0u);
    EXPECT_EQ(reads(), 9u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  });
}

TEST(EngineCaches, EverySplitDropsTheSetsAndOnlyACommitBeginsAgain) {
  InEngine([](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    auto reads = [&] { return Statements(adapter).size(); };
    CEData* a = nullptr;
    struct Case {
      const char* what;
      std::uint32_t errCode;
      std::uint32_t beginAnswer;
      std::uint32_t rc;
      std::vector<std::uint32_t> codes;
      bool open;  // a transaction is open afterwards
    } cases[] = {
        {"commit", 0, 0, 0, {RDB_COMMIT_TRANSACTION, RDB_BEGIN_TRANSACTION}, true},
        {"failed begin", 0, 5808, 5808, {RDB_COMMIT_TRANSACTION, RDB_BEGIN_TRANSACTION}, false},
        {"rollback", QZ_ERROR_IGNORE_ERROR_CODE, 0, QZ_ERROR_IGNORE_ERROR_CODE, {RDB_ROLLBACK_TRANSACTION}, false},
    };
    // The engine starts with a transaction open. After a case that leaves none, the next round has
    // to begin one before it can split.
    bool open = true;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (!open) {
        ASSERT_EQ(eng.BeginTrans(0, 0), 0u);
      }
      // Makes sure a set is kept before the split. In later rounds it is still there from the
      // round before, so the count is taken after this call and not before it.
      ASSERT_EQ(eng.wGetAttachRS(7, &a), 0u);
      const std::size_t before = reads();
      const std::size_t mark = adapter.Messages().size();
      // Set only now, after the loop's own BeginTrans, so that the failure meets the begin inside
      // the split. It is cleared right after for the next round.
      adapter.Answer(RDB_BEGIN_TRANSACTION, c.beginAnswer);
      // A commit is followed by a begin, whose failure becomes the result. With an error code the
      // transaction is rolled back, that code is returned and no begin is sent.
      EXPECT_EQ(eng.wSeparateDBTrans(c.errCode, 1, 1), c.rc);
      adapter.Answer(RDB_BEGIN_TRANSACTION, 0);
      EXPECT_EQ(Codes(adapter, mark), c.codes);
      open = c.open;
      ASSERT_EQ(eng.wGetAttachRS(7, &a), 0u);
      // One more read in every case, also when the split failed, because the sets are dropped
      // before the result of the ending is looked at.
      EXPECT_EQ(reads(), before + 1) << "read again";
    }
    // After the rollback no transaction is open: End neither commits nor
    // rolls back.
    const std::size_t mark = adapter.Messages().size();
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    EXPECT_EQ(Codes(adapter, mark), (std::vector<std::uint32_t>{RDB_UNMOUNT}));
  });
}

}  // namespace
