// Registering a process definition on the real adapter and PostgreSQL: the
// rows of every table stamped with this server and the new id, the stored
// document byte for byte, the flow diagram and meta-data files, the reply
// record-set file in both forms, and what a refusal leaves (a duplicate
// name, an unknown application, a variable file row that is no addition, a
// missing right). The tables live in a schema of this test that the
// adapter's sessions see first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/queue_file.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kFldrID = 31;
constexpr ULONG kOtherFldrID = 33;
constexpr ULONG kPrjFldrID = 34;

const char* const kTables[] = {"witemapp", "witemti", "procdef",  "actdef",      "transdef",   "procappdef", "actappdef", "conddef",
                               "eventdef", "actloopdef",  "excptdef",   "prtcpdef",   "paramdef",  "rlvntdatadef",
                               "respgrpdef", "respdef",   "mdatadef",   "cpdef",      "apptmplt",  "member",
                               "fldrlist",     "fldrmemberlist",    "fldrmanagerlist",   "id",         "procs",     "act",
                               "trans",    "procapp",     "actapp",     "cond",       "excpt",     "prtcp",
                               "param",    "rlvntdata",   "mdata",      "cp",         "respgrp",   "resp",
                               "event",    "actloop",     "witem",      "deadline",   "attach",    "queueprocs",
                               "auditinfo"};

class EngineProcDefTest : public AdapterDaemonTest {
 protected:
  EngineProcDefTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_pdef_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("CREATE TRIGGER procappdef_app_check BEFORE INSERT OR UPDATE OF appid ON " + In("procappdef") +
         " FOR EACH ROW EXECUTE FUNCTION public.qz_procappdef_app_check()");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptname) VALUES ('" + kUsrID +
         "', 'Ada Creator', 'U', 'N', 'Sales')");
    Exec("INSERT INTO " + In("apptmplt") + " (svrid, appid, orgappid, name) VALUES ('" + kSvrID + "', 501, 501, 'f')");
    for (ULONG f : {kFldrID, kOtherFldrID, kPrjFldrID}) {
      Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
           std::to_string(f) + ", 'F', 'f', " + (f == kPrjFldrID ? "7" : "0") + ")");
    }
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                     dir_.file("queue") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    // This server's record: new work items queue their notifications.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    me.Type = 'M';
    me.Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    WriteBlankFiles();
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
    doc_ = dir_.file("up/def.xml.gz");
    ASSERT_EQ(file_compress(Golden().c_str(), doc_.c_str()), 0u);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  static std::string Golden() { return qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml"; }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  void WriteBlankFiles() { qztest::WriteBlankRSFiles(kTables); }
  std::string Stored(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, second, path);
    return path;
  }

  // A RlvntDataDef record-set file with one row of the status.
  std::string VariableFile(QgEditModeEnum status) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    CEData rs(&eng, "RlvntDataDef");
    EXPECT_EQ(rs.CreateBlankRSet(), 0u);
    EXPECT_EQ(rs.GetDRecordSet()->AddNew(), 0u);
    EXPECT_EQ(rs.ModRecordByCurPos(0, "SvrID", "9999999999", "ProcDefID", "1", "RlvntDataDefSeq", "2",
                                   "RlvntDataDefName", "note", "Scope", "I", "ValueType", "S", "Value", "x", nullptr),
              0u);
    if (status != qgEditAdd) {
      EXPECT_EQ(rs.GetDRecordSet()->SetCurrentStatus(status), 0u);
    }
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs.GetDRecordSet()->Save(saved), 0u);
    eng.End(0, 1, 1, -1);
    return saved;
  }

  void Grant(ULONG fldrID, unsigned auth) {
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(fldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(auth) + ")");
  }

  // wRegistProcDef in a transaction of its own with the given id.
  std::uint32_t Register(ULONG defID, ULONG fldrID, const std::string& rsFile = "", const std::string& doc = "") {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    VY_DEFDATA def;
    std::memset(&def, 0, sizeof def);
    std::snprintf(def.szFldrSvrID, sizeof def.szFldrSvrID, "%s", kSvrID);
    def.ulFldrID = fldrID;
    std::snprintf(def.szXMLFile, sizeof def.szXMLFile, "%s", (doc.empty() ? doc_ : doc).c_str());
    std::snprintf(def.szRSRlvntDataFile, sizeof def.szRSRlvntDataFile, "%s", rsFile.c_str());
    const std::uint32_t rc = eng.wRegistProcDef(&def, defID, 0, nullptr, nullptr);
    eng.End(rc, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  std::string CountAll(ULONG defID) {
    std::string out;
    for (const char* t : {"procdef", "actdef", "transdef", "procappdef", "actappdef", "prtcpdef", "rlvntdatadef",
                          "mdatadef"}) {
      out += std::string(t) + "=" +
             ProbeRows("SELECT count(*) FROM " + In(t) + " WHERE procdefid = " + std::to_string(defID)) + " ";
    }
    return out;
  }

  std::string schema_;
  std::string doc_;
  VY_CONNDATA id_;
};

// The whole road: right, id, rows, files and the reply file in both forms.
TEST_F(EngineProcDefTest, RegisterStampsEveryRowAndKeepsTheFiles) {
  Grant(kFldrID, 0x200);
  qztest::WriteFile(dir_.file("up/flow"), "flow diagram bytes");
  VY_WFILE meta[1];
  std::memset(meta, 0, sizeof meta);
  meta[0].ulFileID = 1;
  qztest::WriteFile(dir_.file("up/meta"), "meta-data bytes");
  std::snprintf(meta[0].szFileName, sizeof meta[0].szFileName, "%s", dir_.file("up/meta").c_str());
  const std::string rsFile = VariableFile(qgEditAdd);
  std::vector<ULONG> ids;
  for (ULONG type : {0UL, 88UL}) {
    SCOPED_TRACE(type);
    Exec("DELETE FROM " + In("procdef"));  // the same name again
    CQZEng eng(&id_);
    ULONG defID = 0;
    char reply[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(eng.RegistProcDef(kSvrID, kFldrID, doc_.c_str(), dir_.file("up/flow").c_str(), rsFile.c_str(), 1, meta,
                                &defID, type, reply),
              0u)
        << Output();
    qzeng::DrainAfterCommitWork();
    ASSERT_NE(defID, 0u);
    ids.push_back(defID);
    const std::string d = std::to_string(defID);
    EXPECT_EQ(ProbeRows("SELECT svrid, procdefid, orgprocdefid, isfinal, envtype, fldrsvrid, fldrid, prjfldrid, creator, "
                   "creatorname, pkitype, name, creationdtime <> '2024/03/01 09:30:00' FROM " + In("procdef")),
              std::string(kSvrID) + "|" + d + "|" + d + "|T|O|" + kSvrID + "|31|0|" + kUsrID + "|Ada Creator|N|" +
                  "Order approval|t");
    EXPECT_EQ(ProbeRows("SELECT svrid, actdefseq, name FROM " + In("actdef") + " WHERE procdefid = " + d +
                   " ORDER BY actdefseq"),
              std::string(kSvrID) + "|1|Start;" + kSvrID + "|2|Approve order;" + kSvrID + "|3|End");
    EXPECT_EQ(ProbeRows("SELECT svrid, appid FROM " + In("procappdef") + " WHERE procdefid = " + d), std::string(kSvrID) + "|501");
    EXPECT_EQ(ProbeRows("SELECT svrid, prtcp FROM " + In("prtcpdef") + " WHERE procdefid = " + d), std::string(kSvrID) + "|" + kUsrID);
    EXPECT_EQ(ProbeRows("SELECT svrid, rlvntdatadefseq, rlvntdatadefname FROM " + In("rlvntdatadef") +
                   " WHERE procdefid = " + d + " ORDER BY 2"),
              std::string(kSvrID) + "|1|amount;" + kSvrID + "|2|note");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("rlvntdatadef") + " WHERE svrid <> '" + kSvrID + "' OR procdefid NOT IN (" + std::to_string(ids.front()) + ", " + d + ")"),
              "0");
    EXPECT_EQ(ProbeRows("SELECT svrid, name FROM " + In("mdatadef") + " WHERE procdefid = " + d), std::string(kSvrID) + "|terms");
    // The stored files as received.
    EXPECT_EQ(qztest::ReadFile(Stored(eProcDef_DefXMLFile, defID, defID)), qztest::ReadFile(doc_));
    EXPECT_EQ(qztest::ReadFile(Stored(eProcDef_FlowDgrmFile, defID, defID)), "flow diagram bytes");
    EXPECT_EQ(qztest::ReadFile(Stored(eMDataDef_DataFile, defID, 1)), "meta-data bytes");
    EXPECT_TRUE(fs::exists(Stored(eActDef_InfoFile, defID, 2)));
    // The reply: the registered row.
    ASSERT_NE(reply[0], '\0');
    const std::string text = qztest::ReadFile(reply);
    if (type == 88) {
      EXPECT_NE(text.find("QZProcessDefinitions"), std::string::npos) << text;
      EXPECT_NE(text.find("Order approval"), std::string::npos);
    } else {
      CDRecordSet rs;
      ASSERT_EQ(rs.Open(reply), 0u);
      EXPECT_EQ(rs.GetRecordCount(), 1u);
    }
    unlink(reply);
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
}

// Refusals leave no row and no stored file; the id taken stays consumed.
TEST_F(EngineProcDefTest, RefusalsLeaveNothingBehind) {
  // The folder right is missing: nothing is taken at all.
  {
    CQZEng eng(&id_);
    ULONG defID = 0;
    char reply[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_NE(eng.RegistProcDef(kSvrID, kFldrID, doc_.c_str(), "", "", 0, nullptr, &defID, 0, reply), 0u);
    EXPECT_EQ(defID, 0u);
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("id")), "0");
  }
  ASSERT_EQ(Register(100, kFldrID), 0u) << Output();
  // Another folder takes the same name; a project folder gives 'P'.
  EXPECT_EQ(Register(101, kOtherFldrID), 0u);
  EXPECT_EQ(Register(102, kPrjFldrID), 0u);
  EXPECT_EQ(ProbeRows("SELECT procdefid, envtype, fldrid, prjfldrid FROM " + In("procdef") + " ORDER BY 1"),
            "100|O|31|0;101|O|33|0;102|P|0|34");

  struct Case {
    const char* what;
    std::uint32_t rc;
    std::string rsFile;
    std::string doc;
  };
  // The document under another name, and with an unknown application.
  auto variant = [&](const std::string& file, bool unknownApp) {
    std::string text = qztest::ReadFile(Golden());
    for (std::size_t p; unknownApp && (p = text.find("AppID=\"501\"")) != std::string::npos;) {
      text.replace(p, 11, "AppID=\"777\"");
    }
    text.replace(text.find("Order approval"), 14, "Another name");
    qztest::WriteFile(dir_.file("up/" + file), text);
    const std::string gz = dir_.file("up/" + file + ".gz");
    EXPECT_EQ(file_compress(dir_.file("up/" + file).c_str(), gz.c_str()), 0u);
    return gz;
  };
  const std::string renamed = variant("renamed.xml", false), unknownApp = variant("unknown.xml", true);
  const Case cases[] = {
      {"duplicate name", QZ_ERROR_DUPLICATED_PROCDEF_NAME, "", ""},
      {"unknown application", QZ_ERROR_INVALID_APPID, "", unknownApp},
      {"variable row updated", QZ_INVALID_VALUE, VariableFile(qgEditUpdate), renamed},
      {"variable row deleted", QZ_INVALID_VALUE, VariableFile(qgEditDelete), renamed},
      {"missing document", QZ_CANNOT_OPEN_FILE, "", dir_.file("up/none.gz")},
  };
  ULONG defID = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++defID;
    EXPECT_EQ(Register(defID, kFldrID, c.rsFile, c.doc), c.rc);
    EXPECT_EQ(CountAll(defID), CountAll(999999));
    EXPECT_FALSE(fs::exists(Stored(eProcDef_DefXMLFile, defID, defID)));
    EXPECT_FALSE(fs::exists(Stored(eActDef_InfoFile, defID, 2)));
  }
}

