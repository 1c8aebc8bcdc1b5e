// Requests between two servers of a cluster, each a real qzserd
// (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE: the engine commands of
// clients, instances created by 96100, and object code 97 for the
// sub-process requests a server sends on its own, which no command serves
// as such) with its own server id, program directory, file store and
// database (each behind its own real adapter on PostgreSQL), each behind
// the loopback SOAP host at its web address (soap_host, which runs each
// request through the client library's facade on its qzserd, and whose
// record shows every request it ran): downloads of the other server's
// definition and instance relayed to it and answered as the owner answers
// locally, the owner's view right for the relaying server's login, the
// sub-process creation accepted only from the parent's server, the
// demolition of only the relaying server's sub-process, and the outbox's
// posts to the address the records hold, within their bound of tries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "db_rows_lock.h"
#include "serd_tcp_fixture.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/connectors/qzedms.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "sql_exec.h"
#include "support/peer_process.h"
#include "support/qztest.h"
#include "support/server_b_fixture.h"
#include "two_server_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names of this test process: the two servers and a third one, the client
// member, and the cluster's account with which each server logs in at the
// other (each server's record of the other names it).
using Names = twoserver::ClusterNames;
const Names& N() {
  static const Names n = twoserver::MakeClusterNames('R');
  return n;
}

using serdtcp::Connect;

using serdtcp::Identity;
using serdtcp::Item;
using serdtcp::Reply;
using serdtcp::S;
using serdtcp::U;

using twoserver::Server;

