// Test driver of the engine: runs one engine method on an engine object with
// the identity given, against the database adapter named by server.ini of
// the program directory ($CORVANE, as qzserd finds it), and prints what it
// gave.
//
// Usage: engine_driver [-s svrid] [-u usrid] [-l real login id] [-i session]
//                      [-p log process id] [-n calls] [-r requests]
//                      [-e outcome] [-t 1] [-a 1] [-k 1] <method> [argument...]
//
// Each request is one engine object: Start (with or without a transaction,
// as the method needs), with -a 1 the switch to the user the session info
// names after its comma (SetEffectUserInfo, as the operations that act for
// a user do; a failure skips the calls), the method called -n times
// (default 1), End with the first failure or, when every call succeeded,
// the -e outcome (default 0: commit). -r repeats the request. -t 1 loads the
// login session table from the usrsession rows first, as qzserd does (else
// every session check passes). Output, one line each:
//   effect <rc> usr=<id> eff=<login> real=<login>   with -a 1
//   call <rc>[ <result>]     per call
//   end <rc>                 per request, the code End returned
//   commits <n>              with -k 1, at the end: the transactions the
//                            process committed through the DB channel
// The exit status is 0 when every request ended with 0, else 1 (2 for a
// wrong command line).
//
// Adding a method is one entry of kMethods: its name, the arguments it
// takes, whether it needs a transaction, and a function that calls it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/net/pipe_sock.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/login_as.h"
#include "server/engine/core/qzeng.h"
#include "server/login/loginshm.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace {

using Args = std::vector<std::string>;

ULONG Num(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 10); }
// A number in decimal or, with 0x, hexadecimal (rights).
ULONG Bits(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); }
// "-" stands for a null text.
const char* TextOrNull(const std::string& s) { return s == "-" ? nullptr : s.c_str(); }

// The identity of the engine object as the result of a call.
std::string IdentityText(CQZEng& eng) {
  return std::string("usr=") + eng.GetUsrID() + " eff=" + eng.GetEffectiveUsrLoginID() +
         " real=" + eng.GetRealUsrLoginID();
}

// The current row's value of a field, "NULL" for NULL, "?" without the field.
std::string Field(CEData* data, const char* name) {
  CDRecordSet* rs = data != nullptr ? data->GetDRecordSet() : nullptr;
  CDField* f = rs != nullptr ? rs->GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) return "?";
  const char* v = f->GetValue();
  return v != nullptr ? v : "NULL";
}

// "flag=<n>" of an archive flag argument ("-" for none) after the call.
std::string FlagText(const ULONG* flag) { return flag != nullptr ? "flag=" + std::to_string(*flag) : "flag=-"; }

// The archive flag argument: null for "-" or no argument.
ULONG* FlagArg(const Args& a, std::size_t i, ULONG* storage) {
  if (a.size() <= i || a[i] == "-") return nullptr;
  *storage = Num(a[i]);
  return storage;
}

// Values joined by character 11, the form of a parameter text.
std::string Joined(const Args& a, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < a.size(); ++i) {
    if (i > from) out += '\v';
    out += a[i];
  }
  return out;
}

void Copy(char* field, std::size_t size, const char* value) { std::snprintf(field, size, "%s", value); }

