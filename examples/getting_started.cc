// The road of docs/getting-started.md through the client library, step by
// step: the administrator's first login and password change, a department
// with a member, the member's folders, a two-step definition registered
// and published, two instances created and started by the member, the
// member's work items listed and completed (the first synchronously, the
// second through the queue executor), the instances' states and error
// marks read and, when asked, the finished one found in the archive.
//
//   qz_getting_started HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR [ARCHIVE_WAIT]
//
// PASSWORD_FILE is the administrator's first password as `make run` wrote
// it (var/qz/administrator.password); NEW_PASSWORD the one it is changed to
// (a later run logs in with it). WORK_DIR, a directory that exists, takes
// the library's log files and the definition files. ARCHIVE_WAIT (seconds,
// default 0: not waited for) is how long to wait for the finished instance
// to reach the archive database.
//
// The arguments are checked before anything is sent: a wrong one is named
// on standard error and the program ends with 2. Every call prints its
// name and its code; a failure also prints, on standard error, the step of
// the guide, the call and the code ("step 6 (folders): UpdateFolders =
// 1225") and the program ends with 1; at the end of the road with 0. A
// second run takes the same arguments: once the first password is changed
// it logs in with the new one, and its names (department, member, folders,
// definition) are new, so what an earlier run left behind is in no way.
//
// The lines between "// [guide:NAME]" and "// [/guide]" are printed in the
// guide as they stand here (scripts/check_guide_snippets.py compares them);
// a record set or definition there is shown without its C++ quotes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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

// The root department of every installation, and the folder "Folders"
// (the administrator manages the folder tree below it).
constexpr const char* kRootDepartment = "9000000000";
constexpr long kFoldersFolder = 106;

// The record sets of the guide's steps 5 and 6 and the definition of step
// 7, as the guide prints them for a new installation of `make run`
// (server QZSVR00001, the member 0000000002, the folders 201-203). Fill
// puts in this run's names and ids.
// [guide:departments]
const char* const kDepartments = R"(
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZDepartments" RECORD="dept"><QZRECBODY>
  <dept DIRTY="A">
    <MemberID DIRTY="T">_DEPT1</MemberID>
    <Name DIRTY="T">Sales</Name>
    <Type DIRTY="T">D</Type>
    <ParentDeptID DIRTY="T">9000000000</ParentDeptID>
    <State DIRTY="T">N</State>
    <ServerID DIRTY="T">QZSVR00001</ServerID>
  </dept>
</QZRECBODY></QZRECORDSET>
)";
// [/guide]
// [guide:users]
const char* const kUsers = R"(
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZUsers" RECORD="user"><QZRECBODY>
  <user DIRTY="A">
    <MemberID DIRTY="T">_USER1</MemberID>
    <Name DIRTY="T">Ann</Name>
    <Type DIRTY="T">U</Type>
    <LoginID DIRTY="T">ann</LoginID>
    <DeptID DIRTY="T">_DEPT1</DeptID>
    <Password DIRTY="T">ann-pw</Password>
    <State DIRTY="T">N</State>
    <ServerID DIRTY="T">QZSVR00001</ServerID>
    <PasswordNeverExpire DIRTY="T">T</PasswordNeverExpire>
  </user>
</QZRECBODY></QZRECORDSET>
)";
// [/guide]
// [guide:folders]
const char* const kFolders = R"(
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZFolders" RECORD="folder"><QZRECBODY>
  <folder DIRTY="A">
    <ServerID DIRTY="T">QZSVR00001</ServerID>
    <FolderID DIRTY="T">2147483649</FolderID>
    <Type DIRTY="T">D</Type>
    <InheritType DIRTY="T">Y</InheritType>
    <ParentFolderID DIRTY="T">106</ParentFolderID>
    <Name DIRTY="T">Sales definitions</Name>
    <ProjectID DIRTY="T">0</ProjectID>
  </folder>
  <folder DIRTY="A">
    <ServerID DIRTY="T">QZSVR00001</ServerID>
    <FolderID DIRTY="T">2147483650</FolderID>
    <Type DIRTY="T">I</Type>
    <InheritType DIRTY="T">Y</InheritType>
    <ParentFolderID DIRTY="T">106</ParentFolderID>
    <Name DIRTY="T">Sales instances</Name>
    <ProjectID DIRTY="T">0</ProjectID>
  </folder>
  <folder DIRTY="A">
    <ServerID DIRTY="T">QZSVR00001</ServerID>
    <FolderID DIRTY="T">2147483651</FolderID>
    <Type DIRTY="T">S</Type>
    <InheritType DIRTY="T">Y</InheritType>
    <ParentFolderID DIRTY="T">106</ParentFolderID>
    <Name DIRTY="T">Sales archive</Name>
    <ProjectID DIRTY="T">0</ProjectID>
  </folder>
