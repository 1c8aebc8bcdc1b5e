// The worked definitions of docs/definition-xml.md, registered and run to
// their ends through the client library: an XOR choice on a process
// variable, an AND split and join, and an activity whose deadline takes the
// exception path. The definition files are read as they are from
// DEFINITIONS_DIR (examples/definitions); their person activities go to the
// instance's initiator, here the administrator, who works every item.
//
//   qz_definitions HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR DEFINITIONS_DIR
//
// PASSWORD_FILE and NEW_PASSWORD as for qz_getting_started: the
// administrator's first password as `make run` wrote it, and the one it is
// changed to on the first login (later runs log in with it). WORK_DIR takes
// the library's log files and the diagram file; it must exist. Arguments
// are checked first (exit 2 with a line that names the one at fault).
// Every step prints its call and its code; the program ends with 0 when
// all three roads were walked to their ends, else with 1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The folder "Folders": the administrator manages the folder tree below it.
constexpr long kFoldersFolder = 106;

// A library output text, freed with VyFree when it goes.
struct Text {
  char* p = nullptr;
  ~Text() { VyFree(p); }
  std::string str() const { return p != nullptr ? p : ""; }
};

bool Step(const std::string& what, long rc, long want = 0) {
  std::printf("%-66s = %ld%s\n", what.c_str(), rc, rc == want ? "" : "  <- unexpected");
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

// A record-set text of rows marked added ("A") or changed ("M"); every
// field is marked changed (DIRTY="T").
using Fields = std::vector<std::pair<std::string, std::string>>;
std::string RecordSet(const char* name, const char* record, const char* mark, const std::vector<Fields>& rows) {
  std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"") + name +
                  "\" RECORD=\"" + record + "\"><QZRECBODY>";
  for (const Fields& r : rows) {
    x += std::string("<") + record + " DIRTY=\"" + mark + "\">";
    for (const auto& [field, value] : r) x += "<" + field + " DIRTY=\"T\">" + value + "</" + field + ">";
    x += std::string("</") + record + ">";
  }
  return x + "</QZRECBODY></QZRECORDSET>";
}

// The open work items of the session's member as (process id, activity
// sequence, work-item sequence).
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
  for (std::size_t at = xml.find("<witem>"); at != std::string::npos; at = xml.find("<witem>", at + 1)) {
    const std::string p = Field(xml, "ProcID", at), a = Field(xml, "ActSeq", at), w = Field(xml, "WitemSeq", at);
    if (!p.empty() && !a.empty() && !w.empty())
      items->push_back({std::atol(p.c_str()), std::atol(a.c_str()), std::atol(w.c_str())});
  }
  return 0;
}

// The state letter of an instance, from its process record as
// GetWorkitemInfoEx hands it back with one of its work items: from the
// working database, or from the archive (bArchive) once the scheduler's
// archiving pass has moved the finished instance there.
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
  *state = Field(procs, "State");
  return rc;
}

// One road: the session, the server, the folders of the instances.
struct Road {
  CQZSession& api;
  const char* session;
  const char* server;
  long definitions, instances, archive;
  std::string work, defDir;

  // Registers and publishes a definition file; its id, 0 on failure.
  long Register(const std::string& file) {
    const std::string flow = work + "/" + file + ".flow";
    std::ofstream(flow) << "the diagram of " << file << "\n";
    Text defXml;
    const std::string doc = defDir + "/" + file;
    if (!Step("AddProcessDefinition(" + file + ")",
              api.AddProcessDefinition(session, server, definitions, flow.c_str(), doc.c_str(), &defXml.p)))
      return 0;
    const long id = std::atol(Field(defXml.str(), "ProcDefID").c_str());
    std::printf("    definition id %ld\n", id);
    if (id == 0 ||
        !Step("ChangeProcessDefinitionState(published)",
              api.ChangeProcessDefinitionState(session, server, id, qzPublicationStatePublished)))
      return 0;
    return id;
  }

