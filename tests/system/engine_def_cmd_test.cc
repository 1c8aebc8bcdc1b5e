// The definition commands (96140-96153) and the commands a fellow server of
// the cluster sends (96501, 96502, 96504, 96657) over TCP against two real
// qzserd (bin/testsvc/qzserd, the whole server) with their own server ids,
// program directories, file stores and databases (each behind its own
// real adapter on PostgreSQL), each behind the SOAP host at its web
// address: the replies byte for byte where they are fixed, the rows they
// leave, the refusals before the engine, and the same commands reached
// through the SOAP host.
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter_env.h"
#include "client/dispatcher/sa_settings.h"
#include "client/qzsa.h"
#include "client/session.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "sql_exec.h"
#include "support/qztest.h"
#include "two_server_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names of this test process: the two servers and a third one, the
// members (Ann works, Bob holds a check-out, the peer is the account with
// which each server logs in at the other) and their session keys.
using Names = twoserver::ClusterNames;
const Names& N() {
  static const Names n = twoserver::MakeClusterNames('D');
  return n;
}

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }
std::string B32(std::uint32_t v) { return serdtest::U32(v); }

using qztest::Hex;
std::string H32(std::uint32_t v) { return Hex(B32(v)); }
// The reply of a failure before the engine: the code and a message holding
// an empty protocol string.
std::string Early(std::uint32_t rc) { return H32(rc) + H32(8) + H32(0) + H32(0); }
// A message of a reply: its length word, the compress flag, the payload.
std::string Message(const std::string& payloadHex) {
  return H32(static_cast<std::uint32_t>(4 + payloadHex.size() / 2)) + H32(0) + payloadHex;
}

struct Identity {
  std::string usr, key;
};
Identity Ann() { return {N().ann, N().annKey}; }
Identity Bob() { return {N().bob, N().bobKey}; }
Identity Peer() { return {N().peer, N().peerKey}; }

// One moved-item record as its 48 wire bytes: each text in 11 zero-filled
// bytes and a zero pad, the numbers big-endian.
std::string Obj(const std::string& svr, std::uint32_t item, const std::string& fldrSvr, std::uint32_t fldr) {
  auto text = [](const std::string& s) { return s + std::string(12 - s.size(), '\0'); };
  return text(svr) + B32(item) + text("") + B32(0) + text(fldrSvr) + B32(fldr);
}
std::string Block(const std::vector<std::string>& objs) {
  std::string out = B32(static_cast<std::uint32_t>(objs.size()));
  if (!objs.empty()) out += B32(static_cast<std::uint32_t>(48 * objs.size()));
  for (const std::string& o : objs) out += o;
  return out;
}

// A file of a request: sent compressed or plain.
struct Upload {
  bool compressed;
  std::string path;
};

// A reply read by its protocol string: numbers, "G" blocks (raw bytes) and
// the files, each received compressed ('c') or plain ('p') as fileModes
// says in order.
struct Reply {
  int ack = -1;
  bool message = false;
  std::string protocol;
  std::vector<std::uint32_t> numbers;
  std::string block;
  std::vector<std::string> files;
};

// One server: its program directory, port and SOAP host.
using twoserver::Server;

const std::string kFlow("flow\0diagram\r\nbytes", 19);
const std::string kBoundary = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";

// The document with what a registration gives each definition of its own
// blanked: its ids (ProcDefID, OrgProcDefID), its registration time
// (CreationDTime) and its name.
std::string WithoutIdsAndName(const std::string& doc, const std::string& name) {
  static const std::regex own(" (ProcDefID|OrgProcDefID|CreationDTime)=\"[^\"]*\"");
  std::string out = std::regex_replace(doc, own, " $1=\"*\"");
  const std::string named = " Name=\"" + name + "\"";
  for (std::size_t at = out.find(named); at != std::string::npos; at = out.find(named, at)) {
    out.replace(at, named.size(), " Name=\"*\"");
  }
  return out;
}

// The lines in which two texts differ, as "-" and "+" lines.
std::string LineDiff(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string out, l, r;
  for (bool more = true; more;) {
    const bool hasL = static_cast<bool>(std::getline(x, l));
    const bool hasR = static_cast<bool>(std::getline(y, r));
    more = hasL || hasR;
    if (!more || (hasL && hasR && l == r)) continue;
    if (hasL) out += "- " + l + "\n";
    if (hasR) out += "+ " + r + "\n";
  }
  return out;
}

// The line of the text that holds both parts, empty when none does.
std::string LineWith(const std::string& text, const std::string& a, const std::string& b) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return line;
  }
  return "";
}

class EngineDefCmdTest : public twoserver::TwoServerTest {
 protected:
  void SetUp() override {
    TwoServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qztest::WriteFile(dir_.file("flow"), kFlow);
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
  }
  Ids ServerIds() const override { return {N().a, N().b, N().c, N().peerLogin, "dnobody"}; }
  bool Serving(const Server& s) override {
    return Raw(s, 96153, {"none", N().ann}, {T(s.id), U(1), U(1)}) == Early(QZ_NO_SUCH_SESSION);
  }

