// The authentication methods of a real qzserd over TCP, with the real
// adapter on PostgreSQL: LDAP logins through the LDAP service stand-in
// (tests/peers/ldap_service) and a real slapd; portlet tokens by each
// identity map from trusted (127.0.0.2) and untrusted (127.0.0.3) web
// tiers; PKI, NT, SPNEGO and product single-sign-on keys; the web-service
// login (10114), Kerberos logins (10134) and the Kerberos ticket (10132);
// the audit row of every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "server_row.h"
#include "slapd_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace serdtest;

constexpr const char* kServerID = "QZASVR0001";
constexpr const char* kDept = "QZAD000001";
constexpr const char* kAnn = "QZAM000001";    // in LDAP; Kerberos flag; every identity attribute
constexpr const char* kBob = "QZAM000002";    // no LDAP name; no Kerberos flag
constexpr const char* kCat = "QZAM000003";    // shares Bob's e-mail
constexpr const char* kDan = "QZAM000004";    // in LDAP with an expired password
constexpr const char* kScript = "QZAM000005";  // the built-in "script" account, with an LDAP name
constexpr const char* kMasterPw = "master-secret";
constexpr const char* kAnnDN = "uid=ann,ou=people,dc=qz,dc=test";
constexpr const char* kDanDN = "uid=dan,ou=people,dc=qz,dc=test";

const int kInvalidLogin = static_cast<int>(QZ_INVALID_LOGIN);

class AuthMethodsTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("auth_methods_rows");
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the first start answers.
    svrRow_ = std::make_unique<ServerRow>(conn_, kServerID, 0);
    svrRow_->Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Exec(std::string("insert into member (memberid, name, managerid, type) values ('") + kDept + "', 'Auth desk', '" +
         kBob + "', 'D')");
    AddMember(kAnn, "Ann", "qzam_ann", "ann-pw", kAnnDN, "U", 4);
    AddMember(kBob, "Bob", "qzam_bob", "bob-pw", "", "U", 0);
    AddMember(kCat, "Cat", "qzam_cat", "cat-pw", "", "U", 0);
    AddMember(kDan, "Dan", "qzam_dan", "dan-pw", kDanDN, "U", 4);
    AddMember(kScript, "Script", "sCRIPT", "script-pw", "uid=script,ou=people,dc=qz,dc=test", "U", 0);
    Exec(std::string("update member set shortname = 'annie', email = 'ann@qz.test', customa = 'A-1', customb = "
                     "'B-1', customc = 'C-1', customd = 'D-1', custome = 'E-1' where memberid = '") + kAnn + "'");
    Exec(std::string("update member set email = 'dup@qz.test', customa = 'emp-77' where memberid in ('") + kBob +
         "', '" + kCat + "')");
    Exec(std::string("update member set customb = ' Emp-99 ' where memberid = '") + kBob + "'");
    std::string master;
    ASSERT_EQ(QZHashPassword(kMasterPw, &master), 0u);
    Exec("insert into sso (memberid, svcsvrid, svctype, logininfo) values ('9999999999', 'MASTER', 'MASTER', '" +
         master + "')");
    Exec(std::string("insert into sso (memberid, svcsvrid, svctype, publickey) values ('") + kAnn +
         "', 'PKI_SSOSVR', 'PKI', 'qza-pki-ann'), ('" + kBob + "', 'NT_SSO_SVR', 'NT', 'QZA\\bob')");
    // One portlet per identity map, and one naming an attribute nobody has.
    const char* maps[][3] = {{"QZAP001", "loginid", "M"}, {"QZAP002", "shortname", "O"},
                             {"QZAP003", "email", "O"},   {"QZAP004", "customa", "O"},
                             {"QZAP005", "customb", "O"}, {"QZAP006", "customc", "O"},
                             {"QZAP007", "customd", "O"}, {"QZAP008", "CUSTOME", "O"},
                             {"QZAP009", "colour", "O"}};
    for (auto& m : maps)
      Exec(std::string("insert into vistrellist (id, type, name, identitymap, authmethod) values ('") + m[0] +
           "', 'V', 'portlet', '" + m[1] + "', '" + m[2] + "')");
  }

  void TearDown() override {
    serd_.reset();
    StopLdapService();
    if (IsSkipped()) return;
    DeleteRows();
  }

  void DeleteRows() {
    Exec("delete from usrsession where memberid like 'QZAM%'");
    Exec("delete from sso where memberid like 'QZAM%' or svctype = 'MASTER'");
    Exec("delete from vistrellist where id like 'QZAP%'");
    Exec("delete from auditadm where ipaddr like '10.93.%' or actor like 'QZAM%'");
    Exec("delete from member where memberid like 'QZAM%'");
    Exec("delete from member where memberid like 'QZAD%'");
  }

  void AddMember(const char* id, const char* name, const char* login, const char* pw, const char* dn,
                 const char* type, int etcinfo) {
    std::string hash;
    ASSERT_EQ(QZHashPassword(pw, &hash), 0u);
    Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, ldapdn, passwd, "
                     "passwdfailcnt, changepasswd, passwdneverexpire, etcinfo) values ('") +
         id + "', '" + name + "', '" + type + "', '" + kDept + "', '" + login + "', 'N', '" + kServerID + "', " +
         (dn[0] != '\0' ? "'" + std::string(dn) + "'" : "null") + ", '" + hash + "', 0, 'F', 'T', " +
         std::to_string(etcinfo) + ")");
  }

  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }

  // slapd with Ann and Dan, and the LDAP service in front of it.
  void StartLdap() {
    ASSERT_TRUE(ldap_.Start({{kAnnDN, "ann-ldap"}, {kDanDN, "dan-ldap"}})) << ldap_.Error();
    ldapPort_ = qztest::FreeLoopbackPort();
    ldapPid_ = fork();
    if (ldapPid_ == 0) {
      int log = open(dir_.file("ldap_service.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string bin = qztest::BinDir() + "/ldap_service";
      const std::string expired = std::string(kDanDN) + "=18257";
      execl(bin.c_str(), bin.c_str(), std::to_string(ldapPort_).c_str(), ldap_.Uri().c_str(), expired.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(qztest::WaitFor(
        [&] { return qztest::ReadFile(dir_.file("ldap_service.out")).find("listening") != std::string::npos; }));
  }
  void StopLdapService() {
    if (ldapPid_ > 0) {
      kill(ldapPid_, SIGKILL);
      waitpid(ldapPid_, nullptr, 0);
      ldapPid_ = -1;
    }
  }

  // qzserd trusting 127.0.0.2; sso is the [AUTHENTICATION] SSO setting;
  // debugLogin turns the login's debug output on.
  void StartServer(const std::string& sso, bool ldap, bool debugLogin = false) {
    serd_ = std::make_unique<SerdServer>();
    std::string serverIni = "[WAS]\nTrustedServer.0=127.0.0.2\nTrustedServer.1=NotUse\nTrustedServer.2=127.0.0.3\n";
    if (ldap) serverIni += "[QZLDPEXE]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(ldapPort_) + "\n";
    systemIni_ = "[System]\nCheckIPAddressWhenLogin=TRUE\n[AUTHENTICATION]\nSSO=" + sso + "\n" +
                 (ldap ? "AUTHENTICATION_SOURCE=LDAP\n" : "");
    ASSERT_NO_FATAL_FAILURE(serd_->Prepare(AdapterEnv::ProgramDir(), kServerID, serverIni, systemIni_));
    if (debugLogin) qztest::WriteFile(serd_->dir().file("_DEBUG_QZLOGIN"), "");
    svrRow_->SetPort(serd_->notyPort() - 13);
    ASSERT_NO_FATAL_FAILURE(serd_->Start([&] { svrRow_->Claim(); }, [&] { svrRow_->Release(); }));
  }
  void SetSystemSSO(const std::string& sso) {
    qztest::WriteFile(serd_->Home() + "/system/qzsystem.ini",
                      "[System]\nCheckIPAddressWhenLogin=TRUE\n[AUTHENTICATION]\nSSO=" + sso + "\n");
  }

  // 10131 from a web tier for a browser address.
  Reply WebLogin(const std::string& login, const std::string& pw, const std::string& browser,
                 const char* tier = "127.0.0.2") {
    return Call(serd_->port(), 10131, {T("127.0.0.1"), N(serd_->port()), T(browser), T(login), T(qztest::EncipheredPassword(pw)), N(0)},
                dir_.path(), tier);
  }
  // 10133 from a web tier for a browser address; a SPNEGO key's password
  // (after its first character 11) enciphered as the client library sends
  // it.
  Reply SSOLogin(const std::string& category, const std::string& key, const std::string& browser,
                 const char* tier = "127.0.0.2") {
    std::string sent = key;
    const std::size_t vt = key.find('\v');
    if (category == "SPNEGO" && vt != std::string::npos)
      sent = key.substr(0, vt + 1) + qztest::EncipheredPassword(key.substr(vt + 1));
    return SSOLoginAsSent(category, sent, browser, tier);
  }
  Reply SSOLoginAsSent(const std::string& category, const std::string& key, const std::string& browser,
                       const char* tier = "127.0.0.2") {
    return Call(serd_->port(), 10133, {T("127.0.0.1"), N(serd_->port()), T(browser), T(category), T(key), N(0)},
                dir_.path(), tier);
  }
  // The failed-login audit rows of a browser address: "event|detail".
  std::string Audit(const std::string& browser) {
    return One("select string_agg(event || '|' || detail, ';' order by auditid) from auditadm where ipaddr = '" +
               browser + "'");
  }
  std::string Output() { return serd_ ? serd_->Output() : ""; }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<ServerRow> svrRow_;
  CDConnection conn_;
  std::unique_ptr<SerdServer> serd_;
  SlapdServer ldap_;
  std::uint32_t ldapPort_ = 0;
  pid_t ldapPid_ = -1;
  std::string systemIni_;
};

// LDAP logins: a member kept in LDAP is checked by the LDAP service against
// slapd (right and wrong password, a service answer of its own); a member
// without a name and the built-in accounts by their stored password; a
// service that is down gives 18256. Every failure has its audit row.
TEST_F(AuthMethodsTest, LdapLoginsGoThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(StartLdap());
  {
    // Once the service is stopped below, this server's tries to reach it
    // give up at once.
    const qztest::ShortNetRetries quick;
    ASSERT_NO_FATAL_FAILURE(StartServer("None", true));
  }
  struct Case {
    const char* login;
    const char* pw;
    int ack;
    const char* audit;  // the audit row of the failure, or ""
  } cases[] = {
      {"qzam_ann", "ann-ldap", 0, ""},
      {"qzam_ann", "ann-pw", static_cast<int>(QZ_LDAP_SYSTEM_AUTH),
       "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"18252\">\n"
       "\t</MSG>\n</ADMINAUDIT>"},
      {"qzam_dan", "dan-ldap", static_cast<int>(QZ_LDAP_SYSTEM_PASSWORD_EXPIRED),
       "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"18257\">\n"
       "\t</MSG>\n</ADMINAUDIT>"},
      // No distinguished name: the stored password decides.
      {"qzam_bob", "bob-pw", 0, ""},
      {"qzam_bob", "bob-ldap", kInvalidLogin, "LOGINFAILED|3100"},
      // A built-in account never goes to LDAP.
      {"sCRIPT", "script-pw", 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string browser = "10.93.1." + std::to_string(++n);
    SCOPED_TRACE(std::string(c.login) + "/" + c.pw);
    Reply r = WebLogin(c.login, c.pw, browser);
    EXPECT_EQ(r.ack, c.ack) << Output();
    EXPECT_EQ(r.protocol, c.ack == 0 ? "SSNNY" : "");
    EXPECT_EQ(Audit(browser), c.ack == 0 ? "<null>" : c.audit);
  }
  // The LDAP password never counts as a wrong password here.
  EXPECT_EQ(One(std::string("select passwdfailcnt from member where memberid = '") + kAnn + "'"), "0");
  // The service goes away: 18256, audited.
  StopLdapService();
  Reply r = WebLogin("qzam_ann", "ann-ldap", "10.93.1.99");
  EXPECT_EQ(r.ack, static_cast<int>(QZ_LDAP_DAEMON_DOWN)) << Output();
  EXPECT_EQ(Audit("10.93.1.99"), "LOGINFAILED|18256");
  // No password reached the log.
  for (const char* pw : {"ann-ldap", "ann-pw", "dan-ldap", "bob-ldap"})
    EXPECT_EQ(Output().find(pw), std::string::npos) << pw;
}

// Portlet tokens: each identity map finds the member it names; the token
// of portlet QZAP001 checks the master password, the others the member's
// own; a tier that is not trusted, a portlet that does not exist, an
// unknown map, no member and two members are refused, each with its audit
// row.
TEST_F(AuthMethodsTest, PortletTokensByIdentityMap) {
  ASSERT_NO_FATAL_FAILURE(StartServer("None", false));
  struct Case {
    const char* token;
    const char* pw;
    const char* tier;
    int ack;
    const char* member;  // logged in, or null
  } cases[] = {
      {"@QZAP001;qzam_ann", kMasterPw, "127.0.0.2", 0, kAnn},
      {"@QZAP001;qzam_ann", "ann-pw", "127.0.0.2", kInvalidLogin, nullptr},
      {"@QZAP001;qzam_ann", kMasterPw, "127.0.0.3", static_cast<int>(QZ_UNAUTHORIZED_ACCESS), nullptr},
      {"@QZAP002;annie", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP003;ann@qz.test", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP004;A-1", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP005;B-1", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP006;C-1", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP007;D-1", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP008;E-1", "ann-pw", "127.0.0.2", 0, kAnn},
      {"@QZAP003;ann@qz.test", kMasterPw, "127.0.0.2", kInvalidLogin, nullptr},
      {"@QZAP003;dup@qz.test", "bob-pw", "127.0.0.2", kInvalidLogin, nullptr},   // two members
      {"@QZAP003;none@qz.test", "bob-pw", "127.0.0.2", kInvalidLogin, nullptr},  // no member
      {"@QZAP009;red", "ann-pw", "127.0.0.2", static_cast<int>(QZ_INVALID_VALUE), nullptr},
      {"@QZAP999;qzam_ann", "ann-pw", "127.0.0.2", static_cast<int>(QZ_ERROR_RECORD_NOT_FOUND), nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string browser = "10.93.2." + std::to_string(++n);
    SCOPED_TRACE(std::string(c.token) + " from " + c.tier);
    Exec("delete from usrsession where memberid like 'QZAM%'");
    Reply r = WebLogin(c.token, c.pw, browser, c.tier);
    EXPECT_EQ(r.ack, c.ack) << Output();
    if (c.member != nullptr) {
      ASSERT_EQ(r.strings.size(), 2u);
      EXPECT_EQ(r.strings[1], c.member);
      EXPECT_EQ(One(std::string("select ipaddr from usrsession where memberid = '") + c.member + "'"), browser);
      EXPECT_EQ(Audit(browser), "<null>");
    } else {
      EXPECT_NE(Audit(browser), "<null>");
    }
  }
  EXPECT_EQ(Audit("10.93.2.13"),
            "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"3102\">\n"
            "\t\t<FIELD name=\"loginid\" value=\"@QZAP003;none@qz.test\"/>\n\t</MSG>\n</ADMINAUDIT>");
  EXPECT_EQ(Audit("10.93.2.3"), "LOGINFAILED|2520");
  for (const char* pw : {kMasterPw, "ann-pw"}) EXPECT_EQ(Output().find(pw), std::string::npos) << pw;
}

// A portlet identity that names no member, or two, is refused by the
// computation a wrong password of a member runs: one Argon2id verification
// of today's cost (the login's debug output names the routine and cost of
// each check), as the master password or a member's own wrong password is.
TEST_F(AuthMethodsTest, APortletIdentityNamingNobodyCostsWhatAWrongPasswordCosts) {
  ASSERT_NO_FATAL_FAILURE(StartServer("None", false, true));
  struct Case {
    const char* token;
    const char* pw;
  } cases[] = {
      {"@QZAP003;ann@qz.test", "wrong-pw"},   // a member's own password, wrong
      {"@QZAP001;qzam_ann", "wrong-pw"},      // the master password, wrong
      {"@QZAP003;none@qz.test", "bob-pw"},    // no member
      {"@QZAP003;dup@qz.test", "bob-pw"},     // two members
      {"@QZAP001;qzam_nobody", kMasterPw},    // no member, by login id
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const std::size_t before = Output().size();
    EXPECT_EQ(WebLogin(c.token, c.pw, "10.93.4." + std::to_string(++n), "127.0.0.2").ack, kInvalidLogin);
    const std::string out = Output().substr(before);
    std::vector<std::string> lines;
    for (std::size_t at = out.find(" password hash: "); at != std::string::npos;
         at = out.find(" password hash: ", at + 1)) {
      const std::size_t start = out.rfind(" DBG ", at) + 5;
      lines.push_back(out.substr(start, out.find('\n', at) - start));
    }
    EXPECT_EQ(lines, std::vector<std::string>{"GetUserDetails() password hash: argon2id_verify m=19456 t=2 p=1 i=0"})
        << out;
  }
}

// PKI, NT and SPNEGO keys: only from a trusted web server; empty and
// unknown keys are refused; a SPNEGO key is the login id, character 11 and
// the master password, whose login id part may not pass 100 characters.
// The product single sign-on is not enabled here. Keys never reach the log
// or an audit row whole.
TEST_F(AuthMethodsTest, SingleSignOnKeysFromTrustedServersOnly) {
  ASSERT_NO_FATAL_FAILURE(StartServer("SPNEGO", false));
  const std::string longID(101, 'q');
  struct Case {
    const char* category;
    std::string key;
    const char* tier;
    int ack;
    const char* member;
  } cases[] = {
      {"PKI", "qza-pki-ann", "127.0.0.2", 0, kAnn},
      {"PKI", "qza-pki-ann", "127.0.0.3", static_cast<int>(QZ_UNAUTHORIZED_ACCESS), nullptr},
      {"PKI", "qza-pki-nobody", "127.0.0.2", static_cast<int>(QZ_CANNOT_LOGIN_PKISSO), nullptr},
      {"PKI", "", "127.0.0.2", static_cast<int>(QZ_INVALID_VALUE), nullptr},
      {"NT", "QZA\\bob", "127.0.0.2", 0, kBob},
      {"NT", "QZA\\bob", "127.0.0.3", static_cast<int>(QZ_UNAUTHORIZED_ACCESS), nullptr},
      {"NT", "QZA\\nobody", "127.0.0.2", static_cast<int>(QZ_CANNOT_LOGIN_NTSSO), nullptr},
      {"SPNEGO", std::string("qzam_ann\v") + kMasterPw, "127.0.0.2", 0, kAnn},
      {"SPNEGO", std::string("qzam_ann\v") + kMasterPw, "127.0.0.3", static_cast<int>(QZ_CANNOT_LOGIN_SPNEGO),
       nullptr},
      {"SPNEGO", "qzam_ann\vwrong", "127.0.0.2", kInvalidLogin, nullptr},
      {"SPNEGO", "qzam_ann", "127.0.0.2", static_cast<int>(QZ_INVALID_SSO_KEY), nullptr},
      {"SPNEGO", std::string("qzam_none\v") + kMasterPw, "127.0.0.2", static_cast<int>(QZ_CANNOT_LOGIN_SPNEGO),
       nullptr},
      {"SPNEGO", longID + "\v" + kMasterPw, "127.0.0.2", static_cast<int>(QZ_INVALID_SSO_KEY), nullptr},
      {"ZAROVEVIVI", std::string("qzam_ann\v") + kMasterPw, "127.0.0.2",
       static_cast<int>(QZ_CANNOT_LOGIN_ZAROVEVIVI), nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string browser = "10.93.3." + std::to_string(++n);
    SCOPED_TRACE(std::string(c.category) + " #" + std::to_string(n) + " from " + c.tier);
    Exec("delete from usrsession where memberid like 'QZAM%'");
    Reply r = SSOLogin(c.category, c.key, browser, c.tier);
    EXPECT_EQ(r.ack, c.ack) << Output();
    if (c.member != nullptr) {
      ASSERT_EQ(r.strings.size(), 2u);
      EXPECT_EQ(r.strings[1], c.member);
      EXPECT_EQ(Audit(browser), "<null>");
    } else {
      EXPECT_NE(Audit(browser), "<null>");
    }
  }
  // A SPNEGO key whose password comes in clear is a failed login.
  EXPECT_EQ(SSOLoginAsSent("SPNEGO", std::string("qzam_ann\v") + kMasterPw, "10.93.3.90").ack, kInvalidLogin);
  // The PKI audit row holds the key only masked.
  EXPECT_EQ(Audit("10.93.3.3"),
            "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"3109\">\n"
            "\t\t<FIELD name=\"pkikey\" value=\"qza-pk...\"/>\n\t</MSG>\n</ADMINAUDIT>");
  EXPECT_EQ(Audit("10.93.3.12"),
            "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"3123\">\n"
            "\t\t<FIELD name=\"identity\" value=\"qzam_none\"/>\n\t</MSG>\n</ADMINAUDIT>");
  const std::string out = Output();
  for (const char* secret : {"qza-pki-nobody", "qza-pki-ann", "QZA\\nobody", kMasterPw})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// The product single sign-on enabled: the master password and the login
// id, from a trusted web server; SPNEGO is then not enabled.
TEST_F(AuthMethodsTest, ProductSingleSignOn) {
  ASSERT_NO_FATAL_FAILURE(StartServer("ZAROVEVIVI", false));
  auto identity = [](const char* who) {
    return std::string("LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG "
                       "code=\"3123\">\n\t\t<FIELD name=\"identity\" value=\"") +
           who + "\"/>\n\t</MSG>\n</ADMINAUDIT>";
  };
  struct Case {
    const char* category;
    std::string key;
    const char* tier;
    int ack;
    std::string audit;
  } cases[] = {
      {"ZaroveVivi", std::string("qzam_bob\v") + kMasterPw, "127.0.0.2", 0, "<null>"},
      {"ZAROVEVIVI", std::string("qzam_bob\v") + kMasterPw, "127.0.0.3", static_cast<int>(QZ_CANNOT_LOGIN_ZAROVEVIVI),
       "LOGINFAILED|3124"},
      {"ZAROVEVIVI", "qzam_bob\vbob-pw", "127.0.0.2", kInvalidLogin, "LOGINFAILED|3121"},
      {"ZAROVEVIVI", std::string("qzam_none\v") + kMasterPw, "127.0.0.2", static_cast<int>(QZ_CANNOT_LOGIN_SPNEGO),
       identity("qzam_none")},
      {"SPNEGO", std::string("qzam_bob\v") + kMasterPw, "127.0.0.2", static_cast<int>(QZ_CANNOT_LOGIN_SPNEGO),
       identity("qzam_bob")},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string browser = "10.93.4." + std::to_string(++n);
    SCOPED_TRACE(browser);
    Exec("delete from usrsession where memberid like 'QZAM%'");
    Reply r = SSOLogin(c.category, c.key, browser, c.tier);
    EXPECT_EQ(r.ack, c.ack) << Output();
    EXPECT_EQ(Audit(browser), c.audit);
  }
  // Without any master password stored: 3122.
  Exec("delete from sso where svctype = 'MASTER'");
  EXPECT_EQ(SSOLogin("ZAROVEVIVI", std::string("qzam_bob\v") + kMasterPw, "10.93.4.99").ack,
            static_cast<int>(QZ_NO_MASTER_PASSWORD));
  EXPECT_EQ(Output().find(kMasterPw), std::string::npos);
}

// The web-service login hands a trusted caller the desktop session of the
// member it names (exact value first, then without regard to case and
// blanks); a member without a desktop session gets 3103 with the login id;
// nobody, two members and an untrusted caller are refused. The Kerberos
// login of a trusted web tier needs the member's Kerberos flag unless SSO is
// KERBEROS; a second one joins the live session and leaves its row alone.
// The Kerberos ticket never comes: 3117.
TEST_F(AuthMethodsTest, WebServiceAndKerberosLogins) {
  ASSERT_NO_FATAL_FAILURE(StartServer("NT", false));
  auto byWebService = [&](const std::string& category, const std::string& number, const char* from) {
    return Call(serd_->port(), 10114, {T("127.0.0.1"), N(serd_->port()), T(category), T(number)}, dir_.path(), from);
  };
  // Nobody logged in yet.
  Reply r = byWebService("customa", "A-1", "127.0.0.2");
  EXPECT_EQ(r.ack, static_cast<int>(QZ_ERROR_NO_SESSION_INFO)) << Output();
  EXPECT_EQ(r.protocol, "SS");
  EXPECT_EQ(r.strings, (std::vector<std::string>{"", "qzam_ann"}));

  // Kerberos logins: trusted and not, with and without the flag, under each
  // SSO setting.
  auto kerberos = [&](const std::string& principal, const char* from, const std::string& browser) {
    return Call(serd_->port(), 10134, {T("127.0.0.1"), N(serd_->port()), T(browser), T(principal), N(0), N(88),
                                       T("QZUsers")},
                dir_.path(), from);
  };
  struct Case {
    const char* sso;
    const char* principal;
    const char* from;
    int ack;
  } cases[] = {
      {"NT", "QZA\\qzam_ann", "127.0.0.3", static_cast<int>(QZ_CANNOT_LOGIN_KERBEROS)},
      {"NT", "QZA\\qzam_bob", "127.0.0.2", static_cast<int>(QZ_NOT_KERBEROS_SSO_USER)},
      {"ZAROVEVIVI", "QZA\\qzam_bob", "127.0.0.2", static_cast<int>(QZ_NOT_KERBEROS_SSO_USER)},
      {"NT", "qzam_ann", "127.0.0.2", static_cast<int>(QZ_CANNOT_USE_ACCOUNT)},
      {"NT", "QZA\\qzam_nobody", "127.0.0.2", kInvalidLogin},
      {"NT", "QZA\\qzam_ann", "127.0.0.2", 0},
      {"KERBEROS", "QZA\\qzam_bob", "127.0.0.2", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string browser = "10.93.5." + std::to_string(++n);
    SCOPED_TRACE(std::string(c.sso) + " " + c.principal + " from " + c.from);
    SetSystemSSO(c.sso);
    Reply k = kerberos(c.principal, c.from, browser);
    EXPECT_EQ(k.ack, c.ack) << Output();
    if (c.ack == 0) {
      // The session text as a counted block and its length.
      EXPECT_EQ(k.protocol, "BUSNYY");
      ASSERT_EQ(k.blocks.size(), 1u);
      ASSERT_EQ(k.numbers.size(), 1u);
      EXPECT_EQ(k.numbers[0], k.blocks[0].size());
      EXPECT_EQ(k.blocks[0].find("<SESSIONINFO KEY=\""), 0u) << k.blocks[0];
      EXPECT_EQ(Audit(browser), "<null>");
    } else {
      // A failed Kerberos login is audited like any failed login.
      EXPECT_EQ(Audit(browser),
                c.ack == kInvalidLogin
                    ? "LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG "
                      "code=\"3102\">\n\t\t<FIELD name=\"loginid\" value=\"qzam_nobody\"/>\n\t</MSG>\n</ADMINAUDIT>"
                    : "LOGINFAILED|" + std::to_string(c.ack));
    }
  }
  // Ann's Kerberos session row; a second Kerberos login joins it and leaves
  // the row as it was.
  const std::string row = One(std::string("select sessionkey || '/' || logincnt || '/' || ipaddr from usrsession "
                                          "where memberid = '") + kAnn + "' and device = 'DESKTOP'");
  EXPECT_EQ(row.substr(row.find('/')), "/1/10.93.5.6");
  SetSystemSSO("NT");
  Reply again = kerberos("QZA\\qzam_ann", "127.0.0.2", "10.93.5.6");
  ASSERT_EQ(again.ack, 0) << Output();
  EXPECT_EQ(Attr(again.blocks[0], "KEY"), row.substr(0, row.find('/')));
  EXPECT_EQ(One(std::string("select sessionkey || '/' || logincnt || '/' || ipaddr from usrsession where memberid = '") +
                kAnn + "' and device = 'DESKTOP'"),
            row);

  // Now the web service finds Ann's desktop session (exact value), Bob's by
  // the value without case and blanks; untrusted, nobody and two members.
  r = byWebService("customa", "A-1", "127.0.0.2");
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "SS");
  ASSERT_EQ(r.strings.size(), 2u);
  EXPECT_EQ(Attr(r.strings[0], "KEY"), row.substr(0, row.find('/')));
  EXPECT_EQ(Attr(r.strings[0], "USERID"), kAnn);
  EXPECT_EQ(r.strings[1], "qzam_ann");
  r = byWebService("CustomB", "emp-99", "127.0.0.2");
  EXPECT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.strings.size() == 2 ? r.strings[1] : "", "qzam_bob");
  EXPECT_EQ(byWebService("customa", "A-1", "127.0.0.3").ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(byWebService("customa", "nobody", "127.0.0.2").ack, kInvalidLogin);
  EXPECT_EQ(byWebService("customa", "emp-77", "127.0.0.2").ack, kInvalidLogin);

  // 10132: the context never completes.
  Reply t = Call(serd_->port(), 10132, {T("127.0.0.1"), N(serd_->port()), T("QZA\\qzam_ann")}, dir_.path());
  EXPECT_EQ(t.ack, static_cast<int>(QZ_KERBEROS_INCOMPLETE));
  EXPECT_EQ(t.protocol, "");
  // No session key reached the log whole.
  EXPECT_EQ(Output().find(row.substr(0, row.find('/'))), std::string::npos);
}

}  // namespace
