// The login back end on real member, usrsession, sso and audit rows in
// PostgreSQL through the adapter: the password policy (attempt limit and
// lock, the administrator exemption, forced change, ageing and its
// exemptions, the reset of the failure count, hashing of an older plain
// value), the session row cases (first login, shared session, refusal from
// another address, forced take-over, mobile count, attach, the address
// check switched off), single sign-on by category, the user record-set file
// and the audit events of failed logins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/login/login_backend.h"
#include "server/login/loginshm.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"
#include "sql_exec.h"

namespace {

constexpr const char* kServerID = "QZBSVR0001";
constexpr const char* kMember = "QZBM000101";
constexpr const char* kMember2 = "QZBM000102";
constexpr const char* kPassword = "Right pass 1";
constexpr const char* kAuditCleanup = "delete from auditadm where actor like 'QZBM%' or ipaddr like '10.77.%'";

// The log of the tests' private cluster (scripts/pgcluster.sh writes it as
// postgres.log in the cluster's directory, QZ_TEST_PGROOT); "" when the
// tests run on a database of their own without it.
std::string ClusterLogPath() {
  const char* root = std::getenv("QZ_TEST_PGROOT");
  return root != nullptr && root[0] != '\0' ? std::string(root) + "/postgres.log" : std::string();
}
std::uintmax_t ClusterLogSize() {
  std::error_code ec;
  const std::string path = ClusterLogPath();
  const std::uintmax_t n = path.empty() ? 0 : std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}
// The cluster's ERROR lines written since the log had `from` bytes that
// are about usrsession (the line itself or the statement line after it).
std::vector<std::string> SessionRowErrorsSince(std::uintmax_t from) {
  const std::string log = ClusterLogPath().empty() ? "" : qztest::ReadFile(ClusterLogPath());
  std::vector<std::string> lines, found;
  std::istringstream in(from <= log.size() ? log.substr(from) : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("ERROR:") == std::string::npos) continue;
    const bool about = lines[i].find("usrsession") != std::string::npos ||
                       (i + 1 < lines.size() && lines[i + 1].find("usrsession") != std::string::npos);
    if (about) found.push_back(lines[i]);
  }
  return found;
}

// One login's outputs.
struct Result {
  std::uint32_t rc = 0;
  std::string ip;
  std::string svrid;
  std::string key;
  std::string memberid;
  std::string rsfile;
  ULONG count = 0;
};

struct LoginArgs {
  const char* loginid = nullptr;
  const char* passwd = nullptr;
  const char* ip = "10.77.0.1";
  const char* device = nullptr;
  ULONG rstype = 0;
  ULONG force = 0;
  int check = 1;
  const char* category = nullptr;
  const char* key = nullptr;
  const char* memberIn = "";
  const char* keyIn = "";
};

// Sentinel for "no login count returned".
constexpr ULONG kNoCount = 777;

Result Login(const LoginArgs& a) {
  char ip[256] = {};
  std::snprintf(ip, sizeof ip, "%s", a.ip);
  char svrid[11] = {};
  char key[51] = {};
  std::snprintf(key, sizeof key, "%s", a.keyIn);
  char member[11] = {};
  std::snprintf(member, sizeof member, "%s", a.memberIn);
  char rsfile[257] = "stale";
  ULONG count = kNoCount;
  Result r;
  r.rc = DBProcessLogin(a.loginid, a.passwd, a.category, a.key, ip, a.device, a.rstype, "QZUsers", svrid, a.ip, key,
                        member, rsfile, a.force, a.check, &count);
  r.ip = ip;
  r.svrid = svrid;
  r.key = key;
  r.memberid = member;
  r.rsfile = rsfile;
  r.count = count;
  return r;
}

Result PasswordLogin(const char* loginid, const char* passwd, const char* ip = "10.77.0.1", ULONG force = 0,
                     const char* device = nullptr, ULONG rstype = 0) {
  LoginArgs a;
  a.loginid = loginid;
  a.passwd = passwd;
  a.ip = ip;
  a.force = force;
  a.device = device;
  a.rstype = rstype;
  return Login(a);
}

std::string UTCDaysAgo(int days) {
  return static_cast<const char*>(CUTCOleDateTime(time(nullptr) - static_cast<time_t>(days) * 86400).FormatUTC());
}

// A statement on a connection of its own (usable in a forked child).
void Exec(const std::string& sql) {
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  qztest::ExpectExec(c, sql);
}

// The first column of every row, joined by ';' ("" without rows).
std::string Rows(const std::string& sql) {
  CDConnection c;
  EXPECT_EQ(c.OpenSession(nullptr), 0u);
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  EXPECT_EQ(c.Execute(sql.c_str(), &n, &rs), 0u) << sql;
  std::unique_ptr<CDRecordSet> hold(rs);
  std::string out;
  if (rs == nullptr || rs->GetRecordCount() == 0) return out;
  bool first = true;
  for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
    const char* v = rs->GetFields()->GetItemByIndex(0)->GetValue();
    if (!first) out += ";";
    out += v ? v : "<null>";
    first = false;
  }
  return out;
}