  // Ann may do everything in folders 13 and 15 (operational) and 14 (a
  // project's) on both servers; the peer login may view B's folder 13.
  void Fixture() override {
    const Names& n = N();
    std::string hash;
    ASSERT_EQ(QZHashPassword("peer-pw", &hash), 0u);
    // Each server's database holds the members and their sessions.
    auto member = [&](const std::string& id, const std::string& login, const char* name, const std::string& key) {
      for (const std::string& db : {n.a, n.b}) {
        ExecAt(db, "insert into member (memberid, name, type, loginid, state, svrid, passwd, passwdfailcnt, changepasswd, "
           "passwdneverexpire, isabsent) values ('" + id + "', '" + name + "', 'U', '" + login + "', 'N', '" + n.a +
           "', '" + hash + "', 0, 'F', 'T', 'F')");
        ExecAt(db, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" +
                       id + "', 'DESKTOP', '" + key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
      }
    };
    member(n.ann, "dann" + n.ann, "Ann", n.annKey);
    member(n.bob, "dbob" + n.bob, "Bob", n.bobKey);
    member(n.peer, n.peerLogin, "Cluster peer", n.peerKey);
    for (const std::string& svr : {n.a, n.b}) {
      const std::string s = "'" + svr + "'";
      ExecAt(svr, "insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s +
           ", 13, 'D', 'N', 'f13', 0), (" + s + ", 14, 'D', 'N', 'f14', 7), (" + s + ", 15, 'D', 'N', 'f15', 0)");
      for (int f : {13, 14, 15}) {
        ExecAt(svr, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
             std::to_string(f) + ", '" + n.ann + "', 'U', " +
             std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW |
                            AUTHID_ITEM_DELETE | AUTHID_FOLDER_CONTENTS_VIEW) +
             ")");
      }
      ExecAt(svr, "insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
    }
    ExecAt(n.b, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + n.b + "', 13, '" + n.peer +
         "', 'U', " + std::to_string(AUTHID_ITEM_VIEW | AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE) + ")");
  }

  // Sends a request (session block, items, raw bytes appended to the
  // message, then the files) on a new connection.
  std::unique_ptr<CNetMng> Send(const Server& s, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
                                const std::string& rawTail, const std::vector<Upload>& files) {
    auto net = serdtest::Connect(s.port, "127.0.0.1", 60);
    if (!net) return nullptr;
    net->SendCommand(code);
    net->SendLPSBYTE(id.key.c_str());
    net->SendLPSBYTE(id.usr.c_str());
    for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
    if (!rawTail.empty()) net->AssignData(static_cast<std::uint32_t>(rawTail.size()), rawTail.data());
    if (net->RealSendData() != 0) return nullptr;
    for (const Upload& f : files) {
      // A refusal may come before the files are read.
      if ((f.compressed ? net->SendFileCompress(f.path.c_str()) : net->SendFile(f.path.c_str())) != 0) break;
    }
    return net;
  }

  // Everything the server wrote until it closed the connection, as hex.
  std::string Raw(const Server& s, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
                  const std::string& rawTail = "", const std::vector<Upload>& files = {}) {
    auto net = Send(s, code, id, items, rawTail, files);
    if (!net) return "not sent";
    std::string out;
    char buf[4096];
    const int fd = net->m_pSocket->s;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    net->SocketClose();
    return Hex(out);
  }

  Reply Call(const Server& s, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
             const std::vector<Upload>& files = {}, const std::string& fileModes = "",
             const std::string& rawTail = "") {
    Reply r;
    auto net = Send(s, code, id, items, rawTail, files);
    if (!net) return r;
    r.ack = net->GetAck(0);
    if (net->RealRecvData() == 0) {
      r.message = true;
      char* proto = nullptr;
      if (net->GetLPSBYTE(&proto) == 0 && proto != nullptr) r.protocol = proto;
      VyFree(proto);
      std::size_t file = 0;
      for (char c : r.protocol) {
        if (c == 'U') {
          std::uint32_t v = 0;
          if (net->GetULONG(&v) == 0) r.numbers.push_back(v);
        } else if (c == 'G') {
          std::uint32_t count = 0, size = 0;
          net->GetULONG(&count);
          r.block = B32(count);
          if (count != 0 && net->GetULONG(&size) == 0 && size <= 48 * 64) {
            std::string bytes(size, '\0');
            if (net->ReadData(bytes.data(), size) == 0) r.block += B32(size) + bytes;
          }
        }
      }
      for (char c : r.protocol) {
        if (c != 'C') continue;
        const std::string path = dir_.file("got" + std::to_string(++received_));
        const bool compressed = file < fileModes.size() && fileModes[file] == 'c';
        ++file;
        if ((compressed ? net->GetFileUnCompress(path.c_str()) : net->GetFile(path.c_str())) != 0) break;
        r.files.push_back(qztest::ReadFile(path));
      }
    }
    net->SocketClose();
    return r;
  }

  // A gzip copy of the text; its path.
  std::string Gzip(const std::string& text) {
    const std::string plain = dir_.file("doc" + std::to_string(++docs_) + ".xml");
    qztest::WriteFile(plain, text);
    EXPECT_EQ(file_compress(plain.c_str(), (plain + ".gz").c_str()), 0u);
    return plain + ".gz";
  }

  // The registration document with the name and version given, gzip.
  std::string Doc(const std::string& name, int ver) {
    std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
    text.replace(text.find("0000000041"), 10, N().ann);
    text.replace(text.find("Order approval"), 14, name);
    text.replace(text.find(" Ver=\"1\""), 8, " Ver=\"" + std::to_string(ver) + "\"");
    return Gzip(text);
  }

  // A child that ends at once: Start, End, and the variables "amount" (a
  // text) and "report" (a file) it hands back to its parent.
  std::string ChildDoc(const std::string& name) {
    return Gzip(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"" + name +
        "\" Urgent=\"F\" InstFldrID=\"13\" ArchiveFldrID=\"13\">\n"
        "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
        "    <ActDef ActDefSeq=\"2\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
        "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <RlvntDataDefList>\n"
        "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"amount\" Scope=\"I\" ValueType=\"S\" "
        "Value=\"0\"/>\n"
        "      <RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"report\" Scope=\"I\" ValueType=\"F\" "
        "Value=\"\"/>\n"
        "    </RlvntDataDefList>\n  </ProcDef>\n</ProcessDefinition>\n");
  }

  // 96140 on the server: the document into the folder with the meta-data
  // file of id 1; the reply with the record-set file.
  Reply Register(const Server& s, const std::string& doc, std::uint32_t folder, std::uint32_t form = 'R') {
    return Call(s, 96140, Ann(),
                {T(s.id), T(s.id), U(folder), U(0), U(form), U(1), U(1), T("<IDs><ID>1</ID></IDs>"), U(1)},
                {{false, doc}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
  }
  std::uint32_t RegisterId(const Server& s, const std::string& doc, std::uint32_t folder) {
    const Reply r = Register(s, doc, folder);
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // 96145 on the server for the owner's definition: document (compressed)
  // and flow diagram (plain).
  Reply Download(const Server& s, const std::string& owner, std::uint32_t org, char env, std::uint32_t version) {
    return Call(s, 96145, Ann(), {T(owner), U(org), U(static_cast<unsigned char>(env)), U(version), U(0)}, {}, "cp");
  }

  // A RAW record set of variable rows for a sub-process: name, type,
  // value, whether a data file travels with it.
  std::string VarRows(const std::vector<std::tuple<std::string, char, std::string, bool>>& rows) {
    std::string sql;
    for (const auto& [name, type, value, file] : rows) {
      if (!sql.empty()) sql += " union all ";
      sql += "select '" + name + "' as rlvntdataname, '" + std::string(1, type) + "' as valuetype, '" + value +
             "' as value, '" + (file ? "T" : "F") + "' as existdatafile, 'I' as toscope, '" + name +
             "' as todataname, 'B' as inouttype";
    }
    CEData data(&conn_, "RlvntData");
    EXPECT_EQ(data.GetRecord(sql.c_str()), 0u);
    char saved[257] = "";
    EXPECT_NE(data.GetDRecordSet(), nullptr);
    if (data.GetDRecordSet() == nullptr) return "";
    EXPECT_EQ(data.GetDRecordSet()->Save(saved), 0u);
    const std::string path = dir_.file("vars" + std::to_string(++docs_));
    qztest::WriteFile(path, qztest::ReadFile(saved));
    ::unlink(saved);
    return path;
  }

  // The items of a 96501 request of A's parent (process, activity) for the
  // family, naming uri as the parent's address; variable flag and count.
  std::vector<Item> CreateItems(std::uint32_t org, const std::string& uri, std::uint32_t parent,
                                std::uint32_t varFlag, std::uint32_t varFiles) {
    const Names& n = N();
    return {T(n.c),        T(n.c),       U(org),       T("sub of " + std::to_string(parent)),
            U('F'),        U('F'),       T(uri),       T(n.a),
            U(parent),     U(2),         U('S'),       U(13),
            U(13),         T(n.ann),     T("remote"),  T(""),
            U(0),          U(0),         U(0),         U(varFlag),
            U(varFiles)};
  }

  std::vector<std::string> TempFiles(const Server& s) {
    return qztest::FilesLeftUnder(s.dir->file("tmp"));
  }

  int received_ = 0;
  int docs_ = 0;
};

// Register, modify, download, move or copy, check, publish, set the latest
// version and delete, each with the replies its client reads.
TEST_F(EngineDefCmdTest, DefinitionCommandsOverTcp) {
  const Names& n = N();
  const std::string s = "'" + n.b + "'";
  auto rows = [&](const std::string& where) {
    return OneAt(n.b, "select count(*) from procdef where svrid = " + s + " and " + where);
  };

  // Registration: the new id and its ProcDef row as a RAW or XML record set.
  const Reply raw = Register(b_, Doc("Defcmd order", 1), 13);
  ASSERT_EQ(raw.ack, 0) << Output();
  EXPECT_EQ(raw.protocol, "UC");
  ASSERT_EQ(raw.numbers.size(), 1u);
  ASSERT_EQ(raw.files.size(), 1u);
  const std::uint32_t org = raw.numbers[0];
  EXPECT_EQ(OneAt(n.b, "select name || '|' || fldrid from procdef where svrid = " + s + " and procdefid = " +
                std::to_string(org)),
            "Defcmd order|13");
  const Reply xml = Register(b_, Doc("Defcmd xml", 1), 13, 'X');
  ASSERT_EQ(xml.ack, 0) << Output();
  ASSERT_EQ(xml.files.size(), 1u);
  EXPECT_NE(xml.files[0].find("QZProcessDefinitions"), std::string::npos) << xml.files[0];
  EXPECT_NE(xml.files[0].find("Defcmd xml"), std::string::npos);

  // A variable record set announced comes before the document: its row,
  // read back from the database, is no new variable and the engine refuses
  // the registration (1225 alone); nothing of it stays.
  {
    CEData vars(&conn_, "RlvntDataDef");
    ASSERT_EQ(vars.GetRecord("select 9 as rlvntdatadefseq, 'extra' as rlvntdatadefname, 'I' as scope, 'S' as "
                             "valuetype, 'x' as value"),
              0u);
    char saved[257] = "";
    ASSERT_NE(vars.GetDRecordSet(), nullptr);
    ASSERT_EQ(vars.GetDRecordSet()->Save(saved), 0u);
    qztest::WriteFile(dir_.file("defvars"), qztest::ReadFile(saved));
    ::unlink(saved);
    EXPECT_EQ(Raw(b_, 96140, Ann(), {T(n.b), T(n.b), U(13), U(1), U('R'), U(1), U(1), T("<IDs><ID>1</ID></IDs>"), U(1)},
                  "",
                  {{true, dir_.file("defvars")}, {false, Doc("Defcmd vars", 1)}, {false, dir_.file("flow")},
                   {false, dir_.file("meta")}}),
              H32(QZ_INVALID_VALUE))
        << Output();
    EXPECT_EQ(rows("name = 'Defcmd vars'"), "0");
  }

  // Refusals before the engine: custom-attribute ids and files that differ
  // in number, a folder server id that is no plain name or too long.
  struct Refusal {
    const char* what;
    std::vector<Item> items;
    std::uint32_t rc;
  } const refusals[] = {
      {"three ids, two files",
       {T(n.b), T(n.b), U(13), U(0), U('R'), U(1), U(1), T("<IDs><ID>1</ID><ID>2</ID><ID>3</ID></IDs>"), U(2)},
       QZ_OUT_OF_RANGE},
      {"folder server id not a plain name",
       {T(n.b), T("../x"), U(13), U(0), U('R'), U(1), U(1), T(""), U(0)}, QZ_INVALID_VALUE},
      {"folder server id of 11 characters",
       {T(n.b), T(n.b + "X"), U(13), U(0), U('R'), U(1), U(1), T(""), U(0)}, QZ_INVALID_VALUE},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Raw(b_, 96140, Ann(), r.items, "",
                  {{false, Doc("refused", 1)}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}),
              Early(r.rc))
        << Output();
  }
  EXPECT_EQ(rows("name = 'refused'"), "0");

  // Download: the document as registered (compressed) and the flow
  // diagram byte for byte (plain); 0 asks for the latest version.
  for (std::uint32_t version : {org, 0u}) {
    SCOPED_TRACE(version);
    const Reply d = Download(b_, n.b, org, 'O', version);
    ASSERT_EQ(d.ack, 0) << Output();
    EXPECT_EQ(d.protocol, "CC");
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_NE(d.files[0].find("Name=\"Defcmd order\""), std::string::npos) << d.files[0];
    EXPECT_EQ(d.files[1], kFlow);
  }
  // Bob holds no right on the folder: the acknowledgement alone.
  EXPECT_EQ(Raw(b_, 96145, Bob(), {T(n.b), U(org), U('O'), U(0), U(0)}).size(), 8u);

  // Modification of a project family: not checked out (1280), checked out
  // by Bob (4030), each the acknowledgement alone; checked out by Ann: the
  // new version's id.
  const std::uint32_t prj = RegisterId(b_, Doc("Defcmd project", 1), 14);
  ASSERT_NE(prj, 0u);
  const std::string prjRow = "procdefid = " + std::to_string(prj);
  auto modify = [&](const Identity& who) {
    const std::string doc = Doc("Defcmd project 2", 1);
    return Call(b_, 96143, who, {T(n.b), T(n.b), U(14), U(prj), U(1), U(1), U(1), T(""), U(0)},
                {{false, doc}, {false, dir_.file("flow")}, {true, doc}});
  };
  struct Held {
    const char* holder;
    std::uint32_t ack;
  } const held[] = {{nullptr, QZ_NOT_CHECKOUT_USER}, {"bob", QZ_ERROR_ALREADY_CHECKOUT}};
  for (const Held& h : held) {
    SCOPED_TRACE(h.ack);
    ExecAt(n.b, "update procdef set checkoutusr = " + (h.holder ? "'" + n.bob + "'" : std::string("null")) +
         " where svrid = " + s + " and " + prjRow);
    const std::string doc = Doc("Defcmd project 2", 1);
    EXPECT_EQ(Raw(b_, 96143, Ann(), {T(n.b), T(n.b), U(14), U(prj), U(1), U(1), U(1), T(""), U(0)}, "",
                  {{false, doc}, {false, dir_.file("flow")}, {true, doc}}),
              H32(h.ack))
        << Output();
  }
  EXPECT_EQ(rows("orgprocdefid = " + std::to_string(prj)), "1");
  ExecAt(n.b, "update procdef set checkoutusr = '" + n.ann + "' where svrid = " + s + " and " + prjRow);
  // One id, two custom-attribute files: 1230 before the files are read.
  {
    const std::string doc = Doc("Defcmd project 2", 1);
    EXPECT_EQ(Raw(b_, 96143, Ann(), {T(n.b), T(n.b), U(14), U(prj), U(1), U(1), U(1), T("<IDs><ID>1</ID></IDs>"),
                                     U(2)},
                  "", {{false, doc}, {false, dir_.file("flow")}, {true, doc}}),
              Early(QZ_OUT_OF_RANGE));
    EXPECT_EQ(rows("orgprocdefid = " + std::to_string(prj)), "1");
  }
  const Reply mod = modify(Ann());
  ASSERT_EQ(mod.ack, 0) << Output();
  EXPECT_EQ(mod.protocol, "U");
  ASSERT_EQ(mod.numbers.size(), 1u);
  const std::uint32_t v2 = mod.numbers[0];
  EXPECT_EQ(OneAt(n.b, "select string_agg(procdefid || isfinal, ',' order by procdefid) from procdef where svrid = " + s +
                " and orgprocdefid = " + std::to_string(prj)),
            std::to_string(prj) + "F," + std::to_string(v2) + "T");

  // The latest mark back to the first version: an empty protocol string.
  EXPECT_EQ(Raw(b_, 96153, Ann(), {T(n.b), U(prj), U(prj)}), H32(0) + H32(8) + H32(0) + H32(0)) << Output();
  EXPECT_EQ(OneAt(n.b, "select procdefid from procdef where svrid = " + s + " and orgprocdefid = " + std::to_string(prj) +
                " and isfinal = 'T'"),
            std::to_string(prj));

  // Publication: 'S' and 'P' stored, any other letter 1225 alone.
  const std::string state = "select publicationstate from procdef where svrid = " + s + " and procdefid = " +
                            std::to_string(org);
  for (char letter : {'S', 'P'}) {
    EXPECT_EQ(Raw(b_, 96152, Ann(), {T(n.b), U(org), U(static_cast<unsigned char>(letter))}),
              H32(0) + H32(8) + H32(0) + H32(0))
        << Output();
    EXPECT_EQ(OneAt(n.b, state), std::string(1, letter));
  }
  EXPECT_EQ(Raw(b_, 96152, Ann(), {T(n.b), U(org), U('A')}), H32(QZ_INVALID_VALUE));
  EXPECT_EQ(OneAt(n.b, state), "P");

  // Move and copy: two asked, one done: 5904, "G" and the one record
  // (server id and id, numbers in network order); one asked and failing:
  // its code alone; another mode: 0 and an empty block; a block whose size
  // is not 48 times its count: 1230 before the engine.
  const std::uint32_t other = RegisterId(b_, Doc("Defcmd moved", 1), 13);
  ASSERT_NE(other, 0u);
  const std::uint32_t missing = other + 100000;
  const std::string done = Obj(n.b, other, "", 0);
  EXPECT_EQ(
      Raw(b_, 96147, Ann(), {U('M'), T(n.b), U(15)}, Block({Obj(n.b, missing, n.b, 13), Obj(n.b, other, n.b, 13)})),
      H32(QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) + Message(Hex(serdtest::Str("G")) + H32(1) + H32(48) + Hex(done)))
      << Output();
  EXPECT_EQ(OneAt(n.b, "select fldrid from procdef where svrid = " + s + " and procdefid = " + std::to_string(other)), "15");
  const std::string alone = Raw(b_, 96147, Ann(), {U('M'), T(n.b), U(15)}, Block({Obj(n.b, missing, n.b, 13)}));
  EXPECT_EQ(alone.size(), 8u) << alone;
  EXPECT_NE(alone, H32(0));
  EXPECT_EQ(Raw(b_, 96147, Ann(), {U('X'), T(n.b), U(15)}, Block({Obj(n.b, org, n.b, 13)})),
            H32(0) + Message(Hex(serdtest::Str("G")) + H32(0)));
  std::string bad = Block({Obj(n.b, org, n.b, 13)});
  bad[7] = 47;
  EXPECT_EQ(Raw(b_, 96147, Ann(), {U('M'), T(n.b), U(15)}, bad.substr(0, bad.size() - 1)), Early(QZ_OUT_OF_RANGE));
  EXPECT_EQ(OneAt(n.b, "select fldrid from procdef where svrid = " + s + " and procdefid = " + std::to_string(org)), "13");

  // Consistency check: each member marked by whether it exists.
  const std::string list = Gzip("<?xml version=\"1.0\"?>\n<List><Member ID=\"" + n.ann +
                                "\"/><Member ID=\"D999999X99\"/></List>\n");
  const Reply check = Call(b_, 96150, Ann(), {T(n.b)}, {{true, list}}, "c");
  ASSERT_EQ(check.ack, 0) << Output();
  EXPECT_EQ(check.protocol, "C");
  ASSERT_EQ(check.files.size(), 1u);
  std::string response = check.files[0];
  if (response.size() > 2 && static_cast<unsigned char>(response[0]) == 0x1f) {
    qztest::WriteFile(dir_.file("resp.gz"), response);
    ASSERT_EQ(file_uncompress(dir_.file("resp.gz").c_str(), dir_.file("resp").c_str()), 0u);
    response = qztest::ReadFile(dir_.file("resp"));
  }
  EXPECT_NE(response.find("valid"), std::string::npos) << response;
  EXPECT_NE(response.find("invalid"), std::string::npos) << response;

  // Deletion from the family's own folder: no protocol letter, rows gone.
  EXPECT_EQ(Raw(b_, 96142, Ann(), {T(n.b), T(n.b), U(15), U(other)}), H32(0) + H32(8) + H32(0) + H32(0))
      << Output();
  EXPECT_EQ(rows("orgprocdefid = " + std::to_string(other)), "0");

  // Nothing received or produced stays in the temporary folder.
  EXPECT_EQ(TempFiles(b_), std::vector<std::string>{});
}

// The four commands of a fellow server, sent straight to B with the
// session of A's login there: request and result dump files byte for byte,
// and the refusals of any other session and of broken requests.
TEST_F(EngineDefCmdTest, FellowServerCommandsAndTheirDumpFiles) {
  const Names& n = N();
  const std::string s = "'" + n.b + "'";
  ExecAt(n.b, "update fldrmemberlist set auth = auth | " + std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE) +
       " where svrid = " + s + " and memberid = '" + n.peer + "'");
  const std::uint32_t org = RegisterId(b_, Doc("Fellow order", 1), 13);
  const std::uint32_t child = RegisterId(b_, ChildDoc("Fellow child"), 13);
  ASSERT_NE(org, 0u);
  ASSERT_NE(child, 0u);
  auto dumpFile = [&](const std::string& bytes) {
    const std::string path = dir_.file("dump" + std::to_string(++docs_));
    qztest::WriteFile(path, bytes);
    return path;
  };
  // A command of the forwarded form: the server id, the presence word, the
  // request dump compressed.
  auto relayed = [&](std::uint32_t code, const Identity& who, const std::string& dump) {
    return Call(b_, code, who, {T(n.a), U(1)}, {{true, dumpFile(dump)}}, "c");
  };

  // 96657: the definition's document and flow diagram embedded in order,
  // as B downloads them itself.
  const Reply local = Download(b_, n.b, org, 'O', org);
  ASSERT_EQ(local.files.size(), 2u) << Output();
  const Reply def = relayed(96657, Peer(), B32(org) + B32(0));
  ASSERT_EQ(def.ack, 0) << Output();
  EXPECT_EQ(def.protocol, "UC");
  EXPECT_EQ(def.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(def.files.size(), 1u);
  EXPECT_EQ(Hex(def.files[0]), Hex(B32(static_cast<std::uint32_t>(local.files[0].size())) + local.files[0] +
                                   B32(static_cast<std::uint32_t>(kFlow.size())) + kFlow));

  // 96501: a child that ends at once gets the text and the data file sent
  // with it and hands both variables back: finished 1, variables 1 and the
  // rows embedded.
  const std::string vars = VarRows({{"amount", 'S', "42", false}, {"report", 'F', "report.txt", true}});
  qztest::WriteFile(dir_.file("report"), "report bytes");
  const Reply made = Call(b_, 96501, Peer(), CreateItems(child, a_.uri, 901, 1, 1),
                          {{true, vars}, {true, dir_.file("report")}}, "c");
  ASSERT_EQ(made.ack, 0) << Output();
  EXPECT_EQ(made.protocol, "UC");
  EXPECT_EQ(made.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(made.files.size(), 1u) << Output();
  const std::string& result = made.files[0];
  ASSERT_GT(result.size(), 12u);
  EXPECT_EQ(Hex(result.substr(0, 12)), H32(1) + H32(1) + H32(static_cast<std::uint32_t>(result.size() - 12)));
  EXPECT_NE(result.find("QZRelParamData"), std::string::npos) << result;
  EXPECT_NE(result.find("42"), std::string::npos) << result;
  EXPECT_NE(result.find("report"), std::string::npos) << result;
  const std::string sub = "select procid from procs where svrid = " + s + " and parentprocid = 901";
  EXPECT_EQ(OneAt(n.b, "select state || '|' || creator || '|' || returnsvrid || '|' || parentsvrid from procs where svrid = " +
                s + " and parentprocid = 901"),
            "C|0000000000|" + n.a + "|" + n.a);
  EXPECT_EQ(OneAt(n.b, "select string_agg(rlvntdataname || '=' || coalesce(value, ''), ',' order by rlvntdataname) from "
                "rlvntdata where svrid = " + s + " and procid = (" + sub + ")"),
            "amount=42,report=report.txt");
  // The data file is kept in B's file store.
  bool stored = false;
  for (const auto& e : fs::recursive_directory_iterator(b_.dir->file("home"))) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = qztest::ReadFile(e.path().string());
    if (bytes == "report bytes") stored = true;
    if (!stored && bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0x1f) {
      const std::string out = dir_.file("unz" + std::to_string(++docs_));
      if (file_uncompress(e.path().c_str(), out.c_str()) == 0 && qztest::ReadFile(out) == "report bytes") stored = true;
    }
  }
  EXPECT_TRUE(stored);

  // A child that waits at its person activity: exactly the two numbers 0
  // and 0.
  const Reply waiting = Call(b_, 96501, Peer(), CreateItems(org, a_.uri, 902, 0, 0), {}, "c");
  ASSERT_EQ(waiting.ack, 0) << Output();
  ASSERT_EQ(waiting.files.size(), 1u);
  EXPECT_EQ(Hex(waiting.files[0]), H32(0) + H32(0));
  const std::string waitingID = OneAt(n.b, "select procid from procs where svrid = " + s + " and parentprocid = 902");
  const std::string waitingRow = "select state from procs where svrid = " + s + " and procid = " + waitingID;
  EXPECT_EQ(OneAt(n.b, waitingRow), "R");

  // 96502: the instance's document and flow diagram in order.
  const Reply inst = relayed(96502, Peer(), B32(static_cast<std::uint32_t>(std::stoul(waitingID))) + B32(0) + B32(0));
  ASSERT_EQ(inst.ack, 0) << Output();
  EXPECT_EQ(inst.protocol, "UC");
  ASSERT_EQ(inst.files.size(), 1u);
  const std::string& instDump = inst.files[0];
  ASSERT_GT(instDump.size(), 4u);
  const std::uint32_t docSize = static_cast<std::uint32_t>(static_cast<unsigned char>(instDump[0]) << 24 |
                                                           static_cast<unsigned char>(instDump[1]) << 16 |
                                                           static_cast<unsigned char>(instDump[2]) << 8 |
                                                           static_cast<unsigned char>(instDump[3]));
  ASSERT_EQ(instDump.size(), 4u + docSize + 4u + kFlow.size());
  EXPECT_NE(instDump.substr(4, docSize).find("Name=\"sub of 902\""), std::string::npos) << instDump;
  EXPECT_EQ(Hex(instDump.substr(4 + docSize)), H32(static_cast<std::uint32_t>(kFlow.size())) + Hex(kFlow));

  // Refusals: any session but a fellow server's login (2520), before
  // anything is read or done; a demolition dump of one number (the dump
  // file's read error); variable rows and data files that differ in number
  // (1230); a parent address the server list does not hold (1296, the
  // engine's answer alone).
  const std::string demolish = dumpFile(B32(902) + B32(2));
  struct Refusal {
    const char* what;
    std::uint32_t code;
    Identity who;
    std::vector<Item> items;
    std::vector<Upload> files;
    std::string reply;
  } const refusals[] = {
      {"client download of a definition", 96657, Ann(), {T(n.a), U(1)}, {{true, dumpFile(B32(org) + B32(0))}},
       Early(QZ_UNAUTHORIZED_ACCESS)},
      {"client download of an instance", 96502, Ann(), {T(n.a), U(1)}, {{true, dumpFile(B32(1) + B32(0) + B32(0))}},
       Early(QZ_UNAUTHORIZED_ACCESS)},
      {"client demolition", 96504, Ann(), {T(n.a), U(1)}, {{true, demolish}}, Early(QZ_UNAUTHORIZED_ACCESS)},
      {"client creation", 96501, Ann(), CreateItems(child, a_.uri, 903, 0, 0), {}, Early(QZ_UNAUTHORIZED_ACCESS)},
      {"demolition dump of one number", 96504, Peer(), {T(n.a), U(1)}, {{true, dumpFile(B32(902))}},
       Early(QZ_CANNOT_READ_FILE)},
      {"a file-carrying row, no data file", 96501, Peer(), CreateItems(child, a_.uri, 903, 1, 0),
       {{true, VarRows({{"report", 'F', "r.txt", true}})}}, Early(QZ_OUT_OF_RANGE)},
      {"no file-carrying row, one data file", 96501, Peer(), CreateItems(child, a_.uri, 903, 1, 1),
       {{true, VarRows({{"amount", 'S', "1", false}})}, {true, dir_.file("report")}}, Early(QZ_OUT_OF_RANGE)},
      {"unknown parent address", 96501, Peer(), CreateItems(child, "http://127.0.0.1:1/nowhere", 903, 0, 0), {},
       H32(QZ_INVALID_SERVER_INFO)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Raw(b_, r.code, r.who, r.items, "", r.files), r.reply) << Output();
  }
  EXPECT_EQ(OneAt(n.b, "select count(*) from procs where svrid = " + s + " and parentprocid = 903"), "0");
  EXPECT_EQ(OneAt(n.b, waitingRow), "R");

  // 96504: the waiting child goes; the result dump holds the one text.
  const Reply gone = Call(b_, 96504, Peer(), {T(n.a), U(1)}, {{true, demolish}}, "c");
  ASSERT_EQ(gone.ack, 0) << Output();
  EXPECT_EQ(gone.protocol, "UC");
  ASSERT_EQ(gone.files.size(), 1u);
  EXPECT_EQ(Hex(gone.files[0]), H32(10) + Hex("Dummy data"));
  EXPECT_NE(OneAt(n.b, waitingRow), "R");

  // The child's end goes to the parent's server through A's SOAP host on
  // a thread of its own after the demolition's commit: its message file
  // may not exist yet when the reply is read. Once A's host has answered
  // the post, B's message file goes as B reads that answer.
  EXPECT_TRUE(qztest::WaitFor(
      [&] {
        return qztest::ReadFile(a_.dir->file("host.out")).find("[engineCompleteActivity] END") != std::string::npos;
      },
      30s));
  EXPECT_TRUE(qztest::WaitFor([&] { return TempFiles(b_).empty(); }, 30s));
  EXPECT_EQ(TempFiles(b_), std::vector<std::string>{});
}

// Through the SOAP host at B's web address: A's client downloads B's
// definition (96145 relayed as 96657), and a sub-process with variables and
// a data file is created on B from an "engineStartProcess" message (96501),
// its result dump coming back as the answer's second MIME part.
TEST_F(EngineDefCmdTest, DownloadAndCreationThroughTheRelay) {
  const Names& n = N();
  const std::uint32_t org = RegisterId(b_, Doc("Relayed definition", 1), 13);
  ASSERT_NE(org, 0u);
  const Reply local = Download(b_, n.b, org, 'O', 0);
  const Reply relayed = Download(a_, n.b, org, 'O', 0);
  ASSERT_EQ(relayed.ack, 0) << Output();
  EXPECT_EQ(relayed.protocol, "CC");
  ASSERT_EQ(relayed.files.size(), 2u);
  ASSERT_EQ(local.files.size(), 2u);
  EXPECT_EQ(relayed.files[0], local.files[0]);
  EXPECT_EQ(relayed.files[1], kFlow);
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:96657(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << Output();
  // B checks the view right on its own rows, for A's login there: without
  // it, by the latest version and by the version's id alike, A answers
  // the refusal with the acknowledgement alone, whoever asks on A.
  auto peerView = [&](bool on) {
    ExecAt(n.b, "update fldrmemberlist set auth = " +
                    std::to_string(on ? AUTHID_ITEM_VIEW | AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE
                                      : AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE) +
                    " where svrid = '" + n.b + "' and fldrid = 13 and memberid = '" + n.peer + "'");
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(b_.dir->file("home/userauth"), ec)) {
      if (e.path().filename() == "ua." + n.peer) fs::remove(e.path(), ec);
    }
  };
  peerView(false);
  const std::uint32_t version = static_cast<std::uint32_t>(
      std::stoul(OneAt(n.b, "select procdefid from procdef where svrid = '" + n.b + "' and orgprocdefid = " +
                                std::to_string(org) + " and isfinal = 'T'")));
  for (const Identity& who : {Ann(), Bob()}) {
    for (const auto& [family, id] : {std::pair{org, 0u}, std::pair{0u, version}}) {
      SCOPED_TRACE(who.usr + " " + std::to_string(family) + " " + std::to_string(id));
      const std::string refused = Raw(a_, 96145, who, {T(n.b), U(family), U('O'), U(id), U(0)});
      EXPECT_EQ(refused.size(), 8u) << refused;
      EXPECT_EQ(refused, H32(static_cast<std::uint32_t>(QZ_ERROR_SOAP_FAULT)));
    }
  }
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:96657(SessionInfoXML, ServerID, CommandID, InputParamFile) = 2507"), std::string::npos) << Output();
  peerView(true);

  // The message as the parent's server posts it, the session of its login.
  const std::uint32_t child = RegisterId(b_, ChildDoc("Relayed child"), 13);
  ASSERT_NE(child, 0u);
  qztest::WriteFile(dir_.file("report"), "relayed report");
  const std::string vars = qztest::ReadFile(VarRows({{"amount", 'S', "7", false}, {"report", 'F', "r.txt", true}}));
  auto part = [&](int id, const std::string& type, const std::string& bytes) {
    return "--" + kBoundary + "\r\nContent-Type: " + type + "\r\nContent-ID: <wfileid" + std::to_string(id) +
           ">\r\n\r\n" + bytes + "\r\n\r\n";
  };
  const std::string envelope =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><engineStartProcess><SessionInfoXML><Session KEY=\"" +
      n.peerKey + "\" USERID=\"" + n.peer + "\"/></SessionInfoXML><ParentServerURI>" + a_.uri +
      "</ParentServerURI><ParentServerID>" + n.a + "</ParentServerID><ParentProcessID>911</ParentProcessID>"
      "<ParentActivitySequence>2</ParentActivitySequence><ParentActivityType>S</ParentActivityType>"
      "<DefinitionServerID>" + n.b + "</DefinitionServerID><DefinitionID>" + std::to_string(child) +
      "</DefinitionID><Creator>" + n.ann + "</Creator><ProcessName>child &amp; co</ProcessName><Urgent>F</Urgent>"
      "<UsePassword>F</UsePassword><InstanceFolderID>13</InstanceFolderID><ArchiveFolderID>13</ArchiveFolderID>"
      "<Description></Description><StartActivityName></StartActivityName>"
      "<RelevantDataRSXMLFile href=\"cid:wfileid1\"/><RelevantDataFiles><MIMEFile href=\"cid:wfileid2\"/>"
      "</RelevantDataFiles></engineStartProcess></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const std::string body = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kBoundary +
                           "; type=text/xml\r\n\r\n" + part(0, "text/xml", envelope) +
                           part(1, "application/octet-stream", vars) +
                           part(2, "application/octet-stream", "relayed report") + "--" + kBoundary + "--\r\n";
  const std::size_t colon = b_.uri.find(':', 5);
  const std::uint32_t relayPort = static_cast<std::uint32_t>(std::stoul(b_.uri.substr(colon + 1)));
  const std::string answer = serdtest::Exchange(
      relayPort, "POST /qz/soap HTTP/1.0\r\nContent-Type: Multipart/Related\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string head = "Content-ID: <wfileid1>\r\n\r\n";
  const std::size_t at = answer.find(head);
  ASSERT_NE(at, std::string::npos) << answer << Output();
  const std::string dump =
      answer.substr(at + head.size(), answer.find("\r\n\r\n--" + kBoundary, at) - at - head.size());
  ASSERT_GT(dump.size(), 12u);
  EXPECT_EQ(Hex(dump.substr(0, 12)), H32(1) + H32(1) + H32(static_cast<std::uint32_t>(dump.size() - 12)));
  EXPECT_NE(dump.find("QZRelParamData"), std::string::npos) << dump;
  const std::string s = "'" + n.b + "'";
  EXPECT_EQ(OneAt(n.b, "select name || '|' || state || '|' || creator || '|' || returnsvrid from procs where svrid = " + s +
                " and parentprocid = 911"),
            "child & co|C|0000000000|" + n.a);
  EXPECT_EQ(OneAt(n.b, "select string_agg(rlvntdataname || '=' || coalesce(value, ''), ',' order by rlvntdataname) from "
                "rlvntdata where svrid = " + s + " and procid = (select procid from procs where svrid = " + s +
                " and parentprocid = 911)"),
            "amount=7,report=r.txt");
  EXPECT_TRUE(twoserver::HostRecorded(qztest::ReadFile(b_.dir->file("host.out")), "engineStartProcess", 0));

  // A fellow server's login as its SOAP writer posts it (SOAP 1.1, the
  // password as it is, "True"): the host answers the session text as an
  // element, or for a wrong password the server's code as the Result,
  // without a fault and without a session.
  auto login = [&](const std::string& password) {
    const std::string message =
        "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
        "<SOAP-ENV:Header>\n<Version>1.0</Version>\n<WfTransport></WfTransport>\n<Request ResponseRequired=\"Yes\"/>\n"
        "</SOAP-ENV:Header><SOAP-ENV:Body><TavikLogin>\n<ServerIP>127.0.0.1</ServerIP>\n<ServerPort>" +
        std::to_string(b_.port) + "</ServerPort>\n<LoginID>" + n.peerLogin + "</LoginID>\n<Password>" + password +
        "</Password>\n<ForceLogin>True</ForceLogin>\n</TavikLogin></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n";
    return serdtest::Exchange(relayPort, "POST /qz/soap HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: " +
                                             std::to_string(message.size()) + "\r\n\r\n" + message);
  };
  const std::string good = login("peer-pw");
  EXPECT_NE(good.find("<SessionInfoXML><SESSIONINFO KEY=\""), std::string::npos) << good;
  EXPECT_NE(good.find("<Result>0</Result>"), std::string::npos) << good;
  const std::string bad = login("wrong-pw");
  EXPECT_EQ(bad.find("SessionInfoXML"), std::string::npos) << bad;
  EXPECT_EQ(bad.find("Fault"), std::string::npos) << bad;
  EXPECT_EQ(bad.find("<Result>0</Result>"), std::string::npos) << bad;
  EXPECT_NE(bad.find("<Result>"), std::string::npos) << bad;
  const std::string hostLog = qztest::ReadFile(b_.dir->file("host.out"));
  EXPECT_TRUE(twoserver::HostRecorded(hostLog, "TavikLogin", 0)) << hostLog;
  EXPECT_EQ(hostLog.find("wrong-pw"), std::string::npos);
}

// A definition of 34 KB whose one entity of 4 KiB is referenced 10,000
// times (40 MB once expanded) is refused with 4500 before the engine reads
// it, and the worker's resident memory stays within 32 MiB of what it was
// all along; a plain definition is registered after it; one with a syntax
// error is refused with its line and column in the log.
TEST_F(EngineDefCmdTest, ADefinitionWhoseEntitiesExpandPastTheBoundIsRefused) {
  std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  text.replace(text.find("0000000041"), 10, N().ann);
  text.replace(text.find("Order approval"), 14, "Entity flood");
  text.insert(text.find("?>") + 2, "\n<!DOCTYPE ProcessDefinition [<!ENTITY e \"" + std::string(4096, 'x') + "\">]>");
  std::string refs;
  for (int i = 0; i < 10000; ++i) refs += "&e;";
  text.insert(text.find("<ProcDef ") + 9, "Comment=\"" + refs + "\" ");
  ASSERT_LT(text.size(), 40000u);

  // The worker: the qzserd of B's program directory that started last.
  std::vector<pid_t> serd;
  for (pid_t p : qztest::Descendants()) {
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") != "qzserd\n") continue;
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find("CORVANE=" + b_.dir->path() + '\0') !=
        std::string::npos)
      serd.push_back(p);
  }
  ASSERT_FALSE(serd.empty());
  const pid_t worker = serd.back();
  auto rss = [&] {
    const std::string status = qztest::ReadFile("/proc/" + std::to_string(worker) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 6);
  };
  const long before = rss();
  ASSERT_GT(before, 0);
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rss());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Reply refused = Register(b_, Gzip(text), 13);
  done = true;
  sampler.join();
  EXPECT_EQ(refused.ack, static_cast<int>(QZ_ERROR_XML_PARSE)) << Output();
  EXPECT_NE(Output().find("(server.ini [System] MaxXMLEntityExpansionBytes)"), std::string::npos) << Output();
  EXPECT_LT(peak.load() - before, 32L * 1024) << "worker RSS " << before << " kB before, " << peak.load()
                                               << " kB at the peak";
  EXPECT_EQ(OneAt(N().b, "select count(*) from procdef where svrid = '" + N().b + "' and name = 'Entity flood'"), "0");
  EXPECT_EQ(Register(b_, Doc("After the flood", 1), 13).ack, 0) << Output();

  // A definition with a syntax error (an attribute right after another,
  // without a blank): 4500, and the server's log names the line, the
  // column and the parser's reason, not only its report on standard error.
  std::string bad = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  const std::size_t at = bad.find("<ProcDef ") + 9;
  bad.insert(at, "Comment=\"c\"Extra=\"e\" ");
  const std::size_t lineStart = bad.rfind('\n', at) + 1;
  const std::string where = "does not parse: line " + std::to_string(1 + std::count(bad.begin(), bad.begin() + at, '\n')) +
                            ", column " + std::to_string(at - lineStart + 1 + 11) + ", ";
  EXPECT_EQ(Register(b_, Gzip(bad), 13).ack, static_cast<int>(QZ_ERROR_XML_PARSE)) << Output();
  const std::string out = Output();
  const std::size_t found = out.find(where);
  ASSERT_NE(found, std::string::npos) << where << "\n" << out;
  const std::string line = out.substr(out.rfind('\n', found) + 1, out.find('\n', found) - out.rfind('\n', found) - 1);
  EXPECT_NE(line.find(" ERR "), std::string::npos) << line;
  EXPECT_NE(line.find("whitespace"), std::string::npos) << line;
  EXPECT_NE(line.find("= 4500"), std::string::npos) << line;
}


// A downloaded definition registers again under a new name, and its
// download is the first one but for the ids, the registration time and the
// name: the worked definitions of the docs (their variables and
// participants stand loose under ProcDef) and one with applications,
// parameters, an info file, responses (one inside its group, one beside
// it) and meta-data. A download writes each row once, so the second
// registration does not meet a row twice. Under the first name the folder
// refuses it, and the log names the name and the folder.
TEST_F(EngineDefCmdTest, DownloadedDefinitionsRegisterAgainAndDownloadTheSame) {
  const Names& n = N();
  const std::string src = qztest::SourceDir();
  const std::string guide = qztest::ReadFile(src + "/docs/getting-started.md");
  const std::size_t begin = guide.find("```xml\n", guide.find("<!-- snippet: example definition -->")) + 7;
  const struct Case {
    const char* what;
    std::string doc;
    std::string name;
  } cases[] = {
      {"XOR choice", qztest::ReadFile(src + "/examples/definitions/xor_choice.xml"), "XOR choice"},
      {"AND split and join", qztest::ReadFile(src + "/examples/definitions/and_split_join.xml"), "AND split and join"},
      {"getting started", guide.substr(begin, guide.find("```", begin) - begin), "Order"},
      {"applications and responses", qztest::ReadFile(src + "/tests/golden/xml/definition_apps_responses.xml"),
       "Applications and responses"},
  };
  std::string firstDownload;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.doc.find(" Name=\"" + c.name + "\""), std::string::npos);
    const std::uint32_t first = RegisterId(b_, Gzip(c.doc), 13);
    ASSERT_NE(first, 0u);
    const Reply d1 = Download(b_, n.b, first, 'O', first);
    ASSERT_EQ(d1.ack, 0) << Output();
    ASSERT_EQ(d1.files.size(), 2u);
    std::string again = d1.files[0];
    const std::string named = " Name=\"" + c.name + "\"";
    again.replace(again.find(named), named.size(), " Name=\"" + c.name + " again\"");
    const std::uint32_t second = RegisterId(b_, Gzip(again), 13);
    ASSERT_NE(second, 0u);
    const Reply d2 = Download(b_, n.b, second, 'O', second);
    ASSERT_EQ(d2.ack, 0) << Output();
    ASSERT_EQ(d2.files.size(), 2u);
    const std::string was = WithoutIdsAndName(d1.files[0], c.name);
    const std::string is = WithoutIdsAndName(d2.files[0], c.name + " again");
    EXPECT_EQ(was, is) << LineDiff(was, is);
    EXPECT_EQ(d2.files[1], kFlow);
    if (firstDownload.empty()) firstDownload = d1.files[0];
  }

