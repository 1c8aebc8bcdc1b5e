// Names that must stay unique, raced: eight clients at once over TCP send
// one real qzserd (on the real adapter and PostgreSQL) the same new name
// for one scope, round after round. In every round exactly one request is
// answered 0, the seven others the rule's own code, and exactly one row of
// the name is stored: application templates of one folder (55200),
// job titles (55260), sibling folders of one type (55220), groups of one
// type (55250), departments under one parent (55240), the roles of one
// project (55924), projects (55916), custom-attribute templates under one
// parent (55856), single sign-on information of one service (55801, each
// client a user of its own), outside servers of one type (55728), item
// names of one custom-attribute template (55856, each client an item of its
// own), application templates renamed (55201) and moved (55204) into one
// folder, definitions registered (96140) and renamed (96143) into one
// folder through the engine service, and the servers of the registry
// (55350, under the rows lock of table svr, which other programs share).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/query/folder_auth.h"
#include "support/qztest.h"
#include "support/race_children.h"

namespace {

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('U');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }
std::string Q(const std::string& v) { return "'" + v + "'"; }

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

// The folders of the cases: the application folder, the parent of the new
// folders (which Ann holds checked out) and the project of the roles.
constexpr std::uint32_t kApps = 2400, kTop = 2410, kProject = 2420;
// The folder of the new definitions, the folder of the custom-attribute
// template whose items are added (held by Ann), and the first of the eight
// folders the moved templates come from (one a client).
constexpr std::uint32_t kDefs = 2405, kItemFolder = 2430, kSources = 2440;
// Templates renamed and moved: one origin a client and round.
constexpr std::uint32_t kRenamed = 6000, kMoved = 6200;
// Definitions renamed: one family a client and round (far above the ids
// the engine hands out to the registrations).
constexpr std::uint32_t kRenamedDefs = 900000;
// New members of every kind and the roles of new projects (whose numbers
// must fit six digits), job titles and outside servers come from ranges of
// this process: a round takes eight member numbers for each of its three
// member cases and forty role numbers for a project.
unsigned long Pid() { return static_cast<unsigned long>(getpid() % 1000000); }
unsigned long MemberSeed() { return 900000UL + static_cast<unsigned long>(getpid() % 99) * 1000UL; }
unsigned long ProjectRoleSeed() { return MemberSeed() + 300UL; }
unsigned long TitleSeed() { return 1700000000UL + Pid() * 100UL; }
unsigned long ExtServerSeed() { return 1600000000UL + Pid() * 100UL; }
unsigned long TemplateSeed() { return 1500000000UL + Pid() * 100UL; }
// The parent of the new departments.
std::string Parent() { return N().ann.substr(0, 7) + "P01"; }

constexpr int kClients = 8;
constexpr int kRounds = 12;

// One request as its clients send it: the items, then the record-set files
// (compressed).
struct Request {
  std::uint32_t code = 0;
  std::vector<Item> items;
  std::vector<std::string> files;
  bool eachClientItsOwnUser = false;  // else every client is Ann
  std::string tail;                   // bytes after the items
  // A request of the engine service: the files go as they are (the
  // definition document already compressed).
  bool engine = false;
};

// The users of the rule that keeps one value per service apart between
// users: one per client, each with a session.
std::string Racer(int k) { return N().ann.substr(0, 7) + "R" + D(static_cast<unsigned long>(k)) + "0"; }
// (Both from the parent's names: the racing children have ids of their own.)
std::string RacerKey(int k) { return N().annKey + D(static_cast<unsigned long>(k)); }

class FolderUniqueNamesTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }

  void DeleteRows() override {
    const Names& n = N();
    Exec("delete from jobtitle where name like " + Q(Tag("%")));
    // The server writes the new departments without a server id: those
    // under a parent of this program, also what a run that ended early left.
    Exec("delete from member where type = 'D' and parentdeptid like " + Q(n.ann.substr(0, 1) + "______P01"));
    Exec("delete from va_svr where name like " + Q(Tag("%")));
    Exec("delete from parentmdtmplt where mdtmpltid in (select mdtmpltid from mdtmplt where svrid = " + Q(n.svr) +
         ")");
    Exec("delete from mditem where svrid = " + Q(n.svr));
    Exec("delete from mdtmplt where svrid = " + Q(n.svr));
    for (const char* table : {"procdef", "actdef", "transdef", "procappdef", "actappdef", "conddef", "eventdef",
                              "actloopdef", "excptdef", "prtcpdef", "paramdef", "rlvntdatadef", "respgrpdef", "respdef",
                              "mdatadef", "cpdef"}) {
      Exec(std::string("delete from ") + table + " where svrid = " + Q(n.svr));
    }
    Exec("delete from usrgrpprtcp where usrgrpid in (select memberid from member where svrid = " + Q(n.svr) + ")");
    Exec("delete from member where svrid = " + Q(n.svr) + " and memberid not in (" + Q(n.ann) + ")");
    serdtcp::DeleteServerRows(conn_, n.svr, {"apptmplt", "checkout", "fldrlist", "fldrmemberlist", "fldrmanagerlist",
                                             "id"});
    std::vector<std::string> members = {n.ann};
    for (int k = 0; k < kClients; ++k) members.push_back(Racer(k));
    std::string in;
    for (const std::string& m : members) in += (in.empty() ? "" : ", ") + Q(m);
    Exec("delete from sso where memberid in (" + in + ")");
    serdtcp::DeleteMembers(conn_, members);
  }

  void Fixture() override {
    const Names& n = N();
    const std::string s = Q(n.svr);
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    for (int k = 0; k < kClients; ++k) serdtcp::PutMember(conn_, n.svr, Racer(k), "Racer", RacerKey(k));
    auto folder = [&](std::uint32_t id, const char* type, std::uint32_t prj) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(id) + ", '" + type + "', 'N', 0, 'u" + D(id) + "', " + D(prj) + ")");
    };
    folder(kApps, "A", 0);
    folder(kTop, "D", 0);
    folder(kProject, "J", kProject);
    folder(kDefs, "D", 0);
    for (std::uint32_t k = 0; k < kClients; ++k) folder(kSources + k, "A", 0);
    // The organisation (103), outside servers (109), role groups (105),
    // projects (130) and custom-attribute templates (134): every right.
    for (std::uint32_t f : {103u, 105u, 109u, 130u}) folder(f, "D", 0);
    folder(134, "M", 0);
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
         D(kItemFolder) + ", 'M', 'N', 134, 'items', 0)");
    std::vector<std::uint32_t> full = {kApps, 103u, 105u, 109u, 130u, 134u, kProject, kDefs, kItemFolder};
    for (std::uint32_t k = 0; k < kClients; ++k) full.push_back(kSources + k);
    for (std::uint32_t f : full) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", " +
           Q(n.ann) + ", 'U', " + D(AUTHID_FULL_ACCESS) + ")");
    }
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " + D(kTop) +
         ", " + Q(n.ann) + ", 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE) + ")");
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " +
         D(kProject) + ", " + Q(n.ann) + ", 'U', " + D(AUTHID_FOLDER_PROJECT_MANAGE) + ")");
    // Ann holds the folder and the department the new rows go under.
    Exec("insert into member (memberid, name, type, state, svrid, parentdeptid, disporder) values (" + Q(Parent()) +
         ", 'Parent', 'D', 'N', " + s + ", '9000000000', 0)");
    for (const auto& [type, node] : {std::pair<const char*, std::string>{"F", D(kTop)}, {"O", Parent()}}) {
      Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + s + ", '" + type + "', " +
           Q(node) + ", " + Q(n.ann) + ", '2024/05/01 10:00:00')");
    }
    // The template whose items are added, its folder held by Ann (new
    // templates take the ids after it).
    Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + s + ", 'F', " +
         Q(D(kItemFolder)) + ", " + Q(n.ann) + ", '2024/05/01 10:00:00')");
    Exec("insert into mdtmplt (mdtmpltid, orgmdtmpltid, ver, name, isfinal, fldrsvrid, fldrid, svrid, parentmdtmpltid, "
         "mdtmpltver) values (" + D(TemplateSeed()) + ", " + D(TemplateSeed()) + ", 1, " + Q(Tag("items")) + ", 'T', " +
         s + ", " + D(kItemFolder) + ", " + s + ", 0, 1)");
    for (const auto& [key, seed] : {std::pair<const char*, unsigned long>{"MemberID", MemberSeed()},
                                    {"JobTitleID", TitleSeed()}, {"ProjectRoleID", ProjectRoleSeed()},
                                    {"ExtSvrID", ExtServerSeed()}, {"MDTmpltID", TemplateSeed()},
                                    {"AppID", 5000}, {"FolderID", 5000}}) {
      Exec("insert into id (svrid, keystr, lastid) values (" + s + ", '" + key + "', " + D(seed) + ")");
    }
  }

  // An operational template of this server, the latest of its origin.
  void PutApp(const std::string& id, std::uint32_t folder, const std::string& name) {
    Exec("insert into apptmplt (svrid, appid, orgappid, name, type, invokedmethod, envtype, publicationstate, isfinal, "
         "fldrsvrid, fldrid, prjfldrid) values (" + Q(N().svr) + ", " + id + ", " + id + ", " + Q(name) +
         ", 'H', '', 'O', 'P', 'T', " + Q(N().svr) + ", " + D(folder) + ", 0)");
  }
  // The block of one template to move: its origin and its folder.
  static std::string Block(const std::string& rec) { return serdtest::U32(1) + serdtest::U32(48) + rec; }
  static std::string PrjObj(const std::string& svr, std::uint32_t org, std::uint32_t fldr) {
    std::string rec(48, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) rec[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    rec.replace(0, svr.size(), svr);
    put32(12, org);
    rec.replace(16, svr.size(), svr);
    rec.replace(32, svr.size(), svr);
    put32(44, fldr);
    return rec;
  }
  // An operational definition of a start and an end activity under the
  // name.
  static std::string Definition(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
           "  <ProcDef SvrID=\"9999999999\" ProcDefID=\"5\" Name=\"" + name + "\" OrgProcDefID=\"7700\" "
           "IsFinal=\"F\" Ver=\"1\" EnvType=\"O\" PublicationState=\"P\" Urgent=\"F\" InstFldrID=\"31\" ArchiveFldrID=\"32\" "
           "Creator=\"0000000077\" CreatorName=\"Someone Else\" CreationDTime=\"2024/03/01 09:30:00\">\n"
           "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\" Priority=\"0\"/>\n"
           "    <ActDef ActDefSeq=\"2\" Name=\"End\" Type=\"E\" TransType=\"N\" Priority=\"0\"/>\n"
           "    <TransDef TransDefSeq=\"1\" Name=\"to end\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
           "  </ProcDef>\n</ProcessDefinition>\n";
  }
  // The server id of the registry's case for one client and round: an id
  // of this server's domain (the registry takes no others) that no server
  // has, chosen once the case holds the rows lock of table svr.
  const std::string& RegistryID(int slot) {
    if (registryIDs_.empty()) {
      const std::string domain = N().svr.substr(0, 7);
      const std::string taken =
          "," + One("select coalesce(string_agg(svrid, ','), '') from svr where svrid like " + Q(domain + "%")) + ",";
      for (int k = 999; k >= 0 && registryIDs_.size() < static_cast<std::size_t>(kRounds * kClients); --k) {
        const std::string three = D(static_cast<unsigned long>(k));
        const std::string id = domain + std::string(3 - three.size(), '0') + three;
        if (taken.find("," + id + ",") == std::string::npos) registryIDs_.push_back(id);
      }
    }
    return registryIDs_.at(static_cast<std::size_t>(slot));
  }
  std::vector<std::string> registryIDs_;

  // A name of this process (names of groups and job titles are compared
  // across servers).
  static std::string Tag(const std::string& what) { return "uq" + D(Pid()) + "-" + what; }

  // The acknowledgement of one request (0xFFFFFFFE when none came).
  std::uint32_t Send(const Request& r, int client) {
    std::vector<std::pair<bool, std::string>> files;
    for (const std::string& f : r.files) files.emplace_back(true, f);
    const serdtcp::Caller who = r.eachClientItsOwnUser ? serdtcp::Caller{Racer(client), RacerKey(client)}
                                                       : serdtcp::Caller{N().ann, N().annKey};
    if (r.engine) {
      std::vector<serdtcp::Upload> uploads;
      for (const std::string& f : r.files) uploads.push_back({false, f});
      const serdtcp::Reply reply = serdtcp::Engine(port_, r.code, {N().svr, who.usr, who.session}, r.items,
                                                   dir_.path(), uploads, "c");
      return static_cast<std::uint32_t>(reply.ack);
    }
    const std::string hex = serdtcp::RawHex(port_, r.code, who, r.items, r.tail, files);
    if (hex.size() < 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return 0xFFFFFFFEu;
    return static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  }
};

// Each case: the rule's code for the losers, the request that adds the
// name, and the count of stored rows of the name.
TEST_F(FolderUniqueNamesTest, EightWritersOfOneNameOneWinsEveryRound) {
  const Names& n = N();
  const std::string s = Q(n.svr);
  struct Case {
    const char* what;
    std::uint32_t loser;
    // The request of one client (0 .. 7) of one round; slot numbers the
    // pair (round * 8 + client) for the rows a client writes alone.
    std::function<Request(const std::string& name, int client, int slot)> request;
    std::function<std::string(const std::string& name)> stored;
    // Rows a round's clients start from, written before the clients are
    // forked (none when empty).
    std::function<void(const std::string& name, int round)> prepare = nullptr;
    // The rows lock the case holds (rows other programs share), else null.
    const char* rowsLock = nullptr;
  };
  const std::vector<Case> cases = {
      {"application template in one folder", QZ_ERROR_DUPLICATED_APP_NAME,
       [&](const std::string& name, int, int) {
         return Request{55200,
                        {U(1), U(0), U(0)},
                        {RowsFile("apptmplt", {{"+", "svrid", n.svr, "appid", "0", "name", name, "type", "H",
                                                "invokedmethod", "", "publicationstate", "R", "fldrsvrid", n.svr,
                                                "fldrid", D(kApps), "prjfldrid", "0"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from apptmplt where svrid = " + s + " and fldrid = " + D(kApps) + " and name = " +
                Q(name);
       }},
      {"job title", QZ_DUPLICATED_JOBTITLE_NAME,
       [&](const std::string& name, int, int) {
         return Request{55260, {U(1)}, {RowsFile("jobtitle", {{"jobtitleid", "T1", "name", name}})}};
       },
       [&](const std::string& name) { return "select count(*) from jobtitle where name = " + Q(name); }},
      {"sibling folder of one type", QZ_DUPLICATED_FOLDER_NAME,
       [&](const std::string& name, int, int) {
         const std::string meta = D(static_cast<unsigned long>(static_cast<std::int32_t>(0x80000001u)));
         return Request{55220,
                        {U(1), U(0), U(0)},
                        {RowsFile("fldrlist", {{"+", "svrid", n.svr, "fldrid", meta, "type", "D", "inherittype", "Y",
                                                "parentfldrid", D(kTop), "name", name, "prjid", "0"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from fldrlist where svrid = " + s + " and parentfldrid = " + D(kTop) +
                " and name = " + Q(name);
       }},
      {"role group", QZ_ERROR_DUPLICATED_GROUP_NAME,
       [&](const std::string& name, int, int) {
         return Request{55250,
                        {U('R'), U(0), U(0)},
                        {RowsFile("member", {{"+", "memberid", "_new", "type", "R", "name", name, "state", "N",
                                              "svrid", n.svr}})}};
       },
       [&](const std::string& name) { return "select count(*) from member where type = 'R' and name = " + Q(name); }},
      {"department under one parent", QZ_DUPLICATED_DEPT_NAME,
       [&](const std::string& name, int, int) {
         return Request{55240,
                        {U(1), U(0), U(0), U(0), U(1), U(0)},
                        {RowsFile("select * from member where 1 = 0", "member",
                                  {{"+", "memberid", "_DEPT1", "type", "D", "name", name, "parentdeptid", Parent(),
                                    "managerid", n.ann, "state", "N"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from member where type = 'D' and parentdeptid = " + Q(Parent()) +
                " and lower(name) = lower(" + Q(name) + ")";
       }},
      {"role of one project", QZ_ERROR_DUPLICATED_GROUP_NAME,
       [&](const std::string& name, int, int) {
         return Request{55924,
                        {U(kProject), U(1), U(0), U(0), U(0)},
                        {RowsFile("member", {{"+", "memberid", "xxxxxxxxxx", "name", name, "type", "A", "state",
                                              "N"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from member where type = 'A' and deptid = " + Q(D(kProject)) + " and name = " +
                Q(name);
       }},
      {"project", QZ_DUPLICATED_PROJECT_NAME,
       [&](const std::string& name, int, int) {
         return Request{55916,
                        {U(1), U(0), U(0)},
                        {RowsFile("fldrlist", {{"+", "svrid", n.svr, "fldrid", "0", "type", "J", "ispublic", "N",
                                                "inherittype", "Y", "parentfldrid", "0", "name", name, "prjid", "0",
                                                "creatorid", n.ann, "creatorname", "Ann", "creationdtime",
                                                "2026/02/03 04:05:06"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from fldrlist where svrid = " + s + " and type = 'J' and name = " + Q(name);
       }},
      {"custom-attribute template under one parent", QZ_DUPLICATED_FOLDER_NAME,
       [&](const std::string& name, int, int) {
         return Request{55856,
                        {T(n.svr), U(1), U(0), U(0), U(0), U(0)},
                        {RowsFile("mdtmplt", {{"+", "mdtmpltid", "90001", "orgmdtmpltid", "90001", "svrid", n.svr,
                                               "fldrid", "91001", "isfinal", "F", "parentmdtmpltid", "0", "name", name,
                                               "fldrsvrid", n.svr}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from mdtmplt where svrid = " + s + " and name = " + Q(name);
       }},
      {"sign-on information of one service, each client its own user", QZ_DUPLICATED_SSO_INFO,
       [&](const std::string& name, int, int) {
         Request r{55801, {T(""), T("MOBILE"), T("m"), T(""), T(name)}, {}};
         r.eachClientItsOwnUser = true;
         return r;
       },
       [&](const std::string& name) {
         return "select count(*) from sso where svctype = 'MOBILE' and logininfo = " + Q(name);
       }},
      {"outside server of one type", QZ_DUPLICATED_SERVER_NAME,
       [&](const std::string& name, int, int) {
         return Request{55728, {T("BIS"), U(1)}, {RowsFile("va_svr", {{"svrid", "T1", "name", name, "svctype", "BIS"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from va_svr where svctype = 'BIS' and name = " + Q(name);
       }},
      {"item names of one custom-attribute template, each client an item of its own", QZ_DUPLICATED_MDITEM_NAME,
       [&](const std::string& name, int, int slot) {
         const std::string t = D(TemplateSeed());
         return Request{55856,
                        {T(n.svr), U(0), U(1), U(0), U(0), U(0)},
                        {RowsFile("select i.*, cast('' as char(1)) as existdatafile from mditem i where 1 = 0", "mditem",
                                  {{"+", "mdtmpltid", t, "orgmdtmpltid", t, "mditemseq",
                                    D(static_cast<unsigned long>(slot + 1)), "name", name, "valuetype", "T", "svrid",
                                    n.svr, "objtype", "T"}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from mditem where orgmdtmpltid = " + D(TemplateSeed()) + " and name = " + Q(name);
       }},
      {"renames of application templates of one folder to one name", QZ_ERROR_DUPLICATED_APP_NAME,
       [&](const std::string& name, int, int slot) {
         const std::string org = D(kRenamed + static_cast<std::uint32_t>(slot));
         return Request{55201,
                        {T(n.svr), U(kRenamed + static_cast<std::uint32_t>(slot)), U(1), U(0), U(0)},
                        {RowsFile("apptmplt", {{"=", "svrid", n.svr, "appid", org, "envtype", "O", "fldrsvrid", n.svr,
                                                "fldrid", D(kApps), "=", "name", name}})}};
       },
       [&](const std::string& name) {
         return "select count(*) from apptmplt where svrid = " + s + " and fldrid = " + D(kApps) + " and name = " +
                Q(name);
       },
       // Each client's template under a name of its own, held by Ann.
       [&](const std::string& name, int round) {
         for (int k = 0; k < kClients; ++k) {
           const std::string org = D(kRenamed + static_cast<std::uint32_t>(round * kClients + k));
           PutApp(org, kApps, name + "-was" + D(static_cast<unsigned long>(k)));
           Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + s + ", 'X', " + Q(org) +
                ", " + Q(n.ann) + ", '2024/05/01 10:00:00')");
         }
       }},
      {"moves of application templates of one name into one folder", QZ_ERROR_DUPLICATED_APP_NAME,
       [&](const std::string&, int client, int slot) {
         Request r{55204, {U('M'), T(n.svr), U(kApps)}, {}};
         r.tail = Block(PrjObj(n.svr, kMoved + static_cast<std::uint32_t>(slot), kSources + static_cast<std::uint32_t>(client)));
         return r;
       },
       [&](const std::string& name) {
         return "select count(*) from apptmplt where svrid = " + s + " and fldrid = " + D(kApps) + " and name = " +
                Q(name);
       },
       // Each client's template of the name in a folder of its own.
       [&](const std::string& name, int round) {
         for (int k = 0; k < kClients; ++k) {
           PutApp(D(kMoved + static_cast<std::uint32_t>(round * kClients + k)),
                  kSources + static_cast<std::uint32_t>(k), name);
         }
       }},
      {"definitions registered into one folder through the engine service", QZ_ERROR_DUPLICATED_PROCDEF_NAME,
       [&](const std::string& name, int, int slot) {
         const std::string base = dir_.file("def" + D(static_cast<unsigned long>(slot)));
         qztest::WriteFile(base + ".xml", Definition(name));
         EXPECT_EQ(file_compress((base + ".xml").c_str(), (base + ".gz").c_str()), 0u);
         qztest::WriteFile(base + ".flow", "flow diagram bytes");
         qztest::WriteFile(base + ".meta", "meta-data bytes");
         Request r{96140,
                   {T(n.svr), U(kDefs), U(0), U('R'), U(1), U(1), T("<IDs><ID>1</ID></IDs>"), U(1)},
                   {base + ".gz", base + ".flow", base + ".meta"}};
         r.engine = true;
         return r;
       },
       [&](const std::string& name) {
         return "select count(*) from procdef where svrid = " + s + " and fldrid = " + D(kDefs) + " and name = " +
                Q(name);
       }},
      {"engine renames of definitions of one folder", QZ_ERROR_DUPLICATED_PROCDEF_NAME,
       [&](const std::string& name, int, int slot) {
         const std::string base = dir_.file("mod" + D(static_cast<unsigned long>(slot)));
         qztest::WriteFile(base + ".xml", Definition(name));
         EXPECT_EQ(file_compress((base + ".xml").c_str(), (base + ".gz").c_str()), 0u);
         qztest::WriteFile(base + ".flow", "flow diagram bytes");
         Request r{96143,
                   {T(n.svr), U(kDefs), U(kRenamedDefs + static_cast<std::uint32_t>(slot)), U(1), U(1), U(1), T(""),
                    U(0)},
                   {base + ".gz", base + ".flow", base + ".gz"}};
         r.engine = true;
         return r;
       },
       [&](const std::string& name) {
         return "select count(*) from procdef where svrid = " + s + " and fldrid = " + D(kDefs) + " and name = " +
                Q(name);
       },
       // Each client's definition under a name of its own, held by Ann.
       [&](const std::string& name, int round) {
         for (int k = 0; k < kClients; ++k) {
           const std::string id = D(kRenamedDefs + static_cast<std::uint32_t>(round * kClients + k));
           Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, ver, isfinal, envtype, fldrsvrid, fldrid, "
                "creator, creationdtime, checkoutusr) values (" + s + ", " + id + ", " + id + ", " +
                Q(name + "-was" + D(static_cast<unsigned long>(k))) + ", 1, 'T', 'O', " + s + ", " + D(kDefs) + ", " +
                Q(n.ann) + ", '2024/05/01 10:00:00', " + Q(n.ann) + ")");
         }
       }},
      {"servers of the registry, each client a server of its own", QZ_DUPLICATED_SERVER_NAME,
       [&](const std::string& name, int, int slot) {
         const std::string id = RegistryID(slot);
         return Request{55350,
                        {U(1)},
                        {RowsFile("svr", {{"svrid", id, "name", name, "ipaddr", "127.0.0.1", "type", "S",
                                           "uniquesvrid", id}})}};
       },
       [&](const std::string& name) { return "select count(*) from svr where name = " + Q(name); },
       nullptr, "svr_rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round's request is written before the clients are forked.
    std::optional<DbRowsLock> rows;
    if (c.rowsLock != nullptr) rows.emplace(c.rowsLock);
    std::vector<std::string> names;
    std::vector<std::vector<Request>> requests;
    for (int round = 0; round < kRounds; ++round) {
      names.push_back(Tag(std::string(c.what).substr(0, 6) + "-" + D(static_cast<unsigned long>(round))));
      if (c.prepare) c.prepare(names.back(), round);
      requests.emplace_back();
      for (int k = 0; k < kClients; ++k) requests.back().push_back(c.request(names.back(), k, round * kClients + k));
    }
    std::vector<qztest::RaceChildren::Job> jobs;
    for (int k = 0; k < kClients; ++k) {
      jobs.push_back([&, k](std::uint64_t round) { return Send(requests[round][static_cast<std::size_t>(k)], k); });
    }
    std::optional<qztest::RaceChildren> race(std::in_place, jobs);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(names[round]);
      const std::vector<std::uint32_t> codes = race->Round(static_cast<std::uint64_t>(round));
      int winners = 0, losers = 0;
      for (std::uint32_t code : codes) {
        winners += code == 0 ? 1 : 0;
        losers += code == c.loser ? 1 : 0;
      }
      EXPECT_EQ(winners, 1) << ::testing::PrintToString(codes);
      EXPECT_EQ(losers, kClients - 1) << ::testing::PrintToString(codes);
      EXPECT_EQ(One(c.stored(names[round])), "1");
      if (HasFailure()) break;
    }
    // The clients end before the rows they shared are given back.
    race.reset();
    for (const std::string& id : registryIDs_) Exec("delete from svr where svrid = " + Q(id));
    registryIDs_.clear();
    if (HasFailure()) break;
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

}  // namespace