class EngineRelayTest : public twoserver::TwoServerTest {
 protected:
  Ids ServerIds() const override { return {N().a, N().b, N().c, N().peerLogin, "rnobody"}; }
  bool Serving(const Server& s) override {
    return Engine(s, 96153, {s.id, N().ann, "none"}, {U(0), U(0)}).ack == static_cast<int>(QZ_NO_SUCH_SESSION);
  }
  // Posts are tried again each second; the cases named "Outbox..." give a
  // post three tries.
  std::string ExtraServerIni() const override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const bool bounded = info != nullptr && std::string(info->name()).rfind("Outbox", 0) == 0;
    return std::string("[QZEng]\nOutboxRetryInterval=1\n") + (bounded ? "OutboxMaxTries=3\n" : "");
  }

  // Ann works on both servers. Server B holds the definitions and instances
  // in folder 13, where Ann may do everything and the peer login may view.
  void Fixture() override {
    const Names& n = N();
    std::string hash;
    ASSERT_EQ(QZHashPassword("peer-pw", &hash), 0u);
    // Each server's database holds both members and Ann's session.
    auto member = [&](const std::string& id, const std::string& login, const char* name, const std::string& svr) {
      for (const std::string& db : {n.a, n.b})
        ExecAt(db, "insert into member (memberid, name, type, loginid, state, svrid, passwd, passwdfailcnt, changepasswd, "
           "passwdneverexpire, isabsent) values ('" + id + "', '" + name + "', 'U', '" + login + "', 'N', '" + svr +
           "', '" + hash + "', 0, 'F', 'T', 'F')");
    };
    member(n.ann, "rann" + n.ann, "Ann", n.a);
    member(n.peer, n.peerLogin, "Cluster peer", n.a);
    for (const std::string& db : {n.a, n.b}) {
      ExecAt(db, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" +
                     n.ann + "', 'DESKTOP', '" + n.annKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    }
    for (const std::string& svr : {n.a, n.b}) {
      const std::string s = "'" + svr + "'";
      // 13 an operational folder, 14 a project's.
      ExecAt(svr, "insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s +
           ", 13, 'D', 'N', 'f13', 0), (" + s + ", 14, 'D', 'N', 'f14', 7)");
      for (int f : {13, 14}) {
        ExecAt(svr, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
             std::to_string(f) + ", '" + n.ann + "', 'U', " +
             std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW |
                            AUTHID_ITEM_DELETE) +
             ")");
      }
      ExecAt(svr, "insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
    }
    GrantPeerView(true);
  }

  // The peer login's view right on B's folder 13; B's cached authority of
  // that member goes, as a change of rights makes it go.
  void GrantPeerView(bool on) {
    const Names& n = N();
    if (b_.dir) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(b_.dir->file("home/userauth"), ec)) {
        if (e.path().filename() == "ua." + n.peer) fs::remove(e.path(), ec);
      }
    }
    ExecAt(n.b, "delete from fldrmemberlist where svrid = '" + n.b + "' and memberid = '" + n.peer + "'");
    if (on) {
      ExecAt(n.b, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + n.b + "', 13, '" + n.peer +
           "', 'U', " + std::to_string(AUTHID_ITEM_VIEW) + ")");
    }
  }

  // A test-service command; numbers: how many ULONGs the answer carries
  // before the message ends; files: how many files follow it on success.
  Reply Call(const Server& s, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
             const std::vector<std::string>& upload = {}, int numbers = 1, int files = 0) {
    return serdtcp::Test(s.port, code, id, items, dir_.path(), upload, numbers, files);
  }
  // Creates an instance of the family on the server (96100), started when
  // start is 1; its process id in numbers.
  Reply Create(const Server& s, std::uint32_t org, const std::string& name, std::uint32_t start) {
    return serdtcp::CreateInstance(s.port, {s.id, N().ann, N().annKey},
                                   {.defSvr = s.id, .orgID = org, .name = name, .start = start, .rsInfo = ""},
                                   dir_.path());
  }
  // An engine command (object code 96) and its reply; fileModes: 'c' per
  // reply file that comes compressed.
  Reply Engine(const Server& s, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
               const std::vector<serdtcp::Upload>& files = {}, const std::string& fileModes = "") {
    return serdtcp::Engine(s.port, code, id, items, dir_.path(), files, fileModes);
  }

  // Downloads through the server: a definition (96145) or an instance
  // (96111); the document comes compressed, the flow diagram plain.
  Reply DownloadDef(const Server& s, const std::string& owner, std::uint32_t org, const std::string& env,
                    std::uint32_t version) {
    return Engine(s, 96145, {owner, N().ann, N().annKey},
                  {U(org), U(static_cast<unsigned char>(env.empty() ? '\0' : env[0])), U(version), U(0)}, {}, "cp");
  }
  Reply DownloadProc(const Server& s, const std::string& owner, std::uint32_t proc) {
    return Engine(s, 96111, {owner, N().ann, N().annKey}, {U(proc), U(0), U(0)}, {}, "cp");
  }

  // The registration document with the name and version given, gzip
  // compressed; its path.
  std::string Doc(const std::string& name, int ver) {
    std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
    text.replace(text.find("0000000041"), 10, N().ann);
    text.replace(text.find("Order approval"), 14, name);
    text.replace(text.find(" Ver=\"1\""), 8, " Ver=\"" + std::to_string(ver) + "\"");
    const std::string plain = dir_.file("def" + std::to_string(++docs_) + ".xml");
    qztest::WriteFile(plain, text);
    EXPECT_EQ(file_compress(plain.c_str(), (plain + ".gz").c_str()), 0u);
    return plain + ".gz";
  }

  // 96140 on the server: the document into the folder with the meta-data
  // file of id 1 (the flow and meta-data files written beforehand).
  Reply RegisterIn(const Server& s, const std::string& doc, std::uint32_t folder) {
    return Engine(s, 96140, {s.id, N().ann, N().annKey},
                  {S(s.id), U(folder), U(0), U('R'), U(1), U(1), S("<IDs><ID>1</ID></IDs>"), U(1)},
                  {{false, doc}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
  }

  // Registers the definition document on the server in folder 13; its
  // family id.
  std::uint32_t Register(const Server& s, const std::string& doc) {
    qztest::WriteFile(dir_.file("flow"), std::string("flow\0diagram\r\nbytes", 19));
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    const Reply r = RegisterIn(s, doc, 13);
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // A parent: Start, the synchronous sub-process activity 2 whose child
  // (family childOrg) runs on server childSvr, End; published (a client
  // creates it); gzip compressed.
  std::string ParentDoc(const std::string& childSvr, std::uint32_t childOrg) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"Parent "
        "order\" Urgent=\"F\" PublicationState=\"P\" InstFldrID=\"13\" ArchiveFldrID=\"13\">\n"
        "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
        "    <ActDef ActDefSeq=\"2\" Name=\"Sub\" Type=\"B\" TransType=\"N\" SubProcType=\"S\" SubSvrID=\"" +
        childSvr + "\" SubOrgProcDefID=\"" + std::to_string(childOrg) +
        "\" FileData1=\"&lt;Act&gt;&lt;SubProc Name=&quot;remote child&quot; InstFldrID=&quot;13&quot; ArchiveFldrID=&quot;13&quot; "
        "MyVirtualSvrID=&quot;" + N().a +
        "&quot;/&gt;&lt;/Act&gt;\"/>\n"
        "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
        "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "  </ProcDef>\n</ProcessDefinition>\n";
    const std::string plain = dir_.file("def" + std::to_string(++docs_) + ".xml");
    qztest::WriteFile(plain, text);
    EXPECT_EQ(file_compress(plain.c_str(), (plain + ".gz").c_str()), 0u);
    return plain + ".gz";
  }

  // Registers the definition document on B in the folder (13 operational,
  // 14 a project's); its family id.
  std::uint32_t RegisterOnB(const std::string& name, std::uint32_t folder = 13) {
    const std::string doc = Doc(name, 1);
    qztest::WriteFile(dir_.file("flow"), std::string("flow\0diagram\r\nbytes", 19));
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    const Reply r = RegisterIn(b_, doc, folder);
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // Ann completes the activity of the instance on B (96200: response 0, no
  // attachment).
  Reply CompleteOnB(std::uint32_t proc, std::uint32_t act) {
    return Engine(b_, 96200, {N().b, N().ann, N().annKey}, {U(proc), U(act), U(0), U(0), U(0), U(0)});
  }

  // Creates and starts an instance of the family on B; its process id.
  std::uint32_t CreateOnB(std::uint32_t org) {
    const Reply r = Create(b_, org, "order 1", 1);
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // A's request that B create a sub-process of the family for A's process
  // 777, activity 3, naming uri as the parent's address.
  Reply StartOnB(std::uint32_t org, const std::string& uri, const std::string& name) {
    return Call(a_, 97404, {a_.id, N().ann, N().annKey}, {S(b_.id), S(uri), U(777), U(3), U(org), U(13), S(name)});
  }

  int received_ = 0;
  int docs_ = 0;
};

TEST_F(EngineRelayTest, DownloadsOfTheOtherServerAreAnsweredAsTheOwnerAnswersLocally) {
  const Names& n = N();
  const std::uint32_t org = RegisterOnB("Relayed order");
  ASSERT_NE(org, 0u);
  const std::uint32_t proc = CreateOnB(org);
  ASSERT_NE(proc, 0u);
  // A later change in B's database shows in every download.
  ExecAt(n.b, "update procdef set name = 'Renamed order' where svrid = '" + n.b + "' and procdefid = " + std::to_string(org));

  struct Case {
    const char* what;
    std::function<Reply(const Server&)> download;
    const char* name;
  } cases[] = {
      {"latest operational version", [&](const Server& s) { return DownloadDef(s, n.b, org, "O", 0); },
       "Name=\"Renamed order\""},
      {"the version named", [&](const Server& s) { return DownloadDef(s, n.b, 0, "O", org); },
       "Name=\"Renamed order\""},
      {"instance", [&](const Server& s) { return DownloadProc(s, n.b, proc); }, "Name=\"order 1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      const Reply local = c.download(b_);
      const Reply relayed = c.download(a_);
      ASSERT_EQ(local.ack, 0) << Output();
      ASSERT_EQ(relayed.ack, 0) << Output();
      ASSERT_EQ(local.files.size(), 2u);
      ASSERT_EQ(relayed.files.size(), 2u);
      EXPECT_EQ(relayed.files[0], local.files[0]);
      EXPECT_NE(relayed.files[0].find(c.name), std::string::npos) << relayed.files[0];
      EXPECT_EQ(relayed.files[1], local.files[1]);
      EXPECT_EQ(relayed.files[1], std::string("flow\0diagram\r\nbytes", 19));
    }
  }
  const std::string relayLog = qztest::ReadFile(b_.dir->file("host.out"));
  EXPECT_NE(relayLog.find("host: engineSendDumpFile:96657(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << relayLog;
  EXPECT_NE(relayLog.find("host: engineSendDumpFile:96502(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << relayLog;

  // Without the view right of A's login on B, B refuses; A answers the
  // SOAP fault's code and hands out nothing.
  GrantPeerView(false);
  EXPECT_EQ(DownloadDef(a_, n.b, org, "O", 0).ack, static_cast<int>(QZ_ERROR_SOAP_FAULT));
  EXPECT_EQ(DownloadProc(a_, n.b, proc).ack, static_cast<int>(QZ_ERROR_SOAP_FAULT));
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:96657(SessionInfoXML, ServerID, CommandID, InputParamFile) = 2507"), std::string::npos) << Output();
  // A server the records do not hold.
  EXPECT_EQ(DownloadDef(a_, "QZRXNONE00", org, "O", 0).ack, static_cast<int>(QZ_INVALID_SERVER_INFO));
  // No answer file stays in A's temporary folder.
  EXPECT_EQ(qztest::FilesLeftUnder(a_.dir->file("tmp")), std::vector<std::string>{});
}

TEST_F(EngineRelayTest, SubProcessCreatedOnlyForTheParentsServerAndDemolishedOnlyForIt) {
  const Names& n = N();
  const std::uint32_t org = RegisterOnB("Sub order");
  ASSERT_NE(org, 0u);
  const std::string subs = "select count(*) from procs where svrid = '" + n.b + "' and parentprocid = 777";

  // Addresses that are not A's: unknown to B (1296), or a server whose
  // login A's is not (2520). Nothing is created.
  struct Refusal {
    std::string uri;
    long code;  // the server's answer in the host's record
  } refusals[] = {
      {"http://127.0.0.1:1/nowhere", 1296},
      {"http://127.0.0.1:1/third", 2520},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.uri);
    EXPECT_EQ(StartOnB(org, r.uri, "refused").ack, static_cast<int>(QZ_ERROR_SOAP_FAULT)) << Output();
    EXPECT_TRUE(twoserver::HostRecorded(qztest::ReadFile(b_.dir->file("host.out")), "engineStartProcess", r.code))
        << Output();
    EXPECT_EQ(OneAt(n.b, subs), "0");
  }

  // A's own address: B creates and starts the sub-process for A.
  const Reply made = StartOnB(org, a_.uri, "sub one");
  ASSERT_EQ(made.ack, 0) << Output();
  ASSERT_EQ(made.numbers.size(), 1u);
  EXPECT_EQ(made.numbers[0], 0u) << "the sub-process waits at its first activity";
  EXPECT_EQ(OneAt(n.b, "select name || '|' || state || '|' || creator || '|' || returnsvrid || '|' || parentsvrid || '|' || "
                "parentactseq from procs where svrid = '" + n.b + "' and parentprocid = 777"),
            "sub one|R|0000000000|" + n.a + "|" + n.a + "|3")
      << Output();

  // Another parent server's sub-process of the same parent numbers.
  const std::string other = std::to_string(std::stoul(OneAt(n.b, "select max(procid) from procs where svrid = '" + n.b +
                                                          "'")) + 100);
  ExecAt(n.b, "insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, returnsvrid, "
       "parentsvrid, parentprocid, parentactseq) values ('" + n.b + "', " + other + ", 'theirs', 'R', " +
       std::to_string(org) + ", 13, 13, '" + n.c + "', '" + n.a + "', 777, 3)");

  // A client of B is no peer server: its demolition request is refused.
  const std::string dump = dir_.file("demolish.dump");
  qztest::WriteFile(dump, std::string("\0\0\x03\x09\0\0\0\x03", 8));
  {
    auto net = Connect(b_.port);
    ASSERT_TRUE(net);
    net->SendCommand(96504);
    net->SendLPSBYTE(n.annKey.c_str());
    net->SendLPSBYTE(n.ann.c_str());
    net->SendLPSBYTE(n.a.c_str());
    net->SendULONG(1);
    ASSERT_EQ(net->RealSendData(), 0u);
    (void)net->SendFileCompress(dump.c_str());
    EXPECT_EQ(net->GetAck(0), static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
    net->SocketClose();
  }
  EXPECT_EQ(OneAt(n.b, subs + " and state = 'M'"), "0");

  // A's demolition through the host: only A's sub-process.
  ASSERT_EQ(Call(a_, 97405, {a_.id, n.ann, n.annKey}, {S(n.b), U(777), U(3)}).ack, 0) << Output();
  EXPECT_EQ(OneAt(n.b, "select string_agg(name || '|' || state, ';' order by procid) from procs where svrid = '" + n.b +
                "' and parentprocid = 777"),
            "sub one|T;theirs|R");
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:96504(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << Output();
}

// The definition commands of a client through B over TCP, round after
// round: a project family modified into new versions (the latest mark and
// the check-out moving, a stale version refused without a change), the
// latest mark moved back to each version, the publication of an
// operational family switched back and forth, and families deleted from
// their folder; each round's download shows what the tables hold.
TEST_F(EngineRelayTest, VersionsPublicationDeletionAndDownloadsOverTcp) {
  const Names& n = N();
  const Identity ann{n.b, n.ann, n.annKey};
  const std::string s = "'" + n.b + "'";
  auto latestDoc = [&](std::uint32_t org, const char* env) {
    const Reply r = DownloadDef(b_, n.b, org, env, 0);
    EXPECT_EQ(r.ack, 0) << Output();
    return r.files.empty() ? std::string() : r.files[0];
  };
  // 96143 on B for the family in project folder 14: the document, the
  // flow diagram and (compressed) the modified document.
  auto ModifyDef = [&](const Identity& who, std::uint32_t family, const std::string& doc) {
    return Engine(b_, 96143, who, {S(n.b), U(14), U(family), U(1), U(1), U(1), S(""), U(0)},
                  {{false, doc}, {false, dir_.file("flow")}, {true, doc}});
  };
  auto versions = [&](std::uint32_t org) {
    return OneAt(n.b, "select string_agg(ver || '|' || isfinal || '|' || coalesce(checkoutusr, '-'), ';' order by procdefid) "
               "from procdef where svrid = " + s + " and orgprocdefid = " + std::to_string(org));
  };

  // Versions: the family checked out by Ann, then modified three times.
  const std::uint32_t org = RegisterOnB("Versioned order", 14);
  ASSERT_NE(org, 0u);
  ExecAt(n.b, "update procdef set checkoutusr = '" + n.ann + "' where svrid = " + s + " and procdefid = " +
       std::to_string(org));
  std::vector<std::uint32_t> ids = {org};
  std::string expected = "1|T|" + n.ann;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "Versioned order " + std::to_string(round + 1);
    const Reply r = ModifyDef(ann, org, Doc(name, round));
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.numbers.size(), 1u);
    ids.push_back(r.numbers[0]);
    // The mark and the check-out move to the new version.
    for (std::size_t p; (p = expected.find("|T|" + n.ann)) != std::string::npos;) expected.replace(p, 3 + n.ann.size(), "|F|-");
    expected += ";" + std::to_string(round + 1) + "|T|" + n.ann;
    EXPECT_EQ(versions(org), expected);
    const std::string doc = latestDoc(org, "P");
    EXPECT_NE(doc.find("Name=\"" + name + "\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("ProcDefID=\"" + std::to_string(r.numbers[0]) + "\""), std::string::npos) << doc;
    // A document of an older version changes nothing.
    EXPECT_NE(ModifyDef(ann, org, Doc("stale", round)).ack, 0);
    EXPECT_EQ(versions(org), expected);
  }

  // The latest mark moved to each version in turn.
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t id : ids) {
      SCOPED_TRACE(id);
      ASSERT_EQ(Engine(b_, 96153, ann, {U(org), U(id)}).ack, 0) << Output();
      EXPECT_EQ(OneAt(n.b, "select string_agg(procdefid::text, ',') from procdef where svrid = " + s +
                    " and orgprocdefid = " + std::to_string(org) + " and isfinal = 'T'"),
                std::to_string(id));
      EXPECT_NE(latestDoc(org, "P").find("ProcDefID=\"" + std::to_string(id) + "\""), std::string::npos);
    }
  }
  // A version of no family of that id.
  EXPECT_NE(Engine(b_, 96153, ann, {U(org), U(ids.back() + 1000)}).ack, 0);

  // Publication of an operational family, back and forth; a letter that is
  // no state changes nothing.
  const std::uint32_t oper = RegisterOnB("Published order");
  ASSERT_NE(oper, 0u);
  const std::string state = "select publicationstate from procdef where svrid = " + s + " and procdefid = " +
                            std::to_string(oper);
  for (const char* letter : {"S", "P", "S", "P"}) {
    SCOPED_TRACE(letter);
    ASSERT_EQ(Engine(b_, 96152, ann, {U(oper), U(static_cast<unsigned char>(letter[0]))}).ack, 0) << Output();
    EXPECT_EQ(OneAt(n.b, state), letter);
    EXPECT_NE(latestDoc(oper, "O").find("PublicationState=\"" + std::string(letter) + "\""), std::string::npos);
    EXPECT_EQ(Engine(b_, 96152, ann, {U(oper), U('X')}).ack, static_cast<int>(QZ_INVALID_VALUE));
    EXPECT_EQ(OneAt(n.b, state), letter);
  }

  // Deletion: a family named with a folder it is not in is refused; in its
  // own folder it goes, and its download with it.
  std::vector<std::uint32_t> doomed = {oper, RegisterOnB("Doomed order 1"), RegisterOnB("Doomed order 2")};
  for (std::uint32_t d : doomed) {
    SCOPED_TRACE(d);
    const std::string rows = "select count(*) from procdef where svrid = " + s + " and orgprocdefid = " +
                             std::to_string(d);
    EXPECT_EQ(Engine(b_, 96142, ann, {S(n.b), U(14), U(d)}).ack, static_cast<int>(QZ_ERROR_INVALID_MSGID));
    EXPECT_EQ(OneAt(n.b, rows), "1");
    ASSERT_EQ(Engine(b_, 96142, ann, {S(n.b), U(13), U(d)}).ack, 0) << Output();
    EXPECT_EQ(OneAt(n.b, rows), "0");
    EXPECT_NE(DownloadDef(b_, n.b, d, "O", 0).ack, 0);
    EXPECT_NE(Engine(b_, 96142, ann, {S(n.b), U(13), U(d)}).ack, 0);
  }
  // The project family with its four versions.
  ASSERT_EQ(Engine(b_, 96142, ann, {S(n.b), U(14), U(org)}).ack, 0) << Output();
  EXPECT_EQ(versions(org), "<null>");
}


// The end of a sub-process on B reaches its parent on A through A's web
// address (the host hands it to A's commands 96583 and 96584): a finished
// child completes the parent's activity and the parent routes on to its
// end, a deleted child marks it dead. A's commands serve only the login of
// a fellow server, only for an activity whose child runs on the caller's
// server, and refuse a completion whose data files and file-carrying
// variable rows differ in number.
TEST_F(EngineRelayTest, ChildOnBCompletesOrDeadMarksItsParentOnA) {
  const Names& n = N();
  // Ann completes on B (before B reads her rights); the peer's own session
  // on A for the direct requests.
  ExecAt(n.b, "update fldrmemberlist set auth = auth | " + std::to_string(AUTHID_ITEM_COMPLETE) + " where svrid = '" + n.b +
       "' and fldrid = 13 and memberid = '" + n.ann + "'");
  // A's process ids start far from B's, so that a row looked up under the
  // other server's numbers shows.
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.a + "', 'ProcessID', 5000) on conflict (svrid, keystr) "
       "do update set lastid = 5000");
  const std::uint32_t childOrg = RegisterOnB("Child order");
  ASSERT_NE(childOrg, 0u);
  const std::uint32_t parentOrg = Register(a_, ParentDoc(n.b, childOrg));
  ASSERT_NE(parentOrg, 0u);
  const std::string peerKey = "PK" + std::to_string(getpid()) + "peersession";
  Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.peer +
       "', 'DESKTOP', '" + peerKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");

  // A parent on A waiting in activity 2 for a child on server childSvr.
  auto waiting = [&](const std::string& childSvr) {
    const Reply r = Create(a_, parentOrg, "parent", 0);
    EXPECT_EQ(r.ack, 0) << Output();
    const std::string p = r.numbers.empty() ? "0" : std::to_string(r.numbers[0]);
    Exec("update procs set state = 'R' where svrid = '" + n.a + "' and procid = " + p);
    Exec("update act set state = case actseq when 1 then 'C' when 2 then 'R' else 'N' end, subsvrid = '" + childSvr +
         "' where svrid = '" + n.a + "' and procid = " + p);
    return r.numbers.empty() ? 0u : r.numbers[0];
  };
  // A's request that B create the child of the parent's activity 2.
  auto child = [&](std::uint32_t parent) -> std::uint32_t {
    const Reply made = Call(a_, 97404, {a_.id, n.ann, n.annKey},
                            {S(n.b), S(a_.uri), U(parent), U(2), U(childOrg), U(13), S("child")});
    EXPECT_EQ(made.ack, 0) << Output();
    const std::string id = OneAt(n.b, "select coalesce(max(procid), 0) from procs where svrid = '" + n.b +
                               "' and parentprocid = " + std::to_string(parent));
    return static_cast<std::uint32_t>(std::stoul(id));
  };
  auto states = [&](std::uint32_t parent) {
    return One("select p.state || '|' || string_agg(a.actseq || a.state, ',' order by a.actseq) from procs p join act "
               "a on a.svrid = p.svrid and a.procid = p.procid where p.svrid = '" + n.a + "' and p.procid = " +
               std::to_string(parent) + " group by p.state");
  };
  const std::string relayA = a_.dir->file("host.out");

  // The child's work done on B: the child ends and its parent on A goes on
  // to its end.
  const std::uint32_t done = waiting(n.b);
  EXPECT_EQ(states(done), "R|1C,2R,3N");
  const std::uint32_t doneChild = child(done);
  ASSERT_NE(doneChild, 0u);
  EXPECT_EQ(states(done), "R|1C,2R,3N") << Output();
  ASSERT_EQ(CompleteOnB(doneChild, 2).ack, 0) << Output();
  EXPECT_EQ(OneAt(n.b, "select state from procs where svrid = '" + n.b + "' and procid = " + std::to_string(doneChild)), "C");
  // The completion leaves B once the child's end has committed there.
  EXPECT_TRUE(qztest::WaitFor([&] { return states(done) == "C|1C,2C,3C"; }, 30s)) << states(done) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return twoserver::HostRecorded(qztest::ReadFile(relayA), "engineCompleteActivity", 0); }, 10s))
      << Output();
  // A second child of the same activity ends after the parent went on: the
  // parent answers 4003, stays as it is, and the child finishes all the same.
  const std::uint32_t late = child(done);
  ASSERT_NE(late, 0u);
  ASSERT_EQ(CompleteOnB(late, 2).ack, 0) << Output();
  EXPECT_EQ(OneAt(n.b, "select state from procs where svrid = '" + n.b + "' and procid = " + std::to_string(late)), "C")
      << Output();
  EXPECT_TRUE(qztest::WaitFor(
      [&] { return twoserver::HostRecorded(qztest::ReadFile(relayA), "engineCompleteActivity", 4003); }, 30s))
      << Output();
  EXPECT_EQ(states(done), "C|1C,2C,3C");
  // The answer 4003 delivered the post: nothing waits in B's outbox.
  EXPECT_TRUE(qztest::WaitFor([&] { return OneAt(n.b, "select count(*) from outbox where svrid = '" + n.b + "'") == "0"; },
                              30s));

  // A deleted child marks its parent's activity dead.
  const std::uint32_t dying = waiting(n.b);
  const std::uint32_t dyingChild = child(dying);
  ASSERT_NE(dyingChild, 0u);
  ASSERT_EQ(Engine(b_, 96105, {n.b, n.ann, n.annKey}, {U(dyingChild), U(0), U(1)}).ack, 0) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return states(dying) == "R|1C,2D,3D"; }, 30s)) << states(dying) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return twoserver::HostRecorded(qztest::ReadFile(relayA), "engineSetDeadMarkActivity", 0); }, 10s))
      << Output();

  // Direct requests to A's commands. A variable record set with one row
  // that travels with a data file.
  const std::string varRS = dir_.file("vars.rs");
  {
    CEData rows(&conn_, "RlvntData");
    ASSERT_EQ(rows.GetRecord("select 'amount' as rlvntdataname, 'A' as valuetype, 'T' as existdatafile, 'I' as "
                             "toscope, 'total' as todataname"),
              0u);
    char saved[257] = "";
    ASSERT_NE(rows.GetDRecordSet(), nullptr);
    ASSERT_EQ(rows.GetDRecordSet()->Save(saved), 0u);
    qztest::WriteFile(varRS, qztest::ReadFile(saved));
    ::unlink(saved);
  }
  qztest::WriteFile(dir_.file("data"), "data file");
  const std::uint32_t other = waiting(n.c), open = waiting(n.b);
  struct Refusal {
    const char* what;
    std::string key, usr;
    std::uint32_t code, proc;
    std::vector<Item> items;
    std::vector<std::string> files;
    int ack;
  } const refusals[] = {
      {"a client's session, completion", n.annKey, n.ann, 96583, open, {U(0), U(0), U(0), U(0), U(0)}, {},
       static_cast<int>(QZ_UNAUTHORIZED_ACCESS)},
      {"a client's session, dead mark", n.annKey, n.ann, 96584, open, {}, {}, static_cast<int>(QZ_UNAUTHORIZED_ACCESS)},
      {"the child runs on a third server", peerKey, n.peer, 96584, other, {}, {},
       static_cast<int>(QZ_UNAUTHORIZED_ACCESS)},
      {"one file-carrying row, no data file", peerKey, n.peer, 96583, open, {U(0), U(0), U(0), U(1), U(0)}, {varRS},
       static_cast<int>(QZ_OUT_OF_RANGE)},
      {"one file-carrying row, two data files", peerKey, n.peer, 96583, open, {U(0), U(0), U(0), U(1), U(2)},
       {varRS, dir_.file("data"), dir_.file("data")}, static_cast<int>(QZ_OUT_OF_RANGE)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    auto net = Connect(a_.port);
    ASSERT_TRUE(net);
    net->SendCommand(r.code);
    net->SendLPSBYTE(r.key.c_str());
    net->SendLPSBYTE(r.usr.c_str());
    net->SendLPSBYTE("QZRXNONE00");
    net->SendULONG(r.proc);
    net->SendULONG(2);
    for (const Item& i : r.items) net->SendULONG(i.u);
    ASSERT_EQ(net->RealSendData(), 0u);
    for (const std::string& f : r.files) {
      if (net->SendFileCompress(f.c_str()) != 0) break;
    }
    EXPECT_EQ(net->GetAck(0), r.ack) << Output();
    net->SocketClose();
  }
  EXPECT_EQ(states(other), "R|1C,2R,3N");
  EXPECT_EQ(states(open), "R|1C,2R,3N");

  // The fellow server's own session completes whatever server id it names.
  {
    auto net = Connect(a_.port);
    ASSERT_TRUE(net);
    net->SendCommand(96583);
    net->SendLPSBYTE(peerKey.c_str());
    net->SendLPSBYTE(n.peer.c_str());
    net->SendLPSBYTE("QZRXNONE00");
    for (std::uint32_t v : {open, 2u, 0u, 0u, 0u, 0u, 0u}) net->SendULONG(v);
    ASSERT_EQ(net->RealSendData(), 0u);
    EXPECT_EQ(net->GetAck(0), 0) << Output();
    net->SocketClose();
  }
  EXPECT_EQ(states(open), "C|1C,2C,3C") << Output();
  // No received file stays in A's temporary folder.
  EXPECT_EQ(qztest::FilesLeftUnder(a_.dir->file("tmp")), std::vector<std::string>{});
}