  // The first name again: refused by name, nothing registered.
  const std::string countXor =
      "select count(*) from procdef where svrid = '" + n.b + "' and name = 'XOR choice'";
  EXPECT_EQ(Register(b_, Gzip(firstDownload), 13).ack, static_cast<int>(QZ_ERROR_DUPLICATED_PROCDEF_NAME))
      << Output();
  EXPECT_EQ(OneAt(n.b, countXor), "1");
  const std::string line = LineWith(Output(), "[XOR choice]", "= QZ_ERROR_DUPLICATED_PROCDEF_NAME");
  EXPECT_NE(line.find("folder 13"), std::string::npos) << Output();
}

// A document that adds one row twice (the same key of a table, or two
// variables of one name) is refused with 1225 before a row is written,
// and the log names the element and what it repeats; so is a document of
// two definitions.
TEST_F(EngineDefCmdTest, ADocumentThatAddsARowTwiceIsRefusedBeforeTheDatabase) {
  const std::string xorDoc = qztest::ReadFile(qztest::SourceDir() + "/examples/definitions/xor_choice.xml");
  auto line = [&](const std::string& start) {
    const std::size_t at = xorDoc.find(start);
    return xorDoc.substr(at, xorDoc.find('\n', at) - at);
  };
  const std::string var = line("<RlvntDataDef ");
  const std::string act = line("<ActDef ActDefSeq=\"5\"");
  const std::string prtcp = line("<PrtcpDef ActDefSeq=\"3\"");
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const struct Twice {
    const char* what;
    std::string doc;
    const char* logged;
  } cases[] = {
      {"a variable twice", with(xorDoc, var, var + "\n    " + var), "RlvntDataDef row of RlvntDataDefSeq [1]"},
      {"its sequence written 01",
       with(xorDoc, var, var + "\n    " + with(with(var, "Seq=\"1\"", "Seq=\"01\""), "\"amount\"", "\"total\"")),
       "RlvntDataDef row of RlvntDataDefSeq [1]"},
      {"two variables of one name", with(xorDoc, var, var + "\n    " + with(var, "Seq=\"1\"", "Seq=\"2\"")),
       "RlvntDataDef row of RlvntDataDefName [amount]"},
      {"an activity twice", with(xorDoc, act, act + act), "ActDef row of ActDefSeq [5]"},
      {"a participant twice", with(xorDoc, prtcp, prtcp + prtcp),
       "PrtcpDef row of ActDefSeq [3], PrtcpDefSeq [1]"},
      {"two definitions", with(xorDoc, "</ProcessDefinition>", "<ProcDef Name=\"other\"/></ProcessDefinition>"),
       "2 ProcDef elements"},
  };
  for (const Twice& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Register(b_, Gzip(c.doc), 13).ack, static_cast<int>(QZ_INVALID_VALUE)) << Output();
    EXPECT_NE(LineWith(Output(), c.logged, "1225 = QZ_INVALID_VALUE"), "") << Output();
  }
  EXPECT_EQ(OneAt(N().b, "select count(*) from procdef where svrid = '" + N().b + "'"), "0");
  EXPECT_EQ(Output().find("duplicate key"), std::string::npos) << Output();
  // The same rows once each: registered.
  EXPECT_EQ(Register(b_, Gzip(xorDoc), 13).ack, 0) << Output();
}

