// The client side of the fault-load test (tests/system/fault_load_test.sh):
// a load of instances and work-item completions through the client
// library against a running stack, and the requests that drive what the
// load left to its end. Three modes:
//
//   fault_load_driver setup HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR
//     the administrator's first login and password change, a department
//     with a member, the member's folders, and two published definitions:
//     "two steps" (Start, step 1 and step 2 for the member, End) and the
//     same with a deadline of one second on step 1 that completes it (so
//     the scheduler moves such instances on). What the other modes need is
//     written to WORK_DIR/setup.txt.
//
//   fault_load_driver load HOST PORT SERVER_ID WORK_DIR CLIENTS SECONDS LEDGER TAG
//     CLIENTS threads, each logged in as the member, for SECONDS seconds,
//     round after round: an instance created and started (in turns: with
//     its start in the creation (96100), created and then started (96117),
//     created with a queued start, or of the deadline definition), step 1's
//     item completed (synchronously, or queued on every third round), the
//     member's items listed until step 2's item shows, step 2 completed.
//     Every request goes into LEDGER, one CSV line each:
//       ms,thread,op,name,procid,actseq,witemseq,rc
//     (ms since the epoch at the answer; rc 0 is the answer "done", any
//     other code an error or a lost connection, which a fault allows).
//     Instance names begin with TAG, so that the rows of one round are
//     found by name (a queued start answers no process id).
//
//   fault_load_driver act HOST PORT SERVER_ID WORK_DIR ACTIONS
//     the lines of ACTIONS, each one request, each answered on standard
//     output as "<line> = <rc>":
//       activity PROC ACT     the administrator's activity completion (96200)
//       item PROC ACT WITEM   the member's synchronous completion (96160)
//       start PROC            the member's start of a created instance (96117)
//       create NAME           the member's instance of "two steps" named NAME,
//                             started in its creation (96100); answered as
//                             "<line> = <rc> <process id>", step 1's item
//                             left open
//
// Exit status: 0 when the mode ran (whatever the requests answered), 1
// when it could not (setup failed, no login), 2 for wrong arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qz/client/dispatcher/dispatcher.h>
#include <qz/client/session.h>
#include <qz/client/session_enums.h>
#include <qz/common/runtime/qzmemory.h>

