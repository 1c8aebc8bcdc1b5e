// The variable commands of the engine service (96240-96254) across real
// processes: a qzserd (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE) on the
// real adapter and PostgreSQL, driven over TCP by a client framer. Each
// command's main road and its refusals, the replies as bytes, the data
// files that leave no copy behind, and the moved-item records both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('V');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using qztest::Hex;
using serdtcp::hex::U32;

using Identity = serdtcp::Caller;
Identity Ann() { return {N().ann, N().annKey}; }
Identity Bob() { return {N().bob, N().bobKey}; }

// One request item: a number or a text.
using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

using serdtest::Obj;
using serdtest::ObjBytes;
// The record's 48 bytes as hex.
std::string ObjHex(const Obj& o) { return Hex(ObjBytes(o)); }

// Instance 500 lies in folder 30, where Ann may view and modify; Bob holds
// a session and no right. Global variables lie in folder 50 (Ann: every
// right), 51 (a move's destination, Ann: every right) and 52 (no right).
// Rows are written back by keys that leave the server id out (instance
// variables by process id and sequence, global variables by id): the ids
// of this process's rows are its own, apart from every other test's.
const std::uint32_t kBase = static_cast<std::uint32_t>(getpid() % 100000);
const std::uint32_t kProc = 1000000 + kBase;
std::uint32_t G(std::uint32_t k) { return 2000000 + kBase * 4 + k; }
constexpr ULONG kAll = 0x7fffffff;

class EngineVarCmdsTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  bool UseTestService() const override { return true; }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr, {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "grlvntdata", "auditinfo",
                                               "grdauditinfo", "witem", "act", "prtcp"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob});
  }

  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    for (int f : {30, 40, 50, 51, 52}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + D(f) + ", '" +
           (f < 50 ? "I" : "G") + "', 'N', 'f" + D(f) + "')");
    }
    for (int f : {30, 50, 51}) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
           n.ann + "', 'U', " + D(f == 30 ? (AUTHID_ITEM_VIEW | AUTHID_ITEM_MODIFY) : kAll) + ")");
    }
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid) values (" + s + ", " +
         D(kProc) + ", 'p', 'R', 77, 30, 40)");
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", '" + D(kProc) + "', 100), (" + s +
         ", 'GRlvntDataID', 1000)");
    auto var = [&](int seq, const char* name, const char* type, const char* value) {
      Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values (" + s +
           ", " + D(kProc) + ", " + D(seq) + ", 'I', '" + type + "', '" + name + "', '" + value + "')");
    };
    var(1, "amount", "N", "42");
    var(2, "note", "S", "hello");
    var(3, "contract", "X", "<c/>");
    auto gvar = [&](std::uint32_t id, const char* name, const char* type, const char* value, int folder) {
      Exec("insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid, creationdtime, creator) "
           "values (" + s + ", " + D(id) + ", '" + name + "', '" + type + "', '" + value + "', " + D(folder) +
           ", '2024/01/01 00:00:00', '0000000000')");
    };
    gvar(G(0), "gnum", "N", "5", 50);
    gvar(G(1), "gdoc", "X", "<g/>", 50);
    gvar(G(2), "gstr", "S", "plain", 50);
    gvar(G(3), "glocked", "S", "x", 52);
  }
};