// ---- instances ------------------------------------------------------------------

class EngineInstanceTest : public EngineProcDefTest {
 protected:
  void SetUp() override {
    EngineProcDefTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_EQ(Register(500, kFldrID), 0u) << Output();
    // The definition's process deadline: an hour after creation by the
    // clock, with one deadline exception of the process.
    Exec("UPDATE " + In("procdef") + " SET deadlinetype = 'C', deadline = 3600, calmemberid = 'NoCalendar'");
    Exec("INSERT INTO " + In("excptdef") + " (svrid, procdefid, excptdefseq, actdefseq, type, resptype) VALUES ('" +
         kSvrID + "', 500, 1, 1, 'D', 'M')");
    Grant(kFldrID, 0x1000 | 0x800 | 0x200);
    Grant(kOtherFldrID, 0x200);
    Grant(32, 0x800);  // the definition's archive folder
  }
  VY_INSTDATA Request(ULONG sendWitem = 0) {
    VY_INSTDATA d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", kSvrID);
    d.ulDefOrgProcDefID = 500;
    std::snprintf(d.szProcName, sizeof d.szProcName, "%s", "order 1");
    d.ulInstFldrID = kFldrID;
    d.ulSendWitemToClient = sendWitem;
    return d;
  }
  // A client's initial variables: the definition's "amount" changed to 42
  // and a new text variable "note".
  std::string InitialVariables() {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    CEData rs(&eng, "RlvntData");
    EXPECT_EQ(rs.CreateBlankRSet(), 0u);
    EXPECT_EQ(rs.GetDRecordSet()->AddNew(), 0u);
    EXPECT_EQ(rs.ModRecordByCurPos(0, "SvrID", kSvrID, "ProcID", "0", "RlvntDataSeq", "1", "RlvntDataName", "amount",
                                   "Scope", "I", "ValueType", "N", "Value", "42", nullptr),
              0u);
    EXPECT_EQ(rs.GetDRecordSet()->SetCurrentStatus(qgEditUpdate), 0u);
    EXPECT_EQ(rs.GetDRecordSet()->AddNew(), 0u);
    EXPECT_EQ(rs.ModRecordByCurPos(0, "RlvntDataName", "note", "Scope", "I", "ValueType", "S", "Value", "rush",
                                   nullptr),
              0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs.GetDRecordSet()->Save(saved), 0u);
    eng.End(0, 1, 1, -1);
    return saved;
  }
  // One attachment row (request letter 'C') for one upload.
  std::string AttachmentFile() {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    CEData att(&eng, "Attach");
    EXPECT_EQ(att.CreateBlankRSet(), 0u);
    EXPECT_EQ(eng.wAddAttachRecord(&att, 0, 'G', 'C', 'N', 'N', 'N', nullptr, nullptr, nullptr, 0, 0, "", "0", 4,
                                   "a", "a.txt", "first", "", ""),
              0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(att.GetDRecordSet()->Save(saved), 0u);
    eng.End(0, 1, 1, -1);
    return saved;
  }
  std::string Of(const std::string& table, const std::string& cols, ULONG procID, const char* order) {
    return ProbeRows("SELECT " + cols + " FROM " + In(table) + " WHERE procid = " + std::to_string(procID) +
                " ORDER BY " + order);
  }
};

// Start flag 0 and 1, with and without the work-item file, with initial
// variables and attachments: state, rows, deadline rows and work items.
TEST_F(EngineInstanceTest, CreateWithAndWithoutStart) {
  struct Case {
    ULONG start;
    ULONG sendWitem;
    ULONG rsType;
    const char* state;
    const char* acts;     // actseq|state
    const char* witems;   // actseq|state|prtcp
    const char* events;   // objtype|event|actseq|witemseq|actor
  } cases[] = {
      // The changed initial variable's event; the 'R' event only with start.
      {0, 0, 0, "N", "1|N;2|N;3|N", "", "R|M|0|0|0000000041"},
      {1, 0, 0, "R", "1|C;2|R;3|N", "2|I|0000000041", "R|M|0|0|0000000041;P|R|0|0|0000000041;A|R|2|0|0000000000;W|I|0|4|0000000041"},
      {1, 1, 0, "R", "1|C;2|R;3|N", "2|I|0000000041", "R|M|0|0|0000000041;P|R|0|0|0000000041;A|R|2|0|0000000000;W|I|0|4|0000000041"},
      {1, 1, 88, "R", "1|C;2|R;3|N", "2|I|0000000041", "R|M|0|0|0000000041;P|R|0|0|0000000041;A|R|2|0|0000000000;W|I|0|4|0000000041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.sendWitem) + "/" + std::to_string(c.rsType));
    VY_INSTDATA d = Request(c.sendWitem);
    d.ulSendRSType = c.rsType;
    std::snprintf(d.szRSInfo, sizeof d.szRSInfo, "%s", "QZWorkitems");
    // One attachment with its upload, and initial variables.
    const std::string attachFile = AttachmentFile();
    const std::string varFile = InitialVariables();
    std::snprintf(d.szRSRlvntDataFile, sizeof d.szRSRlvntDataFile, "%s", varFile.c_str());
    std::snprintf(d.szRSAttachFile, sizeof d.szRSAttachFile, "%s", attachFile.c_str());
    qztest::WriteFile(dir_.file("up/att"), "body");
    VY_WFILE up;
    std::memset(&up, 0, sizeof up);
    std::snprintf(up.szFileName, sizeof up.szFileName, "%s", dir_.file("up/att").c_str());
    d.ulAttachFileCnt = 1;
    d.lpAttachFile = &up;
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(eng.CreateInstance(&d, c.start, &procID, witemFile), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    ASSERT_NE(procID, 0u);
    EXPECT_STREQ(d.szCreator, kUsrID);
    EXPECT_EQ(Of("procs", "name, state, orgprocdefid, preprocdefid, creator, creatorname, instfldrid, "
                 "deadlinedtime IS NOT NULL", procID, "procid"),
              std::string("order 1|") + c.state + "|500|500|" + kUsrID + "|Ada Creator|31|t");
    EXPECT_EQ(Of("act", "actseq, state", procID, "actseq"), c.acts);
    // The transition out of the running person carries its letter until
    // the person completes.
    EXPECT_EQ(Of("trans", "transseq, state", procID, "transseq"), c.start ? "1|C;2|R" : "1|N;2|N");
    EXPECT_EQ(Of("prtcp", "actseq, prtcp", procID, "actseq"), std::string("2|") + kUsrID);
    EXPECT_EQ(Of("rlvntdata", "rlvntdataseq, rlvntdataname, value", procID, "rlvntdataseq"), "1|amount|42;1000001|note|rush");
    EXPECT_EQ(Of("deadline", "actseq, deadline, deadlinetype", procID, "actseq"), "1|3600|C");
    // The new variable's sequence and the attachment's come from the
    // instance's one counter: the attachment takes the next one.
    EXPECT_EQ(Of("attach", "attachseq, dscpt", procID, "attachseq"), "2|first");
    EXPECT_EQ(Of("witem", "actseq, state, prtcp", procID, "witemseq"), c.witems);
    EXPECT_EQ(Of("auditinfo", "objtype, event, actseq, witemseq, actor", procID, "execseq"), c.events);
    if (c.sendWitem == 0) {
      EXPECT_STREQ(witemFile, "");
    } else {
      ASSERT_NE(witemFile[0], '\0');
      if (c.rsType == 88) {
        EXPECT_NE(qztest::ReadFile(witemFile).find("RECORDCOUNT=\"1\""), std::string::npos)
            << qztest::ReadFile(witemFile);
      } else {
        CDRecordSet rs;
        ASSERT_EQ(rs.Open(witemFile), 0u);
        EXPECT_EQ(rs.GetRecordCount(), 1u);
      }
      unlink(witemFile);
    }
    unlink(attachFile.c_str());
    unlink(varFile.c_str());
  }
}

// Process ids a client names, rights, and failures that leave nothing.
TEST_F(EngineInstanceTest, RequestedIdsRightsAndFailures) {
  auto create = [&](VY_INSTDATA d, ULONG start, ULONG* procID) {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t rc = eng.CreateInstance(&d, start, procID, witemFile);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  ULONG procID = 0;
  // Never reserved: refused.
  VY_INSTDATA d = Request();
  d.ulProcID = 4242;
  EXPECT_EQ(create(d, 0, &procID), QZ_INVALID_VALUE);
  EXPECT_EQ(procID, 0u);
  // Reserved and held by nobody: used; then held: refused.
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', 'ProcessID', 5000)");
  EXPECT_EQ(create(d, 0, &procID), 0u);
  EXPECT_EQ(procID, 4242u);
  EXPECT_EQ(create(d, 0, &procID), QZ_INVALID_VALUE);
  // An archive folder needs the create right there.
  d = Request();
  d.ulArchiveFldrID = kPrjFldrID;
  EXPECT_EQ(create(d, 0, &procID), QZ_UNAUTHORIZED_ITEM_CREATE);
  d.ulArchiveFldrID = kOtherFldrID;
  EXPECT_EQ(create(d, 0, &procID), 0u);
  // No operational version of the family: nothing is made. No start
  // activity: with TransDiv (on by default) the instance was committed
  // before the start and remains, running, its start activity untouched.
  const std::string before = ProbeRows("SELECT count(*) FROM " + In("procs"));
  d = Request();
  d.ulDefOrgProcDefID = 999;
  EXPECT_NE(create(d, 1, &procID), 0u);
  Exec("UPDATE " + In("act") + " SET type = 'P'");  // not the definition
  Exec("UPDATE " + In("actdef") + " SET type = 'P' WHERE actdefseq = 1");
  d = Request();
  EXPECT_EQ(create(d, 1, &procID), QZ_ERROR_NO_SUCH_DEFAULT_START_ACTIVITY);
  std::snprintf(d.szStartActName, sizeof d.szStartActName, "%s", "Start");
  EXPECT_EQ(create(d, 1, &procID), QZ_ERROR_NO_SUCH_START_ACTIVITY);
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), std::to_string(std::stoi(before) + 2));
  EXPECT_EQ(ProbeRows("SELECT p.state || a.state FROM " + In("procs") + " p JOIN " + In("act") +
                 " a ON a.procid = p.procid AND a.actseq = 1 WHERE p.procid > 5001 ORDER BY p.procid"),
            "RN;RN");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("witem")), "0");
}