struct Member {
  const char* id;
  const char* loginid;
  const char* password;  // hashed before it is stored; null stores NULL
  const char* state = "N";
  int failcnt = 0;
  const char* changepasswd = "F";
  std::string passwddtime = UTCDaysAgo(1);
  const char* neverexpire = "F";
  const char* type = "U";
  bool plain = false;   // store the password text itself (an older row)
  bool pbkdf2 = false;  // store it in the earlier hash form (an older row)
  const char* ldapdn = "";
};

// The earlier stored form: PBKDF2-HMAC-SHA256, here with a cheap count.
std::string Pbkdf2Stored(const char* pw) {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char hash[32];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, sizeof salt, 1000, EVP_sha256(),
                              sizeof hash, hash),
            1);
  std::string out = "$pbkdf2-sha256$1000$";
  char two[3];
  for (unsigned char c : salt) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  out += "$";
  for (unsigned char c : hash) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

void AddMember(const Member& m) {
  std::string pw = "NULL";
  if (m.password != nullptr) {
    std::string stored = m.password;
    if (m.pbkdf2) {
      stored = Pbkdf2Stored(m.password);
    } else if (!m.plain) {
      ASSERT_EQ(QZHashPassword(m.password, &stored), 0u);
    }
    pw = "'" + stored + "'";
  }
  Exec("insert into member (memberid, name, type, deptid, loginid, state, svrid, ldapdn, passwd, passwdfailcnt, "
       "changepasswd, passwddtime, passwdneverexpire) values ('" +
       std::string(m.id) + "', 'Name of " + m.id + "', '" + m.type + "', 'QZBD000001', '" + m.loginid + "', '" +
       m.state + "', '" + kServerID + "', '" + m.ldapdn + "', " + pw + ", " + std::to_string(m.failcnt) + ", '" + m.changepasswd +
       "', '" + m.passwddtime + "', '" + m.neverexpire + "')");
}

void SetConfig(const char* entry, const char* value) {
  Exec(std::string("delete from qzconfig where section = 'PASSWORD' and entry = '") + entry + "'");
  if (value != nullptr) {
    Exec(std::string("insert into qzconfig (section, entry, value) values ('PASSWORD', '") + entry + "', '" + value +
         "')");
  }
}

std::string MemberField(const char* id, const char* field) {
  return Rows(std::string("select ") + field + "::text from member where memberid = '" + id + "'");
}

std::string SessionRow(const char* id, const char* device = "DESKTOP") {
  return Rows(std::string("select trim(ipaddr) || '/' || logincnt || '/' || sessionkey from usrsession where "
                          "memberid = '") +
              id + "' and device = '" + device + "'");
}

class LoginBackend : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    const std::string dir = AdapterEnv::ProgramDir();
    AdapterEnv::InstallQueryCatalogue();
    // The XML writer's object catalogue: the user record as the client reads it.
    qztest::WriteFile(dir + "/dat/properties.dat",
                      "[QZUsers]\nTable:member\nRecord:user\nmemberid:MemberID:S:10\nloginid:LoginID:S:100\n"
                      "name:Name:T:100\ndeptid:DeptID:S:10\ndeptmanagerid:DeptManagerID:S:10\n");
    std::filesystem::create_directories(dir + "/home/system");
    WriteSystemIni("TRUE");
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kServerID);
    me.Type = QZ_SERVER_TYPE_MASTER;
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    Cleanup();
    Exec("insert into member (memberid, name, parentdeptid, managerid, type) values ('QZBD000001', 'Backend', null, "
         "'QZBM000101', 'D')");
  }
  void TearDown() override {
    if (lock_ != nullptr) Cleanup();
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  static void WriteSystemIni(const char* checkAddress, const char* more = "") {
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/home/system/qzsystem.ini",
                      std::string("[System]\nCheckIPAddressWhenLogin=") + checkAddress + "\n" + more);
  }
  static void Cleanup() {
    Exec("delete from usrsession where memberid like 'QZBM%'");
    Exec("delete from sso where memberid like 'QZBM%'");
    Exec("delete from member where memberid like 'QZBM%'");
    Exec("delete from member where memberid like 'QZBD%'");
    Exec("delete from qzconfig where section = 'PASSWORD'");
    Exec(kAuditCleanup);
  }
  // Keeps a record-set file for removal at the end.
  void Keep(const Result& r) {
    if (!r.rsfile.empty()) files_.push_back(r.rsfile);
  }

  std::unique_ptr<DbRowsLock> lock_;
  std::vector<std::string> files_;
};

