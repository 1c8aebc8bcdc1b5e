// The engine in the test process on the real adapter (AdapterDaemonTest),
// with the instance tables copied into a schema of the test's own: the
// fixture of the service activities that call an outside system (a peer
// process of the test) and write its answers back into variables.
//
//   class MyTest : public EngineActivityTest {
//     MyTest() : EngineActivityTest("qzt_myact_", "0000004499", "U000004499") {}
//     void SetUp() override {
//       if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
//       ASSERT_NO_FATAL_FAILURE(PrepareSchema());
//       peer_ = ...;
//       ASSERT_NO_FATAL_FAILURE(Launch("[EJB]\nServerPort=...\n"));
//     }
//     void StopPeers() override { peer_.reset(); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "adapter_daemon_fixture.h"
#include "common/net/qzcomp.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/qztest.h"

class EngineActivityTest : public AdapterDaemonTest {
 protected:
  EngineActivityTest(std::string schemaPrefix, const char* svrID, const char* usrID)
      : AdapterDaemonTest(SharedProgramDir()), schemaPrefix_(std::move(schemaPrefix)), svrID_(svrID), usrID_(usrID) {}

  // The schema with the instance tables (and the extra ones), member Ada,
  // the catalogues (properties.dat too when asked), an empty home and TEMP.
  void PrepareSchema(std::initializer_list<const char*> extraTables = {}, bool properties = false) {
    namespace fs = std::filesystem;
    EnterProgramDir();
    schema_ = schemaPrefix_ + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : {"procs", "act", "actapp", "param", "rlvntdata", "drlvntdataval", "grlvntdata",
                          "grdauditinfo", "auditinfo", "id", "procapp", "rlvntdatadef", "member", "procdef", "witem",
                          "witemapp", "appcheckout", "attach"}) {
      Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    }
    for (const char* t : extraTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, deptname, loginid) VALUES ('" + usrID_ +
         "', 'Ada', 'Sales', 'ada')");
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    if (properties) {
      qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    }
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
  }

  // server.ini: the home, TEMP, four database connections, then extraIni.
  std::string ServerIni(const std::string& extraIni) const {
    return "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
           "\n[system]\nNUM_DB_CONNECTION=4\n" + extraIni;
  }
  // Starts the adapter with ServerIni(extraIni); the engine's identity.
  void Launch(const std::string& extraIni) {
    LaunchOnFifo(ServerIni(extraIni), {"-c", "4"});
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", svrID_);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", usrID_);
  }

  // Ends the test's peers: after the engine's after-commit work, before
  // the adapter stops.
  virtual void StopPeers() {}

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopPeers();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) const { return schema_ + "." + table; }

  // Instance `proc`: running service activity 1 (named actName) with
  // application `app` in the column appColumn of actapp.
  void Instance(ULONG proc, ULONG app, const char* actName, const char* appColumn = "appid") {
    const std::string p = std::to_string(proc), s = "'" + std::string(svrID_) + "'";
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + usrID_ + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES (" + s + ", " + p + ", 1, '" +
         actName + "', 'O', 'R')");
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, " + appColumn + ") VALUES (" + s +
         ", " + p + ", 1, 1, " + std::to_string(app) + ")");
  }
  // An instance variable (value null when value is).
  void Var(ULONG proc, int seq, const char* name, const char* type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
         "VALUES ('" + svrID_ + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" + type +
         "', '" + name + "', " + (value != nullptr ? "'" + std::string(value) + "'" : std::string("NULL")) + ")");
  }
  // A parameter of activity 1 (its constant null when constant is).
  void Param(ULONG proc, int seq, const char* inout, int var, const char* to, const char* constant = nullptr) {
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname, "
         "const) VALUES ('" + svrID_ + "', " + std::to_string(proc) + ", 1, " + std::to_string(seq) + ", '" + inout +
         "', " + std::to_string(var) + ", '" + to + "', " +
         (constant != nullptr ? "'" + std::string(constant) + "'" : std::string("NULL")) + ")");
  }
  // The application's document, stored compressed as registration keeps it.
  void StoreApp(ULONG app, const std::string& document) {
    namespace fs = std::filesystem;
    char file[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eApp_File, svrID_, app, 0, file);
    fs::create_directories(fs::path(file).parent_path());
    const std::string plain = dir_.file("tmp/app.xml");
    qztest::WriteFile(plain, document);
    ASSERT_EQ(file_compress(plain.c_str(), file), 0u) << file;
    fs::remove(plain);
  }
  // Runs service `service` on activity 1 of the instance in a unit of
  // work; its code, else the end's.
  std::uint32_t RunService(ULONG proc, std::uint32_t service) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(proc);
    arg.ulActSeq = 1;
    if (rc == 0) rc = eng.wInvokeService(service, &arg);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    return rc != 0 ? rc : end;
  }
  // The instance's variables as "name|value" rows, in sequence.
  std::string Values(ULONG proc) {
    return ProbeRows("SELECT rlvntdataname, coalesce(value, '') FROM " + In("rlvntdata") +
                     " WHERE procid = " + std::to_string(proc) + " ORDER BY rlvntdataseq");
  }

  std::string schemaPrefix_;
  const char* svrID_;
  const char* usrID_;
  std::string schema_;
  VY_CONNDATA id_;
};