// A post of the outbox goes to the address the other server's record
// holds when it is sent: after B's SOAP host moved and A's record of B
// names the new address (A's server information file still has the old
// one), a parent started on A gets its child on B. A post to an address
// where nothing answers is tried its bound of times (three here, each
// with a later committed request on A) and then stays as an error row
// with its last code, and no child is made.
TEST_F(EngineRelayTest, OutboxPostsGoWhereTheRecordPointsAndEndAsAnErrorRowAfterTheirBound) {
  const Names& n = N();
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.a + "', 'ProcessID', 5000) on conflict (svrid, keystr) "
       "do update set lastid = 5000");
  const std::uint32_t childOrg = RegisterOnB("Outbox child order");
  ASSERT_NE(childOrg, 0u);
  const std::uint32_t parentOrg = Register(a_, ParentDoc(n.b, childOrg));
  ASSERT_NE(parentOrg, 0u);
  struct Case {
    const char* what;
    bool moved;     // B's host moves and A's record follows; else the record names a dead address
    bool delivered;
  } cases[] = {{"B's host moved", true, true}, {"nothing answers at the address", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.moved) {
      ASSERT_NO_FATAL_FAILURE(MoveHost(b_));
    }
    const std::string uri = c.moved ? b_.uri : "http://127.0.0.1:1/gone";
    Exec("update svr set uri = '" + uri + "' where svrid = '" + n.b + "'");
    const Reply r = Create(a_, parentOrg, "outbox parent", 1);
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_FALSE(r.numbers.empty());
    const std::string parent = std::to_string(r.numbers[0]);
    const std::string children = "select count(*) from procs where svrid = '" + n.b + "' and parentprocid = " + parent;
    const std::string post = "select coalesce(string_agg(state || '|' || tries || '|' || (lastcode <> 0)::text, ','), "
                             "'none') from outbox where svrid = '" + n.a + "' and procid = " + parent;
    if (c.delivered) {
      EXPECT_TRUE(qztest::WaitFor([&] { return OneAt(n.b, children) == "1"; }, 30s)) << Output();
      EXPECT_TRUE(qztest::WaitFor([&] { return One(post) == "none"; }, 30s)) << One(post);
      continue;
    }
    // Each committed request on A (a download of the parent's definition)
    // lets the due post go again.
    EXPECT_TRUE(qztest::WaitFor(
        [&] {
          (void)DownloadDef(a_, n.a, parentOrg, "O", 0);
          return One(post).rfind("E|", 0) == 0;
        },
        60s))
        << One(post) << Output();
    EXPECT_EQ(One(post), "E|3|true");
    // Given up: later requests send it no more.
    for (int i = 0; i < 3; ++i) (void)DownloadDef(a_, n.a, parentOrg, "O", 0);
    EXPECT_EQ(One(post), "E|3|true");
    EXPECT_EQ(OneAt(n.b, children), "0");
    EXPECT_NE(Output().find("given up after 3 tries"), std::string::npos);
  }
}