// The columns of the member's row as the login reads it, and the row of the
// scripted member "qzbm_scripted" with the given password hash.
static std::vector<FIELDINFO> ScriptedMemberColumns() {
  return {MakeFieldInfo("memberid", DBFT_VARCHAR, 10, 0, true),
          MakeFieldInfo("name", DBFT_VARCHAR, 100, 0, true),
          MakeFieldInfo("type", DBFT_VARCHAR, 1, 0, true),
          MakeFieldInfo("loginid", DBFT_VARCHAR, 100, 0, true),
          MakeFieldInfo("state", DBFT_VARCHAR, 1, 0, true),
          MakeFieldInfo("svrid", DBFT_VARCHAR, 10, 0, true),
          MakeFieldInfo("passwd", DBFT_VARCHAR, 160, 0, true),
          MakeFieldInfo("passwdfailcnt", DBFT_INTEGER, 4, 0, true),
          MakeFieldInfo("changepasswd", DBFT_VARCHAR, 1, 0, true),
          MakeFieldInfo("passwddtime", DBFT_VARCHAR, 20, 0, true),
          MakeFieldInfo("passwdneverexpire", DBFT_VARCHAR, 1, 0, true),
          MakeFieldInfo("ldapdn", DBFT_VARCHAR, 100, 0, true)};
}

static std::string ScriptedMemberRow(const std::vector<FIELDINFO>& cols, const std::string& hash) {
  std::string row;
  EncodeRow(cols,
            {DBValue::Text(kMember), DBValue::Text("Scripted"), DBValue::Text("U"), DBValue::Text("qzbm_scripted"),
             DBValue::Text("N"), DBValue::Text(kServerID), DBValue::Text(hash), DBValue::Number(0), DBValue::Text("F"),
             DBValue::Text(UTCDaysAgo(1)), DBValue::Text("T"), DBValue::Null()},
            &row);
  return row;
}

// A password is checked with no database session held: the login reads the
// member's row, lets its session go before the check (which takes a good
// part of a core for tens of milliseconds), and mounts one again for what it
// writes. On a scripted adapter the member's row comes back for the first
// statement; the next message on the wire is that session's unmount.
TEST_F(LoginBackend, ThePasswordIsCheckedWithoutADatabaseSession) {
  qztest::ScriptedAdapter::Options options;
  options.channels = 10;
  qztest::ScriptedAdapter adapter(options);
  std::string hash;
  ASSERT_EQ(QZHashPassword(kPassword, &hash), 0u);
  const std::vector<FIELDINFO> cols = ScriptedMemberColumns();
  const std::string row = ScriptedMemberRow(cols, hash);
  std::atomic<bool> answered{false};
  adapter.SetHandler([&](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
    if (m.code == RDB_MOUNT || m.code == RDB_UNMOUNT || answered.exchange(true)) return false;
    const std::string reply = EncodeReturnBlock(0) + EncodeResultHeader(cols, 1) + EncodeBatch(1, row) +
                              EncodeEndMark(false);
    return write(reply.data(), static_cast<std::uint32_t>(reply.size())) == 0;
  });
  adapter.UseAsDefault();
  Result r = PasswordLogin("qzbm_scripted", "a wrong one");
  AdapterEnv::Require();
  // Refused (the scripted adapter has no password policy to read).
  EXPECT_NE(r.rc, 0u);
  std::vector<std::uint32_t> codes;
  for (const qztest::AdapterMessage& m : adapter.Messages()) codes.push_back(m.code);
  ASSERT_GE(codes.size(), 4u) << testing::PrintToString(codes);
  EXPECT_EQ(codes[0], static_cast<std::uint32_t>(RDB_MOUNT));
  EXPECT_NE(codes[1], static_cast<std::uint32_t>(RDB_UNMOUNT)) << "the member's row is read first";
  EXPECT_EQ(codes[2], static_cast<std::uint32_t>(RDB_UNMOUNT)) << testing::PrintToString(codes);
  EXPECT_EQ(codes[3], static_cast<std::uint32_t>(RDB_MOUNT)) << testing::PrintToString(codes);
}