struct Method {
  const char* name;
  const char* usage;  // the arguments
  std::size_t minArgs;
  std::size_t maxArgs;  // kAny: any number
  UWORD uwTrFlag;       // 1: Start with a transaction
  // Calls the method; *out gets the result text ("" for none).
  std::uint32_t (*call)(CQZEng& eng, const Args& a, std::string* out);
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

const Method kMethods[] = {
    {"GetNewID", "<key> <increment>", 2, 2, 1,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG id = 0;
       const std::uint32_t rc = eng.wGetNewID(&id, a[0].c_str(), Num(a[1]));
       *out = "id=" + std::to_string(id);
       return rc;
     }},
    {"GetNewIDByOtherConn", "<key> <increment> <archive 0|1>", 3, 3, 1,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG id = 0;
       const std::uint32_t rc = eng.wGetNewIDByOtherConn(&id, a[0].c_str(), Num(a[1]), Num(a[2]));
       *out = "id=" + std::to_string(id);
       return rc;
     }},
    // Process ids (wGetNewIDByOtherConn, "ProcessID", 1) taken by several
    // threads at once, each with an engine object of its own; the result
    // lists each thread's ids in the order it got them, threads apart by
    // ';'. The first failure is the call's code.
    {"GetProcIDsInThreads", "<threads> <ids per thread>", 2, 2, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       const ULONG threads = Num(a[0]), each = Num(a[1]);
       std::vector<std::string> lists(threads);
       std::vector<std::uint32_t> codes(threads, 0);
       std::vector<std::thread> running;
       for (ULONG t = 0; t < threads; ++t) {
         running.emplace_back([&, t] {
           CQZEng mine(eng.GetConnData());
           for (ULONG i = 0; i < each && codes[t] == 0; ++i) {
             ULONG id = 0;
             codes[t] = mine.wGetNewIDByOtherConn(&id, "ProcessID", 1, 0);
             if (codes[t] == 0) lists[t] += (i > 0 ? "," : "") + std::to_string(id);
           }
         });
       }
       for (std::thread& t : running) t.join();
       std::uint32_t rc = 0;
       *out = "ids=";
       for (ULONG t = 0; t < threads; ++t) {
         *out += (t > 0 ? ";" : "") + lists[t];
         if (rc == 0) rc = codes[t];
       }
       return rc;
     }},
    {"GetNewIDByState", "<commit flag> <kind 1-3>", 2, 2, 1,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG id = 0;
       const std::uint32_t rc = eng.wGetNewIDByState(static_cast<UWORD>(Num(a[0])), &id, static_cast<UWORD>(Num(a[1])));
       *out = "id=" + std::to_string(id);
       return rc;
     }},
    {"GetNewQueueSeq", "", 0, 0, 0,
     [](CQZEng& eng, const Args&, std::string* out) {
       ULONG seq = 0;
       const std::uint32_t rc = eng.wGetNewQueueSeq(&seq);
       *out = "seq=" + std::to_string(seq);
       return rc;
     }},
    {"AddEvent", "<category> <kind> <usrid> <procid> <actseq> <witemseq> <witemappseq> <errcode> <objname> <text>", 10,
     10, 1,
     [](CQZEng& eng, const Args& a, std::string*) {
       return eng.wAddEvent(a[0][0], a[1][0], a[2].c_str(), Num(a[3]), Num(a[4]), Num(a[5]), Num(a[6]),
                            static_cast<int>(Num(a[7])), a[8].c_str(), a[9].c_str());
     }},
    {"GetRecordCnt", "<table code> <query id> [value...]", 2, kAny, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG n = 0;
       const std::string param = Joined(a, 2);
       const std::uint32_t rc = eng.GetRecordCnt(static_cast<UWORD>(Num(a[0])), Num(a[1]), param.c_str(), &n);
       *out = "count=" + std::to_string(n);
       return rc;
     }},
    {"DBExecute", "<query id> [value...]", 1, kAny, 1,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG affected = 0;
       CDRecordSet* rs = nullptr;
       const std::string param = Joined(a, 1);
       const std::uint32_t rc = eng.wDBExecute(Num(a[0]), param.c_str(), &affected, &rs);
       *out = "affected=" + std::to_string(affected) + " rows=" + std::to_string(rs ? rs->GetRecordCount() : 0);
       delete rs;
       return rc;
     }},
    {"AddQueueWitem", "<23 values>", 1, kAny, 1,
     [](CQZEng& eng, const Args& a, std::string*) { return eng.wAddQueueWitem(Joined(a, 0).c_str()); }},
    {"AddQueueProcs", "<28 values>", 1, kAny, 1,
     [](CQZEng& eng, const Args& a, std::string*) { return eng.wAddQueueProcs(Joined(a, 0).c_str()); }},
    {"CheckSession", "<client address>", 1, 1, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       const std::uint32_t rc = uCheckLoginInfo(0, eng.GetConnData(), a[0].c_str());
       *out = IdentityText(eng);
       return rc;
     }},
    {"LoginAs", "", 0, 0, 0,
     [](CQZEng& eng, const Args&, std::string* out) {
       // The session check of the command, then the switch of the operation.
       const std::uint32_t session = uCheckLoginInfo(0, eng.GetConnData(), "127.0.0.1");
       const std::uint32_t rc = session != 0 ? session : eng.SetEffectUserInfo();
       *out = "session=" + std::to_string(session) + " " + IdentityText(eng);
       return rc;
     }},
    {"IsLoginAsAllowed", "<login id>", 1, 1, 0,
     [](CQZEng&, const Args& a, std::string* out) {
       *out = "allowed=" + std::to_string(IsLoginAsAllowed(a[0].c_str()));
       return std::uint32_t{0};
     }},
    {"GetProcRS", "<procid> [archive flag|-]", 1, 2, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG storage = 0;
       ULONG* flag = FlagArg(a, 1, &storage);
       CEData* proc = nullptr;
       const std::uint32_t rc = eng.wGetProcRS(Num(a[0]), &proc, flag);
       *out = FlagText(flag);
       if (rc == 0) {
         *out += " procid=" + Field(proc, "ProcID") + " state=" + Field(proc, "State") + " name=" + Field(proc, "Name");
       }
       return rc;
     }},
    {"GetMemberUserRS", "<member id>", 1, 1, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       CEData* member = nullptr;
       const std::uint32_t rc = eng.wGetMemberUserRS(a[0].c_str(), &member);
       if (rc == 0) *out = "member=" + Field(member, "MemberID") + " login=" + Field(member, "LoginID");
       return rc;
     }},
    {"GetMemberCreatorRS", "<member id>", 1, 1, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       CEData* member = nullptr;
       const std::uint32_t rc = eng.wGetMemberCreatorRS(a[0].c_str(), &member);
       if (rc == 0) *out = "member=" + Field(member, "MemberID") + " login=" + Field(member, "LoginID");
       return rc;
     }},
    {"CheckUserAuthDef", "<defid> <org defid> <env> <folder svrid|-> <folder id> <right>", 6, 6, 0,
     [](CQZEng& eng, const Args& a, std::string*) {
       return eng.wCheckUserAuthDef(Num(a[0]), Num(a[1]), a[2].empty() ? '\0' : a[2][0], TextOrNull(a[3]), Num(a[4]),
                                    Bits(a[5]));
     }},
    {"CheckUserAuthDefShort", "<defid> <folder svrid|-> <folder id> <right>", 4, 4, 0,
     [](CQZEng& eng, const Args& a, std::string*) {
       return eng.wCheckUserAuthDef(Num(a[0]), TextOrNull(a[1]), Num(a[2]), Bits(a[3]));
     }},
    {"CheckUserAuthInst", "<procid> <folder svrid|-> <folder id> <right> [archive flag|-]", 4, 5, 0,
     [](CQZEng& eng, const Args& a, std::string* out) {
       ULONG storage = 0;
       ULONG* flag = FlagArg(a, 4, &storage);
       const std::uint32_t rc = eng.wCheckUserAuthInst(&eng, Num(a[0]), TextOrNull(a[1]), Num(a[2]), Bits(a[3]), flag);
       *out = FlagText(flag);
       return rc;
     }},
    {"LockAllAct", "<procid>", 1, 1, 1,
     [](CQZEng& eng, const Args& a, std::string*) { return eng.wLockAllAct(Num(a[0])); }},
    {"CheckProcVer", "<procid> <version>", 2, 2, 1,
     [](CQZEng& eng, const Args& a, std::string*) { return eng.wCheckProcVer(Num(a[0]), Num(a[1])); }},
    {"SeparateDBTrans", "<errcode> <send noty> <del file>", 3, 3, 1,
     [](CQZEng& eng, const Args& a, std::string*) {
       return eng.wSeparateDBTrans(static_cast<std::uint32_t>(Num(a[0])), static_cast<UWORD>(Num(a[1])),
                                   static_cast<UWORD>(Num(a[2])));
     }},
    // Interface activities: the call of the outside system in the
    // request's transaction, and the reports of outside systems, each a
    // public operation with a unit of work of its own.
    {"CallEAI", "<procid> <actseq>", 2, 2, 1,
     [](CQZEng& eng, const Args& a, std::string*) {
       VY_PROCARG arg{};
       arg.ulProcID = Num(a[0]);
       arg.ulActSeq = Num(a[1]);
       return eng.wCallSOAPInterfaceForEAI(170, &arg);
     }},
    {"CallCreateInst", "<provider> <procid> <actseq>", 3, 3, 1,
     [](CQZEng& eng, const Args& a, std::string*) {
       VY_PROCARG arg{};
       arg.ulProcID = Num(a[1]);
       arg.ulActSeq = Num(a[2]);
       return eng.wCallSOAPInterfaceToCreateInst(Num(a[0]), &arg);
     }},
    {"CompleteByEAI", "<provider> <callback id> <reply file>", 3, 3, 0,
     [](CQZEng& eng, const Args& a, std::string*) {
       std::string reply;
       if (FILE* f = std::fopen(a[2].c_str(), "rb")) {
         char buf[4096];
         std::size_t n;
         while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) reply.append(buf, n);
         std::fclose(f);
       }
       std::string key = a[1];
       CQZEng report(eng.GetConnData());
       return report.CompleteActivityByEAI(Num(a[0]), key.data(), reply.data());
     }},
    {"CompleteByOtherSystem", "<provider> <callback id> [name=value...]", 2, kAny, 0,
     [](CQZEng& eng, const Args& a, std::string*) {
       std::vector<VY_RLVNTDATA> values(a.size() - 2);
       for (std::size_t i = 2; i < a.size(); ++i) {
         const std::size_t eq = a[i].find('=');
         Copy(values[i - 2].szName, sizeof values[i - 2].szName, a[i].substr(0, eq).c_str());
         Copy(values[i - 2].szValue, sizeof values[i - 2].szValue,
              eq == std::string::npos ? "" : a[i].substr(eq + 1).c_str());
       }
       std::string key = a[1];
       CQZEng report(eng.GetConnData());
       return report.CompleteActivityByOtherSystem(Num(a[0]), key.data(), 0, nullptr,
                                                   static_cast<ULONG>(values.size()), values.data());
     }},
    // Queues a new-work-item notification for every Witem row of the
    // instance (in item order), as the work-item creation does; delivered
    // after the request commits.
    {"QueueWitemNoty", "<procid> <event time> [message]", 2, 3, 1,
     [](CQZEng& eng, const Args& a, std::string* out) {
       CEData* proc = nullptr;
       std::uint32_t rc = eng.wGetProcRS(Num(a[0]), &proc, nullptr);
       if (rc == 0) rc = eng.InsertWNotifyDataProcess(proc);
       CEData act(&eng, "Act");
       CEData witem(&eng, "Witem");
       if (rc == 0) rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, eng.GetSvrID(), a[0].c_str(), nullptr);
       if (rc == 0) rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_OF_PROC, eng.GetSvrID(), a[0].c_str(), nullptr);
       const ULONG rows = rc == 0 && witem.GetDRecordSet() != nullptr ? witem.GetDRecordSet()->GetRecordCount() : 0;
       for (ULONG row = 0; rc == 0 && row < rows; ++row) {
         witem.MoveToPos(row);
         rc = eng.InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, a[1].c_str(), &act, &witem,
                                         a.size() > 2 ? a[2].c_str() : nullptr);
       }
       *out = "queued=" + std::to_string(rows);
       return rc;
     }},
};