// A parent on A started by a client reaches its sub-process activity whose
// child runs on B: the creation request leaves A once the start has
// committed and B creates the child through its host; a repeated request
// for the same waiting activity makes no second child; the child's end
// completes the parent on A; both outboxes end empty.
TEST_F(EngineRelayTest, ParentsStartCreatesItsChildOnBThroughTheRelay) {
  const Names& n = N();
  ExecAt(n.b, "update fldrmemberlist set auth = auth | " + std::to_string(AUTHID_ITEM_COMPLETE) + " where svrid = '" + n.b +
       "' and fldrid = 13 and memberid = '" + n.ann + "'");
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.a + "', 'ProcessID', 5000) on conflict (svrid, keystr) "
       "do update set lastid = 5000");
  const std::uint32_t childOrg = RegisterOnB("Remote child order");
  ASSERT_NE(childOrg, 0u);
  const std::uint32_t parentOrg = Register(a_, ParentDoc(n.b, childOrg));
  ASSERT_NE(parentOrg, 0u);
  const Reply r = Create(a_, parentOrg, "started parent", 1);
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_FALSE(r.numbers.empty());
  const std::string parent = std::to_string(r.numbers[0]);
  const std::string children = "select count(*) from procs where svrid = '" + n.b + "' and parentprocid = " + parent;
  ASSERT_TRUE(qztest::WaitFor([&] { return OneAt(n.b, children) == "1"; }, 30s)) << Output();
  EXPECT_EQ(OneAt(n.b, "select state || '|' || returnsvrid || '|' || parentsvrid || '|' || parentactseq || '|' || "
                "parentacttype from procs where svrid = '" + n.b + "' and parentprocid = " + parent),
            "R|" + n.a + "|" + n.a + "|2|S");
  const auto states = [&] {
    return One("select p.state || '|' || string_agg(a.actseq || a.state, ',' order by a.actseq) from procs p join act "
               "a on a.svrid = p.svrid and a.procid = p.procid where p.svrid = '" + n.a + "' and p.procid = " +
               parent + " group by p.state");
  };
  EXPECT_EQ(states(), "R|1C,2R,3N");

  // The same request again while the child runs: no second child.
  ASSERT_EQ(Call(a_, 97404, {a_.id, n.ann, n.annKey}, {S(n.b), S(a_.uri), U(r.numbers[0]), U(2), U(childOrg), U(13),
                                                    S("again")}).ack,
            0)
      << Output();
  EXPECT_EQ(OneAt(n.b, children), "1");

  const std::string child = OneAt(n.b, "select procid from procs where svrid = '" + n.b + "' and parentprocid = " + parent);
  ASSERT_EQ(CompleteOnB(static_cast<std::uint32_t>(std::stoul(child)), 2).ack, 0) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return states() == "C|1C,2C,3C"; }, 30s)) << states() << Output();
  EXPECT_TRUE(qztest::WaitFor(
      [&] {
        return OneAt(n.a, "select count(*) from outbox where svrid = '" + n.a + "'") == "0" &&
               OneAt(n.b, "select count(*) from outbox where svrid = '" + n.b + "'") == "0";
      },
      30s));
}