// A login id that does not exist costs what a wrong password costs: after
// the password check (a verification, or its cost spent on nothing), the
// same statements in the same order, the attempt limit and the counting
// statement among them (which counts nobody for the unknown id). On a
// scripted adapter the member's row comes back for the wrong password only;
// the limit is 3 for both.
TEST_F(LoginBackend, AnUnknownLoginIdRunsTheStatementsOfAWrongPassword) {
  std::string hash;
  ASSERT_EQ(QZHashPassword(kPassword, &hash), 0u);
  const std::vector<FIELDINFO> cols = ScriptedMemberColumns();
  const std::string row = ScriptedMemberRow(cols, hash);
  const std::vector<FIELDINFO> limitCols = {MakeFieldInfo("value", DBFT_INTEGER, 10, 0, true)};
  std::string limitRow;
  EncodeRow(limitCols, {DBValue::Number(3)}, &limitRow);
  // The statements of one login on a fresh scripted adapter.
  auto statements = [&](const char* loginid, bool memberExists) {
    qztest::ScriptedAdapter::Options options;
    options.channels = 10;
    qztest::ScriptedAdapter adapter(options);
    std::atomic<bool> first{true};
    adapter.SetHandler([&](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
      if (m.code == RDB_MOUNT || m.code == RDB_UNMOUNT) return false;
      std::string reply;
      if (first.exchange(false)) {
        if (!memberExists) return false;  // no row
        reply = EncodeReturnBlock(0) + EncodeResultHeader(cols, 1) + EncodeBatch(1, row) + EncodeEndMark(false);
      } else if (m.statement.sql.find("qz_get_confign") != std::string::npos) {
        reply = EncodeReturnBlock(0) + EncodeResultHeader(limitCols, 1) + EncodeBatch(1, limitRow) +
                EncodeEndMark(false);
      } else {
        return false;
      }
      return write(reply.data(), static_cast<std::uint32_t>(reply.size())) == 0;
    });
    adapter.UseAsDefault();
    EXPECT_EQ(PasswordLogin(loginid, "a wrong one").rc, QZ_INVALID_LOGIN);
    std::vector<std::string> sqls;
    for (const qztest::AdapterMessage& m : adapter.Messages()) {
      sqls.push_back(m.code == RDB_MOUNT ? "mount" : m.code == RDB_UNMOUNT ? "unmount" : m.statement.sql);
    }
    return sqls;
  };
  const std::vector<std::string> wrong = statements("qzbm_scripted", true);
  const std::vector<std::string> unknown = statements("qzbm_nobody", false);
  AdapterEnv::Require();
  EXPECT_TRUE(std::any_of(wrong.begin(), wrong.end(), [](const std::string& sql) {
    return sql.find("update member set passwdfailcnt = passwdfailcnt + 1") != std::string::npos;
  })) << testing::PrintToString(wrong);
  EXPECT_EQ(unknown, wrong);
}