  // Creates an instance, started at once, with its first variables when
  // given; its id, 0 on failure or when the creation answers `want` (an
  // expected refusal, which *refused notes).
  long Start(long definition, const std::string& name, const std::string& variables = "", long want = 0,
             bool* refused = nullptr) {
    long proc = 0;
    const bool as = Step("CreateProcessInstance(" + name + ")",
                         api.CreateProcessInstance(session, server, definition, name.c_str(), "", false, false,
                                                   instances, archive, true, true, false, "", "",
                                                   variables.empty() ? nullptr : variables.c_str(), nullptr, nullptr,
                                                   nullptr, &proc, nullptr),
                         want);
    if (refused != nullptr) *refused = as && want != 0;
    if (!as || want != 0) return 0;
    std::printf("    process id %ld\n", proc);
    return proc;
  }

  // The activities of the instance that have an open work item of ours;
  // -1 when the list cannot be read.
  std::vector<long> OpenActivities(long proc, std::vector<Item>* items = nullptr) {
    std::vector<Item> all;
    if (MyWorkitems(api, session, &all) != 0) return {-1};
    std::vector<long> acts;
    for (const Item& i : all) {
      if (i.proc != proc) continue;
      acts.push_back(i.act);
      if (items != nullptr) items->push_back(i);
    }
    return acts;
  }

  // True when the open items of the instance are those of `want`
  // (activity sequences, in any order), each printed with `what`.
  bool Expect(long proc, const std::vector<long>& want, const std::string& what) {
    std::vector<long> got = OpenActivities(proc), w = want;
    std::sort(got.begin(), got.end());
    std::sort(w.begin(), w.end());
    return Step("    open work items: " + what, got == w ? 0 : 1);
  }

  // Completes our work item of the activity synchronously (the next items
  // exist when it answers), with the variables record set when given.
  bool Complete(long proc, long act, const std::string& name, const std::string& variables = "") {
    std::vector<Item> items;
    OpenActivities(proc, &items);
    for (const Item& i : items) {
      if (i.act != act) continue;
      return Step("CompleteWorkitemBySync(" + name + ")",
                  api.CompleteWorkitemBySync(session, server, proc, act, i.witem, 0, 1, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr,
                                             variables.empty() ? nullptr : variables.c_str(), nullptr));
    }
    return Step("    no work item of " + name, 1);
  }

  // True when the instance is finished ("C"), asked with its last item; a
  // finished instance may already be in the archive (4000 in the working
  // database).
  bool Finished(long proc, long witem) {
    std::string state;
    long rc = ProcessState(api, session, proc, witem, false, &state);
    if (rc == 4000) {
      Step("GetWorkitemInfoEx(process record)", rc, rc);
      rc = ProcessState(api, session, proc, witem, true, &state);
      if (!Step("GetWorkitemInfoEx(process record, archive)", rc)) return false;
    } else if (!Step("GetWorkitemInfoEx(process record)", rc)) {
      return false;
    }
    return Step("    its state is \"C\" (finished)", state == "C" ? 0 : 1);
  }

  // Completes the last open item of the instance (activity `act`) and
  // checks that the instance finished.
  bool CompleteLast(long proc, long act, const std::string& name) {
    std::vector<Item> items;
    OpenActivities(proc, &items);
    const long witem = items.size() == 1 && items[0].act == act ? items[0].witem : 0;
    return Complete(proc, act, name) && Expect(proc, {}, "none") && Finished(proc, witem);
  }
};

