// PKI data of the sso table on real rows through the adapter: a member's PKI
// information with and without the caller's connection, two rows of one
// member, public keys inserted, replaced, removed and refused when another
// member holds them, and the server's PKI password stored enciphered and
// read back. The rows live in a schema of this test whose sso table has no
// primary key, so that two PKI rows of one member can exist.
#include <gtest/gtest.h>

#include <string>

#include "adapter_daemon_fixture.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_connection.h"
#include "server/login/pki_data.h"
#include "support/qztest.h"

namespace {

class PkiData : public AdapterDaemonTest {
 protected:
  PkiData() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_pki_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    Exec("CREATE TABLE " + schema_ +
         ".sso (memberid char(10) NOT NULL, svcsvrid varchar(10) NOT NULL, svctype varchar(10) NOT NULL,"
         " loginid varchar(100), logininfo varchar(2304), publickey varchar(1000))");
    Exec("CREATE UNIQUE INDEX ON " + schema_ + ".sso (svctype, publickey)");
    Exec("INSERT INTO " + schema_ +
         ".sso (memberid, svcsvrid, svctype, logininfo) VALUES"
         " ('M000000001', 'PKI_SSOSVR', 'PKI', 'cn=Ann;cert=one'),"
         " ('M000000002', 'PKI_SSOSVR', 'PKI', 'first'), ('M000000002', 'PKI_SSOSVR', 'PKI', 'second'),"
         " ('M000000003', 'PKI_SSOSVR', 'PKI', 'cn=Cy')");
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                 "\n[system]\nNUM_DB_CONNECTION=3\n");
  }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // The rows of a query, columns joined by '|', rows by ';'.
  std::string Rows(const std::string& sql) { return ProbeRows(sql, "<null>"); }
  std::string Keys() {
    return Rows("SELECT memberid, coalesce(publickey, '<null>') FROM " + schema_ +
                ".sso WHERE svctype = 'PKI' AND memberid <> '9999999999' ORDER BY memberid, logininfo");
  }

  std::string schema_;
};

TEST_F(PkiData, UserInformationWithAndWithoutConnection) {
  char info[kPKIInfoSize];
  ASSERT_EQ(GetUserPKIInfo(nullptr, "M000000001", info), 0u);
  EXPECT_STREQ(info, "cn=Ann;cert=one");
  CDConnection conn;
  ASSERT_EQ(conn.OpenSession(nullptr), 0u);
  ASSERT_EQ(GetUserPKIInfo(&conn, "M000000003", info), 0u);
  EXPECT_STREQ(info, "cn=Cy");
  // No row: 0 and an empty text.
  std::snprintf(info, sizeof info, "stale");
  ASSERT_EQ(GetUserPKIInfo(&conn, "M000000009", info), 0u);
  EXPECT_STREQ(info, "");
  // Two rows of one member.
  EXPECT_EQ(GetUserPKIInfo(&conn, "M000000002", info), 5760u);
  EXPECT_EQ(GetUserPKIInfo(nullptr, "M000000002", info), 5760u);
  // A hostile member id is a value, never SQL.
  EXPECT_EQ(GetUserPKIInfo(&conn, "' or ''='", info), 0u);
  EXPECT_STREQ(info, "");
  // The caller's session stays open and usable.
  ASSERT_EQ(GetUserPKIInfo(&conn, "M000000001", info), 0u);
  EXPECT_STREQ(info, "cn=Ann;cert=one");
  conn.CloseSession();
}