// Wrong and right passwords under the attempt limit: the count grows by one
// per wrong password while a limit is set, the account locks at the limit
// (still answered as an invalid login; the right password then meets the
// lock), the administrator is never counted, no limit counts nothing, and a
// right password sets the count back to 0.
TEST_F(LoginBackend, AttemptLimitCountsLocksAndResets) {
  struct Step {
    const char* passwd;
    std::uint32_t rc;
  };
  struct Case {
    const char* name;
    const char* loginid;
    int failcnt;
    const char* maxAttempt;  // null: not configured
    std::vector<Step> steps;
    const char* failcntAfter;
    const char* stateAfter;
  } cases[] = {
      {"locks at the limit", "qzb.lock", 2, "3", {{"wrong", QZ_INVALID_LOGIN}, {kPassword, QZ_LOCKED_USER}}, "3", "L"},
      {"counts below the limit", "qzb.count", 0, "3", {{"wrong", QZ_INVALID_LOGIN}, {"", QZ_INVALID_LOGIN}}, "2", "N"},
      {"administrator in any case", "AdminiStrator", 0, "1",
       {{"wrong", QZ_INVALID_LOGIN}, {"wrong", QZ_INVALID_LOGIN}, {nullptr, QZ_INVALID_LOGIN}}, "0", "N"},
      {"no limit", "qzb.nolimit", 2, "0", {{"wrong", QZ_INVALID_LOGIN}, {"wrong", QZ_INVALID_LOGIN}}, "2", "N"},
      {"limit not configured", "qzb.unset", 2, nullptr, {{"wrong", QZ_INVALID_LOGIN}}, "2", "N"},
      {"right password resets", "qzb.reset", 2, "3", {{kPassword, 0}}, "0", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cleanup();
    SetConfig("MAX_ATTEMPT", c.maxAttempt);
    Member m{kMember, c.loginid, kPassword};
    m.failcnt = c.failcnt;
    AddMember(m);
    for (const Step& s : c.steps) {
      Result r = PasswordLogin(c.loginid, s.passwd);
      EXPECT_EQ(r.rc, s.rc);
      if (r.rc != 0) {
        EXPECT_EQ(r.key, "") << "no session key on a refusal";
      }
    }
    EXPECT_EQ(MemberField(kMember, "passwdfailcnt"), c.failcntAfter);
    EXPECT_EQ(MemberField(kMember, "state"), c.stateAfter);
  }
}

// Wrong passwords arriving at once are each counted: none is lost between
// reading and writing the count, and the account is locked.
TEST_F(LoginBackend, ConcurrentWrongPasswordsAreAllCounted) {
  SetConfig("MAX_ATTEMPT", "4");
  AddMember({kMember, "qzb.burst", kPassword});
  constexpr int kLogins = 6;
  std::vector<std::uint32_t> rcs(kLogins, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogins; ++i) {
    threads.emplace_back([&rcs, i] { rcs[i] = PasswordLogin("qzb.burst", "wrong").rc; });
  }
  for (std::thread& t : threads) t.join();
  for (std::uint32_t rc : rcs) EXPECT_EQ(rc, QZ_INVALID_LOGIN);
  EXPECT_EQ(MemberField(kMember, "passwdfailcnt"), std::to_string(kLogins));
  EXPECT_EQ(MemberField(kMember, "state"), "L");
  EXPECT_EQ(PasswordLogin("qzb.burst", kPassword).rc, QZ_LOCKED_USER);
}

// The locking login and the refused right password each leave an audit
// row of the member: the codes before the final mapping, the member's name,
// the client address.
TEST_F(LoginBackend, LockingLoginIsAudited) {
  SetConfig("MAX_ATTEMPT", "3");
  Member m{kMember, "qzb.audit", kPassword};
  m.failcnt = 2;
  AddMember(m);
  EXPECT_EQ(PasswordLogin("qzb.audit", "wrong", "10.77.1.1").rc, QZ_INVALID_LOGIN);
  EXPECT_EQ(PasswordLogin("qzb.audit", kPassword, "10.77.1.1").rc, QZ_LOCKED_USER);
  EXPECT_EQ(Rows(std::string("select event || '|' || actorname || '|' || ipaddr || '|' || detail from auditadm "
                             "where actor = '") +
                 kMember + "' order by auditid"),
            "LOGINFAILED|Name of QZBM000101|10.77.1.1|3100;LOGINFAILED|Name of QZBM000101|10.77.1.1|3107");
  EXPECT_EQ(SessionRow(kMember), "");
}

// A login id that does not exist is answered like a wrong password; its
// audit row carries the real code and the login id escaped for XML.
TEST_F(LoginBackend, UnknownLoginIsInvalidAndAuditedEscaped) {
  Result r = PasswordLogin("qzb<no\"such&>", "whatever", "10.77.2.1");
  EXPECT_EQ(r.rc, QZ_INVALID_LOGIN);
  EXPECT_EQ(r.memberid, "");
  EXPECT_EQ(Rows("select actorname || '|' || event || '|' || detail from auditadm where ipaddr = '10.77.2.1'"),
            "Unknown|LOGINFAILED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ADMINAUDIT type=\"MSG\">\n"
            "\t<MSG code=\"3102\">\n"
            "\t\t<FIELD name=\"loginid\" value=\"qzb&lt;no&quot;such&amp;&gt;\"/>\n"
            "\t</MSG>\n"
            "</ADMINAUDIT>");
  // A login id longer than any stored one is not cut down to a shorter one.
  std::string longId(100, 'q');
  AddMember({kMember, longId.c_str(), kPassword});
  EXPECT_EQ(PasswordLogin((longId + "x").c_str(), kPassword).rc, QZ_INVALID_LOGIN);
  EXPECT_EQ(PasswordLogin(longId.c_str(), kPassword).rc, 0u);
  // A portlet login token without any trusted server configured is refused.
  EXPECT_EQ(PasswordLogin("@QZB0001;someone", kPassword).rc, QZ_INVALID_VALUE);
}

// Forced change and ageing: both refusals return the member id and the
// record-set file but make no session; the exemptions log in.
TEST_F(LoginBackend, ChangeAndAgeingRefuseWithMemberAndRecordSet) {
  SetConfig("MAX_AGE", "90");
  struct Case {
    const char* name;
    Member m;
    std::uint32_t rc;
  } cases[] = {
      {"expired", {kMember, "qzb.expired", kPassword}, QZ_EXPIRED_PASSWORD},
      {"not yet expired", {kMember, "qzb.fresh", kPassword}, 0},
      {"never expires", {kMember, "qzb.never", kPassword}, 0},
      {"system user", {kMember, "qzb.system", kPassword}, 0},
      {"built-in account", {kMember, "SOAP", kPassword}, 0},
      {"must change", {kMember, "qzb.change", kPassword}, QZ_CHANGE_PASSWORD},
  };
  cases[0].m.passwddtime = UTCDaysAgo(91);
  cases[1].m.passwddtime = UTCDaysAgo(89);
  cases[2].m.passwddtime = UTCDaysAgo(91);
  cases[2].m.neverexpire = "T";
  cases[3].m.passwddtime = UTCDaysAgo(91);
  cases[3].m.type = "S";
  cases[4].m.passwddtime = UTCDaysAgo(91);
  cases[5].m.changepasswd = "T";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from usrsession where memberid like 'QZBM%'");
    Exec("delete from member where memberid like 'QZBM%'");
    AddMember(c.m);
    Result r = PasswordLogin(c.m.loginid, kPassword, "10.77.3.1", 0, nullptr, QZ_RSTYPE_RAW);
    Keep(r);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.memberid, kMember);
    EXPECT_EQ(r.svrid, kServerID);
    ASSERT_FALSE(r.rsfile.empty());
    CDRecordSet rs;
    ASSERT_EQ(rs.Open(r.rsfile.c_str()), 0u);
    ASSERT_EQ(rs.MoveFirst(), 0u);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("memberid")->GetValue()), kMember);
    EXPECT_EQ(rs.GetFields()->GetItem("passwd"), nullptr) << "the client's record carries no password";
    EXPECT_EQ(SessionRow(kMember).empty(), c.rc != 0);
    EXPECT_EQ(r.key.empty(), c.rc != 0);
  }
}