// A failure injected at each step of a creation with start, initial
// variables and an attachment (a trigger raising on a marked row, a
// missing upload): with TransDiv off nothing of the instance remains, no
// row and no stored file, only the consumed id; with TransDiv on a failure
// after the instance was committed (the start completion) leaves it,
// marked in error, and a failure before leaves nothing.
// A failure of the next activity comes after the routing commit of the
// completed start activity; routing tests cover it (engine_flow_test.cc).
TEST_F(EngineInstanceTest, FailureAtEachStepLeavesNothing) {
  Exec("CREATE TABLE " + In("failat") + " (tbl text, op text, col text, val text)");
  Exec("CREATE FUNCTION " + In("fail_marked") +
       "() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
       "IF EXISTS (SELECT 1 FROM " + In("failat") +
       " WHERE tbl = TG_TABLE_NAME AND op = TG_OP AND to_jsonb(NEW) ->> col = val) THEN "
       "RAISE EXCEPTION 'injected failure on % of %', TG_OP, TG_TABLE_NAME; END IF; RETURN NEW; END $f$");
  for (const char* t : {"procs", "act", "rlvntdata", "attach", "deadline", "auditinfo", "witem"}) {
    Exec(std::string("CREATE TRIGGER fail_marked BEFORE INSERT OR UPDATE ON ") + In(t) +
         " FOR EACH ROW EXECUTE FUNCTION " + In("fail_marked") + "()");
  }
  // The engine with its TransDiv setting overridden.
  struct Engine : CQZEng {
    Engine(VY_CONNDATA* id, UWORD div) : CQZEng(id) { m_uwTransDivFlag = div; }
  };
  auto lastID = [&] { return ProbeRows("SELECT lastid FROM " + In("id") + " WHERE keystr = 'ProcessID'"); };
  auto instanceRows = [&] {
    std::string out;
    for (const char* t : {"procs", "act", "trans", "prtcp", "rlvntdata", "attach", "deadline", "witem", "auditinfo"}) {
      out += std::string(t) + "=" + ProbeRows(std::string("SELECT count(*) FROM ") + In(t)) + " ";
    }
    return out;
  };
  auto storedFiles = [&] {
    std::vector<std::string> files;
    if (fs::exists(dir_.file("home"))) {
      for (const auto& e : fs::recursive_directory_iterator(dir_.file("home"))) {
        // The rights cache is no file of an instance.
        const std::string path = e.path().string();
        if (e.is_regular_file() && path.find("/userauth/") == std::string::npos &&
            path.find("/system/") == std::string::npos) {
          files.push_back(path);
        }
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  struct Case {
    const char* what;
    const char* table;  // the marked row: table, operation, column, value
    const char* op;
    const char* col;
    const char* val;
    const char* afterDiv;  // with TransDiv: procs state/act states, or "" for nothing left
  } cases[] = {
      {"instance rows", "procs", "INSERT", "name", "order 1", ""},
      {"initial variable changed", "rlvntdata", "UPDATE", "value", "42", ""},
      {"initial variable added", "rlvntdata", "INSERT", "rlvntdataname", "note", ""},
      {"attachment row", "attach", "INSERT", "dscpt", "first", ""},
      {"process deadline", "deadline", "INSERT", "actseq", "1", ""},
      {"instance row written back", "procs", "UPDATE", "name", "order 1", ""},
      {"creation event", "auditinfo", "INSERT", "objtype", "P", ""},
      {"start completion", "act", "UPDATE", "state", "C", "E/1|E;2|N;3|N"},
      {"missing upload", "", "", "", "", ""},
  };
  for (UWORD div : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (div != 0 ? " with TransDiv" : " without TransDiv"));
      const std::string attachFile = AttachmentFile(), varFile = InitialVariables();
      VY_INSTDATA d = Request(1);
      std::snprintf(d.szRSRlvntDataFile, sizeof d.szRSRlvntDataFile, "%s", varFile.c_str());
      std::snprintf(d.szRSAttachFile, sizeof d.szRSAttachFile, "%s", attachFile.c_str());
      qztest::WriteFile(dir_.file("up/att"), "body");
      VY_WFILE up{};
      std::snprintf(up.szFileName, sizeof up.szFileName, "%s",
                    dir_.file(c.table[0] != '\0' ? "up/att" : "up/none").c_str());
      d.ulAttachFileCnt = 1;
      d.lpAttachFile = &up;
      Exec("DELETE FROM " + In("failat"));
      if (c.table[0] != '\0') {
        Exec("INSERT INTO " + In("failat") + " VALUES ('" + c.table + "', '" + c.op + "', '" + c.col + "', '" +
             c.val + "')");
      }
      const std::string rowsBefore = instanceRows(), idBefore = lastID();
      const std::vector<std::string> filesBefore = storedFiles();
      ULONG procID = 0;
      char witemFile[QZ_PATH_BUFFER_SIZE] = "";
      {
        Engine eng(&id_, div);
        EXPECT_NE(eng.CreateInstance(&d, 1, &procID, witemFile), 0u);
      }
      qzeng::DrainAfterCommitWork();
      EXPECT_EQ(procID, 0u);
      EXPECT_STREQ(witemFile, "");
      // The id stays consumed.
      const std::string id = lastID();
      EXPECT_EQ(id, std::to_string(std::stoul(idBefore.empty() ? "0" : idBefore) + 1));
      if (div == 0 || c.afterDiv[0] == '\0') {
        EXPECT_EQ(instanceRows(), rowsBefore);
        EXPECT_EQ(storedFiles(), filesBefore);
      } else {
        const ULONG kept = std::stoul(id);
        EXPECT_EQ(Of("procs", "state", kept, "procid") + "/" + Of("act", "actseq, state", kept, "actseq"), c.afterDiv);
        EXPECT_EQ(Of("rlvntdata", "rlvntdataname, value", kept, "rlvntdataseq"), "amount|42;note|rush");
        EXPECT_EQ(Of("attach", "dscpt", kept, "attachseq"), "first");
        EXPECT_EQ(Of("witem", "count(*)", kept, "1"), "0");
        EXPECT_EQ(Of("auditinfo", "objtype, event, actseq", kept, "execseq"), "R|M|0;P|R|0;A|E|1");
        // The committed rows removed, the next case starts from the same state.
        for (const char* t : {"procs", "act", "trans", "prtcp", "rlvntdata", "attach", "deadline", "witem",
                              "auditinfo"}) {
          Exec(std::string("DELETE FROM ") + In(t) + " WHERE procid = " + id);
        }
      }
      unlink(attachFile.c_str());
      unlink(varFile.c_str());
    }
  }
}

// A failure at the first work item comes after routing committed the
// completed start activity and the arrival at the next one. Without
// TransDiv the creation fails and the committed instance is marked in error
// at its start activity; with TransDiv the failing activity is rolled back
// alone and marked in error, the instance with it, and the creation
// answers that failure all the same. Neither leaves a work item.
TEST_F(EngineInstanceTest, FailureAtTheFirstWorkItemComesAfterTheRoutingCommit) {
  Exec("CREATE FUNCTION " + In("fail_witem") +
       "() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
       "RAISE EXCEPTION 'injected failure on the work item'; END $f$");
  Exec("CREATE TRIGGER fail_witem BEFORE INSERT ON " + In("witem") + " FOR EACH ROW EXECUTE FUNCTION " +
       In("fail_witem") + "()");
  struct Engine : CQZEng {
    Engine(VY_CONNDATA* id, UWORD div) : CQZEng(id) { m_uwTransDivFlag = div; }
  };
  struct Case {
    UWORD div;
    bool ok;
    const char* rows;  // procs state/act states/work items
  } cases[] = {
      {0, false, "E/1|E;2|R;3|N/0"},
      {1, false, "E/1|C;2|E;3|N/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.div != 0 ? "with TransDiv" : "without TransDiv");
    VY_INSTDATA d = Request(1);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    std::uint32_t rc = 0;
    {
      Engine eng(&id_, c.div);
      rc = eng.CreateInstance(&d, 1, &procID, witemFile);
    }
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(rc == 0, c.ok) << rc;
    const std::string kept = ProbeRows("SELECT max(procid) FROM " + In("procs"));
    ASSERT_FALSE(kept.empty());
    const ULONG id = std::stoul(kept);
    EXPECT_EQ(Of("procs", "state", id, "procid") + "/" + Of("act", "actseq, state", id, "actseq") + "/" +
                  Of("witem", "count(*)", id, "1"),
              c.rows);
  }
}

// The forms of a client's variables record set at creation, written as a
// client writes them (the XML form with its DIRTY marks), on the
// definition's variable "amount" (sequence 1, type N, value 0): each either
// takes effect (a legal row the update reads its own way gets an INFO line)
// or refuses the creation with its code and an ERR line naming the row, and
// then no instance is made. The update of variables of an existing
// instance takes the same rows through the same check.
TEST_F(EngineInstanceTest, VariableRowFormsAtCreation) {
  auto rowsFile = [&](const std::string& rows) {
    const std::string path = dir_.file("up/vars.xml");
    qztest::WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<QZRECORDSET NAME=\"QZRelData\" RECORD=\"RelData\"><QZRECBODY>\n" +
                                rows + "\n</QZRECBODY></QZRECORDSET>\n");
    return path;
  };
  const char* const kAmount = "<RlvntDataName DIRTY=\"T\">amount</RlvntDataName>";
  struct Case {
    const char* what;
    std::string rows;
    std::uint32_t rc;
    const char* vars;  // rlvntdataseq<1000000|name|value of the instance made
    const char* log;   // a text of the INFO or ERR line
  } cases[] = {
      {"A by name", std::string("<RelData DIRTY=\"A\">") + kAmount + "<Value DIRTY=\"T\">1500</Value></RelData>", 0,
       "t|amount|1500", nullptr},
      {"M with its sequence",
       "<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value DIRTY=\"T\">1500</Value></RelData>",
       0, "t|amount|1500", nullptr},
      {"M without a sequence: matched by its name",
       "<RelData DIRTY=\"M\"><RlvntDataName>amount</RlvntDataName><Value DIRTY=\"T\">1500</Value></RelData>", 0,
       "t|amount|1500", "INFO procid=%P Variables row 1 (DIRTY \"M\") without RlvntDataSeq: [amount] matched by its "
                        "name to sequence 1"},
      {"a name the definition does not declare: a new variable",
       "<RelData DIRTY=\"A\"><RlvntDataName DIRTY=\"T\">note</RlvntDataName><ValueType DIRTY=\"T\">S</ValueType>"
       "<Value DIRTY=\"T\">rush</Value></RelData>",
       0, "t|amount|0;f|note|rush", "Variables row 1 (DIRTY \"A\"): [note] is no variable of the instance"},
      {"no mark, the stored value (read back and sent as it was)",
       "<RelData><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName><Value>0</Value></RelData>", 0,
       "t|amount|0", nullptr},
      {"D with its sequence", "<RelData DIRTY=\"D\"><RlvntDataSeq>1</RlvntDataSeq></RelData>", 0, "", nullptr},
      {"M with a sequence that is not its variable's",
       "<RelData DIRTY=\"M\"><RlvntDataSeq>7</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value DIRTY=\"T\">1500</Value></RelData>",
       QZ_ERROR_NOT_FOUND_RLVNTDATA, nullptr,
       "ERR procid=%P Variables row 1 (DIRTY \"M\", RlvntDataSeq [7], RlvntDataName [amount], Value [1500]) has a "
       "RlvntDataSeq that is not its variable's: 4205 = QZ_ERROR_NOT_FOUND_RLVNTDATA"},
      {"no mark, another value",
       "<RelData><RlvntDataName>amount</RlvntDataName><Value>1500</Value></RelData>", QZ_INVALID_VALUE, nullptr,
       "(DIRTY \"-\", RlvntDataSeq [], RlvntDataName [amount], Value [1500]) has no change mark"},
      {"M with its Value not marked changed",
       "<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value>1500</Value></RelData>",
       QZ_INVALID_VALUE, nullptr, "has its Value not marked changed"},
      {"a value that does not fit the type",
       std::string("<RelData DIRTY=\"A\">") + kAmount + "<Value DIRTY=\"T\">fifteen\thundred</Value></RelData>",
       QZ_ERROR_TYPE_MISMATCH, nullptr,
       "Value [fifteen\\thundred]) has a Value that does not fit ValueType N: 4204 = QZ_ERROR_TYPE_MISMATCH"},
      {"a new variable without a type",
       "<RelData DIRTY=\"A\"><RlvntDataName DIRTY=\"T\">note</RlvntDataName><Value DIRTY=\"T\">x</Value></RelData>",
       QZ_ERROR_INVALID_RLVNTDATA_TYPE, nullptr, "adds a variable without a known ValueType"},
      {"D without a sequence", "<RelData DIRTY=\"D\"><RlvntDataName>amount</RlvntDataName></RelData>",
       QZ_ERROR_NOT_FOUND_RLVNTDATA, nullptr, "deletes no variable of the instance"},
      {"M without a name", "<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><Value DIRTY=\"T\">9</Value></RelData>",
       QZ_INVALID_VALUE, nullptr, "names no variable"},
      {"a long value is cut in the line",
       "<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName><Value DIRTY=\"T\">" +
           std::string(80, '7') + "x</Value></RelData>",
       QZ_ERROR_TYPE_MISMATCH, nullptr, nullptr},
  };
  // The line of the last case: the value cut to 60 characters.
  const std::string cutLine = std::string("Value [") + std::string(60, '7') + "...]";
  cases[std::size(cases) - 1].log = cutLine.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VY_INSTDATA d = Request();
    std::snprintf(d.szRSRlvntDataFile, sizeof d.szRSRlvntDataFile, "%s", rowsFile(c.rows).c_str());
    const std::string before = ProbeRows("SELECT count(*) FROM " + In("procs"));
    ULONG procID = 0;
    testing::internal::CaptureStdout();
    std::uint32_t rc = 0;
    {
      CQZEng eng(&id_);
      char witemFile[QZ_PATH_BUFFER_SIZE] = "";
      rc = eng.CreateInstance(&d, 0, &procID, witemFile);
    }
    qzeng::DrainAfterCommitWork();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << log;
    if (c.log != nullptr) {
      std::string want = c.log;
      const std::string made = ProbeRows("SELECT lastid FROM " + In("id") + " WHERE keystr = 'ProcessID'");
      if (const std::size_t at = want.find("%P"); at != std::string::npos) want.replace(at, 2, made);
      EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    }
    if (c.rc != 0) {
      EXPECT_EQ(procID, 0u);
      EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), before);
      continue;
    }
    ASSERT_NE(procID, 0u);
    EXPECT_EQ(Of("rlvntdata", "rlvntdataseq < 1000000, rlvntdataname, value", procID, "rlvntdataseq"), c.vars);
  }
}