namespace {

constexpr const char* kRootDepartment = "9000000000";
constexpr long kFoldersFolder = 106;
constexpr const char* kMemberPassword = "load-member-pw";

// A library output text, freed with VyFree when it goes.
struct Text {
  char* p = nullptr;
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { VyFree(p); }
  void Reset() {
    VyFree(p);
    p = nullptr;
  }
  std::string str() const { return p != nullptr ? p : ""; }
};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text of the first element <name>...</name> (or attribute name="...")
// at or after `from`; "" when there is none.
std::string Field(const std::string& xml, const std::string& name, std::size_t from = 0) {
  if (from == std::string::npos) return "";
  const std::size_t tag = xml.find("<" + name + ">", from);
  const std::size_t attr = xml.find(name + "=\"", from);
  if (tag != std::string::npos && (attr == std::string::npos || tag < attr)) {
    const std::size_t at = tag + name.size() + 2;
    return xml.substr(at, xml.find('<', at) - at);
  }
  if (attr == std::string::npos) return "";
  const std::size_t at = attr + name.size() + 2;
  return xml.substr(at, xml.find('"', at) - at);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

long SetLogPath(const std::string& dir) {
  tagParamInfo in[1] = {{nullptr, const_cast<char*>(dir.c_str()), 0}};
  long outCount = 0;
  tagParamInfo* out = nullptr;
  const long rc = Dispatch("TavikSetSALogPath", 1, in, &outCount, &out, false);
  CDispUtil::FreeParams(out, outCount);
  return rc;
}

// A work item as (process id, activity sequence, work-item sequence).
struct Item {
  long proc = 0, act = 0, witem = 0;
};
std::vector<Item> ItemsOf(const std::string& xml) {
  std::vector<Item> items;
  for (std::size_t at = xml.find("<witem>"); at != std::string::npos; at = xml.find("<witem>", at + 1)) {
    const std::string p = Field(xml, "ProcID", at), a = Field(xml, "ActSeq", at), w = Field(xml, "WitemSeq", at);
    if (!p.empty() && !a.empty() && !w.empty())
      items.push_back({std::atol(p.c_str()), std::atol(a.c_str()), std::atol(w.c_str())});
  }
  return items;
}

const char* kSelfItems =
    "<FILTER RECORD=\"QZWorkitems\"><KEY NAME=\"FILTERTYPE\" OPERATOR=\"E\" VALUE=\"SELFWORKITEM\"/></FILTER>";

// What setup writes and the other modes read: key=value lines.
std::map<std::string, std::string> ReadSetup(const std::string& work) {
  std::map<std::string, std::string> m;
  std::ifstream in(work + "/setup.txt");
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

bool Check(const char* what, long rc) {
  std::printf("%-50s = %ld\n", what, rc);
  std::fflush(stdout);
  return rc == 0;
}

// The definition of the load: Start, step 1, step 2, End; step 1 and 2
// are person activities of the member. With a deadline, step 1 is
// completed by the scheduler one second after its item was made.
std::string Definition(const std::string& name, long instFolder, long archFolder, const std::string& member,
                       bool deadline) {
  std::ostringstream d;
  d << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
    << "  <ProcDef Name=\"" << name << "\" Urgent=\"F\" InstFldrID=\"" << instFolder << "\" ArchiveFldrID=\""
    << archFolder << "\">\n"
    << "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
    << "    <ActDef ActDefSeq=\"2\" Name=\"Step 1\" Type=\"P\" TransType=\"N\""
    << (deadline ? " DeadlineType=\"C\" Deadline=\"1\" CalType=\"N\"" : "") << "/>\n"
    << "    <ActDef ActDefSeq=\"3\" Name=\"Step 2\" Type=\"P\" TransType=\"N\"/>\n"
    << "    <ActDef ActDefSeq=\"4\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
    << "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
    << "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
    << "    <TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"3\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
    << (deadline ? "    <ExcptDef ExcptDefSeq=\"1\" ActDefSeq=\"2\" Type=\"D\" RespType=\"C\" Dscpt=\"late\"/>\n" : "")
    << "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" << member << "\"/>\n"
    << "    <PrtcpDef ActDefSeq=\"3\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" << member << "\"/>\n"
    << "  </ProcDef>\n</ProcessDefinition>\n";
  return d.str();
}

int Setup(const char* host, long port, const char* server, const std::string& first, const std::string& newpw,
          const std::string& work) {
  const std::string run = std::to_string(static_cast<long>(std::time(nullptr)) % 100000000) + "-" +
                          std::to_string(static_cast<long>(getpid()) % 1000);
  const std::string svr = server;
  CQZSession api;
  Text admin;
  long rc = api.Login(host, port, "administrator", first.c_str(), false, &admin.p);
  if (rc == 3112) {
    admin.Reset();
    if (!Check("ChangePassword(administrator)", api.ChangePassword("administrator", first.c_str(), newpw.c_str())))
      return 1;
    rc = api.Login(host, port, "administrator", newpw.c_str(), false, &admin.p);
  } else if (rc == 3121) {
    admin.Reset();
    rc = api.Login(host, port, "administrator", newpw.c_str(), false, &admin.p);
  }
  if (!Check("Login(administrator)", rc)) return 1;
  const char* as = admin.p;

  const std::string login = "load-" + run;
  const std::string depts =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZRECORDSET NAME=\"QZDepartments\" RECORD=\"dept\"><QZRECBODY>"
      "<dept DIRTY=\"A\"><MemberID DIRTY=\"T\">_DEPT1</MemberID><Name DIRTY=\"T\">Load " + run +
      "</Name><Type DIRTY=\"T\">D</Type><ParentDeptID DIRTY=\"T\">9000000000</ParentDeptID><State DIRTY=\"T\">N</State>"
      "<ServerID DIRTY=\"T\">" + svr + "</ServerID></dept></QZRECBODY></QZRECORDSET>\n";
  const std::string users =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZRECORDSET NAME=\"QZUsers\" RECORD=\"user\"><QZRECBODY>"
      "<user DIRTY=\"A\"><MemberID DIRTY=\"T\">_USER1</MemberID><Name DIRTY=\"T\">Loader " + run +
      "</Name><Type DIRTY=\"T\">U</Type><LoginID DIRTY=\"T\">" + login +
      "</LoginID><DeptID DIRTY=\"T\">_DEPT1</DeptID><Password DIRTY=\"T\">" + kMemberPassword +
      "</Password><State DIRTY=\"T\">N</State><ServerID DIRTY=\"T\">" + svr +
      "</ServerID><PasswordNeverExpire DIRTY=\"T\">T</PasswordNeverExpire></user></QZRECBODY></QZRECORDSET>\n";
  Text ids;
  {
    Text conflict;
    long reason = 0;
    if (!Check("CheckOutOrg(root department)", api.CheckOutOrg(as, false, kRootDepartment, &conflict.p, &reason)))
      return 1;
    rc = api.UpdateOrg(as, depts.c_str(), users.c_str(), nullptr, nullptr, nullptr, &ids.p);
    api.CheckInOrg(as, kRootDepartment);
    if (!Check("UpdateOrg(department, member)", rc)) return 1;
  }
  const std::string idList = ids.str();
  const std::string member = Field(idList, "NEW", idList.find("OLD=\"_USER1\""));
  if (member.empty()) return Check("UpdateOrg answered no member id", 1), 1;

  const char* names[3] = {"definitions", "instances", "archive"};
  const char* types[3] = {"D", "I", "S"};
  // The instances folder adds the modify right (0x800) to the guide's grants:
  // a start of a created instance (96117) needs it.
  const char* auths[3] = {"4355", "35587", "771"};
  std::string folders =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZRECORDSET NAME=\"QZFolders\" RECORD=\"folder\"><QZRECBODY>";
  std::string grants =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZRECORDSET NAME=\"QZFolderMembers\" "
      "RECORD=\"FolderMember\"><QZRECBODY>";
  for (int i = 0; i < 3; ++i) {
    const std::string meta = std::to_string(2147483649L + i);
    folders += "<folder DIRTY=\"A\"><ServerID DIRTY=\"T\">" + svr + "</ServerID><FolderID DIRTY=\"T\">" + meta +
               "</FolderID><Type DIRTY=\"T\">" + types[i] +
               "</Type><InheritType DIRTY=\"T\">Y</InheritType><ParentFolderID DIRTY=\"T\">106</ParentFolderID>"
               "<Name DIRTY=\"T\">Load " + names[i] + " " + run +
               "</Name><ProjectID DIRTY=\"T\">0</ProjectID></folder>";
    grants += "<FolderMember DIRTY=\"A\"><SvrID DIRTY=\"T\">" + svr + "</SvrID><FldrID DIRTY=\"T\">" + meta +
              "</FldrID><MemberID DIRTY=\"T\">" + member + "</MemberID><Type DIRTY=\"T\">U</Type><Auth DIRTY=\"T\">" +
              auths[i] + "</Auth></FolderMember>";
  }
  folders += "</QZRECBODY></QZRECORDSET>\n";
  grants += "</QZRECBODY></QZRECORDSET>\n";
  Text readBack;
  {
    Text conflict;
    if (!Check("CheckOutFolder(106)", api.CheckOutFolder(as, false, server, kFoldersFolder, &conflict.p))) return 1;
    rc = api.UpdateFolders(as, folders.c_str(), grants.c_str(), nullptr, &readBack.p);
    api.CheckInFolder(as, server, kFoldersFolder);
    if (!Check("UpdateFolders(three folders)", rc)) return 1;
  }
  long folderOf[3] = {0, 0, 0};
  const std::string x = readBack.str();
  for (int i = 0; i < 3; ++i) {
    const std::size_t name = x.find(std::string("Load ") + names[i] + " " + run);
    const std::size_t at = name != std::string::npos ? x.rfind("<FolderID>", name) : std::string::npos;
    if (at != std::string::npos) folderOf[i] = std::atol(Field(x, "FolderID", at).c_str());
    if (folderOf[i] == 0) return Check("UpdateFolders read back no folder", 1), 1;
  }

  long defs[2] = {0, 0};
  for (int d = 0; d < 2; ++d) {
    const std::string doc = work + "/def" + std::to_string(d) + ".xml", flow = work + "/def" + std::to_string(d) + ".flow";
    if (!WriteFile(doc, Definition((d == 0 ? "Two steps " : "Two steps, deadline ") + run, folderOf[1], folderOf[2],
                                   member, d == 1)) ||
        !WriteFile(flow, "the diagram"))
      return Check("definition files written", 1), 1;
    Text defXml;
    if (!Check("AddProcessDefinition",
               api.AddProcessDefinition(as, server, folderOf[0], flow.c_str(), doc.c_str(), &defXml.p)))
      return 1;
    defs[d] = std::atol(Field(defXml.str(), "ProcDefID").c_str());
    if (defs[d] == 0) return Check("AddProcessDefinition answered no ProcDefID", 1), 1;
    if (!Check("ChangeProcessDefinitionState(published)",
               api.ChangeProcessDefinitionState(as, server, defs[d], qzPublicationStatePublished)))
      return 1;
  }
  api.Logout(as);
  std::ostringstream s;
  s << "adminpw=" << newpw << "\nlogin=" << login << "\nmember=" << member << "\ndef=" << defs[0]
    << "\ndeadlinedef=" << defs[1] << "\ninstfolder=" << folderOf[1] << "\narchfolder=" << folderOf[2] << "\n";
  if (!WriteFile(work + "/setup.txt", s.str())) return Check("setup.txt written", 1), 1;
  std::printf("member %s, definitions %ld and %ld\n", member.c_str(), defs[0], defs[1]);
  return 0;
}

// One client thread's ledger lines, written after the load.
struct Ledger {
  std::vector<std::string> lines;
  int thread = 0;
  void Add(const char* op, const std::string& name, long proc, long act, long witem, long rc) {
    lines.push_back(std::to_string(NowMs()) + "," + std::to_string(thread) + "," + op + "," + name + "," +
                    std::to_string(proc) + "," + std::to_string(act) + "," + std::to_string(witem) + "," +
                    std::to_string(rc));
  }
};

struct LoadArgs {
  const char* host;
  long port;
  const char* server;
  std::map<std::string, std::string> setup;
  std::string tag;
};

void LoadThread(const LoadArgs& a, int thread, std::chrono::steady_clock::time_point end, Ledger* ledger) {
  ledger->thread = thread;
  CQZSession api;
  Text session;
  const long def = std::atol(a.setup.at("def").c_str()), ddef = std::atol(a.setup.at("deadlinedef").c_str());
  const long inst = std::atol(a.setup.at("instfolder").c_str()), arch = std::atol(a.setup.at("archfolder").c_str());
  const std::string& login = a.setup.at("login");
  auto over = [&] { return std::chrono::steady_clock::now() >= end; };
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  // A login, again after any failed request: a session the server lost
  // with its worker is refused from then on.
  bool fresh = false;
  auto relogin = [&] {
    while (!over()) {
      session.Reset();
      const long rc = api.Login(a.host, a.port, login.c_str(), kMemberPassword, false, &session.p);
      ledger->Add("login", "", 0, 0, 0, rc);
      if (rc == 0) {
        fresh = true;
        return true;
      }
      pause(250);
    }
    return false;
  };
  if (!relogin()) return;
  for (long round = 0; !over(); ++round) {
    if (!fresh && !relogin()) break;
    const char* ms = session.p;
    const std::string name = a.tag + "-" + std::to_string(thread) + "-" + std::to_string(round);
    const int variant = static_cast<int>(round % 5);
    long proc = 0, rc = 0;
    Text result;
    auto failed = [&](long code) {
      if (code == 0) return false;
      fresh = false;
      return true;
    };
    if (variant == 3) {
      // A queued start: created here, started by the queue executor; it
      // answers no process id, the name finds it.
      rc = api.CreateProcessInstance(ms, a.server, def, name.c_str(), "", false, false, inst, arch, false, true,
                                     false, "", "", nullptr, nullptr, nullptr, nullptr, &proc, nullptr);
      ledger->Add("create_queued", name, 0, 0, 0, rc);
      failed(rc);
      continue;
    }
    if (variant == 4) {
      // The deadline definition: the scheduler completes step 1.
      rc = api.CreateProcessInstance(ms, a.server, ddef, name.c_str(), "", false, false, inst, arch, true, true,
                                     false, "", "", nullptr, nullptr, nullptr, nullptr, &proc, nullptr);
      ledger->Add("create_deadline", name, proc, 0, 0, rc);
      failed(rc);
      continue;
    }
    if (variant == 1) {
      // Created, then started by its own request (96117).
      rc = api.CreateProcessInstance(ms, a.server, def, name.c_str(), "", false, false, inst, arch, true, false,
                                     false, "", "", nullptr, nullptr, nullptr, nullptr, &proc, nullptr);
      ledger->Add("create_unstarted", name, proc, 0, 0, rc);
      if (failed(rc)) continue;
      rc = api.StartProcessInstance(ms, a.server, std::to_string(proc).c_str(), "PROCESSID", "", true, &result.p);
      ledger->Add("start", name, proc, 0, 0, rc);
      if (failed(rc)) continue;
    } else {
      rc = api.CreateProcessInstance(ms, a.server, def, name.c_str(), "", false, false, inst, arch, true, true, true,
                                     "", "", nullptr, nullptr, nullptr, nullptr, &proc, &result.p);
      ledger->Add("create", name, proc, 0, 0, rc);
      if (failed(rc)) continue;
    }
    // Step 1's item from the start's answer, else from the member's list.
    Item step1;
    for (const Item& i : ItemsOf(result.str()))
      if (i.proc == proc && i.act == 2) step1 = i;
    auto find = [&](long act, Item* out, int waitMs) {
      for (int waited = 0;; waited += 200) {
        Text list;
        const long lrc = api.GetWorkitems(ms, kSelfItems, &list.p);
        ledger->Add("list", name, proc, act, 0, lrc);
        if (failed(lrc)) return false;
        for (const Item& i : ItemsOf(list.str()))
          if (i.proc == proc && i.act == act) {
            *out = i;
            return true;
          }
        if (waited >= waitMs || over()) return false;
        pause(200);
      }
    };
    if (step1.proc == 0 && !find(2, &step1, 0)) continue;
    // Step 1: queued on every third round of the synchronous kinds.
    const bool queued = round % 3 == 2;
    if (queued)
      rc = api.CompleteWorkitem(ms, a.server, step1.proc, step1.act, step1.witem, 0, 1, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    else
      rc = api.CompleteWorkitemBySync(ms, a.server, step1.proc, step1.act, step1.witem, 0, 1, 0, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ledger->Add(queued ? "complete1_queued" : "complete1", name, step1.proc, step1.act, step1.witem, rc);
    if (failed(rc)) continue;
    Item step2;
    if (!find(3, &step2, queued ? 10000 : 0)) continue;
    rc = api.CompleteWorkitemBySync(ms, a.server, step2.proc, step2.act, step2.witem, 0, 1, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ledger->Add("complete2", name, step2.proc, step2.act, step2.witem, rc);
    failed(rc);
  }
  if (session.p != nullptr) api.Logout(session.p);
}

int Load(const LoadArgs& a, int clients, int seconds, const std::string& ledgerPath) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<Ledger> ledgers(clients);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) threads.emplace_back(LoadThread, std::cref(a), t, end, &ledgers[t]);
  for (std::thread& t : threads) t.join();
  std::ofstream out(ledgerPath, std::ios::trunc);
  for (const Ledger& l : ledgers)
    for (const std::string& line : l.lines) out << line << "\n";
  return out ? 0 : 1;
}

int Act(const char* host, long port, const char* server, const std::string& work, const std::string& actions) {
  const auto setup = ReadSetup(work);
  CQZSession api;
  Text admin, member;
  if (!Check("Login(administrator)",
             api.Login(host, port, "administrator", setup.at("adminpw").c_str(), false, &admin.p)))
    return 1;
  if (!Check("Login(member)", api.Login(host, port, setup.at("login").c_str(), kMemberPassword, false, &member.p)))
    return 1;
  std::ifstream in(actions);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind;
    long proc = 0, act = 0, witem = 0, rc = -1;
    f >> kind;
    if (kind == "create") {
      std::string name;
      f >> name;
      const long def = std::atol(setup.at("def").c_str());
      const long inst = std::atol(setup.at("instfolder").c_str()), arch = std::atol(setup.at("archfolder").c_str());
      Text result;
      rc = api.CreateProcessInstance(member.p, server, def, name.c_str(), "", false, false, inst, arch, true, true,
                                     true, "", "", nullptr, nullptr, nullptr, nullptr, &proc, &result.p);
      std::printf("%s = %ld %ld\n", line.c_str(), rc, proc);
      std::fflush(stdout);
      continue;
    }
    f >> proc >> act >> witem;
    if (kind == "activity") {
      rc = api.CompleteActivity(admin.p, server, proc, act);
    } else if (kind == "item") {
      rc = api.CompleteWorkitemBySync(member.p, server, proc, act, witem, 0, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (kind == "start") {
      Text result;
      rc = api.StartProcessInstance(member.p, server, std::to_string(proc).c_str(), "PROCESSID", "", false,
                                    &result.p);
    } else if (kind.empty()) {
      continue;
    }
    std::printf("%s = %ld\n", line.c_str(), rc);
    std::fflush(stdout);
  }
  api.Logout(member.p);
  api.Logout(admin.p);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fault_load_driver setup HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR\n"
               "       fault_load_driver load HOST PORT SERVER_ID WORK_DIR CLIENTS SECONDS LEDGER TAG\n"
               "       fault_load_driver act HOST PORT SERVER_ID WORK_DIR ACTIONS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (argc < 6) return Usage();
  const char* host = argv[2];
  const long port = std::atol(argv[3]);
  const char* server = argv[4];
  if (mode == "setup" && argc == 8) {
    std::ifstream in(argv[5]);
    std::string first;
    std::getline(in, first);
    if (first.empty()) return Usage();
    if (SetLogPath(argv[7]) != 0) return 1;
    return Setup(host, port, server, first, argv[6], argv[7]);
  }
  if (mode == "load" && argc == 10) {
    if (SetLogPath(argv[5]) != 0) return 1;
    LoadArgs a{host, port, server, ReadSetup(argv[5]), argv[9]};
    if (a.setup.count("def") == 0) return Usage();
    const int clients = std::atoi(argv[6]), seconds = std::atoi(argv[7]);
    if (clients < 1 || seconds < 1) return Usage();
    return Load(a, clients, seconds, argv[8]);
  }
  if (mode == "act" && argc == 7) {
    if (SetLogPath(argv[5]) != 0) return 1;
    return Act(host, port, server, argv[5], argv[6]);
  }
  return Usage();
}
