// Session rows, logout, the session text and the password commands against
// real member and usrsession rows in PostgreSQL through the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/login/login_db.h"
#include "server/login/loginshm.h"
#include "server/support/qzquery.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

constexpr const char* M1 = "QZDM000001";  // Ann, manager of her department
constexpr const char* M2 = "QZDM000002";  // Bob, no department
constexpr const char* M3 = "QZDM000003";  // Cy, locked

class LoginDb : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    std::filesystem::create_directories(AdapterEnv::ProgramDir() + "/tmp");  // server temporary files
    // The XML record-set writer's object catalogue as installed.
    std::filesystem::copy_file(qztest::BinDir() + "/dat/properties.dat", AdapterEnv::ProgramDir() + "/dat/properties.dat",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    std::string h1, h2;
    ASSERT_EQ(QZHashPassword("ann-pw", &h1), 0u);
    ASSERT_EQ(QZHashPassword("cy-pw", &h2), 0u);
    Clean();
    Exec("insert into member (memberid, name, managerid, type) values ('QZDD000001', 'Sales', 'QZDM000001', 'D')");
    Exec("insert into member (memberid, name, deptid, loginid, svrid, passwd) values "
         "('QZDM000001', 'Ann', 'QZDD000001', 'ann', 'QZSVR00001', '" + h1 + "'), "
         "('QZDM000002', 'Bob', null, 'bob', 'QZSVR00001', 'plain-old'), "
         "('QZDM000003', 'Cy', 'QZDD000001', 'cy', 'QZSVR00001', '" + h2 + "')");
    Exec("update member set state = 'L' where memberid = 'QZDM000003'");
    Exec("delete from qzconfig where section = 'PASSWORD'");
  }
  void TearDown() override {
    if (!IsSkipped()) Clean();
    DestroyLoginMemory();
  }
  void Clean() {
    Exec("delete from usrsession where memberid like 'QZDM%'");
    Exec("delete from member where memberid like 'QZDM%'");
    Exec("delete from member where memberid like 'QZDD%'");
    Exec("delete from qzconfig where section = 'PASSWORD'");
  }
  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  // The first column of the first row, "<none>" without a row.
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }
  std::string Count(const char* member) {
    return One(std::string("select logincnt from usrsession where memberid = '") + member + "'");
  }
  // A row and a live table slot of the member's desktop session, shared by
  // `logins` logins.
  void LoggedIn(const char* member, const char* key, int logins) {
    char now[20];
    std::snprintf(now, sizeof now, "2026/01/01 00:00:00");
    ULONG n = 0;
    ASSERT_EQ(AddSessionToDB(&conn_, nullptr, member, "10.0.0.1", "DESKTOP", key, now, &n), 0u);
    for (int i = 1; i < logins; ++i) {
      ASSERT_EQ(IncreaseLoginCountOnDB(&conn_, nullptr, member, "10.0.0.1", "DESKTOP", key, now, &n, nullptr), 0u);
    }
    for (int i = 0; i < logins; ++i) {
      char k[51];
      std::snprintf(k, sizeof k, "%s", key);
      char conf[256] = "";
      ULONG ref = 0;
      EnterCS();
      ASSERT_EQ(svAppendLoginInfo(k, member, "10.0.0.1", "DESKTOP", conf, time(nullptr), 0, &ref, nullptr), 0u);
      LeaveCS();
    }
  }
  // The user record set of a member saved as a record-set file.
  std::string UserRecordFile(const char* member, bool xml) {
    CQZQuery q;
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    EXPECT_EQ(conn_.Execute(q.GetQuery(1015), member, &n, &raw), 0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    EXPECT_EQ(rs->GetRecordCount(), 1u) << member;
    char path[300] = "";  // the record set names a new temporary file
    EXPECT_EQ(xml ? rs->SaveXML("QZUsers", path, 0) : rs->Save(path), 0u);
    files_.push_back(path);
    return path;
  }
  ~LoginDb() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  CDConnection conn_;
  std::unique_ptr<DbRowsLock> lock_;
  std::vector<std::string> files_;
};

