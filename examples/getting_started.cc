// The road of docs/getting-started.md through the client library, step by
// step: the administrator's first login and password change, a department
// with a member, the member's folders, a two-step definition registered
// and published, two instances created and started by the member, the
// member's work items listed and completed (the first synchronously, the
// second through the queue executor), the instance seen finished and, when
// asked, archived.
//
//   qz_getting_started HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR [ARCHIVE_WAIT]
//
// PASSWORD_FILE is the administrator's first password as `make run` wrote
// it (var/qz/administrator.password); NEW_PASSWORD the one it is changed to
// (a later run logs in with it). WORK_DIR takes the library's log files and
// the definition files. ARCHIVE_WAIT (seconds, default 0: not waited for)
// is how long to wait for the finished instance to reach the archive
// database. Every step prints its call and its code; the
// program ends with 0 when the road was walked to its end, else with 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qz/client/dispatcher/dispatcher.h>
#include <qz/client/session.h>
#include <qz/client/session_enums.h>
#include <qz/common/runtime/qzmemory.h>

namespace {

// The root department of every installation, and the folder "Folders"
// (the administrator manages the folder tree below it).
constexpr const char* kRootDepartment = "9000000000";
constexpr long kFoldersFolder = 106;

// Authority bits of a folder grant.
constexpr unsigned long kFolderView = 0x1, kContentsView = 0x2, kItemView = 0x100, kItemCreate = 0x200,
                        kItemInitiate = 0x1000, kItemComplete = 0x8000;

// A library output text, freed with VyFree when it goes.
struct Text {
  char* p = nullptr;
  ~Text() { VyFree(p); }
  std::string str() const { return p != nullptr ? p : ""; }
};

bool Step(const char* what, long rc, long want = 0) {
  std::printf("%-58s = %ld%s\n", what, rc, rc == want ? "" : "  <- unexpected");
  std::fflush(stdout);
  return rc == want;
}

// The text of the first element <name>...</name> (or attribute name="...")
// at or after `from`; "" when there is none.
std::string Field(const std::string& xml, const std::string& name, std::size_t from = 0) {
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

// One row of a record-set text: its DIRTY mark ("A" added, "M" changed,
// "D" deleted) and its fields; a field whose name starts with '*' is marked
// changed (DIRTY="T"), which is what the server stores of an added or
// changed row.
struct Row {
  const char* mark;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::string RecordSet(const char* name, const char* record, const std::vector<Row>& rows) {
  std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"") + name +
                  "\" RECORD=\"" + record + "\"><QZRECBODY>";
  for (const Row& r : rows) {
    x += std::string("<") + record + " DIRTY=\"" + r.mark + "\">";
    for (const auto& [field, value] : r.fields) {
      const bool dirty = !field.empty() && field[0] == '*';
      const std::string f = dirty ? field.substr(1) : field;
      x += "<" + f + (dirty ? " DIRTY=\"T\"" : "") + ">" + value + "</" + f + ">";
    }
    x += std::string("</") + record + ">";
  }
  return x + "</QZRECBODY></QZRECORDSET>";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The library's log directory, through the one entry every API name
// reaches: Dispatch("TavikSetSALogPath", directory).
long SetLogPath(const std::string& dir) {
  tagParamInfo in[1] = {{nullptr, const_cast<char*>(dir.c_str()), 0}};
  long outCount = 0;
  tagParamInfo* out = nullptr;
  const long rc = Dispatch("TavikSetSALogPath", 1, in, &outCount, &out, false);
  CDispUtil::FreeParams(out, outCount);
  return rc;
}

// The work items of the session's member (the member's own list) as
// (process id, activity sequence, work-item sequence).
struct Item {
  long proc, act, witem;
};
long MyWorkitems(CQZSession& api, const char* session, std::vector<Item>* items) {
  items->clear();
  Text list;
  const long rc = api.GetWorkitems(
      session, "<FILTER RECORD=\"QZWorkitems\"><KEY NAME=\"FILTERTYPE\" OPERATOR=\"E\" VALUE=\"SELFWORKITEM\"/></FILTER>",
      &list.p);
  if (rc != 0) return rc;
  const std::string xml = list.str();
  // <QZRECORDSET NAME="QZWorkitems" RECORD="witem" ...><QZRECBODY><witem>
  // <SvrID>..</SvrID><ProcID>..</ProcID><WitemSeq>..</WitemSeq><ActSeq>..
  for (std::size_t at = xml.find("<witem>"); at != std::string::npos; at = xml.find("<witem>", at + 1)) {
    const std::string p = Field(xml, "ProcID", at), a = Field(xml, "ActSeq", at), w = Field(xml, "WitemSeq", at);
    if (!p.empty() && !a.empty() && !w.empty()) items->push_back({std::atol(p.c_str()), std::atol(a.c_str()),
                                                                   std::atol(w.c_str())});
  }
  return 0;
}

// The state of an instance from its process record, read with one of its
// work items (GetWorkitemInfoEx hands back the record sets of the process,
// the item, its variables, responses, forms, attachments and comments as
// files): the working database's, or with bArchive the archive's.
long ProcessState(CQZSession& api, const char* session, long proc, long witem, bool bArchive, std::string* state) {
  Text files[7];
  const long rc = api.GetWorkitemInfoEx(session, proc, witem, bArchive, 0, &files[0].p, &files[1].p, &files[2].p,
                                        &files[3].p, &files[4].p, &files[5].p, &files[6].p);
  std::string procs;
  if (rc == 0) {
    std::ifstream in(files[0].p);
    std::stringstream text;
    text << in.rdbuf();
    procs = text.str();
  }
  for (const Text& f : files)
    if (f.p != nullptr) unlink(f.p);
  // <QZRECORDSET NAME="QZProcesses" RECORD="Process" ...><QZRECBODY><Process>
  // <SvrID>..</SvrID><ProcID>..</ProcID><Name>..</Name><State>C</State>...
  *state = Field(procs, "State");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR [ARCHIVE_WAIT]\n",
                 argv[0]);
    return 2;
  }
  const char* host = argv[1];
  const long port = std::atol(argv[2]);
  const char* server = argv[3];
  const std::string newPassword = argv[5], work = argv[6];
  const int archiveWait = argc == 8 ? std::atoi(argv[7]) : 0;
  std::string first;
  {
    std::ifstream in(argv[4]);
    std::getline(in, first);
  }
  // A suffix that keeps the names of this run apart from an earlier one's.
  const std::string run = std::to_string(static_cast<long>(std::time(nullptr)) % 100000000) + "-" +
                          std::to_string(static_cast<long>(getpid()) % 1000);

  // 0. The library writes its lines to WORK_DIR/qzsa.log, not to standard
  //    output (only its start-up line, written before the directory is
  //    known, and the socket layer's first-connection line go there).
  if (!Step("Dispatch(\"TavikSetSALogPath\", WORK_DIR)", SetLogPath(work))) return 1;
  CQZSession api;

  // 1. The administrator's first login answers 3112: the password must be
  //    changed; then the login with the new one gives the session text.
  Text admin;
  long rc = api.Login(host, port, "administrator", first.c_str(), false, &admin.p);
  if (rc == 3112) {
    Step("Login(administrator, first password)", rc, 3112);
    if (!Step("ChangePassword(administrator, first, new)",
              api.ChangePassword("administrator", first.c_str(), newPassword.c_str())))
      return 1;
    VyFree(admin.p);
    admin.p = nullptr;
    rc = api.Login(host, port, "administrator", newPassword.c_str(), false, &admin.p);
  } else if (rc != 0) {
    // An earlier run changed it already.
    Step("Login(administrator, first password): changed before", rc, rc);
    VyFree(admin.p);
    admin.p = nullptr;
    rc = api.Login(host, port, "administrator", newPassword.c_str(), false, &admin.p);
  }
  if (!Step("Login(administrator, new password)", rc)) return 1;
  const char* as = admin.p;

  // 2. A department below the root and a member in it. The organisation is
  //    edited under its lock; new rows carry temporary ids ("_DEPT1",
  //    "_USER1") that the server replaces, answering the pairs.
  {
    Text held;
    long reason = 0;
    if (!Step("CheckOutOrg(root department)", api.CheckOutOrg(as, false, kRootDepartment, &held.p, &reason))) return 1;
  }
  const std::string login = "ann-" + run;
  const std::string depts = RecordSet(
      "QZDepartments", "dept",
      {{"A", {{"*MemberID", "_DEPT1"}, {"*Name", "Sales " + run}, {"*Type", "D"}, {"*ParentDeptID", kRootDepartment},
              {"*State", "N"}, {"*ServerID", server}}}});
  const std::string users = RecordSet(
      "QZUsers", "user",
      {{"A", {{"*MemberID", "_USER1"}, {"*Name", "Ann " + run}, {"*Type", "U"}, {"*LoginID", login},
              {"*DeptID", "_DEPT1"}, {"*Password", "ann-pw"}, {"*State", "N"}, {"*ServerID", server},
              {"*PasswordNeverExpire", "T"}}}});
  Text ids;
  if (!Step("UpdateOrg(department, user)",
            api.UpdateOrg(as, depts.c_str(), users.c_str(), nullptr, nullptr, nullptr, &ids.p)))
    return 1;
  // <IDLIST><ID OLD="_DEPT1" NEW="..."/><ID OLD="_USER1" NEW="..."/></IDLIST>
  const std::string idList = ids.str();
  const std::string member = Field(idList, "NEW", idList.find("OLD=\"_USER1\""));
  std::printf("    member id %s\n", member.c_str());
  if (!Step("CheckInOrg(root department)", api.CheckInOrg(as, kRootDepartment))) return 1;

  // 3. The member's folders below "Folders" (106): one for definitions
  //    ('D'), one for instances ('I'), one for archived instances ('S').
  //    The member sees all three (view, contents view, item view), may
  //    initiate instances of the definitions folder's definitions, and may
  //    create and complete the items of the instance and archive folders
  //    (without item create there: 2508; without complete: 2514). New folders carry meta ids (top bit set) that the
  //    server replaces; the folder tree is edited under the parent's lock.
  {
    Text conflict;
    if (!Step("CheckOutFolder(106)", api.CheckOutFolder(as, false, server, kFoldersFolder, &conflict.p))) return 1;
  }
  const unsigned long see = kFolderView | kContentsView | kItemView;
  const unsigned long bits[3] = {see | kItemInitiate, see | kItemCreate | kItemComplete, see | kItemCreate};
  std::vector<Row> folderRows, memberRows;
  const char* types[3] = {"D", "I", "S"};
  const char* names[3] = {"definitions", "instances", "archive"};
  for (int i = 0; i < 3; ++i) {
    const std::string meta = std::to_string(0x80000001UL + static_cast<unsigned long>(i));
    folderRows.push_back({"A", {{"*ServerID", server}, {"*FolderID", meta}, {"*Type", types[i]}, {"*InheritType", "Y"},
                                {"*ParentFolderID", std::to_string(kFoldersFolder)},
                                {"*Name", std::string("Sales ") + names[i] + " " + run}, {"*ProjectID", "0"}}});
    memberRows.push_back({"A", {{"*SvrID", server}, {"*FldrID", meta}, {"*MemberID", member}, {"*Type", "U"},
                                {"*Auth", std::to_string(bits[i])}}});
  }
  Text folders;
  if (!Step("UpdateFolders(three folders, the member's grants)",
            api.UpdateFolders(as, RecordSet("QZFolders", "folder", folderRows).c_str(),
                              RecordSet("QZFolderMembers", "FolderMember", memberRows).c_str(), nullptr, &folders.p)))
    return 1;
  // The read-back lists the new folders with their ids.
  long folderOf[3] = {0, 0, 0};
  {
    const std::string x = folders.str();
    for (int i = 0; i < 3; ++i) {
      const std::size_t at = x.rfind("<FolderID>", x.find(std::string("Sales ") + names[i] + " " + run));
      if (at != std::string::npos) folderOf[i] = std::atol(Field(x, "FolderID", at).c_str());
      std::printf("    folder %s: %ld\n", names[i], folderOf[i]);
      if (folderOf[i] == 0) return 1;
    }
  }
  if (!Step("CheckInFolder(106)", api.CheckInFolder(as, server, kFoldersFolder))) return 1;

  // 4. A two-step definition: Start, "Enter" and "Approve" for the member,
  //    End; registered in the definitions folder and published.
  const std::string doc = work + "/order.xml", flow = work + "/order.flow";
  std::ostringstream def;
  def << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
      << "  <ProcDef Name=\"Order " << run << "\" Urgent=\"F\" InstFldrID=\"" << folderOf[1] << "\" ArchiveFldrID=\""
      << folderOf[2] << "\">\n"
      << "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
      << "    <ActDef ActDefSeq=\"2\" Name=\"Enter\" Type=\"P\" TransType=\"N\"/>\n"
      << "    <ActDef ActDefSeq=\"3\" Name=\"Approve\" Type=\"P\" TransType=\"N\"/>\n"
      << "    <ActDef ActDefSeq=\"4\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
      << "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
      << "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
      << "    <TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"3\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
      << "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" << member << "\"/>\n"
      << "    <PrtcpDef ActDefSeq=\"3\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" << member << "\"/>\n"
      << "  </ProcDef>\n</ProcessDefinition>\n";
  if (!WriteFile(doc, def.str()) || !WriteFile(flow, "the diagram of the order definition")) return 1;
  Text defXml;
  if (!Step("AddProcessDefinition(definitions folder, diagram, definition)",
            api.AddProcessDefinition(as, server, folderOf[0], flow.c_str(), doc.c_str(), &defXml.p)))
    return 1;
  const long definition = std::atol(Field(defXml.str(), "ProcDefID").c_str());
  std::printf("    definition id %ld\n", definition);
  if (definition == 0) return 1;
  if (!Step("ChangeProcessDefinitionState(published)",
            api.ChangeProcessDefinitionState(as, server, definition, qzPublicationStatePublished)))
    return 1;

  // 5. The member logs in and creates two instances, started at once.
  Text ann;
  if (!Step("Login(member)", api.Login(host, port, login.c_str(), "ann-pw", false, &ann.p))) return 1;
  const char* ms = ann.p;
  long procs[2] = {0, 0};
  for (long& proc : procs) {
    const std::string name = "order " + run;
    if (!Step("CreateProcessInstance(definition, started, synchronous)",
              api.CreateProcessInstance(ms, server, definition, name.c_str(), "", false, false, folderOf[1],
                                        folderOf[2], true, true, false, "", "", nullptr, nullptr, nullptr, nullptr,
                                        &proc, nullptr)))
      return 1;
    std::printf("    process id %ld\n", proc);
  }

  // 6. The member's work items: one per instance at "Enter". The first
  //    instance's item is completed synchronously; its next item
  //    ("Approve") then goes through the queue executor.
  std::vector<Item> items;
  if (!Step("GetWorkitems(SELFWORKITEM)", MyWorkitems(api, ms, &items))) return 1;
  std::printf("    %zu work items\n", items.size());
  auto itemOf = [&](long proc, long act) -> const Item* {
    for (const Item& i : items)
      if (i.proc == proc && i.act == act) return &i;
    return nullptr;
  };
  const Item* enter = itemOf(procs[0], 2);
  if (enter == nullptr || itemOf(procs[1], 2) == nullptr) return 1;
  if (!Step("CompleteWorkitemBySync(first instance, Enter)",
            api.CompleteWorkitemBySync(ms, server, enter->proc, enter->act, enter->witem, 0, 1, 0, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
    return 1;
  if (!Step("GetWorkitems(SELFWORKITEM)", MyWorkitems(api, ms, &items))) return 1;
  const Item* next = itemOf(procs[0], 3);
  if (next == nullptr) return 1;
  const Item approve = *next;  // the list is read again below
  if (!Step("CompleteWorkitem(first instance, Approve, queued)",
            api.CompleteWorkitem(ms, server, approve.proc, approve.act, approve.witem, 0, 1, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
    return 1;

  // 7. The queue executor completes it (up to a minute on a busy machine):
  //    the item leaves the member's list and the instance is finished,
  //    state "C" in its process record.
  bool waiting = true;
  for (int n = 0; n < 600 && waiting; ++n) {
    if ((rc = MyWorkitems(api, ms, &items)) != 0) break;
    waiting = itemOf(procs[0], 3) != nullptr;
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!Step("GetWorkitems(SELFWORKITEM): Approve done", waiting ? 1 : rc)) return 1;
  std::string state;
  if (!Step("GetWorkitemInfoEx(first instance, Approve)",
            ProcessState(api, ms, approve.proc, approve.witem, false, &state)))
    return 1;
  if (!Step("    its state is \"C\" (finished)", state == "C" ? 0 : 1)) return 1;

  // 8. Finished instances move to the archive database in the archiving
  //    window of the scheduler (server.ini [QZSCHD] <Day>ArchivingTime, a
  //    pass every [qzschd] SchedulerArchivePolling seconds). Then the
  //    working database no longer has it (an empty process record set)
  //    and the archive has; until then the archive's record set is empty.
  if (archiveWait > 0) {
    long found = 1;
    state.clear();
    for (int n = 0; n < archiveWait * 10 && (found != 0 || state.empty()); ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (n % 10 == 9) found = ProcessState(api, ms, approve.proc, approve.witem, true, &state);
    }
    if (!Step("GetWorkitemInfoEx(first instance, Approve, archive)", found)) return 1;
    if (!Step("    its state is \"C\" (finished)", state == "C" ? 0 : 1)) return 1;
  }

  Step("Logout(member)", api.Logout(ms));
  Step("Logout(administrator)", api.Logout(as));
  std::printf("the road is walked: instance %ld finished, instance %ld waits at \"Enter\"\n", procs[0], procs[1]);
  return 0;
}