// Record-set types: 'R' a RAW file, 'X' an XML file with the given record-set
// info, anything else no file.
TEST_F(LoginBackend, RecordSetTypes) {
  AddMember({kMember, "qzb.rs", kPassword});
  struct Case {
    ULONG type;
    bool file;
    unsigned short xml;
  } cases[] = {{QZ_RSTYPE_RAW, true, 0}, {QZ_RSTYPE_XML, true, 1}, {0, false, 0}, {'C', false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Exec("delete from usrsession where memberid like 'QZBM%'");
    Result r = PasswordLogin("qzb.rs", kPassword, "10.77.4.1", 0, nullptr, c.type);
    Keep(r);
    ASSERT_EQ(r.rc, 0u);
    ASSERT_EQ(!r.rsfile.empty(), c.file) << r.rsfile;
    if (!c.file) continue;
    unsigned short isXml = 9;
    ASSERT_EQ(CDRecordSet::CheckIfXMLRecordSet(r.rsfile.c_str(), &isXml), 0u);
    EXPECT_EQ(isXml, c.xml);
    if (c.xml) {
      std::string text = qztest::ReadFile(r.rsfile);
      EXPECT_NE(text.find("QZUsers"), std::string::npos) << text;
      EXPECT_NE(text.find(kMember), std::string::npos) << text;
      EXPECT_EQ(text.find("pbkdf2"), std::string::npos) << text;
      continue;
    }
    CDRecordSet rs;
    ASSERT_EQ(rs.Open(r.rsfile.c_str()), 0u);
    ASSERT_EQ(rs.MoveFirst(), 0u);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("deptmanagerid")->GetValue()), kMember);
    EXPECT_EQ(rs.GetFields()->GetItem("passwd"), nullptr);
  }
}

// An older stored value, the password itself or a hash of the earlier
// form, still logs in and is then replaced by a hash of today's form.
TEST_F(LoginBackend, OlderStoredPasswordsAreReplacedByTodaysHash) {
  for (bool pbkdf2 : {false, true}) {
    SCOPED_TRACE(pbkdf2 ? "PBKDF2" : "plain");
    Exec("delete from usrsession where memberid like 'QZBM%'");
    Exec("delete from member where memberid like 'QZBM%'");
    Member m{kMember, "qzb.plain", "plain secret"};
    m.plain = !pbkdf2;
    m.pbkdf2 = pbkdf2;
    AddMember(m);
    const std::string before = MemberField(kMember, "passwd");
    EXPECT_EQ(PasswordLogin("qzb.plain", "plain secre").rc, QZ_INVALID_LOGIN);
    EXPECT_EQ(MemberField(kMember, "passwd"), before);
    ASSERT_EQ(PasswordLogin("qzb.plain", "plain secret").rc, 0u);
    std::string stored = MemberField(kMember, "passwd");
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << stored;
    EXPECT_TRUE(QZVerifyPassword("plain secret", stored.c_str()));
    Exec("delete from usrsession where memberid like 'QZBM%'");
    EXPECT_EQ(PasswordLogin("qzb.plain", "plain secret").rc, 0u);
    // Today's hash stays as it is.
    EXPECT_EQ(MemberField(kMember, "passwd"), stored);
  }
}