TEST_F(LoginDb, RowOperationsKeepOneRowPerMemberAndDevice) {
  ULONG n = 0;
  const char* t = "2026/02/03 04:05:06";
  ASSERT_EQ(AddSessionToDB(&conn_, nullptr, M1, "10.0.0.1", "DESKTOP", "k1", t, &n), 0u);
  EXPECT_EQ(AddSessionToDB(&conn_, nullptr, M1, "10.0.0.2", "DESKTOP", "k2", t, &n),
            static_cast<std::uint32_t>(QZ_DB_INTEGRITY_VIOLATION));
  ASSERT_EQ(AddSessionToDB(&conn_, nullptr, M1, "10.0.0.3", "MOBILE", "k3", t, &n), 0u);
  ASSERT_EQ(IncreaseLoginCountOnDB(&conn_, nullptr, M1, "10.0.0.4", "DESKTOP", "k1", t, &n, nullptr), 0u);
  char key[51] = "", ip[256] = "";
  ULONG count = 0;
  ASSERT_EQ(GetUsrSessionFromDB(&conn_, nullptr, M1, "DESKTOP", key, ip, &count), 0u);
  EXPECT_STREQ(key, "k1");
  EXPECT_STREQ(ip, "10.0.0.4");
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(ResetSessionOnDB(&conn_, nullptr, M1, "10.0.0.5", "DESKTOP", "k9", t, &n, nullptr), 0u);
  ASSERT_EQ(GetUsrSessionFromDB(&conn_, nullptr, M1, "DESKTOP", key, ip, &count), 0u);
  EXPECT_STREQ(key, "k9");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(One("select logindtime from usrsession where memberid = 'QZDM000001' and device = 'DESKTOP'"), t);
  EXPECT_EQ(GetUsrSessionFromDB(&conn_, nullptr, M2, "DESKTOP", key, ip, &count),
            static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
}

TEST_F(LoginDb, LogoutCountsDownAndDeletesTheLastLogin) {
  InitLoginMemory();
  LoggedIn(M1, "key-one", 3);
  EXPECT_EQ(DBProcessLogout(M1, "key-one", "10.0.0.1"), 0u);
  EXPECT_EQ(Count(M1), "2");
  EXPECT_EQ(DBProcessLogout(M1, "key-one", "10.0.0.1"), 0u);
  EXPECT_EQ(DBProcessLogout(M1, "key-one", "10.0.0.1"), 0u);
  EXPECT_EQ(Count(M1), "<none>");
  // The session has ended in memory as well.
  EXPECT_EQ(DBProcessLogout(M1, "key-one", "10.0.0.1"), static_cast<std::uint32_t>(QZ_ERROR_NO_SESSION_INFO));

  // A live slot without a row: the slot goes, the database has nothing to do.
  char k[51] = "key-two", conf[256] = "";
  ULONG ref = 0;
  EnterCS();
  ASSERT_EQ(svAppendLoginInfo(k, M2, "10.0.0.9", "DESKTOP", conf, time(nullptr), 0, &ref, nullptr), 0u);
  LeaveCS();
  EXPECT_EQ(DBProcessLogout(M2, "key-two", "10.0.0.9"), 0u);
  char check[51] = "key-two";
  EXPECT_EQ(CheckLoginInfo(check, M2, "10.0.0.9"), static_cast<std::uint32_t>(QZ_NO_SUCH_SESSION));
}

// Logouts of one shared session at the same moment: every round ends with
// the row deleted, never with a row whose count is 0.
TEST_F(LoginDb, ConcurrentLogoutsNeverLeaveACountOfZero) {
  InitLoginMemory();
  for (int round = 0; round < 15; ++round) {
    LoggedIn(M1, "shared", 2);
    std::vector<std::thread> threads;
    std::uint32_t rc[2] = {1, 1};
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&rc, i] { rc[i] = DBProcessLogout(M1, "shared", "10.0.0.1"); });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(rc[0], 0u);
    EXPECT_EQ(rc[1], 0u);
    ASSERT_EQ(Count(M1), "<none>") << "round " << round;
  }
}

TEST_F(LoginDb, SessionTextNamesTheSessionAndTheDepartment) {
  for (bool xml : {false, true}) {
    std::string text = "unchanged";
    ASSERT_EQ(MakeSessionInfoXML(&text, "0123abcd", M1, "QZSVR00001", "192.0.2.7", 7201, UserRecordFile(M1, xml).c_str()),
              0u);
    EXPECT_EQ(text,
              "<SESSIONINFO KEY=\"0123abcd\" USERID=\"QZDM000001\" SERVERID=\"QZSVR00001\" IP=\"192.0.2.7\" "
              "PORT=\"7201\" DEPTID=\"QZDD000001\" USERTYPE=\"M\" />")
        << (xml ? "XML" : "RAW");
  }
  // Not the manager; an address with XML's special characters stays one
  // attribute value.
  std::string text;
  ASSERT_EQ(MakeSessionInfoXML(&text, "k", M3, "S", "a\"b<c>&", 1, UserRecordFile(M3, true).c_str()), 0u);
  EXPECT_NE(text.find("IP=\"a&quot;b&lt;c&gt;&amp;\""), std::string::npos) << text;
  EXPECT_NE(text.find("USERTYPE=\"U\" />"), std::string::npos) << text;
  // No department: the text all the same, with an empty DEPTID, from either
  // file form.
  for (bool xml : {false, true}) {
    text = "unchanged";
    ASSERT_EQ(MakeSessionInfoXML(&text, "k", M2, "S", "h", 1, UserRecordFile(M2, xml).c_str()), 0u);
    EXPECT_EQ(text, "<SESSIONINFO KEY=\"k\" USERID=\"QZDM000002\" SERVERID=\"S\" IP=\"h\" PORT=\"1\" DEPTID=\"\" "
                    "USERTYPE=\"U\" />")
        << (xml ? "XML" : "RAW");
  }
  // A file that cannot be opened: its code, the text as it was.
  text = "unchanged";
  EXPECT_NE(MakeSessionInfoXML(&text, "k", M2, "S", "h", 1, "/nonexistent/rs"), 0u);
  EXPECT_EQ(text, "unchanged");
}

