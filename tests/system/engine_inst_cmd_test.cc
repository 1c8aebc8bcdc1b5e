// The commands on instances that exist (96105-96121) across real processes:
// a qzserd on the real adapter and PostgreSQL, driven over TCP by a client
// framer. Requests are laid out byte for byte where their layout matters;
// replies are compared as bytes; every command's main road and refusals,
// the moved-item records both ways, purges that leave the instances the
// caller may not delete, and no received file left behind.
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
#include "common/runtime/qzmemory.h"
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
  static const Names n = serdtest::MakeMemberNames('I');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using qztest::Hex;
using serdtcp::hex::U32;

using Identity = serdtcp::Caller;
Identity Ann() { return {N().ann, N().annKey}; }
Identity Bob() { return {N().bob, N().bobKey}; }

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

using serdtest::Obj;
using serdtest::ObjBytes;
std::string Block(const std::vector<Obj>& objs) {
  std::string out = serdtest::U32(static_cast<std::uint32_t>(objs.size()));
  if (!objs.empty()) out += serdtest::U32(static_cast<std::uint32_t>(48 * objs.size()));
  for (const Obj& o : objs) out += ObjBytes(o);
  return out;
}

// Process ids of this test program's own: rows are found by server id, the
// ids keep apart from other programs' rows that share the tables.
const std::uint32_t kBase = 3000000 + static_cast<std::uint32_t>(getpid() % 100000) * 20;
std::uint32_t P(std::uint32_t k) { return kBase + k; }

// Instance folders 31 and 33 and archive folder 32: Ann may do everything
// these commands need. Instance folder 36: Ann may view and modify, not
// delete. Bob holds a session and no right.
constexpr std::uint32_t kInst = 31, kArch = 32, kOtherInst = 33, kNoDelete = 36;

class EngineInstCmdTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  // Ready once a request with a wrong session is answered.
  bool Answers() override {
    return Raw(96105, {Ann().usr, "none"}, {T(N().svr), U(1), U(0), U(0)}) == Early(3101);
  }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr,
                              {"procs", "act", "trans", "prtcp", "witem", "deadline", "rlvntdata", "attach", "mdata",
                               "cond", "event", "procapp", "actapp", "excpt", "param", "respgrp", "resp", "actloop",
                               "cp", "witemapp", "witemti", "appcheckout", "fldrlist", "fldrmemberlist", "id", "auditinfo"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob});
  }

  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    const ULONG all = AUTHID_ITEM_DELETE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_CREATE | AUTHID_ITEM_VIEW |
                      AUTHID_ITEM_PROCESS_MODIFY | AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_CHANGE_STATE;
    const ULONG noDelete = AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW;
    for (std::uint32_t f : {kInst, kArch, kOtherInst, kNoDelete}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(f) + ", '" +
           (f == kArch ? "S" : "I") + "', 'N', 'f" + D(f) + "', 0)");
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
           n.ann + "', 'U', " + D(f == kNoDelete ? noDelete : all) + ")");
    }
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'ProcessID', " + D(P(19)) + "), (" + s +
         ", 'RevisionID', 500)");
  }

  // A running instance: activity 1 done, activity 2 a person activity of
  // Ann with one open work item, one transition between them.
  void Instance(std::uint32_t procID, std::uint32_t folder = kInst, const char* state = "R",
                const char* checkOut = nullptr) {
    const std::string key = "'" + N().svr + "', " + D(procID);
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, revisionid, ver, urgent, creationdtime, "
         "creator, instfldrid, archivefldrid, checkoutusr, deadlinetype, deadline) values (" + key + ", 'p" +
         D(procID) + "', '" + state + "', 77, 0, 3, 'F', '2026/01/01 00:00:00', '" + N().ann + "', " + D(folder) +
         ", " + D(kArch) + ", " + (checkOut ? "'" + std::string(checkOut) + "'" : std::string("null")) + ", 'U', 0)");
    Exec("insert into act (svrid, procid, actseq, name, type, state) values (" + key + ", 1, 'start', 'S', 'C'), (" +
         key + ", 2, 'work', 'P', 'R')");
    Exec("insert into trans (svrid, procid, transseq, fromnode, tonode, state) values (" + key + ", 1, 1, 2, 'C')");
    Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, mapid, type, prtcp) values (" + key + ", 2, 1, 4, 'U', '" +
         N().ann + "')");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, existinfofile) values (" + key +
         ", 1, 2, 'I', '" + N().ann + "', 'F')");
  }

  // A whole request as bytes and the whole reply, as hex.
  std::string Bytes(const std::string& request) { return Hex(serdtest::Exchange(port_, request)); }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    qztest::WriteFile(path, bytes);
    return path;
  }
  std::string Where(std::uint32_t procID) { return " where svrid = '" + N().svr + "' and procid = " + D(procID); }
  std::string Procs() {
    return One("select coalesce(string_agg((procid - " + D(kBase) + ")::text, ' ' order by procid), '') from procs "
               "where svrid = '" + N().svr + "'");
  }
  // A Procs record-set file whose one row changes the named column.
  std::string ProcsFile(std::uint32_t procID, const char* column, const char* value) {
    CEData rs(nullptr, "Procs");
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    EXPECT_EQ(conn_.Execute(("select * from procs" + Where(procID)).c_str(), &n, &raw), 0u);
    if (raw == nullptr) return "";
    rs.SetDRecordSet(raw);
    EXPECT_EQ(rs.MoveToPos(0), 0u);
    EXPECT_EQ(rs.FillData(column, value, 1), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(raw->Save(saved), 0u);
    const std::string out = dir_.file("procs_" + D(procID) + "_" + std::to_string(files_++) + ".rs");
    fs::rename(saved, out);
    return out;
  }
};

