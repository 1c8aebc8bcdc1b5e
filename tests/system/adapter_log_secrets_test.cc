// With every debug switch of the adapter on, its log shows statements and
// their values, but never a whole session key or password: the values of
// statements on such columns are masked in the debug lines, in the error
// lines and in the last-statement record that a broken channel logs; the
// parameters of stored-procedure calls on secrets likewise; and keys and
// password hashes are masked wherever a line holds them, error texts of the
// database included.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/runtime/password_hash.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using namespace std::chrono_literals;

class AdapterLogSecrets : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    WriteLogin(LoginEntry());
    CopyFunctionFile();
    OpenProbe();
    const std::string pid = std::to_string(getpid());
    member_ = "qzl" + pid;
    key_ = "5ec4e7" + std::string(26 - pid.size(), 'b') + pid;
    password_ = "pbkdf2-secret-hash-" + pid;
    for (const char* flag : {"_DEBUG_QZORAEXE", "_DEBUG_QZDBO", "_DEBUG_QZORAMON"}) qztest::WriteFile(dir_.file(flag), "");
    LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen()) {
      Exec("delete from usrsession where memberid = '" + member_ + "'");
      if (!routine_.empty()) Exec("drop function if exists " + routine_ + "(varchar, varchar)");
    }
    LeaveProgramDir();
  }

  // Runs a statement with its values (joined by the character 11); its code.
  static std::uint32_t Run(CDConnection& c, const std::string& sql, const std::string& params) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    std::uint32_t rc = c.Execute(sql.c_str(), params.c_str(), &n, &rs);
    delete rs;
    return rc;
  }

  // Calls routine_(i_sessionkey, i_memberid); its code.
  std::uint32_t CallWithKey(CDConnection& c, const std::string& key, const std::string& member) {
    CDCommand cmd;
    cmd.PutRefActiveConnection(&c);
    cmd.PutCommandText(routine_.c_str());
    cmd.PutCommandType(qgCmdStoredProc);
    std::int32_t zero = 0;
    cmd.Parameters->Append(cmd.CreateParameter("RESULT", qgInteger, qgParamReturnValue, 0, &zero));
    cmd.Parameters->Append(cmd.CreateParameter("I_SESSIONKEY", qgVarChar, qgParamInput,
                                               static_cast<ULONG>(key.size()), key.c_str()));
    cmd.Parameters->Append(cmd.CreateParameter("I_MEMBERID", qgVarChar, qgParamInput,
                                               static_cast<ULONG>(member.size()), member.c_str()));
    ULONG n = 0;
    return cmd.Execute(&n, nullptr);
  }

  std::string member_, key_, password_;
  std::string routine_;
};

TEST_F(AdapterLogSecrets, SessionKeysAndPasswordsNeverReachTheLogWhole) {
  const std::string v = "\v";
  const std::string byKey = "select ipaddr, device, logincnt from usrsession where memberid = %s and sessionkey = %s";
  const std::string visible = "visible-" + std::to_string(getpid());
  {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    EXPECT_EQ(Run(c,
                  "insert into usrsession (memberid, ipaddr, device, sessionkey, logindtime, logincnt) "
                  "values (%s, %s, %s, %s, %s, %s)",
                  member_ + v + "10.1.2.3" + v + "WEB" + v + key_ + v + "2026/01/02 03:04:05" + v + "1"),
              0u)
        << Output();
    EXPECT_EQ(Run(c, byKey, member_ + v + key_), 0u) << Output();
    EXPECT_EQ(Run(c, "update member set passwd = %s where memberid = %s", password_ + v + member_), 0u) << Output();
    // A failing statement logs its values as an error.
    EXPECT_NE(Run(c, byKey + " and logincnt = 'x'", member_ + v + key_), 0u);
    // Values of other statements are shown as they are.
    EXPECT_EQ(Run(c, "select memberid from member where loginid = %s", visible), 0u) << Output();
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  // A channel that breaks after a statement by key: the adapter logs the
  // sessions in use with their last statements.
  pid_t child = fork();
  if (child == 0) {
    CDConnection c;
    if (c.OpenSession(nullptr) != 0 || Run(c, byKey, member_ + v + key_) != 0) _exit(1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0) << Output();
  ASSERT_TRUE(qztest::WaitFor([&] { return Output().find("pszLastSqlStmt [") != std::string::npos; }, 10s))
      << Output();

  const std::string log = Output();
  // The switches were on: statement lines with their values were written.
  EXPECT_NE(log.find("Param => ["), std::string::npos) << log;
  EXPECT_NE(log.find(visible), std::string::npos) << log;
  EXPECT_NE(log.find(QZMaskSecret(key_.c_str())), std::string::npos) << log;
  EXPECT_EQ(log.find(key_), std::string::npos) << log;
  EXPECT_EQ(log.find(key_.substr(0, 12)), std::string::npos) << log;
  EXPECT_EQ(log.find(password_), std::string::npos) << log;
}

}  // namespace

TEST_F(AdapterLogSecrets, CallsOnSecretsAndDatabaseTextsNeverShowThemWhole) {
  const std::string pid = std::to_string(getpid());
  routine_ = "qzt_logkey_" + pid;
  // A key of another form than the system's own (a single-sign-on token),
  // and a password hash of today's form.
  const std::string token = "sso-" + pid + "-token-of-another-form";
  const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdC0" + pid + "$aGFzaC1oYXNoLWhhc2gtaGFzaA";
  Exec("create function " + routine_ +
       "(i_sessionkey varchar, i_memberid varchar) returns integer language plpgsql as $$ begin "
       "if i_memberid = 'nobody' then raise exception 'no session for key % of %', i_sessionkey, i_memberid; "
       "end if; return length(i_sessionkey); end $$");
  {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    // The dump of a call on secrets, a failing one with the database text
    // repeating its value, and statements whose values (not on secret
    // columns) and database texts hold a key and a hash.
    EXPECT_EQ(CallWithKey(c, key_, member_), 0u) << Output();
    EXPECT_NE(CallWithKey(c, token, "nobody"), 0u);
    EXPECT_NE(Run(c, "select cast(%s as integer) as n", hash), 0u);
    EXPECT_NE(Run(c, "select cast(%s as integer) as n", key_), 0u);
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  const std::string log = Output();
  // The switches were on: the call's parameters were dumped, the failures
  // logged with the database's texts.
  EXPECT_NE(log.find(routine_ + " [I_SESSIONKEY = '" + QZMaskSecret(key_.c_str()) + "']"), std::string::npos) << log;
  EXPECT_NE(log.find(routine_ + " [I_MEMBERID = '" + QZMaskSecret(member_.c_str()) + "']"), std::string::npos) << log;
  EXPECT_NE(log.find("no session for key " + QZMaskSecret(token.c_str())), std::string::npos) << log;
  EXPECT_NE(log.find("invalid input syntax for type integer"), std::string::npos) << log;
  for (const std::string& secret : {key_, token, hash, hash.substr(30)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}
