// The system's logins, the outside-server and server registries on a real
// qzserd, adapter and PostgreSQL (included by folder_admin_test.cc, whose
// fixtures they extend): the script and master logins listed without their
// secrets and replaced one at a time (55802, 55801), outside servers saved
// with their names checked once the batch is written and the kind files of
// a refused batch removed (55728), the server information file following
// the server table (55350), the integration-server test posting only to web
// addresses (55729), and the documents of the web-service application
// server and the form web-service rows by edit status (55970-55973, 55934).
#pragma once

#include <cstdlib>

#include "server/support/server_info.h"

namespace {

// The records of a server information file as a reader of the file takes
// them: its server ids and names, "id:name" in file order.
inline std::string InfoFileServers(const std::string& path) {
  const std::string bytes = qztest::ReadFile(path);
  std::uint32_t count = 0;
  if (bytes.size() < sizeof count) return "(short)";
  std::memcpy(&count, bytes.data(), sizeof count);
  if (bytes.size() != sizeof count + count * sizeof(SERVERINFO)) return "(size)";
  std::string out;
  for (std::uint32_t i = 0; i < count; ++i) {
    SERVERINFO s{};
    std::memcpy(&s, bytes.data() + sizeof count + i * sizeof s, sizeof s);
    out += std::string(out.empty() ? "" : " ") + s.szServerID + ":" + s.szServerName;
  }
  return out;
}

TEST_F(FolderAdminTest, SystemLoginsListedWithoutSecretsAndReplacedOneAtATime) {
  const Names& n = N();
  DbRowsLock master("auth_methods_rows");
  // The script login of the installation is put back when the case ends.
  const std::string keptScript = Rows("select loginid || '\x1f' || logininfo as x from sso where svctype = 'PASSWD_ENC' and svcsvrid = 'SCRIPT'");
  Exec("delete from sso where svctype in ('MASTER') or (svctype = 'PASSWD_ENC' and svcsvrid = 'SCRIPT')");
  const std::string scriptPw = Enc("script-pw-82");
  ASSERT_EQ(Call(55801, Ann(), {T("SCRIPT"), T("SCRIPT"), T("scripter"), T(""), T(scriptPw)}).ack, 0);
  EXPECT_EQ(Rows("select trim(memberid) || ':' || loginid || ':' || logininfo as x from sso where svctype = 'PASSWD_ENC' "
                 "and svcsvrid = 'SCRIPT'"),
            "9999999999:scripter:" + scriptPw);
  // Listed for any administrator whatever the request's user id, without
  // the login information.
  for (const serdtcp::Caller& who : {Ann(), Cy()}) {
    const serdtcp::Reply r = Call(55802, who, {T("SCRIPT"), U('X'), T("QZSSOLists")});
    ASSERT_EQ(r.ack, 0) << who.usr;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_NE(r.files[0].find("scripter"), std::string::npos) << r.files[0];
    EXPECT_NE(r.files[0].find("<PASSWORD></PASSWORD>"), std::string::npos) << r.files[0];
    EXPECT_EQ(r.files[0].find(scriptPw.substr(0, 24)), std::string::npos) << r.files[0];
  }

  // Two replacements of the master login at once leave exactly one row,
  // the hash of one of the two passwords. A session of its own (psql,
  // beside the adapter) holds the stored row until both replacements wait
  // in the database, so that both run at once.
  const std::string owner = "9999999999";
  std::atomic<int> acks[2] = {-1, -1};
  const std::string pw[2] = {Enc("master-one-82"), Enc("master-two-82")};
  Exec("insert into sso (memberid, svcsvrid, svctype, loginid, logininfo) values ('9999999999', 'MASTER', 'MASTER', 'old', 'x')");
  const char* dsn = std::getenv("QZ_TEST_PGDSN");
  ASSERT_NE(dsn, nullptr);
  FILE* holder = ::popen(("psql \"" + std::string(dsn) + " application_name=qzt_hold82\" -X -q -o /dev/null").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::fputs("begin;\nselect memberid from sso where svctype = 'MASTER' for update;\n", holder);
  std::fflush(holder);
  EXPECT_TRUE(qztest::WaitFor([&] {
    return One("select count(*) from pg_stat_activity where application_name = 'qzt_hold82' and state = 'idle in transaction'") == "1";
  }));
  {
    std::vector<std::thread> both;
    for (int i = 0; i < 2; ++i) {
      both.emplace_back([&, i] {
        acks[i] = Call(55801, {owner, i == 0 ? n.annKey : n.cyKey},
                       {T("MASTER"), T("MASTER"), T("portal" + D(static_cast<unsigned long>(i))), T(""), T(pw[i])})
                      .ack;
      });
    }
    // Both wait: on the held row, or one of them for the other's lock.
    EXPECT_TRUE(qztest::WaitFor([&] {
      return One("select case when count(*) >= 2 then 'y' else 'n' end from pg_stat_activity where wait_event_type = "
                 "'Lock' and datname = current_database() and query like '%sso%'") == "y";
    }));
    std::fputs("commit;\n", holder);
    EXPECT_EQ(::pclose(holder), 0);
    for (std::thread& t : both) t.join();
  }
  EXPECT_EQ(acks[0].load(), 0);
  EXPECT_EQ(acks[1].load(), 0);
  EXPECT_EQ(One("select count(*) from sso where svctype = 'MASTER'"), "1");
  const std::string hash = One("select logininfo from sso where svctype = 'MASTER'");
  const std::string login = One("select loginid from sso where svctype = 'MASTER'");
  bool rehash = false;
  EXPECT_TRUE(QZVerifyPassword(login == "portal0" ? "master-one-82" : "master-two-82", hash.c_str(), &rehash)) << login;
  const serdtcp::Reply listed = Call(55802, {owner, n.annKey}, {T("MASTER"), U('X'), T("QZSSOLists")});
  ASSERT_EQ(listed.files.size(), 1u);
  EXPECT_NE(listed.files[0].find(login), std::string::npos);
  EXPECT_EQ(listed.files[0].find(hash.substr(0, 20)), std::string::npos) << listed.files[0];
  EXPECT_NE(listed.files[0].find("<PASSWORD></PASSWORD>"), std::string::npos) << listed.files[0];

  // An unregistered document-management server: an empty name.
  ASSERT_EQ(Call(55801, Bob(), {T("QZNOSUCH01"), T("EDMS"), T("bob"), T(""), T("e-82")}).ack, 0);
  const serdtcp::Reply edms = Call(55802, Bob(), {T("EDMS"), U('X'), T("QZSSOLists")});
  ASSERT_EQ(edms.files.size(), 1u);
  EXPECT_NE(edms.files[0].find("QZNOSUCH01"), std::string::npos) << edms.files[0];

  Exec("delete from sso where svctype in ('MASTER') or (svctype = 'PASSWD_ENC' and svcsvrid = 'SCRIPT')");
  if (!keptScript.empty()) {
    const std::size_t cut = keptScript.find('\x1f');
    Exec("insert into sso (memberid, svcsvrid, svctype, loginid, logininfo) values ('9999999999', 'SCRIPT', 'PASSWD_ENC', " +
         Q(keptScript.substr(0, cut)) + ", " + Q(keptScript.substr(cut + 1)) + ")");
  }
  const std::string logs = Logs();
  for (const char* secret : {"script-pw-82", "master-one-82", "master-two-82", "e-82"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(logs.find(scriptPw), std::string::npos);
  EXPECT_EQ(logs.find(pw[0]), std::string::npos);
  // Nor a session key.
  EXPECT_EQ(logs.find(n.annKey), std::string::npos);
  EXPECT_EQ(logs.find(n.cyKey), std::string::npos);
}

TEST_F(FolderAdminTest, OutsideServerNamesCheckedOnceTheBatchIsWritten) {
  const Names& n = N();
  DbRowsLock master("auth_methods_rows");
  auto file = [&](const std::vector<std::vector<std::string>>& rows) { return RowsFile("va_svr", rows); };
  auto names = [&](const std::string& type) {
    return Rows("select trim(svrid) || ':' || name as x from va_svr where svctype = " + Q(type) + " and name like " +
                Q(Tag("%")) + " order by svrid");
  };
  auto next = [&] {
    return std::stoul(One("select lastid from id where svrid = " + Q(n.svr) + " and keystr = 'ExtSvrID'")) + 1;
  };
  auto save = [&](const std::string& type, const std::string& rs) { return Raw(55728, Ann(), {T(type), U(1)}, "", {{true, rs}}); };
  const unsigned long first = next();
  ASSERT_EQ(save("REPORT", file({{"svrid", "T1", "name", Tag("r1"), "svctype", "REPORT"},
                                 {"svrid", "T2", "name", Tag("r2"), "svctype", "REPORT"}})),
            Early(0));
  const std::string r1 = Id10(first), r2 = Id10(first + 1);
  struct Case {
    const char* what;
    std::string rows;
    std::string reply;
  } cases[] = {
      {"two added rows of one name", file({{"svrid", "T3", "name", Tag("r3"), "svctype", "REPORT"},
                                           {"svrid", "T4", "name", Tag("r3"), "svctype", "REPORT"}}),
       Early(QZ_DUPLICATED_SERVER_NAME)},
      {"an added row and a row renamed to its name", file({{"svrid", "T5", "name", Tag("r4"), "svctype", "REPORT"},
                                                           {"=", "svrid", r1, "=", "name", Tag("r4")}}),
       Early(QZ_DUPLICATED_SERVER_NAME)},
      {"an added row, then an updated row keeping its name",
       file({{"svrid", "T6", "name", Tag("r5"), "svctype", "REPORT"}, {"=", "svrid", r2, "=", "name", Tag("r2")}}), Early(0)},
      // No two rows bear one name once the batch is written.
      {"two servers swapping their names", file({{"=", "svrid", r1, "=", "name", Tag("r2")}, {"=", "svrid", r2, "=", "name", Tag("r1")}}),
       Early(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(save("REPORT", c.rows), c.reply) << c.what;
  const unsigned long r5 = next() - 1;
  EXPECT_EQ(names("REPORT"), r1 + ":" + Tag("r2") + " " + r2 + ":" + Tag("r1") + " " + Id10(r5) + ":" + Tag("r5"));
  // The name of a server of another type is no obstacle.
  EXPECT_EQ(save("LDAP", file({{"svrid", "T7", "name", Tag("r1"), "svctype", "LDAP"}})), Early(0));

  // A refused batch of document-management servers leaves no kind file.
  qztest::WriteFile(dir_.file("dat/alfdockind.xml"), "<kinds/>");
  const unsigned long edms = next();
  EXPECT_EQ(save("EDMS", file({{"svrid", "T8", "name", Tag("v1"), "svctype", "EDMS", "type", "A"},
                               {"svrid", "T9", "name", Tag("v1"), "svctype", "EDMS", "type", "A"}})),
            Early(QZ_DUPLICATED_SERVER_NAME));
  for (unsigned long id : {edms, edms + 1}) {
    EXPECT_FALSE(fs::exists(home_ + "/system/" + Id10(id) + ".xml")) << id;
  }
  EXPECT_EQ(names("EDMS"), "");
  // An update of document-management servers alone still checks names.
  const unsigned long v = next();
  ASSERT_EQ(save("EDMS", file({{"svrid", "TA", "name", Tag("v2"), "svctype", "EDMS", "type", "A"},
                               {"svrid", "TB", "name", Tag("v3"), "svctype", "EDMS", "type", "A"}})),
            Early(0));
  for (unsigned long id : {v, v + 1}) stored_.push_back(home_ + "/system/" + Id10(id) + ".xml");
  EXPECT_EQ(save("EDMS", file({{"=", "svrid", Id10(v + 1), "=", "name", Tag("v2")}})), Early(QZ_DUPLICATED_SERVER_NAME));
  EXPECT_EQ(names("EDMS"), Id10(v) + ":" + Tag("v2") + " " + Id10(v + 1) + ":" + Tag("v3"));

  // Trusted clients with the master login stored: saved, answered 0.
  Exec("delete from sso where svctype = 'MASTER'");
  Exec("insert into sso (memberid, svcsvrid, svctype, loginid, logininfo) values ('9999999999', 'MASTER', 'MASTER', 'm', 'x')");
  EXPECT_EQ(save("TRST_CLNT", file({{"svrid", "TC", "name", Tag("c1"), "svctype", "TRST_CLNT"}})), Early(0));
  EXPECT_EQ(names("TRST_CLNT"), Id10(next() - 1) + ":" + Tag("c1"));
  Exec("delete from sso where svctype = 'MASTER'");
}

TEST_F(FolderAdminTest, ServerInformationFileFollowsTheServerTable) {
  const Names& n = N();
  DbRowsLock svrRows("svr_rows");
  const std::string info = dir_.file("dat/svrinfo.dat");
  // Ids of this installation share their first seven characters.
  const std::string a = n.svr.substr(0, 7) + "X81", b = n.svr.substr(0, 7) + "X82";
  const std::string foreign = n.svr.substr(0, 6) + "#X83";
  auto row = [&](const std::string& id, const std::string& name) {
    return std::vector<std::string>{"svrid", id, "name", name, "ipaddr", "127.0.0.1", "type", "S", "uniquesvrid", id};
  };
  auto save = [&](const std::vector<std::vector<std::string>>& rows) {
    return Raw(55350, Ann(), {U(1)}, "", {{true, RowsFile("svr", rows)}});
  };
  auto table = [&] { return Rows("select trim(svrid) || ':' || name as x from svr order by svrid"); };
  auto dat = [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.file("dat"))) {
      const std::string name = e.path().filename().string();
      if (name.rfind("svrinfo.dat.", 0) == 0 && name != "svrinfo.dat.lck") left.push_back(name);
    }
    return left;
  };
  const std::string before = InfoFileServers(info);
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    std::string reply;
  } refused[] = {
      {"an id of another domain", {row(a, Tag("s1")), row(foreign, Tag("s2"))}, Early(QZ_INVALID_VALUE)},
      {"two rows of one name", {row(a, Tag("s1")), row(b, Tag("s1"))}, Early(QZ_DUPLICATED_SERVER_NAME)},
      {"a password in clear", {{"svrid", a, "name", Tag("s1"), "type", "S", "passwd", "clear-pw"}}, Early(QZ_INVALID_VALUE)},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(save(c.rows), c.reply) << c.what;
    EXPECT_EQ(InfoFileServers(info), before) << c.what;
  }
  ASSERT_EQ(save({row(a, Tag("s1")), row(b, Tag("s2"))}), Early(0));
  EXPECT_EQ(InfoFileServers(info), table());
  EXPECT_NE(table().find(a + ":" + Tag("s1")), std::string::npos);
  // A row keeps its own name; a rename and a removal in one batch.
  ASSERT_EQ(save({{"=", "svrid", a, "=", "name", Tag("s1")}}), Early(0));
  ASSERT_EQ(save({{"=", "svrid", a, "=", "name", Tag("s3")}, {"-", "svrid", b}}), Early(0));
  EXPECT_EQ(InfoFileServers(info), table());
  EXPECT_EQ(table().find(b), std::string::npos);
  // The last row removed: the file is the one the case began with.
  ASSERT_EQ(Raw(55350, Ann(), {U(1)}, "", {{true, RowsFile("svr", {{"-", "svrid", a}})}}), Early(0));
  EXPECT_EQ(InfoFileServers(info), table());
  EXPECT_EQ(InfoFileServers(info), before);
  EXPECT_EQ(dat(), std::vector<std::string>{});
}

TEST_F(FolderAdminTest, IntegrationServerTestPostsOnlyToWebAddresses) {
  const std::string portFile = dir_.file("eai82.port");
  qztest::PeerProcess peer("outside_system", {portFile, dir_.file("eai82.req"), "eai-login", "eai-pw-82", "K-"}, portFile);
  ASSERT_NE(peer.port(), 0);
  const std::string hostPath = "127.0.0.1:" + D(static_cast<unsigned long>(peer.port())) + "/eai";
  struct Case {
    const char* what;
    std::string uri;
    std::uint32_t result;
  } cases[] = {
      {"another scheme naming http", "ftp://" + hostPath + "?http", QZ_INVALID_URI},
      {"no scheme", hostPath, QZ_INVALID_URI},
      {"http in capitals", "HTTP://" + hostPath, 0},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(55729, Ann(), {T("BIS"), T(c.uri), T("127.0.0.1"), U(0), T("eai-login"), T(Enc("eai-pw-82"))});
    EXPECT_EQ(r.ack, 0) << c.what;
    EXPECT_EQ(r.numbers, std::vector<std::uint32_t>{c.result}) << c.what;
  }
  // One post only, the one to the web address, with the deciphered password
  // in its Basic header.
  EXPECT_TRUE(fs::exists(dir_.file("eai82.req.1")));
  EXPECT_FALSE(fs::exists(dir_.file("eai82.req.2")));
  EXPECT_NE(qztest::ReadFile(dir_.file("eai82.req.1")).find("Authorization: Basic ZWFpLWxvZ2luOmVhaS1wdy04Mg=="),
            std::string::npos);
  // A server that sends the post on elsewhere: the redirection is not
  // followed (the password goes nowhere else).
  const serdtcp::Reply moved =
      Call(55729, Ann(), {T("BIS"), T("http://" + hostPath + "-moved"), T("127.0.0.1"), U(0), T("eai-login"), T(Enc("eai-pw-82"))});
  EXPECT_EQ(moved.ack, 0);
  EXPECT_EQ(moved.numbers.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_.file("eai82.req.2")));
  EXPECT_NE(qztest::ReadFile(dir_.file("eai82.req.2")).find("POST /eai-moved "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.file("eai82.req.3")));
  EXPECT_EQ(Logs().find("eai-pw-82"), std::string::npos);
}

TEST_F(FolderIntegrationTest, WebServiceApplicationIdsAndFormRowsByEditStatus) {
  const Names& n = N();
  // The application id goes to the stand-in as it came, 0 included.
  for (std::uint32_t code : {55972u, 55973u}) {
    for (std::uint32_t app : {0u, 4294967295u}) {
      const serdtcp::Reply r = Call(code, Ann(), {T(n.svr), U(app)});
      ASSERT_EQ(r.ack, 0) << code;
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_NE(r.files[0].find("app=\"" + std::to_string(app) + "\""), std::string::npos) << code << r.files[0];
    }
  }
  // 55934: one row added, one changed and one removed, the saved ones with
  // one creation date.
  Exec("insert into corvaneform_wsdl (component_name, svrid, appid, wsdlurl, creation_date) values (" + Q(Tag("f1")) +
       ", " + Q(n.svr) + ", 1, 'u1', '2000/01/01 00:00:00'), (" + Q(Tag("f2")) + ", " + Q(n.svr) +
       ", 2, 'u2', '2000/01/01 00:00:00')");
  const std::string rows =
      RowsFile("corvaneform_wsdl", {{"+", "component_name", Tag("f3"), "svrid", n.svr, "appid", "3", "wsdlurl", "u3"},
                                    {"=", "component_name", Tag("f1"), "=", "wsdlurl", "u1b"},
                                    {"-", "component_name", Tag("f2")}});
  ASSERT_EQ(Call(55934, Ann(), {U(1)}, {Up(rows)}).ack, 0);
  EXPECT_EQ(Rows("select component_name || ':' || wsdlurl as x from corvaneform_wsdl where svrid = " + Q(n.svr) +
                 " order by component_name"),
            Tag("f1") + ":u1b " + Tag("f3") + ":u3");
  EXPECT_EQ(One("select count(distinct creation_date) from corvaneform_wsdl where svrid = " + Q(n.svr)), "1");
  EXPECT_NE(One("select min(creation_date) from corvaneform_wsdl where svrid = " + Q(n.svr)), "2000/01/01 00:00:00");
  // An empty record set: nothing changes.
  ASSERT_EQ(Call(55934, Ann(), {U(1)}, {Up(RowsFile("corvaneform_wsdl", {}))}).ack, 0);
  EXPECT_EQ(One("select count(*) from corvaneform_wsdl where svrid = " + Q(n.svr)), "2");
  // A member without every right on folder 117: refused before anything.
  EXPECT_EQ(Call(55934, Bob(), {U(1)}, {Up(RowsFile("corvaneform_wsdl", {{"-", "component_name", Tag("f1")}}))}).ack,
            static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(One("select count(*) from corvaneform_wsdl where svrid = " + Q(n.svr)), "2");
}

// The EJB bridge: the stand-in, and one container in the settings.
class FolderEjbTest : public FolderIntegrationTest {
 protected:
  std::string ExtraServerIni() const override {
    return FolderIntegrationTest::ExtraServerIni() + "[EJB]\nServerIP=127.0.0.1\nServerPort=" +
           std::to_string(ejb_.port()) +
           "\nserver.0.name=Beans 82\nserver.0.type=W\nserver.0.factory=beans.Factory\n"
           "server.0.urlcallback.class=beans.Callback\nserver.0.urlcallback.setmethod=setURL\n";
  }
  qztest::DirPeer ejb_{"companion_server", {"ejb"}};
};

TEST_F(FolderEjbTest, EjbMethodsFromTheBridgeAndContainersFromTheSettings) {
  const std::string service = Id10(Base() + 60);
  Exec("insert into va_svr (svrid, name, svctype, type, url, loginid, passwd) values (" + Q(service) + ", " +
       Q(Tag("beans")) + ", 'EJB', 'W', 'iiop://beans.invalid:2809', 'bean-login', " + Q(Enc("bean-pw-82")) + ")");
  // Any member lists the containers and a bean's methods.
  const serdtcp::Reply containers = Call(55840, Bob(), {});
  ASSERT_EQ(containers.ack, 0);
  EXPECT_EQ(containers.protocol, "C");
  ASSERT_EQ(containers.files.size(), 1u);
  EXPECT_NE(containers.files[0].find("<NAME>Beans 82</NAME>"), std::string::npos) << containers.files[0];
  const serdtcp::Reply methods = Call(55846, Bob(), {T(service), T("ejb/Payroll")});
  ASSERT_EQ(methods.ack, 0) << ejb_.Record();
  EXPECT_EQ(methods.protocol, "C");
  ASSERT_EQ(methods.files.size(), 1u);
  EXPECT_NE(methods.files[0].find("<methods account=\"bean-login\"><method name=\"run\"/></methods>"), std::string::npos)
      << methods.files[0];
  // The bridge refusing: its code, no file.
  ejb_.Stop();
  const serdtcp::Reply down = Call(55846, Bob(), {T(service), T("ejb/Payroll")});
  EXPECT_NE(down.ack, 0);
  EXPECT_EQ(down.protocol, "");
  EXPECT_TRUE(down.files.empty());
  EXPECT_EQ(Logs().find("bean-pw-82"), std::string::npos);
}

}  // namespace