// The client library's entries on the two servers: a definition of B
// downloaded from A (A relays it to B), a sub-process created on B by the
// entry of 96501 under the session of A's login there (a child that ends
// at once: the result dump says finished), and the same kind of command
// refused to a member who is no peer server's login.
TEST_F(EngineDefCmdTest, ClientEntriesAcrossTheTwoServers) {
  const Names& n = N();
  const std::string s = "'" + n.b + "'";
  ExecAt(n.b, "update fldrmemberlist set auth = auth | " + std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE) +
       " where svrid = " + s + " and memberid = '" + n.peer + "'");
  const std::uint32_t org = RegisterId(b_, Doc("Client entry definition", 1), 13);
  const std::uint32_t child = RegisterId(b_, ChildDoc("Client entry child"), 13);
  ASSERT_NE(org, 0u);
  ASSERT_NE(child, 0u);
  setenv("CORVANE_CLIENT_TEMP", dir_.file("ctmp").c_str(), 1);
  char xml[SA_PATH_SIZE] = "", flow[SA_PATH_SIZE] = "", result[SA_PATH_SIZE] = "";
  ASSERT_EQ(SADownloadProcDef("127.0.0.1", a_.port, n.annKey.c_str(), n.ann.c_str(), n.b.c_str(), org, 'O', 0, 0, xml,
                              flow),
            0u)
      << Output();
  EXPECT_EQ(qztest::ReadFile(flow), kFlow);
  EXPECT_NE(qztest::ReadFile(b_.dir->file("host.out")).find("host: engineSendDumpFile:96657(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << Output();
  unlink(xml);
  unlink(flow);
  ASSERT_EQ(SAMultiCreateInstanceByWT("127.0.0.1", b_.port, n.peerKey.c_str(), n.peer.c_str(), n.c.c_str(),
                                      n.c.c_str(), child, "sub of 921", 'F', 'F', a_.uri.c_str(), n.a.c_str(), 921, 2,
                                      'S', 13, 13, n.ann.c_str(), "remote", "", nullptr, nullptr, 0, nullptr, nullptr,
                                      0, nullptr, result),
            0u)
      << Output();
  const std::string dump = qztest::ReadFile(result);
  ASSERT_GE(dump.size(), 8u);
  EXPECT_EQ(Hex(dump.substr(0, 4)), H32(1));
  unlink(result);
  EXPECT_EQ(OneAt(n.b, "select state from procs where svrid = " + s + " and parentprocid = 921"), "C");
  EXPECT_EQ(SAMultiSetDeadMarkActByWT("127.0.0.1", b_.port, n.annKey.c_str(), n.ann.c_str(), n.b.c_str(), 921, 2),
            QZ_UNAUTHORIZED_ACCESS);
  // A parent on A whose sub-process activity runs its child on B: B's login
  // at A marks one such activity dead and completes another.
  const std::string as = "'" + n.a + "'";
  for (int proc : {922, 923}) {
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator) values (" + as + ", " +
         std::to_string(proc) + ", 'parent', 'R', 13, 15, '" + n.ann + "')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, transtype, subsvrid) values (" + as + ", " +
         std::to_string(proc) + ", 2, 'sub', 'B', 'R', 'N', '" + n.b + "')");
  }
  EXPECT_EQ(SAMultiSetDeadMarkActByWT("127.0.0.1", a_.port, n.peerKey.c_str(), n.peer.c_str(), n.a.c_str(), 922, 2), 0u)
      << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 922 and actseq = 2"), "D");
  EXPECT_EQ(SAMultiActivityCompleteByWT("127.0.0.1", a_.port, n.peerKey.c_str(), n.peer.c_str(), n.a.c_str(), 923, 2,
                                        nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
            0u)
      << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 923 and actseq = 2"), "C");
  // Ann is no fellow server's login.
  EXPECT_EQ(SAMultiActivityCompleteByWT("127.0.0.1", a_.port, n.annKey.c_str(), n.ann.c_str(), n.a.c_str(), 923, 2,
                                        nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
            QZ_UNAUTHORIZED_ACCESS);

  // The same requests through the session facade over TCP, as the receiving
  // end of another server's posts runs them: the session text the message
  // carries, judged by the server.
  SetProtocol(1);
  CQZSession facade;
  auto session = [&](const std::string& key, const std::string& user, std::uint32_t port) {
    return "<SESSIONINFO KEY=\"" + key + "\" USERID=\"" + user + "\" SERVERID=\"" + n.c +
           "\" IP=\"127.0.0.1\" PORT=\"" + std::to_string(port) + "\"/>";
  };
  const std::string peerAtB = session(n.peerKey, n.peer, b_.port), annAtB = session(n.annKey, n.ann, b_.port);
  const std::string peerAtA = session(n.peerKey, n.peer, a_.port), annAtA = session(n.annKey, n.ann, a_.port);
  char* returned = nullptr;
  ASSERT_EQ(facade.engineStartProcess(peerAtB.c_str(), a_.uri.c_str(), n.a.c_str(), 931, 2, 'S', n.c.c_str(),
                                      static_cast<long>(child), n.ann.c_str(), "facade sub", false, false, 13, 13,
                                      "through the facade", "", nullptr, nullptr, "", nullptr, "", &returned),
            0)
      << Output();
  ASSERT_NE(returned, nullptr);
  const std::string facadeDump = qztest::ReadFile(returned);
  ASSERT_GE(facadeDump.size(), 8u);
  EXPECT_EQ(Hex(facadeDump.substr(0, 4)), H32(1));
  unlink(returned);
  VyFree(returned);
  returned = nullptr;
  EXPECT_EQ(OneAt(n.b, "select name || '|' || state from procs where svrid = " + s + " and parentprocid = 931"),
            "facade sub|C");
  // A member's session is no peer server's login: refused, nothing made.
  EXPECT_EQ(facade.engineStartProcess(annAtB.c_str(), a_.uri.c_str(), n.a.c_str(), 932, 2, 'S', n.c.c_str(),
                                      static_cast<long>(child), n.ann.c_str(), "member sub", false, false, 13, 13, "",
                                      "", nullptr, nullptr, "", nullptr, "", &returned),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS))
      << Output();
  EXPECT_EQ(returned, nullptr);
  EXPECT_EQ(OneAt(n.b, "select count(*) from procs where svrid = " + s + " and parentprocid = 932"), "0");
  for (int proc : {924, 925}) {
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator) values (" + as + ", " +
         std::to_string(proc) + ", 'parent', 'R', 13, 15, '" + n.ann + "')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, transtype, subsvrid) values (" + as + ", " +
         std::to_string(proc) + ", 2, 'sub', 'B', 'R', 'N', '" + n.b + "')");
  }
  EXPECT_EQ(facade.engineSetDeadMarkActivity(annAtA.c_str(), n.a.c_str(), 924, 2),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 924 and actseq = 2"), "R");
  EXPECT_EQ(facade.engineSetDeadMarkActivity(peerAtA.c_str(), n.a.c_str(), 924, 2), 0) << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 924 and actseq = 2"), "D");
  EXPECT_EQ(facade.engineCompleteActivity(annAtA.c_str(), n.a.c_str(), 925, 2, nullptr, nullptr, "", nullptr, ""),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 925 and actseq = 2"), "R");
  EXPECT_EQ(facade.engineCompleteActivity(peerAtA.c_str(), n.a.c_str(), 925, 2, nullptr, nullptr, "", nullptr, ""), 0)
      << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 925 and actseq = 2"), "C");

  // Over SOAP: the loopback host hands each request to a library of its
  // own, which runs it over TCP on the server the session names.
  const std::string portFile = dir_.file("host.port");
  const pid_t host = fork();
  if (host == 0) {
    setenv("CORVANE_CLIENT_TEMP", dir_.file("hosttmp").c_str(), 1);
    const int log = open(dir_.file("host.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    const std::string exe = qztest::BinDir() + "/soap_host";
    execl(exe.c_str(), exe.c_str(), portFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, std::chrono::seconds(30)));
  SetURI(("http://127.0.0.1:" + qztest::ReadFile(portFile) + "/soap").c_str());
  SetProtocol(2);
  returned = nullptr;
  EXPECT_EQ(facade.engineStartProcess(peerAtB.c_str(), a_.uri.c_str(), n.a.c_str(), 933, 2, 'S', n.c.c_str(),
                                      static_cast<long>(child), n.ann.c_str(), "soap sub", false, false, 13, 13, "", "",
                                      nullptr, nullptr, "", nullptr, "", &returned),
            0)
      << Output();
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(Hex(qztest::ReadFile(returned).substr(0, 4)), H32(1));
  unlink(returned);
  VyFree(returned);
  EXPECT_EQ(OneAt(n.b, "select name || '|' || state from procs where svrid = " + s + " and parentprocid = 933"), "soap sub|C");
  for (int proc : {926, 927}) {
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator) values (" + as + ", " +
         std::to_string(proc) + ", 'parent', 'R', 13, 15, '" + n.ann + "')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, transtype, subsvrid) values (" + as + ", " +
         std::to_string(proc) + ", 2, 'sub', 'B', 'R', 'N', '" + n.b + "')");
  }
  EXPECT_EQ(facade.engineSetDeadMarkActivity(peerAtA.c_str(), n.a.c_str(), 926, 2), 0) << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 926 and actseq = 2"), "D");
  EXPECT_EQ(facade.engineCompleteActivity(annAtA.c_str(), n.a.c_str(), 927, 2, nullptr, nullptr, "", nullptr, ""),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(facade.engineCompleteActivity(peerAtA.c_str(), n.a.c_str(), 927, 2, nullptr, nullptr, "", nullptr, ""), 0)
      << Output();
  EXPECT_EQ(One("select state from act where svrid = " + as + " and procid = 927 and actseq = 2"), "C");
  SetProtocol(1);
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  const std::string hostLog = qztest::ReadFile(dir_.file("host.out"));
  for (const std::string& line : std::vector<std::string>{
           "host: engineStartProcess(SessionInfoXML, ParentServerURI, ParentServerID, ParentProcessID, "
        "ParentActivitySequence, ParentActivityType, DefinitionServerID, DefinitionID, Creator, ProcessName, Urgent, "
        "UsePassword, InstanceFolderID, ArchiveFolderID, Description, StartActivityName, CommentRSXMLFile, "
        "AttachRSXMLFile, AttachFiles, RelevantDataRSXMLFile, RelevantDataFiles) = 0",
        "host: engineSetDeadMarkActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence) = 0",
        "host: engineCompleteActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence, CommentRSXMLFile, "
        "AttachRSXMLFile, AttachFiles, RelevantDataRSXMLFile, RelevantDataFiles) = " + std::to_string(QZ_UNAUTHORIZED_ACCESS),
        "host: engineCompleteActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence, CommentRSXMLFile, "
        "AttachRSXMLFile, AttachFiles, RelevantDataRSXMLFile, RelevantDataFiles) = 0"})
    EXPECT_NE(hostLog.find(line), std::string::npos) << line << "\n" << hostLog;
}

}  // namespace