</QZRECBODY></QZRECORDSET>
)";
// [/guide]
// [guide:folder-members]
const char* const kFolderMembers = R"(
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZFolderMembers" RECORD="FolderMember"><QZRECBODY>
  <FolderMember DIRTY="A">
    <SvrID DIRTY="T">QZSVR00001</SvrID>
    <FldrID DIRTY="T">2147483649</FldrID>
    <MemberID DIRTY="T">0000000002</MemberID>
    <Type DIRTY="T">U</Type>
    <Auth DIRTY="T">4355</Auth>
  </FolderMember>
  <FolderMember DIRTY="A">
    <SvrID DIRTY="T">QZSVR00001</SvrID>
    <FldrID DIRTY="T">2147483650</FldrID>
    <MemberID DIRTY="T">0000000002</MemberID>
    <Type DIRTY="T">U</Type>
    <Auth DIRTY="T">33539</Auth>
  </FolderMember>
  <FolderMember DIRTY="A">
    <SvrID DIRTY="T">QZSVR00001</SvrID>
    <FldrID DIRTY="T">2147483651</FldrID>
    <MemberID DIRTY="T">0000000002</MemberID>
    <Type DIRTY="T">U</Type>
    <Auth DIRTY="T">771</Auth>
  </FolderMember>
</QZRECBODY></QZRECORDSET>
)";
// [/guide]
// [guide:definition]
const char* const kDefinition = R"(
<?xml version="1.0" encoding="UTF-8"?>
<ProcessDefinition Version="1">
  <ProcDef Name="Order" Urgent="F" InstFldrID="202" ArchiveFldrID="203">
    <ActDef ActDefSeq="1" Name="Start" Type="S" TransType="N"/>
    <ActDef ActDefSeq="2" Name="Enter" Type="P" TransType="N"/>
    <ActDef ActDefSeq="3" Name="Approve" Type="P" TransType="N"/>
    <ActDef ActDefSeq="4" Name="End" Type="E" TransType="N"/>
    <TransDef TransDefSeq="1" Name="t1" FromNode="1" ToNode="2" Type="N" EvalOrder="1"/>
    <TransDef TransDefSeq="2" Name="t2" FromNode="2" ToNode="3" Type="N" EvalOrder="1"/>
    <TransDef TransDefSeq="3" Name="t3" FromNode="3" ToNode="4" Type="N" EvalOrder="1"/>
    <PrtcpDef ActDefSeq="2" PrtcpDefSeq="1" Type="U" Prtcp="0000000002"/>
    <PrtcpDef ActDefSeq="3" PrtcpDefSeq="1" Type="U" Prtcp="0000000002"/>
  </ProcDef>
</ProcessDefinition>
)";
// [/guide]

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

// The step of the guide being walked, named in a failure's line.
int g_step = 0;
const char* g_stepName = "";
void BeginStep(int step, const char* name) {
  g_step = step;
  g_stepName = name;
}

// A failure of the step: "step 6 (folders): UpdateFolders = 1225" (or what
// went wrong, when it is no call's code) on standard error; the exit
// status 1.
int Failed(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "step %d (%s): %s\n", g_step, g_stepName, what.c_str());
  return 1;
}

