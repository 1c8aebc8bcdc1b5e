// Configuration values kept in the database, the correspondence switch and
// administrative audit events, through the real adapter on PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "common/runtime/string_crypt.h"
#include "server/query/db_config.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

class DbConfig : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("query_config_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    Exec("delete from qzconfig where section like 'QZT%' or section = 'CORRESPONDENCE'");
  }
  void TearDown() override {
    if (!IsSkipped()) Exec("delete from qzconfig where section like 'QZT%' or section = 'CORRESPONDENCE'");
    ResetCorrespondenceForTest();
  }
  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }
  CDConnection conn_;
  // Held until the test object goes, after TearDown has cleaned up.
  std::unique_ptr<DbRowsLock> lock_;
};

TEST_F(DbConfig, StoredValuesAndDefaults) {
  Exec("insert into qzconfig (section, entry, value) values ('QZTPASSWORD', 'MAX_ATTEMPT', '7'), "
       "('QZTPASSWORD', 'NAME', 'ABCDEFG'), ('QZTPASSWORD', 'EMPTY', null)");
  struct Case {
    const char* entry;
    ULONG dflt;
    std::uint32_t rc;
    ULONG value;
  } nums[] = {{"MAX_ATTEMPT", 5, 0, 7}, {"MAX_AGE", 90, 0, 90}, {"NAME", 1, 21722, 123}};
  for (const Case& c : nums) {
    ULONG v = 123;
    // A stored text that is no number fails in the database (its code).
    EXPECT_EQ(GetConfigurationNumericValue(&conn_, "QZTPASSWORD", c.entry, c.dflt, &v), c.rc) << c.entry;
    EXPECT_EQ(v, c.value) << c.entry;
  }
  struct TextCase {
    const char* entry;
    const char* dflt;
    UWORD room;
    const char* value;
  } texts[] = {{"NAME", "x", 100, "ABCDEFG"},
               {"NAME", "x", 5, "ABCD"},
               {"MISSING", "dflt'; drop table qzconfig; --", 100, "dflt'; drop table qzconfig; --"},
               {"EMPTY", "x", 100, ""}};
  for (const TextCase& c : texts) {
    char v[128] = "junk";
    EXPECT_EQ(GetConfigurationValue(&conn_, "QZTPASSWORD", c.entry, c.dflt, c.room, v), 0u) << c.entry;
    EXPECT_STREQ(v, c.value) << c.entry;
  }
  char v[8];
  ULONG n = 0;
  EXPECT_EQ(GetConfigurationValue(nullptr, "A", "B", "C", sizeof v, v), QZ_INVALID_VALUE);
  EXPECT_EQ(GetConfigurationNumericValue(nullptr, "A", "B", 1, &n), QZ_INVALID_VALUE);
  EXPECT_EQ(One("select count(*) from qzconfig where section = 'QZTPASSWORD'"), "3");
}

TEST_F(DbConfig, CorrespondenceSwitchIsReadOnceAndMarksTheFirstMarker) {
  Exec("insert into qzconfig (section, entry, value) values ('CORRESPONDENCE', 'ENABLED', 'true')");
  char text[] = "select 1 $$QZ_USE_LASTCORRESPONDENCE_0 x $$QZ_USE_LASTCORRESPONDENCE_0";
  EXPECT_EQ(ReplaceCorrespondenceQuery(text), 0u);
  EXPECT_STREQ(text, "select 1 $$QZ_USE_LASTCORRESPONDENCE_1 x $$QZ_USE_LASTCORRESPONDENCE_0");
  // Fixed for the life of the process: a later change is not seen.
  Exec("update qzconfig set value = 'FALSE' where section = 'CORRESPONDENCE'");
  EXPECT_TRUE(UseCorrespondence(&conn_));
  ResetCorrespondenceForTest();
  EXPECT_FALSE(UseCorrespondence(&conn_));
  char plain[] = "select $$QZ_USE_LASTCORRESPONDENCE_0";
  ReplaceCorrespondenceQuery(plain);
  EXPECT_STREQ(plain, "select $$QZ_USE_LASTCORRESPONDENCE_0");
}

TEST_F(DbConfig, AuditEventsAreStoredWithEveryField) {
  std::string detail(5000, 'd');
  EXPECT_EQ(AddAdministrativeEvent(&conn_, "0000000001", "Ann O'Neil", "LOGIN_FAILED", "obj1", "USER",
                                   "name", "127.0.0.1", "bad password"),
            0u);
  EXPECT_EQ(AddAdministrativeEvent(&conn_, "0000000002", nullptr, "GROUP_CHANGED", nullptr, nullptr, nullptr,
                                   nullptr, detail.c_str()),
            0u);
  EXPECT_EQ(One("select actor || '|' || actorname || '|' || event || '|' || objid || '|' || objtype || '|' || "
                "objname || '|' || ipaddr || '|' || detail from auditadm where actor = '0000000001' "
                "order by auditid desc limit 1"),
            "0000000001|Ann O'Neil|LOGIN_FAILED|obj1|USER|name|127.0.0.1|bad password");
  EXPECT_EQ(One("select coalesce(actorname, 'NULL') || length(detail) from auditadm where actor = '0000000002' "
                "order by auditid desc limit 1"),
            "NULL4096");
  EXPECT_EQ(AddAdministrativeEvent(nullptr, "a", "b", "c", "d", "e", "f", "g", "h"), QZ_INVALID_VALUE);
}