// The session row of a desktop login from the same and from other
// addresses, with and without force, and the mobile count. The address
// check is read once per process: each setting runs in a child.
TEST_F(LoginBackend, DesktopAndMobileSessionsWithAddressCheck) {
  AddMember({kMember, "qzb.desk", kPassword});
  // Every case below writes the session row without a failing statement:
  // the cluster's log gets no error for a re-login.
  const std::uintmax_t logFrom = ClusterLogSize();
  if (ClusterLogPath().empty()) std::printf("QZ_TEST_PGROOT is not set: the cluster's log is not read\n");
  EXPECT_EQ(qztest::RunInChild([] {
              // With the session table of a server: the address returned is
              // that of a live session the login shares or displaces.
              ASSERT_EQ(InitLoginMemory(), 0u);
              Result first = PasswordLogin("qzb.desk", kPassword, "10.77.5.1");
              ASSERT_EQ(first.rc, 0u);
              EXPECT_EQ(first.count, 1u);
              EXPECT_EQ(first.key.size(), 32u) << first.key;
              EXPECT_EQ(first.ip, "") << "no other live session";
              char key[51];
              std::snprintf(key, sizeof key, "%s", first.key.c_str());
              EXPECT_EQ(CheckLoginInfo(key, kMember, "10.77.5.1"), 0u);
              EXPECT_EQ(first.svrid, kServerID);
              EXPECT_EQ(first.memberid, kMember);

              Result same = PasswordLogin("qzb.desk", kPassword, "10.77.5.1");
              ASSERT_EQ(same.rc, 0u);
              EXPECT_EQ(same.key, first.key);
              EXPECT_EQ(same.count, 2u);
              EXPECT_EQ(same.ip, "10.77.5.1");
              EXPECT_EQ(SessionRow(kMember), "10.77.5.1/2/" + first.key);

              Result other = PasswordLogin("qzb.desk", kPassword, "10.77.5.2");
              EXPECT_EQ(other.rc, QZ_ALREADY_LOGIN_OTHER_PLACE);
              EXPECT_EQ(other.ip, "10.77.5.1") << "the blocking address";
              EXPECT_EQ(SessionRow(kMember), "10.77.5.1/2/" + first.key);
              EXPECT_EQ(Rows("select event || '|' || detail from auditadm where ipaddr = '10.77.5.2'"),
                        "LOGINATTEMPTED|<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<ADMINAUDIT type=\"MSG\">\n"
                        "\t<MSG code=\"3104\">\n"
                        "\t\t<FIELD name=\"browserip\" value=\"10.77.5.1\"/>\n"
                        "\t</MSG>\n"
                        "</ADMINAUDIT>");

              Result forced = PasswordLogin("qzb.desk", kPassword, "10.77.5.2", 1);
              ASSERT_EQ(forced.rc, 0u);
              EXPECT_NE(forced.key, first.key);
              EXPECT_EQ(forced.count, 1u);
              EXPECT_EQ(forced.ip, "10.77.5.1") << "the displaced session's address";
              std::snprintf(key, sizeof key, "%s", forced.key.c_str());
              EXPECT_EQ(CheckLoginInfo(key, kMember, "10.77.5.2"), 0u);
              EXPECT_EQ(SessionRow(kMember), "10.77.5.2/1/" + forced.key);

              Result mobile1 = PasswordLogin("qzb.desk", kPassword, "10.77.5.3", 0, "MOBILE");
              ASSERT_EQ(mobile1.rc, 0u);
              EXPECT_EQ(mobile1.count, 1u);
              Result mobile2 = PasswordLogin("qzb.desk", kPassword, "10.77.5.4", 0, "MOBILE");
              ASSERT_EQ(mobile2.rc, 0u);
              EXPECT_EQ(mobile2.count, kNoCount) << "a repeated mobile login returns no count";
              EXPECT_EQ(SessionRow(kMember, "MOBILE"), "10.77.5.4/2/" + mobile2.key);
              EXPECT_EQ(SessionRow(kMember), "10.77.5.2/1/" + forced.key) << "the desktop row is untouched";
              DestroyLoginMemory();
            }),
            0);

  Exec("delete from usrsession where memberid like 'QZBM%'");
  WriteSystemIni("FALSE");
  EXPECT_EQ(qztest::RunInChild([] {
              Result first = PasswordLogin("qzb.desk", kPassword, "10.77.6.1");
              ASSERT_EQ(first.rc, 0u);
              Result other = PasswordLogin("qzb.desk", kPassword, "10.77.6.2");
              ASSERT_EQ(other.rc, 0u);
              EXPECT_EQ(other.key, first.key);
              EXPECT_EQ(other.count, 2u);
              EXPECT_EQ(SessionRow(kMember), "10.77.6.2/2/" + first.key);
            }),
            0);
  // (A server process writes its error to the log before it answers.)
  EXPECT_EQ(SessionRowErrorsSince(logFrom), std::vector<std::string>{}) << ClusterLogPath();
}