// Prints the call and its code; false, with the failure line, when the
// code is not the one wanted.
bool Step(const char* call, long rc, long want = 0) {
  std::printf("%-58s = %ld%s\n", call, rc, rc == want ? "" : "  <- unexpected");
  std::fflush(stdout);
  if (rc == want) return true;
  // The call's name without its arguments.
  std::string name = call;
  name = name.substr(0, name.find('('));
  Failed(name + " = " + std::to_string(rc));
  return false;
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

// A template of the guide with this run's values: every `from` text is
// replaced by its `to`; the line break that opens the template goes, so
// that the text begins with its declaration. A `from` the template lacks
// is the template's fault: the program says so and ends.
std::string Fill(const char* text, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string s = text;
  if (!s.empty() && s[0] == '\n') s.erase(0, 1);
  for (const auto& [from, to] : values) {
    std::size_t at = s.find(from);
    if (at == std::string::npos) {
      std::fprintf(stderr, "qz_getting_started: the template has no \"%s\"\n", from.c_str());
      std::exit(1);
    }
    for (; at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  }
  return s;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The library's log directory, through the one entry every API name
// reaches: Dispatch("TavikSetSALogPath", directory).
long SetLogPath(const std::string& dir) {
  // [guide:log]
  tagParamInfo in[1] = {{nullptr, const_cast<char*>(dir.c_str()), 0}};
  long outCount = 0;
  tagParamInfo* out = nullptr;
  const long rc = Dispatch("TavikSetSALogPath", 1, in, &outCount, &out, false);
  CDispUtil::FreeParams(out, outCount);
  // [/guide]
  return rc;
}

// The work items of the session's member (the member's own list) as
// (process id, activity sequence, work-item sequence).
struct Item {
  long proc, act, witem;
};
long MyWorkitems(CQZSession& api, const char* ms, std::vector<Item>* items) {
  items->clear();
  Text list;
  // [guide:workitems]
  const long rc = api.GetWorkitems(
      ms, "<FILTER RECORD=\"QZWorkitems\"><KEY NAME=\"FILTERTYPE\" OPERATOR=\"E\" VALUE=\"SELFWORKITEM\"/></FILTER>",
      &list.p);
  // [/guide]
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

// An instance's state and its error marks: the process record's State
// (and PreErrState, the state an error mark replaced) and the sequences of
// its activities in error (State "E").
struct Instance {
  std::string state, preErrState;
  std::vector<std::string> actsInError;
};
long ReadInstance(CQZSession& api, const char* ms, const char* server, long proc, Instance* inst) {
  const std::string id = std::to_string(proc);
  Text procs, acts;
  // [guide:instance-state]
  const std::string byID = "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"ID\" OPERATOR=\"E\" VALUE=\"" + id + "\"/></FILTER>";
  long rc = api.GetProcesses(ms, byID.c_str(), &procs.p);
  const std::string ofProcess = std::string("<FILTER RECORD=\"QZActivities\"><KEY NAME=\"SERVERID\" OPERATOR=\"E\" VALUE=\"") +
                                server + "\"/><KEY NAME=\"PROCESSID\" OPERATOR=\"E\" VALUE=\"" + id + "\"/></FILTER>";
  if (rc == 0) rc = api.GetActivities(ms, ofProcess.c_str(), &acts.p);
  // [/guide]
  if (rc != 0) return rc;
  // <QZRECORDSET NAME="QZProcesses" RECORD="Process" ...><QZRECBODY><Process>
  // <SvrID>..</SvrID><ProcID>..</ProcID><Name>..</Name><State>C</State><PreErrState/>...
  const std::string p = procs.str();
  inst->state = Field(p, "State", p.find("<Process>"));
  inst->preErrState = Field(p, "PreErrState", p.find("<Process>"));
  inst->actsInError.clear();
  const std::string a = acts.str();
  for (std::size_t at = a.find("<Activity>"); at != std::string::npos; at = a.find("<Activity>", at + 1)) {
    if (Field(a, "State", at) == "E") inst->actsInError.push_back(Field(a, "ActSeq", at));
  }
  return 0;
}

// The state of an instance from its process record, read with one of its
// work items (GetWorkitemInfoEx hands back the record sets of the process,
// the item, its variables, responses, forms, attachments and comments as
// files): the working database's, or with bArchive the archive's.
long ProcessState(CQZSession& api, const char* ms, long proc, long witem, bool bArchive, std::string* state) {
  Text files[7];
  // [guide:workitem-info]
  const long rc = api.GetWorkitemInfoEx(ms, proc, witem, bArchive, 0, &files[0].p, &files[1].p, &files[2].p,
                                        &files[3].p, &files[4].p, &files[5].p, &files[6].p);
  // [/guide]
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

// A lock taken in a step, given back when the step leaves early, so that
// a failed run leaves no lock behind.
template <typename CheckIn>
struct Held {
  CheckIn checkIn;
  bool held = true;
  void Release() {
    if (held) checkIn();
    held = false;
  }
  ~Held() { Release(); }
};
template <typename CheckIn>
Held<CheckIn> Hold(CheckIn f) {
  return Held<CheckIn>{f};
}

// A whole decimal number of [min, max] in text; false otherwise.
bool Number(const char* text, long min, long max, long* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// The arguments, checked before anything is sent.
struct Args {
  const char* host = nullptr;
  long port = 0;
  const char* server = nullptr;
  std::string first, newPassword, work;
  long archiveWait = 0;
};
// 0 with the arguments, else 2 with a line naming the wrong one.
int ReadArgs(int argc, char** argv, Args* a) {
  const char* self = argc > 0 ? argv[0] : "qz_getting_started";
  auto wrong = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", self, what.c_str());
    return 2;
  };
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR [ARCHIVE_WAIT]\n", self);
    return 2;
  }
  a->host = argv[1];
  a->server = argv[3];
  a->newPassword = argv[5];
  a->work = argv[6];
  if (a->host[0] == '\0') return wrong("HOST is empty");
  if (!Number(argv[2], 1, 65535, &a->port)) return wrong(std::string("PORT '") + argv[2] + "' is no port number (1-65535)");
  if (a->server[0] == '\0' || std::strlen(a->server) > 10)
    return wrong(std::string("SERVER_ID '") + a->server + "' is not a server id of 1 to 10 characters");
  {
    std::ifstream in(argv[4]);
    if (!in) return wrong(std::string("the password file ") + argv[4] + " cannot be read: " + std::strerror(errno));
    std::getline(in, a->first);
  }
  if (a->first.empty()) return wrong(std::string("the password file ") + argv[4] + " holds no password");
  if (a->newPassword.empty()) return wrong("NEW_PASSWORD is empty");
  if (a->newPassword == a->first) return wrong("NEW_PASSWORD is the first password: give a new one");
  struct stat st {};
  if (stat(a->work.c_str(), &st) != 0) {
    return wrong("the working directory " + a->work + " does not exist (" + std::strerror(errno) +
                 "): make it first (mkdir -p " + a->work + ")");
  }
  if (!S_ISDIR(st.st_mode)) return wrong("the working directory " + a->work + " is not a directory");
  if (access(a->work.c_str(), W_OK | X_OK) != 0)
    return wrong("the working directory " + a->work + " is not writable: " + std::strerror(errno));
  if (argc == 8 && !Number(argv[7], 0, 86400, &a->archiveWait))
    return wrong(std::string("ARCHIVE_WAIT '") + argv[7] + "' is no number of seconds (0-86400)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (const int bad = ReadArgs(argc, argv, &args); bad != 0) return bad;
  const char* host = args.host;
  const long port = args.port;
  const char* server = args.server;
  const std::string &first = args.first, &newPassword = args.newPassword, &work = args.work;
  // A suffix that keeps the names of this run apart from an earlier one's.
  const std::string run = std::to_string(static_cast<long>(std::time(nullptr)) % 100000000) + "-" +
                          std::to_string(static_cast<long>(getpid()) % 1000);

  // 3. The library writes its lines to WORK_DIR/qzsa.log.
  BeginStep(3, "the library's log");
  if (!Step("Dispatch(\"TavikSetSALogPath\", WORK_DIR)", SetLogPath(work))) return 1;
  CQZSession api;

  // 4. The administrator's first login answers 3112: the password must be
  //    changed; then the login with the new one gives the session text. A
  //    later run finds the first password changed (3121) and logs in with
  //    the new one.
  BeginStep(4, "the administrator's login");
  Text admin;
  // [guide:admin-login]
  long rc = api.Login(host, port, "administrator", first.c_str(), false, &admin.p);  // 3112
  // [/guide]
  if (rc == 3112) {
    Step("Login(administrator, first password)", rc, 3112);
    admin.Reset();
    // [guide:admin-login]
    rc = api.ChangePassword("administrator", first.c_str(), newPassword.c_str());  // 0
    // [/guide]
    if (!Step("ChangePassword(administrator, first, new)", rc)) return 1;
  } else if (rc == 3121) {
    // An earlier run changed it: the same arguments log in with the new one.
    std::printf("%-58s = %ld (changed by an earlier run)\n", "Login(administrator, first password)", rc);
    admin.Reset();
  } else if (!Step("Login(administrator, first password)", rc, 3112)) {
    return 1;
  }
  if (admin.p == nullptr) {
    // [guide:admin-login]
    rc = api.Login(host, port, "administrator", newPassword.c_str(), false, &admin.p);  // 0
    // [/guide]
    if (!Step("Login(administrator, new password)", rc)) return 1;
  }
  const char* as = admin.p;

  // 5. A department below the root and a member in it. The organisation is
  //    edited under its lock; new rows carry temporary ids ("_DEPT1",
  //    "_USER1") that the server replaces, answering the pairs.
  BeginStep(5, "a department and a member");
  const std::string login = "ann-" + run;
  const std::string depts = Fill(kDepartments, {{">Sales<", ">Sales " + run + "<"}, {">QZSVR00001<", ">" + std::string(server) + "<"}});
  const std::string users = Fill(kUsers, {{">Ann<", ">Ann " + run + "<"}, {">ann<", ">" + login + "<"},
                                          {">QZSVR00001<", ">" + std::string(server) + "<"}});
  Text ids;
  {
    Text conflict;
    long reason = 0;
    // [guide:org]
    rc = api.CheckOutOrg(as, false, "9000000000", &conflict.p, &reason);
    // [/guide]
    if (!Step("CheckOutOrg(root department)", rc)) return 1;
    auto lock = Hold([&] { api.CheckInOrg(as, kRootDepartment); });
    // [guide:org]
    rc = api.UpdateOrg(as, depts.c_str(), users.c_str(), nullptr, nullptr, nullptr, &ids.p);
    // [/guide]
    if (!Step("UpdateOrg(department, user)", rc)) return 1;
    lock.held = false;
    // [guide:org]
    rc = api.CheckInOrg(as, "9000000000");
    // [/guide]
    if (!Step("CheckInOrg(root department)", rc)) return 1;
  }
  // <IDLIST><ID OLD="_DEPT1" NEW="..."/><ID OLD="_USER1" NEW="..."/></IDLIST>
  const std::string idList = ids.str();
  const std::string member = Field(idList, "NEW", idList.find("OLD=\"_USER1\""));
  std::printf("    member id %s\n", member.c_str());
  if (member.empty()) return Failed("UpdateOrg answered no new id of _USER1: " + idList);

  // 6. The member's folders below "Folders" (106): one for definitions
  //    ('D'), one for instances ('I'), one for archived instances ('S'),
  //    with the member's grants. New folders carry meta ids (top bit set)
  //    that the server replaces; the folder tree is edited under the
  //    parent's lock.
  BeginStep(6, "folders");
  const char* names[3] = {"definitions", "instances", "archive"};
  std::vector<std::pair<std::string, std::string>> folderNames = {{">QZSVR00001<", ">" + std::string(server) + "<"}};
  for (const char* n : names) folderNames.push_back({std::string(">Sales ") + n + "<", std::string(">Sales ") + n + " " + run + "<"});
  const std::string folders = Fill(kFolders, folderNames);
  const std::string members =
      Fill(kFolderMembers, {{">QZSVR00001<", ">" + std::string(server) + "<"}, {">0000000002<", ">" + member + "<"}});
  Text readBack;
  {
    Text conflict;
    // [guide:folder-calls]
    rc = api.CheckOutFolder(as, false, server, 106, &conflict.p);
    // [/guide]
    if (!Step("CheckOutFolder(106)", rc)) return 1;
    auto lock = Hold([&] { api.CheckInFolder(as, server, kFoldersFolder); });
    // [guide:folder-calls]
    rc = api.UpdateFolders(as, folders.c_str(), members.c_str(), nullptr, &readBack.p);
    // [/guide]
    if (!Step("UpdateFolders(three folders, the member's grants)", rc)) return 1;
    lock.held = false;
    // [guide:folder-calls]
    rc = api.CheckInFolder(as, server, 106);
    // [/guide]
    if (!Step("CheckInFolder(106)", rc)) return 1;
  }
  // The read-back lists the new folders with their ids.
  long folderOf[3] = {0, 0, 0};
  {
    const std::string x = readBack.str();
    for (int i = 0; i < 3; ++i) {
      const std::size_t name = x.find(std::string("Sales ") + names[i] + " " + run);
      const std::size_t at = name != std::string::npos ? x.rfind("<FolderID>", name) : std::string::npos;
      if (at != std::string::npos) folderOf[i] = std::atol(Field(x, "FolderID", at).c_str());
      std::printf("    folder %s: %ld\n", names[i], folderOf[i]);
      if (folderOf[i] == 0) return Failed(std::string("UpdateFolders read back no folder \"Sales ") + names[i] + "\"");
    }
  }

  // 7. A two-step definition: Start, "Enter" and "Approve" for the member,
  //    End; registered in the definitions folder and published.
  BeginStep(7, "the definition");
  const std::string doc = work + "/order.xml", flow = work + "/order.flow";
  const std::string definitionXml =
      Fill(kDefinition, {{"Name=\"Order\"", "Name=\"Order " + run + "\""},
                         {"InstFldrID=\"202\"", "InstFldrID=\"" + std::to_string(folderOf[1]) + "\""},
                         {"ArchiveFldrID=\"203\"", "ArchiveFldrID=\"" + std::to_string(folderOf[2]) + "\""},
                         {"Prtcp=\"0000000002\"", "Prtcp=\"" + member + "\""}});
  if (!WriteFile(doc, definitionXml) || !WriteFile(flow, "the diagram of the order definition"))
    return Failed("the definition files cannot be written in " + work);
  const long definitionsFolder = folderOf[0];
  Text defXml;
  // [guide:definition-calls]
  rc = api.AddProcessDefinition(as, server, definitionsFolder, flow.c_str(), doc.c_str(), &defXml.p);
  // [/guide]
  if (!Step("AddProcessDefinition(definitions folder, diagram, definition)", rc)) return 1;
  const long definition = std::atol(Field(defXml.str(), "ProcDefID").c_str());
  std::printf("    definition id %ld\n", definition);
  if (definition == 0) return Failed("AddProcessDefinition answered no ProcDefID: " + defXml.str());
  // [guide:definition-calls]
  rc = api.ChangeProcessDefinitionState(as, server, definition, qzPublicationStatePublished);
  // [/guide]
  if (!Step("ChangeProcessDefinitionState(published)", rc)) return 1;

  // 8. The member logs in and creates two instances, started at once. The
  //    member's work items: one per instance at "Enter". The first
  //    instance's item is completed synchronously; its next item
  //    ("Approve") then goes through the queue executor.
  BeginStep(8, "instances and work items");
  Text ann;
  if (!Step("Login(member)", api.Login(host, port, login.c_str(), "ann-pw", false, &ann.p))) return 1;
  const char* ms = ann.p;
  const long instanceFolder = folderOf[1], archiveFolder = folderOf[2];
  long procs[2] = {0, 0};
  for (long& proc : procs) {
    const std::string name = "order " + run;
    // [guide:instance-create]
    rc = api.CreateProcessInstance(ms, server, definition, name.c_str(), "", false, false, instanceFolder,
                                   archiveFolder, true, true, false, "", "", nullptr, nullptr, nullptr, nullptr,
                                   &proc, nullptr);
    // [/guide]
    if (!Step("CreateProcessInstance(definition, started, synchronous)", rc)) return 1;
    std::printf("    process id %ld\n", proc);
  }
  std::vector<Item> items;
  if (!Step("GetWorkitems(SELFWORKITEM)", MyWorkitems(api, ms, &items))) return 1;
  std::printf("    %zu work items\n", items.size());
  auto itemOf = [&](long proc, long act) -> const Item* {
    for (const Item& i : items)
      if (i.proc == proc && i.act == act) return &i;
    return nullptr;
  };
  const Item* enter = itemOf(procs[0], 2);
  if (enter == nullptr || itemOf(procs[1], 2) == nullptr)
    return Failed("GetWorkitems lists no item at \"Enter\" of each instance");
  // [guide:complete]
  rc = api.CompleteWorkitemBySync(ms, server, enter->proc, enter->act, enter->witem, 0, 1, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // [/guide]
  if (!Step("CompleteWorkitemBySync(first instance, Enter)", rc)) return 1;
  if (!Step("GetWorkitems(SELFWORKITEM)", MyWorkitems(api, ms, &items))) return 1;
  const Item* next = itemOf(procs[0], 3);
  if (next == nullptr) return Failed("GetWorkitems lists no item at \"Approve\" of the first instance");
  const Item approve = *next;  // the list is read again below
  // [guide:complete]
  rc = api.CompleteWorkitem(ms, server, approve.proc, approve.act, approve.witem, 0, 1, 0, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // [/guide]
  if (!Step("CompleteWorkitem(first instance, Approve, queued)", rc)) return 1;

  // 9. The queue executor completes it (up to a minute on a busy machine):
  //    the item leaves the member's list. The first instance is then
  //    finished, state "C", the second runs ("R"), and neither carries an
  //    error mark (no activity in state "E").
  BeginStep(9, "the instance finished");
  bool waiting = true;
  for (int n = 0; n < 600 && waiting; ++n) {
    if ((rc = MyWorkitems(api, ms, &items)) != 0) break;
    waiting = itemOf(procs[0], 3) != nullptr;
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!Step("GetWorkitems(SELFWORKITEM)", rc)) return 1;
  if (waiting) return Failed("the queue executor did not complete \"Approve\" within 60 s");
  std::printf("    \"Approve\" done\n");
  const char* wanted[2] = {"C", "R"};
  for (int i = 0; i < 2; ++i) {
    Instance inst;
    if (!Step(i == 0 ? "GetProcesses, GetActivities(first instance)" : "GetProcesses, GetActivities(second instance)",
              ReadInstance(api, ms, server, procs[i], &inst)))
      return 1;
    std::string marks;
    for (const std::string& a : inst.actsInError) marks += " " + a;
    std::printf("    process %ld: state \"%s\", activities in error:%s\n", procs[i], inst.state.c_str(),
                marks.empty() ? " none" : marks.c_str());
    if (inst.state != wanted[i] || !inst.actsInError.empty()) {
      return Failed("process " + std::to_string(procs[i]) + " is in state \"" + inst.state + "\" (before an error \"" +
                    inst.preErrState + "\", activities in error:" + (marks.empty() ? " none" : marks) +
                    "), not \"" + wanted[i] + "\" without error marks");
    }
  }
  std::string state;
  if (!Step("GetWorkitemInfoEx(first instance, Approve)", ProcessState(api, ms, approve.proc, approve.witem, false, &state)))
    return 1;
  if (state != "C") return Failed("GetWorkitemInfoEx: the first instance's state is \"" + state + "\", not \"C\"");

  // Finished instances move to the archive database in the archiving
  // window of the scheduler (server.ini [QZSCHD] <Day>ArchivingTime, a pass
  // every [qzschd] SchedulerArchivePolling seconds). Then the working
  // database no longer has it (an empty process record set) and the
  // archive has; until then the archive's record set is empty.
  if (args.archiveWait > 0) {
    long found = 1;
    state.clear();
    for (long n = 0; n < args.archiveWait * 10 && (found != 0 || state.empty()); ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (n % 10 == 9) found = ProcessState(api, ms, approve.proc, approve.witem, true, &state);
    }
    if (!Step("GetWorkitemInfoEx(first instance, Approve, archive)", found)) return 1;
    if (state != "C") return Failed("the archived instance's state is \"" + state + "\", not \"C\"");
  }

  Step("Logout(member)", api.Logout(ms));
  Step("Logout(administrator)", api.Logout(as));
  std::printf("the road is walked: instance %ld finished, instance %ld waits at \"Enter\"\n", procs[0], procs[1]);
  return 0;
}
