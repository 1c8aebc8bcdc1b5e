// Callback records of interface activities on the real adapter (a cbdata
// table of this test's schema): registration in the caller's transaction,
// keys that are refused, reports of an unknown key or of another provider,
// and an EAI report that arrives while the registering transaction is still
// open, found by a later retry made before the completion takes a session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/support/file_store.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUser = "0000000041";

class EngineCallbacks : public AdapterDaemonTest {
 protected:
  EngineCallbacks() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_cb_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    Exec("CREATE TABLE " + schema_ +
         ".cbdata (svrid char(10) NOT NULL, procid integer NOT NULL, actseq integer NOT NULL, providerid integer NOT "
         "NULL DEFAULT 0, mapid integer NOT NULL DEFAULT 0, callbackid varchar(100), PRIMARY KEY (procid, actseq))");
    fs::create_directories(dir_.file("home/tmp"));
    fs::create_directories(dir_.file("home/queue"));
    for (const char* dat : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(dat), qztest::ReadFile(qztest::BinDir() + "/" + dat));
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Callback Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 7001;
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    LaunchOnFifo(Ini(0), {"-c", "6"});
    // The blank record set of cbdata, as qzserd writes it at its start.
    {
      CDConnection c;
      ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
      ULONG n = 0;
      CDRecordSet* rs = nullptr;
      ASSERT_EQ(c.Execute("select * from cbdata where 1 = 0", &n, &rs), 0u);
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      ASSERT_EQ(rs->Save(saved), 0u);
      delete rs;
      char blank[QZ_PATH_BUFFER_SIZE] = "";
      GetBlankRSFileName("cbdata", blank);
      fs::create_directories(fs::path(blank).parent_path());
      fs::rename(saved, blank);
      ASSERT_TRUE(fs::exists(blank)) << blank << " from " << saved;
      EXPECT_EQ(c.CloseSession(), 0u);
    }
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUser);
  }
  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }
  std::string Ini(int retries) const {
    return "[SERVER]\nHOME=" + dir_.file("home") + "\n[system]\nNUM_DB_CONNECTION=6\nLEAVE_LOG_FILE=" +
           dir_.file("qz.log") + "\n[BIS]\nRETRY_GET_CBDATA=" + std::to_string(retries) + "\n";
  }
  std::string Rows() { return ProbeRows("SELECT procid, actseq, providerid, mapid, callbackid FROM " + schema_ +
                                        ".cbdata ORDER BY procid, actseq"); }
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += qztest::ReadFile(e.path());
    }
    return log;
  }
  // Registers a callback in a transaction of its own; commits on 0.
  std::uint32_t Register(ULONG provider, ULONG proc, ULONG act, std::string reply, std::string key = "") {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    VY_PROCARG arg{};
    arg.ulProcID = proc;
    arg.ulActSeq = act;
    char id[256] = "";
    std::snprintf(id, sizeof id, "%s", key.c_str());
    const std::uint32_t rc = eng.wGetCallbackID(provider, &arg, nullptr, reply.data(), id);
    return eng.End(rc, 0, 1, -1);
  }

  std::string schema_;
  VY_CONNDATA id_;
};