// A child on B that runs to its end during its creation reports that end
// by its own completion request: the parent on A completes although the
// creation's answer is not awaited.
TEST_F(EngineRelayTest, RemoteChildEndingDuringItsCreationCompletesTheParent) {
  const Names& n = N();
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.a + "', 'ProcessID', 5000) on conflict (svrid, keystr) "
       "do update set lastid = 5000");
  // Never published: a child that its parent's server asks for is created
  // whatever the state of its definition.
  const std::string quick =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"Quick "
      "child\" Urgent=\"F\" InstFldrID=\"13\" ArchiveFldrID=\"13\">\n"
      "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
      "    <ActDef ActDefSeq=\"2\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
      "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
      "  </ProcDef>\n</ProcessDefinition>\n";
  const std::string plain = dir_.file("quick.xml");
  qztest::WriteFile(plain, quick);
  ASSERT_EQ(file_compress(plain.c_str(), (plain + ".gz").c_str()), 0u);
  const std::uint32_t childOrg = Register(b_, plain + ".gz");
  ASSERT_NE(childOrg, 0u);
  const std::uint32_t parentOrg = Register(a_, ParentDoc(n.b, childOrg));
  ASSERT_NE(parentOrg, 0u);
  const Reply r = Create(a_, parentOrg, "quick parent", 1);
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_FALSE(r.numbers.empty());
  const std::string parent = std::to_string(r.numbers[0]);
  EXPECT_TRUE(qztest::WaitFor(
      [&] {
        return One("select state from procs where svrid = '" + n.a + "' and procid = " + parent) == "C";
      },
      30s))
      << Output();
  EXPECT_EQ(OneAt(n.b, "select string_agg(state, ',') from procs where svrid = '" + n.b + "' and parentprocid = " + parent),
            "C");
  EXPECT_TRUE(qztest::WaitFor(
      [&] { return twoserver::HostRecorded(qztest::ReadFile(a_.dir->file("host.out")), "engineCompleteActivity", 0); },
      10s));
}