// 96242: value reads of instance variables; 96244: data-file reads.
TEST_F(EngineVarCmdsTest, InstanceVariableValuesAndDataFiles) {
  const std::string svr = N().svr;
  struct Case {
    const char* what;
    Identity who;
    std::uint32_t code;
    std::vector<Item> items;
    std::string hex;
  } const cases[] = {
      {"a number, no scope: the instance's own", Ann(), 96242, {T(svr), U(kProc), T("amount"), T(""), T("")},
       U32(0) + Message(Str("US") + U32('N') + Str("42"))},
      {"a text of scope I", Ann(), 96242, {T(svr), U(kProc), T("note"), T(""), T("I")},
       U32(0) + Message(Str("US") + U32('S') + Str("hello"))},
      {"an unknown name: the code alone", Ann(), 96242, {T(svr), U(kProc), T("nobody"), T(""), T("")},
       U32(QZ_ERROR_NOT_FOUND_RLVNTDATA)},
      {"no view right on the instance", Bob(), 96242, {T(svr), U(kProc), T("amount"), T(""), T("")},
       U32(QZ_UNAUTHORIZED_ITEM_VIEW)},
      {"a name beyond 100 characters", Ann(), 96242, {T(svr), U(kProc), T(std::string(101, 'n')), T(""), T("")},
       Early(QZ_INVALID_VALUE)},
      {"an index beyond 255 characters", Ann(), 96242, {T(svr), U(kProc), T("amount"), T(std::string(256, '1')), T("")},
       Early(QZ_INVALID_VALUE)},
      {"a scope beyond 255 characters", Ann(), 96244, {T(svr), U(kProc), T("amount"), T(""), T(std::string(256, 'I'))},
       Early(QZ_INVALID_VALUE)},
      {"a message ending before the scope", Ann(), 96244, {T(svr), U(kProc), T("amount"), T("")},
       Early(QZ_NET_SHORT_MESSAGE)},
      {"a variable without a file: U and 0", Ann(), 96244, {T(svr), U(kProc), T("note"), T(""), T("")},
       U32(0) + Message(Str("U") + U32(0))},
      {"a file variable: UC, 1 and the file", Ann(), 96244, {T(svr), U(kProc), T("contract"), T(""), T("I")},
       U32(0) + Message(Str("UC") + U32(1)) + PlainFile("<contract id=\"9\"/>")},
      {"a file read without the view right", Bob(), 96244, {T(svr), U(kProc), T("contract"), T(""), T("")},
       U32(QZ_UNAUTHORIZED_ITEM_VIEW)},
      {"a wrong session", Identity{N().ann, "nosuchsession"}, 96244, {T(svr), U(kProc), T("contract"), T(""), T("")},
       Early(3101)},
  };
  Store(eRlvntData_AppDataFile, kProc, 3, "<contract id=\"9\"/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(c.code, c.who, c.items), c.hex) << Output();
    // The copy sent is gone once the connection closed.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// 96248: value reads of global variables; 96250: data-file reads; 96252:
// the history file.
TEST_F(EngineVarCmdsTest, GlobalVariableValuesDataFilesAndHistory) {
  const std::string svr = N().svr;
  Store(eGRlvntData_AppDataFile, G(1), 0, "<stored/>");
  struct Case {
    const char* what;
    Identity who;
    std::uint32_t code;
    std::vector<Item> items;
    std::string hex;
  } const cases[] = {
      {"a number", Ann(), 96248, {T(svr), T("gnum"), T("")}, U32(0) + Message(Str("US") + U32('N') + Str("5"))},
      {"an unknown name", Ann(), 96248, {T(svr), T("nobody"), T("")}, U32(QZ_ERROR_NOT_FOUND_RLVNTDATA)},
      {"a folder without the right", Ann(), 96248, {T(svr), T("glocked"), T("")}, U32(QZ_UNAUTHORIZED_ACCESS)},
      {"a name beyond 100 characters", Ann(), 96248, {T(svr), T(std::string(101, 'g')), T("")},
       Early(QZ_INVALID_VALUE)},
      {"a text without a file: U and 0", Ann(), 96250, {T(svr), T("gstr"), T("")},
       U32(0) + Message(Str("U") + U32(0))},
      {"an XML variable: UC, 1 and the file", Ann(), 96250, {T(svr), T("gdoc"), T("")},
       U32(0) + Message(Str("UC") + U32(1)) + PlainFile("<stored/>")},
      {"an index beyond 255 characters", Ann(), 96250, {T(svr), T("gdoc"), T(std::string(256, '1'))},
       Early(QZ_INVALID_VALUE)},
      {"history of an unknown name", Ann(), 96252, {T(svr), T("nobody"), T("")}, U32(QZ_ERROR_NOT_FOUND_RLVNTDATA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(c.code, c.who, c.items), c.hex) << Output();
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
  // The history of "gnum": "C", then its record-set file, plain.
  const std::string h = Raw(96252, Ann(), {T(svr), T("gnum"), T("")});
  const std::string head = U32(0) + Message(Str("C")) + U32(1);
  ASSERT_EQ(h.substr(0, head.size()), head) << Output();
  EXPECT_NE(h.find(Hex("gnum")), std::string::npos);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96240: two new variables and a changed one; the new sequences are
// answered; the received files are removed.
TEST_F(EngineVarCmdsTest, InstanceVariablesChanged) {
  const std::string svr = N().svr;
  const std::string set = RowsFile("select a.* from rlvntdata a where 1 = 0", "RlvntData",
                                   {{"RlvntDataName", "first", "Scope", "I", "ValueType", "S", "Value", "one"},
                                    {"RlvntDataName", "second", "Scope", "I", "ValueType", "N", "Value", "2"},
                                    {"=", "RlvntDataName", "amount", "Scope", "I", "ValueType", "N", "RlvntDataSeq",
                                     "1", "ProcID", D(kProc), "=", "Value", "43"}});
  // Bob holds no modify right: nothing changes.
  EXPECT_EQ(Raw(96240, Bob(), {T(svr), U(kProc), U(0), U(1)}, "", {{true, set}}),
            U32(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(One("select count(*) from rlvntdata where svrid = '" + svr + "'"), "3");
  const std::string got = Raw(96240, Ann(), {T(svr), U(kProc), U(0), U(1)}, "", {{true, set}});
  const std::string first = One("select rlvntdataseq from rlvntdata where svrid = '" + svr +
                                "' and rlvntdataname = 'first'");
  const std::string second = One("select rlvntdataseq from rlvntdata where svrid = '" + svr +
                                 "' and rlvntdataname = 'second'");
  ASSERT_FALSE(first.empty()) << Output();
  EXPECT_EQ(got, U32(0) + Message(Str("A") + U32(2) + U32(8) + U32(std::stoul(first)) + U32(std::stoul(second))))
      << Output();
  EXPECT_EQ(One("select value from rlvntdata where svrid = '" + svr + "' and rlvntdataname = 'amount'"), "43");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // Without the modify right, an open work item of the instance held in
  // person lets a member change its variables; a finished one does not.
  const std::string bobSet = RowsFile("select a.* from rlvntdata a where 1 = 0", "RlvntData",
                                      {{"=", "RlvntDataName", "note", "Scope", "I", "ValueType", "S", "RlvntDataSeq",
                                        "2", "ProcID", D(kProc), "=", "Value", "by bob"}});
  struct Held {
    const char* state;
    const char* prtcpType;
    std::string hex;
    const char* note;
  } const held[] = {
      {"C", "U", U32(QZ_UNAUTHORIZED_ITEM_MODIFY), "hello"},
      {"I", "D", U32(QZ_UNAUTHORIZED_ITEM_MODIFY), "hello"},
      {"P", "U", U32(0) + Message(Str("A") + U32(0)), "by bob"},
  };
  for (const Held& h : held) {
    SCOPED_TRACE(std::string(h.state) + h.prtcpType);
    Exec("delete from witem where svrid = '" + svr + "'");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values ('" + svr +
         "', " + D(kProc) + ", 11, 1, '" + h.state + "', '" + N().bob + "', '" + h.prtcpType + "', '0000000000')");
    EXPECT_EQ(Raw(96240, Bob(), {T(svr), U(kProc), U(0), U(1)}, "", {{true, bobSet}}), h.hex) << Output();
    EXPECT_EQ(One("select value from rlvntdata where svrid = '" + svr + "' and rlvntdataname = 'note'"), h.note);
  }
  // More data files announced than one request may carry: 1230 before any
  // file is received.
  EXPECT_EQ(Raw(96240, Ann(), {T(svr), U(kProc), U(1025), U(1)}), Early(QZ_OUT_OF_RANGE));
}

// 96240 with a data file: the file (plain, after the record set) replaces
// the variable's stored file, which 96244 then answers; a row announcing a
// file that does not come changes nothing.
TEST_F(EngineVarCmdsTest, InstanceVariableDataFileReplaced) {
  const std::string svr = N().svr;
  Store(eRlvntData_AppDataFile, kProc, 3, "<contract id=\"9\"/>");
  const std::string select =
      "select a.*, cast(null as char(1)) as existdatafile from rlvntdata a where 1 = 0";
  const std::string set = RowsFile(select, "RlvntData",
                                   {{"=", "RlvntDataName", "contract", "Scope", "I", "ValueType", "X", "RlvntDataSeq",
                                     "3", "ProcID", D(kProc), "ExistDataFile", "T", "=", "Value", "<c2/>"}});
  const std::string upload = dir_.file("upload.xml");
  qztest::WriteFile(upload, "<contract id=\"10\"/>");
  const std::vector<Item> read{T(svr), U(kProc), T("contract"), T(""), T("")};
  // Announced by the row but not sent: the engine refuses the pairing.
  EXPECT_EQ(Raw(96240, Ann(), {T(svr), U(kProc), U(0), U(1)}, "", {{true, set}}), U32(QZ_ERROR_NO_DATA));
  EXPECT_EQ(One("select value from rlvntdata where svrid = '" + svr + "' and rlvntdataname = 'contract'"), "<c/>");
  EXPECT_EQ(Raw(96244, Ann(), read), U32(0) + Message(Str("UC") + U32(1)) + PlainFile("<contract id=\"9\"/>"));
  EXPECT_EQ(Raw(96240, Ann(), {T(svr), U(kProc), U(1), U(1)}, "", {{true, set}, {false, upload}}),
            U32(0) + Message(Str("A") + U32(0)))
      << Output();
  EXPECT_EQ(One("select value from rlvntdata where svrid = '" + svr + "' and rlvntdataname = 'contract'"), "<c2/>");
  EXPECT_EQ(Raw(96244, Ann(), read), U32(0) + Message(Str("UC") + U32(1)) + PlainFile("<contract id=\"10\"/>"));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96246: a global variable changed; the answer is the record set as the
// engine rewrote it.
TEST_F(EngineVarCmdsTest, GlobalVariablesChanged) {
  const std::string svr = N().svr;
  const std::string select =
      "select a.*, cast(null as char(1)) as existdatafile, cast(null as varchar(10)) as operator from grlvntdata a "
      "where 1 = 0";
  const std::string set =
      RowsFile(select, "GRlvntData", {{"=", "GRlvntDataID", D(G(0)), "Name", "gnum", "=", "Value", "6"}});
  const std::string got = Raw(96246, Ann(), {T(svr), U(0), U(0), U(1)}, "", {{true, set}});
  const std::string head = U32(0) + Message(Str("C")) + U32(1);
  ASSERT_EQ(got.substr(0, head.size()), head) << Output();
  // The engine's rewrite names the rows it stored: the change is in the
  // database and the answer is not the request sent back.
  EXPECT_EQ(One("select value from grlvntdata where svrid = '" + svr + "' and grlvntdataid = " + D(G(0))), "6");
  EXPECT_NE(got.substr(head.size() + 8), Hex(qztest::ReadFile(set)));
  EXPECT_NE(got.find(Hex("gnum")), std::string::npos);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // Bob may not change it.
  const std::string again =
      RowsFile(select, "GRlvntData", {{"=", "GRlvntDataID", D(G(0)), "Name", "gnum", "=", "Value", "7"}});
  EXPECT_EQ(Raw(96246, Bob(), {T(svr), U(0), U(0), U(1)}, "", {{true, again}}), U32(QZ_UNAUTHORIZED_ITEM_COMPLETE))
      << Output();
  EXPECT_EQ(One("select value from grlvntdata where svrid = '" + svr + "' and grlvntdataid = " + D(G(0))), "6");
}

// 96254: moves of global variables, the records both ways.
TEST_F(EngineVarCmdsTest, GlobalVariablesMoved) {
  const std::string svr = N().svr;
  auto block = [](const std::vector<Obj>& objs) {
    std::string out = serdtest::U32(static_cast<std::uint32_t>(objs.size()));
    if (!objs.empty()) out += serdtest::U32(static_cast<std::uint32_t>(48 * objs.size()));
    for (const Obj& o : objs) out += ObjBytes(o);
    return out;
  };
  const Obj gnum{svr, G(0), "", 0, svr, 50}, gstr{svr, G(2), "", 0, svr, 50}, locked{svr, G(3), "", 0, svr, 52};
  const auto moveItems = [&](std::uint32_t mode) { return std::vector<Item>{U(mode), T(svr), U(51)}; };
  auto folderOf = [&](std::uint32_t id) {
    return One("select fldrid from grlvntdata where svrid = '" + svr + "' and grlvntdataid = " + D(id));
  };
  // Copy is refused after the destination's right was checked.
  EXPECT_EQ(Raw(96254, Ann(), moveItems('C'), block({gnum})), U32(QZ_INVALID_VALUE)) << Output();
  // An empty list.
  EXPECT_EQ(Raw(96254, Ann(), moveItems('M'), block({})), U32(QZ_INSUFFICIENT_MEMORY)) << Output();
  // A block whose size is not 48 times its count, before the engine.
  std::string bad = block({gnum});
  bad[7] = 47;
  EXPECT_EQ(Raw(96254, Ann(), moveItems('M'), bad.substr(0, bad.size() - 1)), Early(QZ_OUT_OF_RANGE));
  // A folder server id beyond 10 characters.
  EXPECT_EQ(Raw(96254, Ann(), {U('M'), T(svr + "X"), U(51)}, block({gnum})), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(folderOf(G(0)), "50");
  // Three asked, two moved: 5904, "G" and the two moved records (server id
  // and id only), numbers in network order.
  const Obj movedNum{svr, G(0), "", 0, "", 0}, movedStr{svr, G(2), "", 0, "", 0};
  EXPECT_EQ(Raw(96254, Ann(), moveItems('M'), block({gnum, locked, gstr})),
            U32(QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) +
                Message(Str("G") + U32(2) + U32(96) + ObjHex(movedNum) + ObjHex(movedStr)))
      << Output();
  EXPECT_EQ(folderOf(G(0)), "51");
  EXPECT_EQ(folderOf(G(2)), "51");
  EXPECT_EQ(folderOf(G(3)), "52");
  // One asked, one moved: 0 and "G".
  const Obj doc{svr, G(1), "", 0, svr, 50};
  EXPECT_EQ(Raw(96254, Ann(), moveItems('M'), block({doc})),
            U32(0) + Message(Str("G") + U32(1) + U32(48) + ObjHex(Obj{svr, G(1), "", 0, "", 0})))
      << Output();
  EXPECT_EQ(folderOf(G(1)), "51");
  // Bob lacks the destination's create right.
  EXPECT_EQ(Raw(96254, Bob(), moveItems('M'), block({doc})), U32(QZ_UNAUTHORIZED_ITEM_CREATE));
}

}  // namespace