// The update of an existing instance's variables takes the rows through
// the same check: refused rows change nothing, a row matched by its name
// changes its variable.
TEST_F(EngineInstanceTest, VariableRowFormsOfAnUpdate) {
  VY_INSTDATA d = Request();
  ULONG procID = 0;
  {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(eng.CreateInstance(&d, 0, &procID, witemFile), 0u) << Output();
  }
  qzeng::DrainAfterCommitWork();
  auto update = [&](const std::string& rows) {
    const std::string path = dir_.file("up/update.xml");
    qztest::WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<QZRECORDSET NAME=\"QZRelData\" RECORD=\"RelData\"><QZRECBODY>" +
                                rows + "</QZRECBODY></QZRECORDSET>\n");
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.ModifyRlvntData(procID, path.c_str(), 0, nullptr, nullptr, nullptr);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  const struct {
    const char* rows;
    std::uint32_t rc;
    const char* amount;
  } cases[] = {
      {"<RelData DIRTY=\"M\"><RlvntDataName>amount</RlvntDataName><Value DIRTY=\"T\">300</Value></RelData>", 0, "300"},
      // The first row is good, the second refused: neither is written.
      {"<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value DIRTY=\"T\">400</Value></RelData>"
       "<RelData DIRTY=\"M\"><RlvntDataSeq>9</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value DIRTY=\"T\">500</Value></RelData>",
       QZ_ERROR_NOT_FOUND_RLVNTDATA, "300"},
      {"<RelData DIRTY=\"M\"><RlvntDataSeq>1</RlvntDataSeq><RlvntDataName>amount</RlvntDataName>"
       "<Value DIRTY=\"T\">x</Value></RelData>",
       QZ_ERROR_TYPE_MISMATCH, "300"},
      {"<RelData><RlvntDataName>amount</RlvntDataName><Value>600</Value></RelData>", QZ_INVALID_VALUE, "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(update(c.rows), c.rc) << Output();
    EXPECT_EQ(Of("rlvntdata", "value", procID, "rlvntdataseq"), c.amount);
  }
}

// Start, suspend, resume, terminate and demolish as a table of (state,
// request, code, rows after).
TEST_F(EngineInstanceTest, StateChanges) {
  auto create = [&](ULONG start, ULONG fldr = kFldrID) {
    VY_INSTDATA d = Request();
    d.ulInstFldrID = fldr;
    std::snprintf(d.szCustomID, sizeof d.szCustomID, "key-%lu", start);
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.CreateInstance(&d, start, &procID, witemFile), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    return procID;
  };
  auto set = [&](ULONG procID, char letter) {
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.SetProcState(procID, letter);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  // procs state|act 2 state|work item states|deadline suspended flags
  auto rows = [&](ULONG procID) {
    return Of("procs", "state", procID, "procid") + "/" + Of("act", "state", procID, "actseq") + "/" +
           Of("witem", "state", procID, "witemseq") + "/" + Of("deadline", "suspended", procID, "deadlineseq");
  };
  const ULONG running = create(1);
  const ULONG fresh = create(0);
  struct Step {
    ULONG* proc;
    char letter;
    std::uint32_t rc;
    const char* after;
  };
  ULONG r = running, n = fresh;
  const Step steps[] = {
      {&r, 'S', 0, "S/C;S;N/S/T"},
      {&r, 'S', 0, "S/C;S;N/S/T"},  // nothing running to suspend again
      {&r, 'R', 0, "R/C;R;N/I/F"},
      {&n, 'R', QZ_ERROR_PROCESS_ERROR_STATE, "N/N;N;N//F"},
      {&n, 'S', QZ_ERROR_PROCESS_ERROR_STATE, "N/N;N;N//F"},
      {&n, 'X', QZ_ERROR_INVALID_CASE_TAG, "N/N;N;N//F"},
      {&r, 'T', 0, "T/C;T;N/T/"},
      {&r, 'R', QZ_ERROR_ALREADY_FINISHED_PROCESS, "T/C;T;N/T/"},
      {&r, 'S', QZ_ERROR_ALREADY_FINISHED_PROCESS, "T/C;T;N/T/"},
      {&r, 'T', QZ_ERROR_ALREADY_FINISHED_PROCESS, "T/C;T;N/T/"},
      {&r, 'M', QZ_ERROR_ALREADY_FINISHED_PROCESS, "T/C;T;N/T/"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.letter) + " on " + std::to_string(*s.proc));
    EXPECT_EQ(set(*s.proc, s.letter), s.rc);
    EXPECT_EQ(rows(*s.proc), s.after);
  }
  // The later start: once, then 4060; by the custom id; an unknown key.
  {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.StartInstance("key-0", 'C', "", 1, 0, "", witemFile), 0u) << Output();
    EXPECT_NE(witemFile[0], '\0');
    unlink(witemFile);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(rows(n), "R/C;R;N/I/F");
  {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.StartInstance(std::to_string(n).c_str(), 'P', "", 0, 0, "", witemFile),
              QZ_ERROR_ALREADY_PROCESS_STARTED);
    EXPECT_EQ(eng.StartInstance("no-such-key", 'C', "", 0, 0, "", witemFile), QZ_ERROR_INVALID_MSGID);
  }
  // A started work item refuses termination; demolition ends it anyway.
  Exec("UPDATE " + In("witem") + " SET state = 'P' WHERE procid = " + std::to_string(n));
  EXPECT_EQ(set(n, 'T'), QZ_ERROR_EXIST_STARTED_WITEM);
  EXPECT_EQ(rows(n), "R/C;R;N/P/F");
  EXPECT_EQ(set(n, 'M'), 0u);
  EXPECT_EQ(rows(n), "T/C;T;N/T/");
  // Without the modify right on the instance's folder nothing changes.
  const ULONG other = create(1, kOtherFldrID);
  EXPECT_NE(set(other, 'S'), 0u);
  CQZEng eng(&id_);
  char witemFile[QZ_PATH_BUFFER_SIZE] = "";
  EXPECT_NE(eng.StartInstance(std::to_string(other).c_str(), 'P', "", 0, 0, "", witemFile), 0u);
  EXPECT_EQ(rows(other), "R/C;R;N/I/F");
}