// Several children of one parent activity end at the same moment: their
// completions reach the parent's server at once, round after round. The
// parent activity completes exactly once: one request wins, the others get
// 4003, and the parent's rows are those a lone completion writes.
TEST_F(EngineRelayTest, CompletionsRacingForOneParentActivityCompleteItOnce) {
  const Names& n = N();
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.a + "', 'ProcessID', 5000) on conflict (svrid, keystr) "
       "do update set lastid = 5000");
  const std::uint32_t childOrg = RegisterOnB("Racing child order");
  ASSERT_NE(childOrg, 0u);
  const std::uint32_t parentOrg = Register(a_, ParentDoc(n.b, childOrg));
  ASSERT_NE(parentOrg, 0u);
  const std::string peerKey = "PK" + std::to_string(getpid()) + "racesession";
  Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.peer +
       "', 'DESKTOP', '" + peerKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
  auto waiting = [&]() -> std::uint32_t {
    const Reply r = Create(a_, parentOrg, "racing parent", 0);
    EXPECT_EQ(r.ack, 0) << Output();
    if (r.numbers.empty()) return 0;
    const std::string p = std::to_string(r.numbers[0]);
    Exec("update procs set state = 'R' where svrid = '" + n.a + "' and procid = " + p);
    Exec("update act set state = case actseq when 1 then 'C' when 2 then 'R' else 'N' end where svrid = '" + n.a +
         "' and procid = " + p);
    return r.numbers[0];
  };
  // The completion of the parent's activity 2 as the host hands it over;
  // the acknowledgement.
  auto complete = [&](std::uint32_t parent) {
    auto net = Connect(a_.port);
    if (!net) return -1;
    net->SendCommand(96583);
    net->SendLPSBYTE(peerKey.c_str());
    net->SendLPSBYTE(n.peer.c_str());
    net->SendLPSBYTE(n.a.c_str());
    for (std::uint32_t v : {parent, 2u, 0u, 0u, 0u, 0u, 0u}) net->SendULONG(v);
    if (net->RealSendData() != 0) return -2;
    const int ack = net->GetAck(0);
    net->SocketClose();
    return ack;
  };
  auto rows = [&](std::uint32_t parent) {
    return One("select p.state || '|' || (select string_agg(a.actseq || a.state, ',' order by a.actseq) from act a "
               "where a.svrid = p.svrid and a.procid = p.procid) || '|' || (select string_agg(u.objtype || u.event || "
               "coalesce(u.actseq, 0), ',' order by u.execseq) from auditinfo u where u.svrid = p.svrid and "
               "u.procid = p.procid) from procs p where p.svrid = '" + n.a + "' and p.procid = " +
               std::to_string(parent));
  };
  // A lone completion shows the rows a completion writes (the test's
  // updates write no audit rows).
  const std::uint32_t lone = waiting();
  ASSERT_EQ(complete(lone), 0) << Output();
  const std::string expected = rows(lone);
  ASSERT_EQ(expected.substr(0, 11), "C|1C,2C,3C|") << expected;

  constexpr int kRacers = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t parent = waiting();
    ASSERT_NE(parent, 0u);
    std::vector<int> acks(kRacers, -3);
    {
      std::atomic<int> ready{0};
      std::vector<std::thread> racers;
      for (int i = 0; i < kRacers; ++i) {
        racers.emplace_back([&, i] {
          ++ready;
          while (ready.load() < kRacers) std::this_thread::yield();
          acks[i] = complete(parent);
        });
      }
      for (std::thread& t : racers) t.join();
    }
    std::sort(acks.begin(), acks.end());
    std::vector<int> want(kRacers, static_cast<int>(QZ_ERROR_ALREADY_PROCESS_ACT));
    want[0] = 0;
    EXPECT_EQ(acks, want) << Output();
    EXPECT_EQ(rows(parent), expected);
  }
}