TEST_F(PkiData, PublicKeysInsertedReplacedRemovedAndRefused) {
  // M000000001 has a key row without a key: 51073 changes it.
  ASSERT_EQ(UpdatePublicKey("M000000001", "KEY-A"), 0u);
  // M000000004 has no row: 51073 changes none, 51072 inserts one.
  ASSERT_EQ(UpdatePublicKey("M000000004", "KEY-D"), 0u);
  EXPECT_EQ(Keys(), "M000000001|KEY-A;M000000002|<null>;M000000002|<null>;M000000003|<null>;M000000004|KEY-D");
  // The information of the row is kept.
  char info[kPKIInfoSize];
  ASSERT_EQ(GetUserPKIInfo(nullptr, "M000000001", info), 0u);
  EXPECT_STREQ(info, "cn=Ann;cert=one");
  // Replaced.
  ASSERT_EQ(UpdatePublicKey("M000000001", "KEY-B"), 0u);
  // Held by another member: 1301, nothing changed.
  EXPECT_EQ(UpdatePublicKey("M000000003", "KEY-B"), 1301u);
  EXPECT_EQ(Keys(), "M000000001|KEY-B;M000000002|<null>;M000000002|<null>;M000000003|<null>;M000000004|KEY-D");
  // The member's own key again is no clash.
  EXPECT_EQ(UpdatePublicKey("M000000001", "KEY-B"), 0u);
  // Removed: an empty key, no count; two members without a key are fine.
  ASSERT_EQ(UpdatePublicKey("M000000001", ""), 0u);
  ASSERT_EQ(UpdatePublicKey("M000000004", ""), 0u);
  EXPECT_EQ(Keys(), "M000000001|<null>;M000000002|<null>;M000000002|<null>;M000000003|<null>;M000000004|<null>");
  // Now free for another member.
  ASSERT_EQ(UpdatePublicKey("M000000003", "KEY-B"), 0u);
  // A quote in a key is data.
  ASSERT_EQ(UpdatePublicKey("M000000004", "k'ey"), 0u);
  EXPECT_EQ(Rows("SELECT publickey FROM " + schema_ + ".sso WHERE memberid = 'M000000004'"), "k'ey");
}

TEST_F(PkiData, ServerPasswordEncipheredAndReadBack) {
  // Each child is a fresh process with nothing kept yet.
  EXPECT_EQ(qztest::RunInChild([] {
              char pw[kPKIPasswordSize] = "x";
              EXPECT_EQ(GetServerPKIPassword(pw), 3000u);  // nothing stored
              EXPECT_STREQ(pw, "");
              ASSERT_EQ(SetServerPKIPassword("s3cret-PKI-pass"), 0u);
              ASSERT_EQ(GetServerPKIPassword(pw), 0u);
              EXPECT_STREQ(pw, "s3cret-PKI-pass");
              // Replaced in the table, yet this process keeps what it read.
              ASSERT_EQ(SetServerPKIPassword("second-pass"), 0u);
              ASSERT_EQ(GetServerPKIPassword(pw), 0u);
              EXPECT_STREQ(pw, "s3cret-PKI-pass");
            }),
            0);
  const std::string stored =
      Rows("SELECT svcsvrid, svctype, logininfo FROM " + schema_ + ".sso WHERE memberid = '9999999999'");
  // One row, enciphered with the installation key: digits, not the password.
  ASSERT_EQ(stored.rfind("PASSWD_ENC|PKI|", 0), 0u) << stored;
  const std::string enc = stored.substr(15);
  EXPECT_EQ(enc.find(';'), std::string::npos);
  EXPECT_EQ(enc.find_first_not_of("0123456789"), std::string::npos);
  char plain[QZ_CRYPT_TEXT_SIZE];
  ASSERT_EQ(DecryptString(enc.c_str(), plain), 0u);
  EXPECT_STREQ(plain, "second-pass");
  EXPECT_EQ(qztest::RunInChild([] {
              char pw[kPKIPasswordSize];
              ASSERT_EQ(GetServerPKIPassword(pw), 0u);
              EXPECT_STREQ(pw, "second-pass");
            }),
            0);
  // A NULL text is "not set".
  Exec("UPDATE " + schema_ + ".sso SET logininfo = NULL WHERE memberid = '9999999999'");
  EXPECT_EQ(qztest::RunInChild([] {
              char pw[kPKIPasswordSize];
              EXPECT_EQ(GetServerPKIPassword(pw), 3000u);
            }),
            0);
  // The password never reaches the adapter's output.
  EXPECT_EQ(Output().find("s3cret"), std::string::npos);
}

}  // namespace