// ModifyAttach: the modify right on a running instance's folder; a
// finished instance is checked on its archive folder without that bit.
TEST_F(EngineInstanceTest, ModifyAttachRights) {
  auto create = [&](ULONG archiveFldr) {
    VY_INSTDATA d = Request();
    d.ulArchiveFldrID = archiveFldr;
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.CreateInstance(&d, 1, &procID, witemFile), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    return procID;
  };
  auto modify = [&](ULONG procID, const char* dscpt) {
    std::string rsFile;
    {
      CQZEng eng(&id_);
      EXPECT_EQ(eng.Start(0, 1, 0), 0u);
      CEData att(&eng, "Attach");
      EXPECT_EQ(att.CreateBlankRSet(), 0u);
      EXPECT_EQ(eng.wAddAttachRecord(&att, 0, 'G', 'C', 'N', 'N', 'N', nullptr, nullptr, nullptr, 0, 0, "", "0", 1,
                                     "d", "d.txt", dscpt, "", ""),
                0u);
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      EXPECT_EQ(att.GetDRecordSet()->Save(saved), 0u);
      rsFile = saved;
      eng.End(0, 1, 1, -1);
    }
    qztest::WriteFile(dir_.file("up/m"), "m");
    VY_WFILE up{};
    std::snprintf(up.szFileName, sizeof up.szFileName, "%s", dir_.file("up/m").c_str());
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.ModifyAttach(procID, 2, rsFile.c_str(), 1, &up);
    qzeng::DrainAfterCommitWork();
    unlink(rsFile.c_str());
    return rc;
  };
  const ULONG mine = create(kFldrID);
  EXPECT_EQ(modify(mine, "ok"), 0u);
  EXPECT_EQ(Of("attach", "dscpt", mine, "attachseq"), "ok");
  // The folder of the next two instances lacks the modify bit for them: an
  // instance in folder 31 with archive folder 33 (create only).
  Exec("UPDATE " + In("fldrmemberlist") + " SET auth = 4608 WHERE fldrid = " + std::to_string(kFldrID));
  // The cached rights of the member are read again once the folders'
  // version is newer than the cache.
  SetFolderVersion();
  const ULONG running = create(kOtherFldrID);
  EXPECT_EQ(modify(running, "refused"), QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(Of("attach", "count(*)", running, "1"), "0");
  Exec("UPDATE " + In("procs") + " SET state = 'C' WHERE procid = " + std::to_string(running));
  EXPECT_EQ(modify(running, "archived"), 0u);
  EXPECT_EQ(Of("attach", "dscpt", running, "attachseq"), "archived");
}

// The queued requests: the items of the 96103 and 96116 files, the 28
// values of the queue-table row, refusals that queue nothing. The caller's
// session key reaches neither a file nor a row (its slot stays empty).
TEST_F(EngineInstanceTest, QueuedCreationAndStart) {
  constexpr const char* kKey = "QZTSECRETKEY01";
  std::snprintf(id_.szSessionInfo, sizeof id_.szSessionInfo, "%s", kKey);
  SERVERINFO me;
  std::memset(&me, 0, sizeof me);
  std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
  me.Type = 'M';
  me.Status = 'A';
  ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
  ASSERT_EQ(SetupEventHandle(), 0u);
  auto queued = [&]() {
    std::vector<std::string> files;
    if (!fs::exists(dir_.file("queue"))) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("queue"))) {
      if (e.path().extension() == ".qdf") files.push_back(e.path().string());
    }
    return files;
  };
  // Reads the items of a queue file by their kinds ('n', 's', 'f'), each as
  // text (a file as its contents).
  auto items = [&](const std::string& path, const std::string& kinds) {
    std::vector<std::string> out;
    CQueue q;
    EXPECT_EQ(q.OpenQueue(path.c_str()), 0u) << path;
    for (char k : kinds) {
      QCOMM c{};
      c.m_type = k == 'n' ? ID_NUMBER : k == 's' ? ID_STRING : ID_FILE;
      if (q.Dequeue(&c) != 0) {
        out.push_back("<missing>");
        break;
      }
      if (k == 'n') out.push_back(std::to_string(c.val.ulValue));
      if (k == 's') {
        out.push_back(c.val.lpszValue != nullptr ? c.val.lpszValue : "");
        VyFree(c.val.lpszValue);
      }
      if (k == 'f') {
        out.push_back(qztest::ReadFile(c.val.szFileName));
        unlink(c.val.szFileName);
      }
    }
    q.CloseQueue();
    return out;
  };
  // The file's bytes beside a golden file: the state byte, then the items
  // in their kinds; the server time (the second item, a text) is masked.
  auto golden = [&](const std::string& path, const std::string& kinds, const std::string& name) {
    std::string raw = qztest::ReadFile(path);
    auto u32 = [&](std::size_t at) {
      return at + 4 <= raw.size() ? (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at])) << 24) |
                                        (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 1])) << 16) |
                                        (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 2])) << 8) |
                                        static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 3]))
                                  : 0u;
    };
    std::size_t at = 1;
    for (std::size_t i = 0; i < kinds.size() && at < raw.size(); ++i) {
      if (kinds[i] == 'n') {
        at += 4;
      } else if (kinds[i] == 's') {
        const std::size_t len = u32(at);
        if (i == 1 && at + 4 + len <= raw.size()) raw.replace(at + 4, len, std::string(len, 'X'));
        at += 4 + len;
      } else {
        at += 8 + u32(at + 4);
      }
    }
    EXPECT_EQ(at, raw.size()) << name;
    EXPECT_EQ(raw.find(kKey), std::string::npos) << name;
    const std::string file = qztest::SourceDir() + "/tests/golden/queue/" + name;
    if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) {
      fs::create_directories(fs::path(file).parent_path());
      qztest::WriteFile(file, raw);
    }
    EXPECT_EQ(raw, qztest::ReadFile(file)) << name;
  };
  VY_INSTDATA d = Request(1);
  std::snprintf(d.szCustomID, sizeof d.szCustomID, "%s", "c-1");
  std::snprintf(d.szCreator, sizeof d.szCreator, "%s", kUsrID);
  qztest::WriteFile(dir_.file("up/rs"), "attach rs");
  std::snprintf(d.szRSAttachFile, sizeof d.szRSAttachFile, "%s", dir_.file("up/rs").c_str());
  VY_WFILE files[2]{};
  for (int i = 0; i < 2; ++i) {
    files[i].ulFileID = static_cast<std::uint32_t>(7 + i);
    qztest::WriteFile(dir_.file("up/f" + std::to_string(i)), "body " + std::to_string(i));
    std::snprintf(files[i].szFileName, sizeof files[i].szFileName, "%s", dir_.file("up/f" + std::to_string(i)).c_str());
  }
  d.ulAttachFileCnt = 2;
  d.lpAttachFile = files;
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.AsyncCreateInstance(kSvrID, "10.0.0.9", &d), 0u) << Output();
  }
  std::vector<std::string> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_NE(q[0].find("_500_96103.qdf"), std::string::npos) << q[0];
  EXPECT_EQ(fs::status(q[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(q[0]).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::vector<std::string> got = items(q[0], "ssssssnsnnsnnnnnssssnnfnnfnfn");
  const std::vector<std::string> want = {"10.0.0.9", got[1], "", kUsrID, kSvrID, kSvrID, "500", "order 1", "0", "0",
                                         "", "0", "0", "0", "31", "0", kUsrID, "", "c-1", "", "1", "1",
                                         "attach rs", "2", "7", "body 0", "8", "body 1", "0"};
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), std::vector<std::string>(want.begin() + 2, want.end()));
  golden(q[0], "ssssssnsnnsnnnnnssssnnfnnfnfn", "create_attach_96103.qdf");
  fs::remove(q[0]);
  // With attachments and variables: the variable file and its data files
  // follow the attachments.
  {
    qztest::WriteFile(dir_.file("up/vars"), "vars rs");
    std::snprintf(d.szRSRlvntDataFile, sizeof d.szRSRlvntDataFile, "%s", dir_.file("up/vars").c_str());
    VY_WFILENAME data[2]{};
    for (int i = 0; i < 2; ++i) {
      qztest::WriteFile(dir_.file("up/v" + std::to_string(i)), "data " + std::to_string(i));
      std::snprintf(data[i].szFileName, sizeof data[i].szFileName, "%s", dir_.file("up/v" + std::to_string(i)).c_str());
    }
    d.ulWFileNameCnt = 2;
    d.lpWFileName = data;
    CQZEng eng(&id_);
    ASSERT_EQ(eng.AsyncCreateInstance(kSvrID, "10.0.0.9", &d), 0u) << Output();
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    const char* kinds = "ssssssnsnnsnnnnnssssnnfnnfnfnfnff";
    const std::vector<std::string> all = items(q[0], kinds);
    ASSERT_EQ(all.size(), std::strlen(kinds));
    EXPECT_EQ(std::vector<std::string>(all.end() - 6, all.end()),
              (std::vector<std::string>{"body 1", "1", "vars rs", "2", "data 0", "data 1"}));
    golden(q[0], kinds, "create_vars_96103.qdf");
    fs::remove(q[0]);
    d.szRSRlvntDataFile[0] = '\0';
    d.ulWFileNameCnt = 0;
    d.lpWFileName = nullptr;
  }
  // Without attachments and variables.
  {
    VY_INSTDATA plain = Request();
    CQZEng eng(&id_);
    ASSERT_EQ(eng.AsyncCreateInstance(kSvrID, "10.0.0.9", &plain), 0u) << Output();
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    golden(q[0], "ssssssnsnnsnnnnnssssnnn", "create_plain_96103.qdf");
    fs::remove(q[0]);
  }

  // The start: reference id from the digits; a right missing queues nothing.
  {
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    VY_INSTDATA c = Request();
    ASSERT_EQ(eng.CreateInstance(&c, 0, &procID, witemFile), 0u);
    qzeng::DrainAfterCommitWork();
    CQZEng start(&id_);
    ASSERT_EQ(start.AsyncStartInstance(kSvrID, "10.0.0.9", std::to_string(procID).c_str(), 'P', "Start", 1, 88,
                                       "QZWorkitems"),
              0u);
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("_" + std::to_string(procID) + "_96116.qdf"), std::string::npos) << q[0];
    const std::vector<std::string> s = items(q[0], "ssssssnsnns");
    ASSERT_EQ(s.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(s.begin() + 3, s.end()),
              (std::vector<std::string>{kUsrID, kSvrID, std::to_string(procID), "80", "Start", "1", "88",
                                        "QZWorkitems"}));
    golden(q[0], "ssssssnsnns", "start_96116.qdf");
    fs::remove(q[0]);
  }
  // Character 11 in a text, a missing right: nothing queued.
  {
    VY_INSTDATA bad = Request();
    std::snprintf(bad.szDesc, sizeof bad.szDesc, "%s", "a\vb");
    CQZEng eng(&id_);
    EXPECT_EQ(eng.AsyncCreateInstance(kSvrID, "10.0.0.9", &bad), QZ_INVALID_VALUE);
    EXPECT_EQ(eng.AsyncCreateInstanceQDB(kSvrID, "10.0.0.9", &bad), QZ_INVALID_VALUE);
    bad = Request();
    bad.ulInstFldrID = kPrjFldrID;
    EXPECT_EQ(eng.AsyncCreateInstance(kSvrID, "10.0.0.9", &bad), QZ_UNAUTHORIZED_ITEM_CREATE);
    EXPECT_EQ(eng.AsyncCreateInstanceQDB(kSvrID, "10.0.0.9", &bad), QZ_UNAUTHORIZED_ITEM_CREATE);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("queueprocs")), "0");
  }
  // The queue-table row: 28 values, the work items never sent back, the
  // start activity kept.
  {
    VY_INSTDATA r = Request(1);
    std::snprintf(r.szStartActName, sizeof r.szStartActName, "%s", "Review");
    std::snprintf(r.szQID, sizeof r.szQID, "%s", "Q1");
    r.ulQueueSeq = 5;
    CQZEng eng(&id_);
    ASSERT_EQ(eng.AsyncCreateInstanceQDB(kSvrID, "10.0.0.9", &r), 0u) << Output();
    EXPECT_EQ(r.ulSendWitemToClient, 0u);
    EXPECT_EQ(ProbeRows("SELECT qid, queueseq, orgprocdefid, name, urgent, parentacttype, instfldrid, sendwitemtoclient "
                   "FROM " + In("queueprocs")),
              "Q1|5|500|order 1|F|?|31|0");
    // All 28 values of the row, the server time by its length.
    const std::string row = ProbeRows(
        "SELECT qid, queueseq, reqsvrid, clientip, length(creationdtime), sessioninfo, userid, svrid, defsvrid, "
        "orgprocdefid, name, urgent, passwdflag, parentsvrid, parentprocid, parentactseq, parentacttype, instfldrid, "
        "archivefldrid, creator, dscpt, customid, sendwitemtoclient, qattachcnt, qattach, qrlvntdatafilecnt, "
        "qrlvntdatafile, startactname FROM " + In("queueprocs"));
    const std::string file = qztest::SourceDir() + "/tests/golden/queue/queueprocs_row.txt";
    if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(file, row + "\n");
    EXPECT_EQ(row + "\n", qztest::ReadFile(file));
  }
}