TEST_F(LoginDb, SessionTextCarriesAnEncodingOtherThanUsAscii) {
  const std::string iniPath = AdapterEnv::ProgramDir() + "/server.ini";
  const std::string original = qztest::ReadFile(iniPath);
  std::string file = UserRecordFile(M1, true);
  qztest::WriteFile(iniPath, original + "[XMLEncoding]\nENCODING_MODE=UTF-8\n");
  int status = qztest::RunInChild([&] {
    std::string text;
    ASSERT_EQ(MakeSessionInfoXML(&text, "k", M1, "S", "h", 1, file.c_str()), 0u);
    EXPECT_EQ(text.substr(text.find("USERTYPE")), "USERTYPE=\"M\" ENCODING=\"UTF-8\"/>");
  });
  qztest::WriteFile(iniPath, original);
  EXPECT_EQ(status, 0);
}

TEST_F(LoginDb, PasswordCheckCountsFailuresAndHonoursTheLock) {
  Exec("insert into qzconfig (section, entry, value) values ('PASSWORD', 'MAX_ATTEMPT', '2')");
  EXPECT_EQ(DBCheckPassword(M1, "ann-pw"), 0u);
  EXPECT_EQ(DBCheckPassword(M1, "wrong"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(One("select passwdfailcnt from member where memberid = 'QZDM000001'"), "1");
  // A right password ends the run of wrong ones.
  EXPECT_EQ(DBCheckPassword(M1, "ann-pw"), 0u);
  EXPECT_EQ(One("select passwdfailcnt from member where memberid = 'QZDM000001'"), "0");
  EXPECT_EQ(DBCheckPassword(M1, "wrong"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(DBCheckPassword(M1, "wrong"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(One("select state from member where memberid = 'QZDM000001'"), "L");
  EXPECT_EQ(DBCheckPassword(M1, "ann-pw"), static_cast<std::uint32_t>(QZ_LOCKED_USER));
  // An unknown member is not told apart from a wrong password.
  EXPECT_EQ(DBCheckPassword("QZDM000099", "x"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  // An older plain stored value still verifies and is replaced by a hash;
  // the password keeps its age.
  Exec("update member set passwddtime = '2020/01/02 03:04:05' where memberid = 'QZDM000002'");
  EXPECT_EQ(DBCheckPassword(M2, "plain-old"), 0u);
  std::string stored = One("select passwd from member where memberid = 'QZDM000002'");
  EXPECT_TRUE(QZIsPasswordHash(stored.c_str())) << stored;
  EXPECT_EQ(One("select passwddtime from member where memberid = 'QZDM000002'"), "2020/01/02 03:04:05");
  EXPECT_EQ(DBCheckPassword(M2, "plain-old"), 0u);
}

TEST_F(LoginDb, PasswordChangeNeedsTheOldPasswordAndStoresAHash) {
  Exec("update member set passwdfailcnt = 2, changepasswd = 'T' where memberid = 'QZDM000001'");
  EXPECT_EQ(DBChangePassword("ann", "not-it", "new-pw"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(DBChangePassword("nobody", "x", "new-pw"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(DBChangePassword("ann", "", "new-pw"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  EXPECT_EQ(DBCheckPassword(M1, "ann-pw"), 0u) << "a refused change leaves the password";

  ASSERT_EQ(DBChangePassword("ann", "ann-pw", "new-pw"), 0u);
  EXPECT_EQ(One("select changepasswd || passwdfailcnt from member where memberid = 'QZDM000001'"), "F0");
  std::string stored = One("select passwd from member where memberid = 'QZDM000001'");
  EXPECT_TRUE(QZIsPasswordHash(stored.c_str()));
  EXPECT_EQ(stored.find("new-pw"), std::string::npos);
  EXPECT_EQ(One("select count(*) from member where memberid = 'QZDM000001' and passwddtime like '20__/__/__ __:__:__'"), "1");
  EXPECT_EQ(DBCheckPassword(M1, "new-pw"), 0u);
  EXPECT_EQ(DBCheckPassword(M1, "ann-pw"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  // A locked account keeps its password.
  EXPECT_EQ(DBChangePassword("cy", "cy-pw", "other"), static_cast<std::uint32_t>(QZ_LOCKED_USER));
}

TEST_F(LoginDb, WrongOldPasswordsLockTheAccountExceptForAdministrator) {
  Exec("insert into qzconfig (section, entry, value) values ('PASSWORD', 'MAX_ATTEMPT', '2')");
  Exec("update member set loginid = 'Administrator' where memberid = 'QZDM000002'");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DBChangePassword("Administrator", "bad", "x"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(DBChangePassword("ann", "bad", "x"), static_cast<std::uint32_t>(QZ_INVALID_LOGIN));
  }
  EXPECT_EQ(One("select state || passwdfailcnt from member where memberid = 'QZDM000001'"), "L2");
  EXPECT_EQ(One("select state || passwdfailcnt from member where memberid = 'QZDM000002'"), "N0");
  EXPECT_EQ(DBChangePassword("ann", "ann-pw", "x"), static_cast<std::uint32_t>(QZ_LOCKED_USER));
}

}  // namespace