// Big-endian numbers and length-prefixed texts of a dump file.
std::string Be(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string Lps(const std::string& t) { return Be(static_cast<std::uint32_t>(t.size())) + t; }
// The latest request dump of the command that the server's host passed on.
std::string LastRelayed(const twoserver::Server& s, const std::string& command) {
  return serdtcp::LastRelayedDump(s.dir->file("kept"), command);
}

// The documents and document history of a process of B asked of A come
// from B through the host (55730, 55731): the same file as B's own answer,
// in both record-set types; no file stays in either temporary folder.
TEST_F(EngineRelayTest, DocumentListsOfTheOtherServerComeFromItsOwner) {
  const Names& n = N();
  ExecAt(n.b, "insert into va_appmap (svrid, procid, appinstid, objseq, mapid, type, dmtype, dmsvrid, dmdocid, dmver) values ('" +
       n.b + "', 4242, 1, 0, 7, 'T', 'L', 'QZVRNONE00', 'D1', '2')");
  ExecAt(n.b, "insert into va_appvermap (svrid, procid, appinstid, appverseq, dmdocid, dmver) values ('" + n.b +
       "', 4242, 1, 1, 'D1', '1'), ('" + n.b + "', 4242, 1, 2, 'D1', '2')");
  // The process on B in folder 13, where Ann may view items; 4244 in a
  // folder she holds no right on.
  ExecAt(n.b, "insert into procs (svrid, procid, name, state, instfldrid) values ('" + n.b + "', 4242, 'p', 'R', 13), ('" +
       n.b + "', 4244, 'q', 'R', 15)");
  struct Case {
    std::uint32_t kind;
    const char* record;
    const char* command;
  } cases[] = {{230, "QZDMProcDocumentLists", "host: engineSendDumpFile:55730(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"}, {220, "QZDMProcDocumentHistory", "host: engineSendDumpFile:55731(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"}};
  for (const Case& c : cases) {
    const std::string filter = std::string("<FILTER RECORD=\"") + c.record + "\"><KEY NAME=\"SERVERID\" VALUE=\"" + n.b +
                               "\"/><KEY NAME=\"PROCESSID\" VALUE=\"4242\"/><KEY NAME=\"APPINSTANCEID\" VALUE=\"1\"/>"
                               "<KEY NAME=\"DMTYPE\" VALUE=\"T\"/><KEY NAME=\"ISARCHIVE\" VALUE=\"false\"/></FILTER>";
    for (std::uint32_t type : {static_cast<std::uint32_t>('R'), static_cast<std::uint32_t>('X')}) {
      SCOPED_TRACE(std::string(c.record) + " " + static_cast<char>(type));
      const std::vector<Item> items = {U(c.kind), S(filter), U(type), S(c.record)};
      const Reply local = serdtcp::Engine(b_.port, 55727, {n.b, n.ann, n.annKey}, items, dir_.path(), {}, "c", "", false);
      const Reply relayed =
          serdtcp::Engine(a_.port, 55727, {n.a, n.ann, n.annKey}, items, dir_.path(), {}, "c", "", false);
      ASSERT_EQ(local.ack, 0) << Output();
      ASSERT_EQ(relayed.ack, 0) << Output();
      ASSERT_EQ(local.files.size(), 1u);
      ASSERT_EQ(relayed.files.size(), 1u);
      EXPECT_EQ(relayed.files[0], local.files[0]);
      EXPECT_NE(local.files[0].find("D1"), std::string::npos);
      // The request dump A sent: the process, (the application instance,)
      // the kind, the archive flag, RAW, the record-set info, the member.
      const std::string kind = c.kind == 220 ? Be(1) + "T" : "T";
      EXPECT_EQ(qztest::Hex(LastRelayed(b_, c.kind == 220 ? "55731" : "55730")),
                qztest::Hex(Be(4242) + kind + Be(0) + Be('R') + Lps(c.record) + Lps(n.ann)));
    }
    EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find(c.command), std::string::npos);
  }
  // 55730 as a fellow server sends it: the request dump in its bytes; the
  // reply dump holds the list file as its one item (big-endian length, then
  // the bytes), the file B answers its own client. A short dump, or a
  // record-set info longer than 50 characters, gets the error reply.
  const std::string peerKey = "PK" + std::to_string(getpid()) + "peersession";
  ExecAt(n.b, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.peer +
       "', 'WEB', '" + peerKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto lps = [&](const std::string& t) { return be(static_cast<std::uint32_t>(t.size())) + t; };
  auto send = [&](const std::string& dump) {
    const std::string plain = dir_.file("dm.dump");
    qztest::WriteFile(plain, dump);
    return serdtcp::Engine(b_.port, 55730, {n.b, n.peer, peerKey}, {S(n.b), U(1)}, dir_.path(), {{true, plain}}, "c",
                           "", false);
  };
  const std::string head = be(4242) + "T" + be(0) + be('R');
  const Reply own = serdtcp::Engine(
      b_.port, 55727, {n.b, n.ann, n.annKey},
      {U(230), S("<FILTER RECORD=\"QZDMProcDocumentLists\"><KEY NAME=\"PROCESSID\" VALUE=\"4242\"/>"
                 "<KEY NAME=\"DMTYPE\" VALUE=\"T\"/></FILTER>"),
       U('R'), S("")},
      dir_.path(), {}, "c", "", false);
  ASSERT_EQ(own.ack, 0);
  ASSERT_EQ(own.files.size(), 1u);
  const Reply got = send(head + lps("") + lps(n.ann));
  ASSERT_EQ(got.ack, 0) << Output();
  EXPECT_EQ(got.protocol, "UC");
  EXPECT_EQ(got.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0], be(static_cast<std::uint32_t>(own.files[0].size())) + own.files[0]);
  EXPECT_NE(send(be(4242) + "T").ack, 0);
  EXPECT_EQ(send(head + lps(std::string(51, 'i')) + lps(n.ann)).ack, static_cast<int>(QZ_NET_DATA_TOO_LONG));
  // The owner applies the rights of the member the request names: the
  // peer login's own view of folder 13 lends Ann nothing on 4244.
  EXPECT_EQ(send(be(4244) + "T" + be(0) + be('R') + lps("") + lps(n.ann)).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // The process kinds need the member's view here and through the host.
  const std::string hidden = "<FILTER RECORD=\"QZDMProcDocumentLists\"><KEY NAME=\"SERVERID\" VALUE=\"" + n.b +
                             "\"/><KEY NAME=\"PROCESSID\" VALUE=\"4244\"/><KEY NAME=\"DMTYPE\" VALUE=\"T\"/></FILTER>";
  EXPECT_EQ(serdtcp::Engine(b_.port, 55727, {n.b, n.ann, n.annKey}, {U(230), S(hidden), U('R'), S("")}, dir_.path(), {},
                            "c", "", false)
                .ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_NE(serdtcp::Engine(a_.port, 55727, {n.a, n.ann, n.annKey}, {U(230), S(hidden), U('R'), S("")}, dir_.path(), {},
                            "c", "", false)
                .ack,
            0);
  EXPECT_EQ(qztest::FilesLeftUnder(a_.dir->file("tmp")), std::vector<std::string>{});
  EXPECT_EQ(qztest::FilesLeftUnder(b_.dir->file("tmp")), std::vector<std::string>{});
}


// A document an attachment of a process of B links, asked of A with B's
// id, comes from B through the host (55732): the same reply as B's own
// and the bridge's bytes.
TEST_F(EngineRelayTest, DocumentOfTheOtherServerIsDownloadedFromItsOwner) {
  const Names& n = N();
  qztest::DirPeer bridge("edms_bridge", {"--account", "sys:vaultpw"});
  const std::string vault = "QZVR" + std::to_string(getpid() % 1000000);
  const std::string vaultID = vault + std::string(10 - vault.size(), '0');
  char pw[QZ_CRYPT_TEXT_SIZE] = "";
  ASSERT_EQ(EncryptLongString("vaultpw", pw), 0u);
  // The vault is known to both servers.
  for (const std::string& db : {n.a, n.b}) {
    ExecAt(db, "delete from va_svr where svrid = '" + vaultID + "'");
    ExecAt(db, "insert into va_svr (svrid, name, svctype, ipaddr, svrport, ssoflag, loginid, passwd) values ('" +
                   vaultID + "', 'Vault" + vaultID + "', 'EDMS', '127.0.0.1', " + std::to_string(bridge.port()) +
                   ", 'F', 'sys', '" + pw + "')");
  }
  const std::string content = std::string("relayed\0document\r\n", 18);
  const std::string path = dir_.file("doc.txt");
  qztest::WriteFile(path, content);
  char doc[QZ_EDMS_ID_SIZE] = "", ver[64] = "";
  CQZEDMS edms;
  ASSERT_EQ(edms.CreateDocument("127.0.0.1", static_cast<ULONG>(bridge.port()), "sys", "vaultpw", "doc.txt", "F1",
                                "TEXT", "", 0, path.c_str(), doc, ver),
            0);
  ExecAt(n.b, "insert into va_appmap (svrid, procid, appinstid, objseq, mapid, type, dmtype, dmsvrid, dmdocid, dmver) values ('" +
       n.b + "', 4343, 1, 0, 3, 'T', 'L', '" + vaultID + "', '" + doc + "', '" + ver + "')");
  for (const std::string& v : {std::string(), std::string(ver)}) {
    SCOPED_TRACE(v.empty() ? "latest" : "version");
    const std::vector<Item> items = {S(n.b), S(vaultID), S(doc), S(v)};
    const Reply local = serdtcp::Engine(b_.port, 55719, {n.b, n.ann, n.annKey}, items, dir_.path(), {}, "c", "", false);
    const Reply relayed =
        serdtcp::Engine(a_.port, 55719, {n.a, n.ann, n.annKey}, items, dir_.path(), {}, "c", "", false);
    ASSERT_EQ(local.ack, 0) << bridge.Record() << Output();
    ASSERT_EQ(relayed.ack, 0) << Output();
    EXPECT_EQ(relayed.protocol, local.protocol);
    ASSERT_EQ(local.files.size(), 1u);
    ASSERT_EQ(relayed.files.size(), 1u);
    EXPECT_EQ(local.files[0], content);
    EXPECT_EQ(relayed.files[0], content);
    EXPECT_EQ(qztest::Hex(LastRelayed(b_, "55732")), qztest::Hex(Lps(vaultID) + Lps(doc) + Lps(v) + Lps(n.ann)));
  }
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:55732(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos);
  for (const std::string& db : {n.a, n.b}) ExecAt(db, "delete from va_svr where svrid = '" + vaultID + "'");
  EXPECT_EQ(qztest::FilesLeftUnder(a_.dir->file("tmp")), std::vector<std::string>{});
  EXPECT_EQ(qztest::FilesLeftUnder(b_.dir->file("tmp")), std::vector<std::string>{});
}

}  // namespace