// Attach: no login id, category or key and no password check adds one
// login to the given member's session without reading the member table
// (the member has no row).
TEST_F(LoginBackend, AttachCountsOneMoreLogin) {
  Exec(std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('") +
       kMember2 + "', 'DESKTOP', 'attachkey0123456789', '10.77.7.1', 1, '" + UTCDaysAgo(0) + "')");
  EXPECT_EQ(qztest::RunInChild([] {
              LoginArgs a;
              a.check = 0;
              a.ip = "10.77.7.1";
              a.memberIn = kMember2;
              a.keyIn = "attachkey0123456789";
              a.rstype = 0;
              Result r = Login(a);
              ASSERT_EQ(r.rc, 0u);
              EXPECT_EQ(r.count, 2u);
              EXPECT_EQ(r.key, "attachkey0123456789");
              EXPECT_EQ(r.memberid, kMember2);
              EXPECT_EQ(SessionRow(kMember2), "10.77.7.1/2/attachkey0123456789");
            }),
            0);
}

// Single sign-on by category: a generic category finds its key in the
// single-sign-on table ("MOBILE" also makes the device MOBILE); unknown
// keys, locked or unusable members, PKI and NT keys from a server that is
// not trusted, and methods that are not enabled are refused.
TEST_F(LoginBackend, SingleSignOnByCategory) {
  AddMember({kMember, "qzb.sso", kPassword});
  Member locked{kMember2, "qzb.ssolocked", kPassword};
  locked.state = "L";
  AddMember(locked);
  Exec(std::string("insert into sso (svctype, publickey, memberid, svcsvrid) values ('MOBILE', 'qzb-mobile-key', '") +
       kMember + "', 'ETC_SSOSVR'), ('QZBCAT', 'qzb-cat-key', '" + kMember + "', 'ETC_SSOSVR'), ('QZBCAT', "
       "'qzb-locked-key', '" + kMember2 + "', 'ETC_SSOSVR')");
  struct Case {
    const char* category;
    const char* key;
    std::uint32_t rc;
    const char* device;  // row made, or null
  } cases[] = {
      {"MOBILE", "qzb-mobile-key", 0, "MOBILE"},
      {"QZBCAT", "qzb-cat-key", 0, "DESKTOP"},
      {"QZBCAT", "qzb-no-such-key", QZ_INVALID_VALUE, nullptr},
      {"qzbcat", "qzb-cat-key", QZ_INVALID_VALUE, nullptr},
      {"QZBCAT", "qzb-locked-key", QZ_LOCKED_USER, nullptr},
      {"pki", "any", QZ_UNAUTHORIZED_ACCESS, nullptr},
      {"NT", "any", QZ_UNAUTHORIZED_ACCESS, nullptr},
      {"SPNEGO", "user\vpass", QZ_CANNOT_LOGIN_SPNEGO, nullptr},
      {"ZaroveVivi", "user\vpass", QZ_CANNOT_LOGIN_ZAROVEVIVI, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " " + c.key);
    Exec("delete from usrsession where memberid like 'QZBM%'");
    LoginArgs a;
    a.check = 0;
    a.category = c.category;
    a.key = c.key;
    a.ip = "10.77.8.1";
    Result r = Login(a);
    EXPECT_EQ(r.rc, c.rc);
    if (c.device != nullptr) {
      EXPECT_EQ(r.memberid, kMember);
      EXPECT_EQ(r.svrid, kServerID);
      EXPECT_EQ(SessionRow(kMember, c.device), "10.77.8.1/1/" + r.key);
    } else {
      EXPECT_EQ(Rows("select count(*) from usrsession where memberid like 'QZBM%'"), "0");
    }
  }
  // Every refusal left one audit row with its code as detail.
  EXPECT_EQ(Rows("select detail from auditadm where ipaddr = '10.77.8.1' order by auditid"),
            "1225;1225;3107;2520;2520;<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ADMINAUDIT type=\"MSG\">\n"
            "\t<MSG code=\"3123\">\n"
            "\t\t<FIELD name=\"identity\" value=\"user\"/>\n"
            "\t</MSG>\n"
            "</ADMINAUDIT>;3124");
}

// With LDAP authentication on, a member kept in LDAP is not checked by
// password here but by the LDAP service (none runs: 18256, nothing
// counted); a member without a distinguished name, a system user and the
// built-in accounts are checked by password. Settings are read once per
// process.
TEST_F(LoginBackend, LdapDecisionLeavesPasswordUsersAlone) {
  SetConfig("MAX_ATTEMPT", "3");
  struct Case {
    Member m;
    std::uint32_t rc;
  } cases[] = {
      {{"QZBM000201", "qzb.ldap", kPassword}, QZ_LDAP_DAEMON_DOWN},
      {{"QZBM000202", "qzb.noldap", kPassword}, 0},
      {{"QZBM000203", "qzb.ldapsys", kPassword}, 0},
      {{"QZBM000204", "Script", kPassword}, 0},
  };
  cases[0].m.ldapdn = "cn=qzb,o=test";
  cases[2].m.ldapdn = "cn=qzbsys,o=test";
  cases[2].m.type = "S";
  cases[3].m.ldapdn = "cn=script,o=test";
  for (const Case& c : cases) AddMember(c.m);
  WriteSystemIni("TRUE", "[AUTHENTICATION]\nAUTHENTICATION_SOURCE=ldap\n");
  // No LDAP service runs: the child's connections to it give up at once.
  const qztest::ShortNetRetries quick;
  EXPECT_EQ(qztest::RunInChild([&] {
              for (const Case& c : cases) {
                SCOPED_TRACE(c.m.loginid);
                EXPECT_EQ(PasswordLogin(c.m.loginid, kPassword, "10.77.9.1").rc, c.rc);
                EXPECT_EQ(PasswordLogin(c.m.loginid, "wrong", "10.77.9.1").rc,
                          c.rc == 0 ? QZ_INVALID_LOGIN : c.rc);
                EXPECT_EQ(MemberField(c.m.id, "passwdfailcnt"), c.rc == 0 ? "1" : "0");
              }
            }),
            0);
}

}  // namespace