TEST_F(EngineCallbacks, RegistrationKeysAndRefusals) {
  EXPECT_EQ(Register(120, 501, 3, "", "KEY-120"), 0u);
  EXPECT_EQ(Register(170, 502, 4, "<r><processInstanceKey>EAI-7</processInstanceKey></r>"), 0u);
  EXPECT_EQ(Register(160, 503, 5, "<ProcessInstanceKey></ProcessInstanceKey>"), 0u);  // empty: stored as NULL
  EXPECT_EQ(Rows(), "501|3|120|501|KEY-120;502|4|170|502|EAI-7;503|5|160|503|-");
  // Refused keys write nothing: a missing element, 101 characters.
  EXPECT_EQ(Register(170, 504, 1, "<processinstancekey>x</processinstancekey>"),
            static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  EXPECT_EQ(Register(170, 505, 1, "<processInstanceKey>" + std::string(101, 'k') + "</processInstanceKey>"),
            static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  EXPECT_EQ(Register(120, 506, 1, "", std::string(101, 'k')),
            static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  // A rollback of the registering transaction removes the record.
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    VY_PROCARG arg{};
    arg.ulProcID = 507;
    arg.ulActSeq = 1;
    char key[] = "GONE";
    ASSERT_EQ(eng.wGetCallbackID(120, &arg, nullptr, nullptr, key), 0u);
    eng.End(QZ_INVALID_VALUE, 0, 1, -1);
  }
  EXPECT_EQ(Rows(), "501|3|120|501|KEY-120;502|4|170|502|EAI-7;503|5|160|503|-");
}

TEST_F(EngineCallbacks, ReportsOfUnknownKeysAndOtherProviders) {
  ASSERT_EQ(Register(120, 601, 2, "", "KEY-601"), 0u);
  ASSERT_EQ(Register(170, 602, 2, "<processInstanceKey>EAI-602</processInstanceKey>"), 0u);
  {
    // Another system: an unknown key and another provider are refused at once.
    CQZEng eng(&id_);
    char unknown[] = "NOBODY";
    char known[] = "KEY-601";
    EXPECT_EQ(eng.CompleteActivityByOtherSystem(120, unknown, 0, nullptr, 0, nullptr),
              static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROVIDERID));
    CQZEng eng2(&id_);
    EXPECT_EQ(eng2.CompleteActivityByOtherSystem(130, known, 0, nullptr, 0, nullptr),
              static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROVIDERID));
  }
  {
    // EAI with no retries: an unknown key fails at once with 4350; a report
    // of another provider is refused with 4351 and the record stays.
    const auto t0 = std::chrono::steady_clock::now();
    CQZEng eng(&id_);
    char unknown[] = "NOBODY";
    char reply[] = "<r/>";
    EXPECT_EQ(eng.CompleteActivityByEAI(170, unknown, reply),
              static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    CQZEng eng2(&id_);
    char known[] = "EAI-602";
    EXPECT_EQ(eng2.CompleteActivityByEAI(120, known, reply), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROVIDERID));
  }
  EXPECT_EQ(Rows(), "601|2|120|601|KEY-601;602|2|170|602|EAI-602");
}

TEST_F(EngineCallbacks, AnEAIReportWhileTheRegistrationIsOpenIsFoundByARetry) {
  qztest::WriteFile(dir_.file("server.ini"), Ini(5));
  CQZEng reg(&id_);
  ASSERT_EQ(reg.Start(1, 1, 0), 0u);
  VY_PROCARG arg{};
  arg.ulProcID = 701;
  arg.ulActSeq = 2;
  char reply[] = "<processInstanceKey>EARLY</processInstanceKey>";
  char key[101] = "";
  ASSERT_EQ(reg.wGetCallbackID(170, &arg, nullptr, reply, key), 0u);
  std::uint32_t reported = 0;
  std::thread report([&] {
    CQZEng eng(&id_);
    char early[] = "EARLY";
    char response[] = "<r><out>1</out></r>";
    reported = eng.CompleteActivityByEAI(170, early, response);
  });
  // The registration commits once the report has missed it at least once
  // (a slow start of the reporting thread must not find it committed).
  EXPECT_TRUE(qztest::WaitFor(
      [&] { return Logs().find("The process instance key cannot be found. (find a retry. 1/5sec)") != std::string::npos; },
      std::chrono::seconds(20)));
  EXPECT_EQ(reg.End(0, 0, 1, -1), 0u);
  report.join();
  // The record was found (the activity has no settings file here, so the
  // completion itself fails and rolls back: the record stays).
  EXPECT_NE(reported, static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  EXPECT_NE(reported, 0u);
  EXPECT_NE(Logs().find("The process instance key cannot be found. (find a retry. 1/5sec)"), std::string::npos);
  EXPECT_EQ(Rows(), "701|2|170|701|EARLY");
}

}  // namespace