// xor_choice.xml: "Enter order" (2) sets the variable amount; the
// transition to "Approve" (3) is taken when amount > 1000, the one to
// "File" (4) when amount <= 1000.
bool XorChoice(Road& r, long definition) {
  const struct {
    const char* amount;
    long taken, passed;
    const char* name;
  } cases[] = {{"1500", 3, 4, "Approve"}, {"200", 4, 3, "File"}};
  for (const auto& c : cases) {
    const long proc = r.Start(definition, std::string("order of ") + c.amount);
    if (proc == 0 || !r.Expect(proc, {2}, "Enter order")) return false;
    const std::string vars = RecordSet(
        "QZRelData", "RelData", "M",
        {{{"SvrID", r.server}, {"ProcID", std::to_string(proc)}, {"RlvntDataSeq", "1"}, {"RlvntDataName", "amount"},
          {"Scope", "I"}, {"ValueType", "N"}, {"Value", c.amount}}});
    if (!r.Complete(proc, 2, std::string("Enter order, amount ") + c.amount, vars)) return false;
    if (!r.Expect(proc, {c.taken}, std::string(c.name) + " only")) return false;
    if (!r.CompleteLast(proc, c.taken, c.name)) return false;
  }
  // The variable given at creation: a row marked changed ("M") with the
  // variable's sequence (the definition's RlvntDataDefSeq, which the
  // instance keeps) and its Value marked changed (DIRTY="T"). "Enter order"
  // is completed without variables and the condition reads 5000.
  const std::string atCreation = RecordSet(
      "QZRelData", "RelData", "M", {{{"RlvntDataSeq", "1"}, {"RlvntDataName", "amount"}, {"Value", "5000"}}});
  const long proc = r.Start(definition, "order of 5000, set at creation", atCreation);
  if (proc == 0 || !r.Expect(proc, {2}, "Enter order") || !r.Complete(proc, 2, "Enter order, no variables") ||
      !r.Expect(proc, {3}, "Approve only") || !r.CompleteLast(proc, 3, "Approve"))
    return false;
  // A row that would change nothing is refused and no instance is made: a
  // sequence that is not the variable's (4205).
  const std::string wrongSeq = RecordSet(
      "QZRelData", "RelData", "M", {{{"RlvntDataSeq", "7"}, {"RlvntDataName", "amount"}, {"Value", "5000"}}});
  bool refused = false;
  r.Start(definition, "order with a wrong sequence", wrongSeq, 4205, &refused);
  return refused;
}

// and_split_join.xml: Start splits into "Check stock" (2) and "Check
// credit" (3); "Ship" (4) joins them and starts only after both.
bool AndSplitJoin(Road& r, long definition) {
  const long proc = r.Start(definition, "order to ship");
  return proc != 0 && r.Expect(proc, {2, 3}, "Check stock and Check credit") &&
         r.Complete(proc, 2, "Check stock") && r.Expect(proc, {3}, "Check credit, no Ship yet") &&
         r.Complete(proc, 3, "Check credit") && r.Expect(proc, {4}, "Ship") && r.CompleteLast(proc, 4, "Ship");
}