// Only a definition published or in testing starts instances: on every road
// a client creates by (at once with and without the start, queued as a file
// and as a row), any other publication state of the family's operational
// version answers 4057 and makes nothing: no instance, no process id, no
// queue file, no queue row. A copy of an instance made while its definition
// was published is no new start of the definition: it stays possible.
TEST_F(EngineInstanceTest, OnlyAPublishedDefinitionStartsInstances) {
  ASSERT_EQ(SetupEventHandle(), 0u);
  auto queueFiles = [&] {
    std::size_t n = 0;
    if (fs::exists(dir_.file("queue")))
      for (const auto& e : fs::recursive_directory_iterator(dir_.file("queue"))) n += e.path().extension() == ".qdf";
    return n;
  };
  auto made = [&] {
    return ProbeRows("SELECT (SELECT count(*) FROM " + In("procs") + ") || ',' || (SELECT count(*) FROM " +
                     In("queueprocs") + ") || ',' || (SELECT coalesce(max(lastid), 0) FROM " + In("id") +
                     " WHERE keystr = 'ProcessID')") +
           "," + std::to_string(queueFiles());
  };
  struct Road {
    const char* name;
    std::function<std::uint32_t(CQZEng&, VY_INSTDATA*)> run;
  };
  ULONG created = 0;
  const Road roads[] = {
      {"created", [&](CQZEng& e, VY_INSTDATA* d) {
         char witemFile[QZ_PATH_BUFFER_SIZE] = "";
         return e.CreateInstance(d, 0, &created, witemFile);
       }},
      {"created and started", [&](CQZEng& e, VY_INSTDATA* d) {
         char witemFile[QZ_PATH_BUFFER_SIZE] = "";
         return e.CreateInstance(d, 1, &created, witemFile);
       }},
      {"queued as a file", [&](CQZEng& e, VY_INSTDATA* d) { return e.AsyncCreateInstance(kSvrID, "10.0.0.9", d); }},
      {"queued as a row", [&](CQZEng& e, VY_INSTDATA* d) {
         std::snprintf(d->szQID, sizeof d->szQID, "%s", "Q1");
         d->ulQueueSeq = 7;
         return e.AsyncCreateInstanceQDB(kSvrID, "10.0.0.9", d);
       }},
  };
  struct State {
    const char* letter;  // NULL: never published
    std::uint32_t rc;
  } states[] = {{"NULL", QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE}, {"'E'", QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE},
                {"'O'", QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE},  {"'R'", QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE},
                {"'S'", QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE},  {"'T'", 0},
                {"'P'", 0}};
  ULONG published = 0;
  for (const State& st : states) {
    Exec("UPDATE " + In("procdef") + " SET publicationstate = " + st.letter + " WHERE procdefid = 500");
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(st.letter) + " " + road.name);
      const std::string before = made();
      VY_INSTDATA d = Request();
      CQZEng eng(&id_);
      EXPECT_EQ(road.run(eng, &d), st.rc) << Output();
      qzeng::DrainAfterCommitWork();
      if (st.rc != 0) {
        EXPECT_EQ(made(), before);
      }
      if (st.rc == 0 && created != 0) published = created;
      created = 0;
      fs::remove_all(dir_.file("queue"));
      Exec("DELETE FROM " + In("queueprocs"));
    }
  }
  ASSERT_NE(published, 0u);
  Exec("UPDATE " + In("procdef") + " SET publicationstate = 'S' WHERE procdefid = 500");
  CQZEng eng(&id_);
  ULONG copy = 0;
  EXPECT_EQ(eng.CopyInstance(published, "", 0, nullptr, &copy), 0u) << Output();
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Of("procs", "count(*)", copy, "1"), "1");
}