// Service logins read from real rows: the enciphered secret comes back
// deciphered, a missing login leaves the outputs alone (single sign-on) or
// gives 4320 (document management), and the ids are bound values.
TEST_F(DbConfig, ServiceLoginsAreReadAndDeciphered) {
  char info[QZ_CRYPT_TEXT_SIZE], pass[QZ_CRYPT_TEXT_SIZE];
  ASSERT_EQ(EncryptLongString("sso secret 'x'", info), 0u);
  ASSERT_EQ(EncryptLongString("edms password of some length, over one block", pass), 0u);
  Exec("delete from sso where svcsvrid like 'QZT%'");
  Exec("delete from va_svr where svrid like 'QZT%'");
  Exec(std::string("insert into sso (svcsvrid, memberid, svctype, loginid, logininfo) values "
                   "('QZTSVC0001', 'QZM0000001', 'EDMS', 'ann.login', '") + info + "')");
  Exec(std::string("insert into va_svr (svrid, name, svctype, loginid, passwd) values "
                   "('QZTSVC0001', 'Vault', 'EDMS', 'sysadmin', '") + pass + "')");

  struct SsoCase {
    const char* server;
    const char* member;
    const char* type;
    const char* login;  // "-" when the outputs stay untouched
    const char* info;
  } sso[] = {
      {"QZTSVC0001", "QZM0000001", "EDMS", "ann.login", "sso secret 'x'"},
      {"QZTSVC0001", "QZM0000001", "MAIL", "-", "-"},
      {"QZTSVC0001", "QZM0000001' or '1'='1", "EDMS", "-", "-"},
      {"QZTSVC0002", "QZM0000001", "EDMS", "-", "-"},
  };
  for (const SsoCase& c : sso) {
    char login[QZ_SERVICE_LOGINID_SIZE] = "-", secret[QZ_SERVICE_SECRET_SIZE] = "-", type[QZ_SERVICE_TYPE_SIZE] = "-";
    EXPECT_EQ(GetMemberSSOInfo(&conn_, c.server, c.member, c.type, login, secret, type), 0u) << c.member << c.type;
    EXPECT_STREQ(login, c.login) << c.member << c.type;
    EXPECT_STREQ(secret, c.info) << c.member << c.type;
    EXPECT_STREQ(type, c.login[0] == '-' ? "-" : c.type);
  }

  struct EdmsCase {
    const char* server;
    std::uint32_t rc;
    const char* login;
    const char* password;
  } edms[] = {
      {"QZTSVC0001", 0, "sysadmin", "edms password of some length, over one block"},
      {"QZTSVC0009", QZ_ERROR_NO_DATA, "-", "-"},
      {"QZTSVC0001' --", QZ_ERROR_NO_DATA, "-", "-"},
      {"", QZ_INVALID_VALUE, "-", "-"},
      {nullptr, QZ_INVALID_VALUE, "-", "-"},
  };
  for (const EdmsCase& c : edms) {
    char login[QZ_SERVICE_LOGINID_SIZE] = "-", secret[QZ_SERVICE_SECRET_SIZE] = "-";
    EXPECT_EQ(GetSystemEDMSLoginInfo(&conn_, c.server, login, secret), c.rc) << (c.server ? c.server : "null");
    EXPECT_STREQ(login, c.login);
    EXPECT_STREQ(secret, c.password);
  }
  Exec("delete from sso where svcsvrid like 'QZT%'");
  Exec("delete from va_svr where svrid like 'QZT%'");
}

}  // namespace

TEST(DbConfigDay, UtcBoundsOfTheLocalDay) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // Two hours east of UTC (POSIX sign is reversed).
  setenv("TZ", "QZT-2", 1);
  tzset();
  char from[20], to[20];
  uGetGMTOneDay(from, to);
  time_t now = std::time(nullptr) + 2 * 3600;
  struct tm local;
  gmtime_r(&now, &local);
  char expectFrom[64];
  // Local midnight is 22:00 UTC of the day before.
  time_t prev = now - 24 * 3600;
  struct tm p;
  gmtime_r(&prev, &p);
  std::snprintf(expectFrom, sizeof expectFrom, "%4d/%02d/%02d 22:00:00", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
  char expectTo[64];
  std::snprintf(expectTo, sizeof expectTo, "%4d/%02d/%02d 21:59:59", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  EXPECT_STREQ(from, expectFrom);
  EXPECT_STREQ(to, expectTo);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}