// 96105 deletes and 96109 state changes: the request as bytes, then the
// replies of each command's road and refusals.
TEST_F(EngineInstCmdTest, DeletionsAndStateChanges) {
  const std::string svr = N().svr;
  for (std::uint32_t k : {1u, 2u, 3u, 4u}) Instance(P(k));
  Instance(P(5), kNoDelete);
  Exec("update witem set state = 'P'" + Where(P(2)));
  // The layout of 96105: code, message length and compress flag, session
  // key, user id, server id, process id, archive flag, force flag.
  const std::string del = serdtest::Request(
      96105, serdtest::Str(N().annKey) + serdtest::Str(N().ann) + serdtest::Str(svr) + serdtest::U32(P(1)) +
                 serdtest::U32(0) + serdtest::U32(0));
  EXPECT_EQ(Bytes(del), Early(0)) << Output();
  EXPECT_EQ(Procs(), "2 3 4 5");
  EXPECT_EQ(One("select count(*) from auditinfo" + Where(P(1)) + " and objtype = 'P' and event = 'X'"), "1");
  // An archived instance (no archive database here: the same tables).
  Instance(P(6), kInst, "C");
  EXPECT_EQ(Raw(96105, Ann(), {T(svr), U(P(6)), U(1), U(0)}), Early(0)) << Output();
  EXPECT_EQ(Procs(), "2 3 4 5");

  struct Case {
    const char* what;
    Identity who;
    std::uint32_t code;
    std::vector<Item> items;
    std::string hex;
    const char* procs;  // the instances left
  } const cases[] = {
      {"a started work item", Ann(), 96105, {T(svr), U(P(2)), U(0), U(0)}, U32(QZ_ERROR_EXIST_STARTED_WITEM),
       "2 3 4 5"},
      {"a started work item, forced", Ann(), 96105, {T(svr), U(P(2)), U(0), U(1)}, Early(0), "3 4 5"},
      {"no delete right", Ann(), 96105, {T(svr), U(P(5)), U(0), U(1)}, U32(QZ_UNAUTHORIZED_ITEM_DELETE), "3 4 5"},
      {"another member without rights", Bob(), 96105, {T(svr), U(P(3)), U(0), U(0)},
       U32(QZ_UNAUTHORIZED_ITEM_DELETE), "3 4 5"},
      {"an unknown instance", Ann(), 96105, {T(svr), U(P(9)), U(0), U(0)}, U32(QZ_ERROR_INVALID_MSGID), "3 4 5"},
      {"a message ending before the force flag", Ann(), 96105, {T(svr), U(P(3)), U(0)},
       Early(QZ_NET_SHORT_MESSAGE), "3 4 5"},
      {"a wrong session", Identity{N().ann, "nosuchsession"}, 96105, {T(svr), U(P(3)), U(0), U(0)},
       Early(QZ_NO_SUCH_SESSION), "3 4 5"},
      {"a server id beyond 10 characters", Ann(), 96105, {T(svr + "X"), U(P(3)), U(0), U(0)},
       Early(QZ_INVALID_VALUE), "3 4 5"},
      {"suspended", Ann(), 96109, {T(svr), U(P(3)), U('S')}, Early(0), "3 4 5"},
      {"an unknown state letter", Ann(), 96109, {T(svr), U(P(4)), U('X')}, U32(QZ_ERROR_INVALID_CASE_TAG), "3 4 5"},
      {"terminated", Ann(), 96109, {T(svr), U(P(4)), U('T')}, Early(0), "3 4 5"},
      {"a finished instance", Ann(), 96109, {T(svr), U(P(4)), U('R')}, U32(QZ_ERROR_ALREADY_FINISHED_PROCESS),
       "3 4 5"},
      {"a state change without rights", Bob(), 96109, {T(svr), U(P(3)), U('R')}, U32(QZ_UNAUTHORIZED_ITEM_MODIFY),
       "3 4 5"},
      {"a state change of an unknown instance", Ann(), 96109, {T(svr), U(P(9)), U('S')}, U32(QZ_ERROR_INVALID_MSGID),
       "3 4 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(c.code, c.who, c.items), c.hex) << Output();
    EXPECT_EQ(Procs(), c.procs);
  }
  EXPECT_EQ(One("select string_agg(state, '' order by procid) from procs where svrid = '" + svr + "'"), "STR");
}

// 96113: the moved-item records both ways, partial moves, refusals before
// the engine and the engine's own codes.
TEST_F(EngineInstCmdTest, MovesBetweenFolders) {
  const std::string svr = N().svr;
  for (std::uint32_t k : {1u, 2u, 3u, 4u}) Instance(P(k));
  Instance(P(5), kNoDelete);
  auto folders = [&] {
    return One("select string_agg((procid - " + D(kBase) + ") || ':' || instfldrid, ' ' order by procid) from procs "
               "where svrid = '" + svr + "'");
  };
  // The project folder fields are carried and ignored: their numbers may
  // be anything.
  const Obj one{svr, P(1), svr, 0x01020304, svr, kInst}, two{svr, P(2), "", 7, svr, kInst},
      locked{svr, P(5), "", 0, svr, kNoDelete}, four{svr, P(4), "", 0, svr, kInst};
  // The layout of 96113: no server id item; the type letter, the target
  // folder's server id and id, then the counted block.
  auto move = [&](const Identity& who, std::uint32_t type, const std::string& fldrSvr, std::uint32_t fldr,
                  const std::string& block) {
    return Bytes(serdtest::Request(96113, serdtest::Str(who.session) + serdtest::Str(who.usr) + serdtest::U32(type) +
                                              serdtest::Str(fldrSvr) + serdtest::U32(fldr) + block));
  };
  // Three asked, two moved: 5904, "G" and the two records (server id and
  // id, the other fields zero).
  auto moved = [&](const std::vector<std::uint32_t>& ids) {
    std::vector<Obj> objs;
    for (std::uint32_t id : ids) objs.push_back(Obj{svr, id, "", 0, "", 0});
    return Hex(Block(objs));
  };
  EXPECT_EQ(move(Ann(), 'I', svr, kOtherInst, Block({one, locked, two})),
            U32(QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) + Message(Str("G") + moved({P(1), P(2)})))
      << Output();
  EXPECT_EQ(folders(), "1:33 2:33 3:31 4:31 5:36");
  // One asked, one moved.
  EXPECT_EQ(move(Ann(), 'I', svr, kOtherInst, Block({four})), U32(0) + Message(Str("G") + moved({P(4)})))
      << Output();
  const Obj three{svr, P(3), "", 0, svr, kInst};
  std::string unterminated = Block({three});
  unterminated[8 + 10] = 'X';
  const std::string wrongSize = serdtest::U32(1) + serdtest::U32(47) + ObjBytes(three).substr(0, 47);
  const std::string cut = Block({three}).substr(0, 30);
  struct Case {
    const char* what;
    Identity who;
    std::string request;
    std::string hex;
  } const cases[] = {
      {"one item not in the folder named: its code alone", Ann(), Block({Obj{svr, P(3), "", 0, svr, kOtherInst}}),
       U32(QZ_ERROR_INVALID_MSGID)},
      {"one item whose folder the caller may not empty", Ann(), Block({locked}), U32(QZ_UNAUTHORIZED_ITEM_DELETE)},
      {"no create right on the destination", Bob(), Block({three}), U32(QZ_UNAUTHORIZED_ITEM_CREATE)},
      {"a byte size other than 48 times the count", Ann(), wrongSize, Early(QZ_OUT_OF_RANGE)},
      {"a record whose server id fills its field", Ann(), unterminated, Early(QZ_INVALID_VALUE)},
      {"a block cut short", Ann(), cut, Early(QZ_NET_SHORT_MESSAGE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(move(c.who, 'I', svr, kOtherInst, c.request), c.hex) << Output();
  }
  // A target folder server id beyond 10 characters.
  EXPECT_EQ(move(Ann(), 'I', svr + "X", kOtherInst, Block({one})), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(folders(), "1:33 2:33 3:31 4:33 5:36");
  // Archived instances between archive folders: back from 33 is no archive
  // folder, so the destination is refused.
  Exec("update procs set state = 'C'" + Where(P(3)));
  EXPECT_EQ(move(Ann(), 'S', svr, kOtherInst, Block({Obj{svr, P(3), "", 0, svr, kArch}})),
            U32(QZ_ERROR_INVALID_FOLDERID));
}

// 96107: a new revision of a checked-out instance, with and without a
// process-id list, with data files; refusals before the engine leave no
// file behind.
TEST_F(EngineInstCmdTest, RevisionsOfARunningInstance) {
  const std::string svr = N().svr;
  Instance(P(1), kInst, "R", N().ann.c_str());
  Instance(P(2));
  const std::string def = File("def.xml", "<ProcDef Name=\"revised\"></ProcDef>");
  const std::string flow = File("flow.dgm", "flow of the revision");
  const std::string mod =
      File("mod.xml", "<Mod><Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"new\"/></Mod>");
  const std::string data = File("data.bin", "stored data of row 7");
  // Items: process id, the three presence words (only logged), the list,
  // the data-file ids and their count; then the three files and the data
  // files.
  auto modify = [&](const Identity& who, std::uint32_t procID, const std::string& list, const std::string& ids,
                    std::uint32_t count, std::uint32_t dataFiles) {
    std::vector<std::pair<bool, std::string>> files{{false, def}, {false, flow}, {true, mod}};
    for (std::uint32_t i = 0; i < dataFiles; ++i) files.emplace_back(false, data);
    return Raw(96107, who, {T(svr), U(procID), U(0), U(0), U(0), T(list), T(ids), U(count)}, "", files);
  };
  // A list: "C" and the reply document, compressed; the listed instance
  // runs the same definition and follows.
  {
    auto net = serdtest::Connect(port_, "127.0.0.1", 60);
    ASSERT_TRUE(net);
    net->SendCommand(96107);
    for (const std::string& s : {N().annKey, N().ann, svr}) net->SendLPSBYTE(s.c_str());
    for (std::uint32_t v : {P(1), 1u, 1u, 1u}) net->SendULONG(v);
    const std::string list = "<List><ID>" + D(P(2)) + "</ID></List>";
    net->SendLPSBYTE(list.c_str());
    net->SendLPSBYTE("");
    net->SendULONG(0);
    ASSERT_EQ(net->RealSendData(), 0u);
    ASSERT_EQ(net->SendFile(def.c_str()), 0u);
    ASSERT_EQ(net->SendFile(flow.c_str()), 0u);
    ASSERT_EQ(net->SendFileCompress(mod.c_str()), 0u);
    EXPECT_EQ(net->GetAck(0), 0) << Output();
    ASSERT_EQ(net->RealRecvData(), 0u);
    char* protocol = nullptr;
    ASSERT_EQ(net->GetLPSBYTE(&protocol), 0u);
    EXPECT_STREQ(protocol, "C");
    VyFree(protocol);
    const std::string got = dir_.file("errors.xml");
    ASSERT_EQ(net->GetFileUnCompress(got.c_str()), 0u);
    EXPECT_NE(qztest::ReadFile(got).find("<ID ErrCode=\"0\">" + D(P(2)) + "</ID>"), std::string::npos)
        << qztest::ReadFile(got);
    net->SocketClose();
  }
  EXPECT_EQ(One("select revisionid from procs" + Where(P(2))), "501");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // No list, presence words 0: the three files are still read; "N".
  EXPECT_EQ(modify(Ann(), P(1), "", "", 0, 0), U32(0) + Message(Str("N"))) << Output();
  EXPECT_EQ(One("select revisionid || ':' || ver from procs" + Where(P(1))), "502:5");
  EXPECT_EQ(One("select prtcpname from prtcp" + Where(P(1))), "new");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProc_FlowDgrmRevisionFile, svr.c_str(), 502, 502, path);
  stored_.push_back(path);
  EXPECT_EQ(qztest::ReadFile(path), "flow of the revision");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});

  // A data file with its id: stored under the revision by that id, the
  // received copy gone.
  EXPECT_EQ(modify(Ann(), P(1), "", "<L><ID>7</ID></L>", 1, 1), U32(0) + Message(Str("N"))) << Output();
  GetFileNameByType(eMData_DataRevisionFile, svr.c_str(), 503, 7, path);
  stored_.push_back(path);
  EXPECT_EQ(qztest::ReadFile(path), "stored data of row 7");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});


  struct Case {
    const char* what;
    Identity who;
    std::string ids;
    std::uint32_t count, dataFiles;
    std::string hex;
  } const cases[] = {
      {"three ids for two files", Ann(), "<L><ID>1</ID><ID>2</ID><ID>3</ID></L>", 2, 0, Early(QZ_OUT_OF_RANGE)},
      {"ids that are no XML", Ann(), "<L><ID>1", 1, 0, Early(QZ_ERROR_XML_PARSE)},
      {"no id at all", Ann(), "<L/>", 1, 0, Early(QZ_ERROR_NO_DATA)},
      {"more files than a request may carry", Ann(), "", 1025, 0, Early(QZ_OUT_OF_RANGE)},
      {"another member without the revision right", Bob(), "", 0, 0, U32(QZ_UNAUTHORIZED_ACCESS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(modify(c.who, P(1), "", c.ids, c.count, c.dataFiles), c.hex) << Output();
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(One("select revisionid from procs" + Where(P(1))), "503");
  // An instance the caller has not checked out.
  EXPECT_EQ(modify(Ann(), P(2), "", "", 0, 0), U32(QZ_NOT_CHECKOUT_USER));
  EXPECT_EQ(One("select revisionid from procs" + Where(P(2))), "501");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96111: "CC", the document compressed and the flow diagram plain, byte
// for byte; the files the engine made are gone afterwards.
TEST_F(EngineInstCmdTest, ExportOfAnInstance) {
  const std::string svr = N().svr;
  Instance(P(1));
  Store(eProc_DefXMLFile, P(1), P(1), qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/download_instance.xml"));
  Store(eProc_FlowDgrmFile, P(1), P(1), "instance flow");
  // Reads the reply up to the message and returns the rest as hex.
  auto net = serdtest::Connect(port_, "127.0.0.1", 60);
  ASSERT_TRUE(net);
  net->SendCommand(96111);
  for (const std::string& s : {N().annKey, N().ann, svr}) net->SendLPSBYTE(s.c_str());
  for (std::uint32_t v : {P(1), 0u, 1u}) net->SendULONG(v);
  ASSERT_EQ(net->RealSendData(), 0u);
  EXPECT_EQ(net->GetAck(0), 0) << Output();
  ASSERT_EQ(net->RealRecvData(), 0u);
  char* protocol = nullptr;
  ASSERT_EQ(net->GetLPSBYTE(&protocol), 0u);
  EXPECT_STREQ(protocol, "CC");
  VyFree(protocol);
  const std::string doc = dir_.file("doc.xml");
  ASSERT_EQ(net->GetFileUnCompress(doc.c_str()), 0u);
  EXPECT_NE(qztest::ReadFile(doc).find("p" + D(P(1))), std::string::npos);
  // The flow diagram plain: flag 1, length, the bytes, then the end.
  std::string rest;
  char buf[256];
  const int s = net->m_pSocket->s;
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  net->SocketClose();
  EXPECT_EQ(Hex(rest), U32(1) + U32(13) + Hex("instance flow"));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // The whole reply as bytes: acknowledgement 0, the message holding "CC"
  // alone, the compressed document, and the plain flow diagram last.
  const std::string head = U32(0) + Message(Str("CC")), tail = U32(1) + U32(13) + Hex("instance flow");
  const std::string raw = Raw(96111, Ann(), {T(svr), U(P(1)), U(0), U(1)});
  ASSERT_GT(raw.size(), head.size() + tail.size());
  EXPECT_EQ(raw.substr(0, head.size()), head);
  EXPECT_EQ(raw.substr(raw.size() - tail.size()), tail);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // Without the view right; an unknown instance.
  EXPECT_EQ(Raw(96111, Bob(), {T(svr), U(P(1)), U(0), U(1)}), U32(QZ_UNAUTHORIZED_ITEM_VIEW));
  EXPECT_EQ(Raw(96111, Ann(), {T(svr), U(P(9)), U(0), U(1)}), U32(QZ_ERROR_INVALID_MSGID));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96115 attribute changes from a record set, removed once applied; 96121
// copies with and without files announced.
TEST_F(EngineInstCmdTest, AttributeChangesAndCopies) {
  const std::string svr = N().svr;
  Instance(P(1));
  Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values ('" + svr +
       "', " + D(P(1)) + ", 1, 'I', 'S', 'note', 'kept')");
  EXPECT_EQ(Raw(96115, Ann(), {T(svr), U(P(1))}, "", {{true, ProcsFile(P(1), "Name", "renamed")}}), Early(0))
      << Output();
  EXPECT_EQ(One("select name from procs" + Where(P(1))), "renamed");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(Raw(96115, Ann(), {T(svr), U(P(1))}, "", {{true, ProcsFile(P(1), "Urgent", "X")}}),
            U32(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(96115, Bob(), {T(svr), U(P(1))}, "", {{true, ProcsFile(P(1), "Name", "bob's")}}),
            U32(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(One("select name || ':' || urgent from procs" + Where(P(1))), "renamed:F");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});

  // Copies: "U" and the new id; a flag of 0 reads none of the three files
  // announced.
  for (std::uint32_t k : {0u, 1u}) {
    SCOPED_TRACE(k);
    const std::string got = Raw(96121, Ann(), {T(svr), U(P(1)), U(0), U(3)});
    const std::uint32_t copy = P(20 + k);
    EXPECT_EQ(got, U32(0) + Message(Str("U") + U32(copy))) << Output();
    EXPECT_EQ(One("select name || ':' || instfldrid from procs" + Where(copy)), "renamed:31");
    EXPECT_EQ(One("select count(*) from act" + Where(copy)), "2");
  }
  // With the variable record set: the copy's variable takes the new
  // value, the original keeps its own; the received record set is gone.
  const std::string vars = RowsFile("select a.* from rlvntdata a where 1 = 0", "RlvntData",
                                    {{"=", "RlvntDataName", "note", "Scope", "I", "ValueType", "S", "RlvntDataSeq", "1",
                                      "ProcID", D(P(22)), "=", "Value", "changed"}});
  EXPECT_EQ(Raw(96121, Ann(), {T(svr), U(P(1)), U(1), U(0)}, "", {{true, vars}}),
            U32(0) + Message(Str("U") + U32(P(22))))
      << Output();
  EXPECT_EQ(One("select string_agg(procid - " + D(kBase) + " || ':' || value, ' ' order by procid) from rlvntdata "
                "where svrid = '" + svr + "' and rlvntdataname = 'note'"),
            "1:kept 20:kept 21:kept 22:changed");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(Raw(96121, Ann(), {T(svr), U(P(9)), U(0), U(0)}), U32(QZ_ERROR_INVALID_MSGID));
  EXPECT_EQ(Raw(96121, Bob(), {T(svr), U(P(1)), U(0), U(0)}), U32(QZ_UNAUTHORIZED_ITEM_CREATE));
  EXPECT_EQ(Raw(96121, Ann(), {T(svr), U(P(1)), U(1), U(1025)}), Early(QZ_OUT_OF_RANGE));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96119: the instances of folders where the caller may delete go, the
// others stay; a bad filter and a caller without rights delete nothing.
TEST_F(EngineInstCmdTest, PurgesLeaveWhatTheCallerMayNotDelete) {
  const std::string svr = N().svr;
  Instance(P(1));
  Instance(P(2), kOtherInst);
  Instance(P(3), kNoDelete);
  Instance(P(4), kInst, "C");
  auto filter = [](const std::string& keys) { return "<FILTER RECORD=\"QZPurge\">" + keys + "</FILTER>"; };
  auto key = [](const char* name, const std::string& value) {
    return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
  };
  const std::string mine = key("PROCESSIDSTART", D(P(0))) + key("PROCESSIDEND", D(P(19)));
  struct Case {
    const char* what;
    Identity who;
    std::string filter;
    std::string hex;
    const char* procs;
  } const cases[] = {
      {"a filter that is no purge filter", Ann(), filter(key("FOLDERTYPE", "TEMP")),
       U32(QZ_ERROR_INVALID_FILTERXML), "1 2 3 4"},
      {"a hostile id", Ann(), filter(key("FOLDERTYPE", "PROCESSINSTANCE") + key("PROCESSIDSTART", "1 or 1=1")),
       U32(QZ_ERROR_INVALID_FILTERXML), "1 2 3 4"},
      {"a member without rights", Bob(), filter(key("FOLDERTYPE", "PROCESSINSTANCE") + mine), Early(0), "1 2 3 4"},
      {"the folder without the delete right", Ann(),
       filter(key("FOLDERTYPE", "PROCESSINSTANCE") + key("FOLDERID", D(kNoDelete)) + mine), Early(0), "1 2 3 4"},
      {"every instance folder", Ann(), filter(key("FOLDERTYPE", "PROCESSINSTANCE") + mine), Early(0), "3 4"},
      {"the archive folder", Ann(), filter(key("FOLDERTYPE", "PROCESSARCHIVE") + mine), Early(0), "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(96119, c.who, {T(svr), T(c.filter)}), c.hex) << Output();
    EXPECT_EQ(Procs(), c.procs);
  }
}

}  // namespace