// Two clients at once: one start of an instance created without start
// wins and the other gets 4060; a termination and a suspension of one
// instance end in one consistent state.
TEST_F(EngineInstanceTest, TwoClientsAtOnce) {
  auto create = [&](ULONG start) {
    VY_INSTDATA d = Request();
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.CreateInstance(&d, start, &procID, witemFile), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    return procID;
  };
  const ULONG fresh = create(0);
  std::uint32_t rc[2] = {1, 1};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        CQZEng eng(&id_);
        char witemFile[QZ_PATH_BUFFER_SIZE] = "";
        rc[t] = eng.StartInstance(std::to_string(fresh).c_str(), 'P', "", 0, 0, "", witemFile);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_TRUE((rc[0] == 0 && rc[1] == QZ_ERROR_ALREADY_PROCESS_STARTED) ||
              (rc[1] == 0 && rc[0] == QZ_ERROR_ALREADY_PROCESS_STARTED))
      << rc[0] << " " << rc[1];
  EXPECT_EQ(Of("witem", "count(*)", fresh, "1"), "1");

  const ULONG running = create(1);
  const char letters[2] = {'T', 'S'};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        CQZEng eng(&id_);
        rc[t] = eng.SetProcState(running, letters[t]);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  qzeng::DrainAfterCommitWork();
  const std::string state = Of("procs", "state", running, "procid") + "/" + Of("act", "state", running, "actseq") +
                            "/" + Of("witem", "state", running, "witemseq");
  // Either the suspension came first and the termination ended the
  // suspended instance, or the termination came first and the suspension
  // was refused.
  EXPECT_EQ(rc[0], 0u);
  EXPECT_TRUE((rc[1] == 0 || rc[1] == QZ_ERROR_ALREADY_FINISHED_PROCESS)) << rc[1];
  EXPECT_EQ(state, "T/C;T;N/T") << rc[1];
}

}  // namespace