int Usage(const char* why) {
  std::fprintf(stderr, "engine_driver: %s\n", why);
  std::fprintf(stderr,
               "usage: engine_driver [-s svrid] [-u usrid] [-l login] [-i session] [-p procid] [-n calls] "
               "[-r requests] [-e outcome] [-t 1] [-a 1] [-k 1] <method> [argument...]\nmethods:\n");
  for (const Method& m : kMethods) std::fprintf(stderr, "  %s %s\n", m.name, m.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  VY_CONNDATA id{};
  Copy(id.szSvrID, sizeof id.szSvrID, "0000000001");
  Copy(id.szUsrID, sizeof id.szUsrID, "0000000000");
  ULONG procID = 0, calls = 1, requests = 1;
  std::uint32_t outcome = 0;
  bool sessionTable = false, actFor = false, countCommits = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0'; i += 2) {
    if (i + 1 >= argc) return Usage("an option without its value");
    const char* v = argv[i + 1];
    switch (argv[i][1]) {
      case 's': Copy(id.szSvrID, sizeof id.szSvrID, v); break;
      case 'u': Copy(id.szUsrID, sizeof id.szUsrID, v); break;
      case 'l': Copy(id.szRealUsrLoginID, sizeof id.szRealUsrLoginID, v); break;
      case 'i': Copy(id.szSessionInfo, sizeof id.szSessionInfo, v); break;
      case 'p': procID = Num(v); break;
      case 'n': calls = Num(v); break;
      case 'r': requests = Num(v); break;
      case 'e': outcome = static_cast<std::uint32_t>(Num(v)); break;
      case 't': sessionTable = Num(v) != 0; break;
      case 'a': actFor = Num(v) != 0; break;
      case 'k': countCommits = Num(v) != 0; break;
      default: return Usage("an unknown option");
    }
  }
  if (i >= argc) return Usage("no method");
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    if (std::strcmp(m.name, argv[i]) == 0) method = &m;
  }
  if (method == nullptr) return Usage("an unknown method");
  const Args args(argv + i + 1, argv + argc);
  if (args.size() < method->minArgs || (method->maxArgs != kAny && args.size() > method->maxArgs)) {
    return Usage("wrong arguments");
  }

  // The DB channel as qzserd sets it up.
  bool isPipe = true;
  std::uint32_t basePort = 0, daemonCount = 1;
  CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemonCount);
  SetDefaultDBConnectionType(isPipe, daemonCount, basePort);
  SetEncodingType(GetEncodingType());

  if (sessionTable && InitLoginMemory() != 0) return Usage("the session table cannot be loaded");

  int status = 0;
  for (ULONG r = 0; r < requests; ++r) {
    CQZEng eng(&id);
    if (procID != 0) eng.SetLogProcID(static_cast<std::uint32_t>(procID));
    std::uint32_t rc = eng.Start(method->uwTrFlag, 1, 0);
    if (rc == 0 && actFor) {
      rc = eng.SetEffectUserInfo();
      std::printf("effect %u %s\n", static_cast<unsigned>(rc), IdentityText(eng).c_str());
    }
    for (ULONG c = 0; rc == 0 && c < calls; ++c) {
      std::string out;
      rc = method->call(eng, args, &out);
      std::printf("call %u%s%s\n", static_cast<unsigned>(rc), out.empty() ? "" : " ", out.c_str());
    }
    if (rc == 0) rc = outcome;
    rc = eng.End(rc, 1, 1, -1);
    std::printf("end %u\n", static_cast<unsigned>(rc));
    std::fflush(stdout);
    if (rc != 0) status = 1;
  }
  qzeng::DrainAfterCommitWork();
  if (countCommits) std::printf("commits %llu\n", static_cast<unsigned long long>(CDConnection::CommittedTransactions()));
  return status;
}