// deadline.xml: "Review" (2) has a deadline 2 seconds after its work item
// is made; when the scheduler finds it due (its pass runs every [qzschd]
// SchedulerPolling seconds), it completes the activity through its
// exception path: the review's item goes, "Escalate" (3) gets one, the
// normal transition to the end dies. The wait ends when Escalate's item
// is there; then the review's must be gone.
bool Deadline(Road& r, long definition, int waitSeconds) {
  const long proc = r.Start(definition, "review");
  if (proc == 0 || !r.Expect(proc, {2}, "Review")) return false;
  std::vector<long> acts, before{2};
  for (int n = 0; n < waitSeconds * 10; ++n) {
    acts = r.OpenActivities(proc);
    if (std::find(acts.begin(), acts.end(), 3) != acts.end()) break;
    if (acts != before) {
      std::string seen;
      for (long a : acts) seen += (seen.empty() ? "" : ", ") + std::to_string(a);
      std::printf("    while waiting: open work items of activities {%s}\n", seen.c_str());
      before = acts;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (acts != std::vector<long>{3}) {
    std::string seen;
    for (long a : acts) seen += (seen.empty() ? "" : ", ") + std::to_string(a);
    std::printf("    open work items of activities {%s} after the wait, not {3}\n", seen.c_str());
  }
  return Step("    the deadline fired: Escalate instead of Review", acts == std::vector<long>{3} ? 0 : 1) &&
         r.CompleteLast(proc, 3, "Escalate");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PORT SERVER_ID PASSWORD_FILE NEW_PASSWORD WORK_DIR DEFINITIONS_DIR\n",
                 argv[0]);
    return 2;
  }
  const char* host = argv[1];
  const long port = std::atol(argv[2]);
  const char* server = argv[3];
  const std::string newPassword = argv[5], work = argv[6], defDir = argv[7];
  // The arguments are checked before anything changes on the server.
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "PORT %s is no port number\n", argv[2]);
    return 2;
  }
  struct stat st {};
  if (stat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(work.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "WORK_DIR %s is no directory this program may write (make it first)\n", work.c_str());
    return 2;
  }
  for (const char* file : {"xor_choice.xml", "and_split_join.xml", "deadline.xml"}) {
    if (access((defDir + "/" + file).c_str(), R_OK) != 0) {
      std::fprintf(stderr, "DEFINITIONS_DIR %s holds no readable %s (give examples/definitions)\n", defDir.c_str(),
                   file);
      return 2;
    }
  }
  std::string first;
  {
    std::ifstream in(argv[4]);
    std::getline(in, first);
    if (!in && first.empty()) {
      std::fprintf(stderr, "PASSWORD_FILE %s cannot be read\n", argv[4]);
      return 2;
    }
  }
  // A suffix that keeps this run's folder names apart from an earlier one's.
  const std::string run = std::to_string(static_cast<long>(std::time(nullptr)) % 100000000) + "-" +
                          std::to_string(static_cast<long>(getpid()) % 1000);
  {
    tagParamInfo in[1] = {{nullptr, const_cast<char*>(work.c_str()), 0}};
    long outCount = 0;
    tagParamInfo* out = nullptr;
    const long rc = Dispatch("TavikSetSALogPath", 1, in, &outCount, &out, false);
    CDispUtil::FreeParams(out, outCount);
    if (!Step("Dispatch(\"TavikSetSALogPath\", WORK_DIR)", rc)) return 1;
  }
  CQZSession api;

  // The administrator's login; the first one asks for a new password.
  Text admin;
  long rc = api.Login(host, port, "administrator", first.c_str(), false, &admin.p);
  if (rc != 0) {
    Step("Login(administrator, first password)", rc, rc);
    if (rc == 3112 && !Step("ChangePassword(administrator, first, new)",
                            api.ChangePassword("administrator", first.c_str(), newPassword.c_str())))
      return 1;
    VyFree(admin.p);
    admin.p = nullptr;
    rc = api.Login(host, port, "administrator", newPassword.c_str(), false, &admin.p);
  }
  if (!Step("Login(administrator)", rc)) return 1;

  // Three folders below "Folders" (106) for definitions ('D'), instances
  // ('I') and archived instances ('S'); they take the administrator's
  // grants from their parent (InheritType 'Y').
  Text conflict, readBack;
  if (!Step("CheckOutFolder(106)", api.CheckOutFolder(admin.p, false, server, kFoldersFolder, &conflict.p))) return 1;
  const char* types[3] = {"D", "I", "S"};
  std::vector<Fields> folders;
  for (int i = 0; i < 3; ++i) {
    folders.push_back({{"ServerID", server}, {"FolderID", std::to_string(0x80000001UL + static_cast<unsigned long>(i))},
                       {"Type", types[i]}, {"InheritType", "Y"}, {"ParentFolderID", std::to_string(kFoldersFolder)},
                       {"Name", std::string("Examples ") + types[i] + " " + run}, {"ProjectID", "0"}});
  }
  if (!Step("UpdateFolders(three folders)",
            api.UpdateFolders(admin.p, RecordSet("QZFolders", "folder", "A", folders).c_str(), nullptr, nullptr,
                              &readBack.p)))
    return 1;
  long ids[3] = {0, 0, 0};
  const std::string x = readBack.str();
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = x.rfind("<FolderID>", x.find(std::string("Examples ") + types[i] + " " + run));
    if (at != std::string::npos) ids[i] = std::atol(Field(x, "FolderID", at).c_str());
    if (ids[i] == 0) return Step("    the new folders' ids", 1), 1;
  }
  std::printf("    folders %ld, %ld, %ld\n", ids[0], ids[1], ids[2]);
  if (!Step("CheckInFolder(106)", api.CheckInFolder(admin.p, server, kFoldersFolder))) return 1;

  Road road{api, admin.p, server, ids[0], ids[1], ids[2], work, defDir};
  const long xorDef = road.Register("xor_choice.xml");
  if (xorDef == 0 || !XorChoice(road, xorDef)) return 1;
  const long andDef = road.Register("and_split_join.xml");
  if (andDef == 0 || !AndSplitJoin(road, andDef)) return 1;
  const long deadlineDef = road.Register("deadline.xml");
  if (deadlineDef == 0 || !Deadline(road, deadlineDef, 180)) return 1;

  Step("Logout(administrator)", api.Logout(admin.p));
  std::printf("the roads are walked: XOR choice, AND split and join, deadline\n");
  return 0;
}
