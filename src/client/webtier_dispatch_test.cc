// The web tier's names through their adapters against a recording facade:
// every name of the main road (logins and sessions, instances, activities
// and engine calls, work items, variables, attachments, comments and
// signs) as one golden table of the facade call it makes and the outputs it
// hands back; the logins by answer and server; the web-service login's
// bounded retries; the login that creates an instance failing at each
// step; creation and start outputs by their flags; the letters read as int;
// the check-outs that answer the holder; the variable files with a found
// flag; the forwarded dump file's refusals; the local library calls; and
// the names the SOAP transport does not carry, through Dispatch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/capi.h"
#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/sa_settings.h"
#include "client/dispatcher/webtier_adapters.h"
#include "client/recording_facade_test.h"
#include "client/recording_specials_test.h"
#include "client/session.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace {

namespace web {

using namespace qzrec;

const std::map<std::string, DispatchFunction>& SpecialOf() { return qzrec::WebTierSpecials(); }

inline std::map<std::string, Row> Rows() { return qzrec::Rows(SpecialOf()); }

// A full set of valid inputs of a row; engineSendDumpFile's code and file
// are a dump code and the dump file given.
std::vector<const char*> RoadInputs(const Row& row, const std::string& name, const char* dump) {
  std::vector<const char*> values = FullInputs(row);
  if (name == "engineSendDumpFile") {
    values[2] = "96502";
    values[3] = dump;
  }
  return values;
}

}  // namespace web

using web::Answer;
using web::Call;

// The names of the main road: as many as the table below holds.
std::vector<std::string> RoadNames() { return qzrec::GoldenNames("webtier_calls.txt"); }

// Each name of the road with a full set of inputs: the facade call it makes
// (operation and arguments in order, "&" for an output) and its answer
// (code, output count or -1 for untouched, "type:value" outputs), one line
// per name against the golden table; then one input fewer gives 19000 with
// no call, and a failing operation's code comes back with the caller's
// outputs untouched (the check-outs still give their holder).
TEST(WebTierDispatch, EveryRoadNameAsOneGoldenTable) {
  const std::map<std::string, web::Row> rows = web::Rows();
  const std::string goldenPath = qztest::SourceDir() + "/tests/golden/client/webtier_calls.txt";
  const std::string golden = qztest::ReadFile(goldenPath);
  std::vector<std::string> names = RoadNames();
  ASSERT_EQ(names.size(), 123u);
  // A dump file inside the client temporary directory for engineSendDumpFile.
  char dump[300] = "";
  ASSERT_EQ(GetClientTempFileName("_qzwtdump", nullptr, dump), 0u);
  qztest::WriteFile(dump, "dump");
  std::string printed;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = rows.find(name);
    ASSERT_NE(it, rows.end());
    const web::Row& row = it->second;
    std::vector<const char*> values = web::RoadInputs(row, name, dump);
    if (name == "TavikSetAlternativeServer" || name == "TavikGetClientTempPathRoot" ||
        name == "TavikEncryptString" || name == "TavikGetKerberosSessionXML" || name == "TavikGetKerberosTicket" ||
        name == "TavikGetTransitions" || name == "TavikGetSubProcesses") {
      // No facade object, or the adapters of the sign-on and of the
      // archive-letter lists with tests of their own
      // (session_tcp_admin_ops_test.cc, list_form_adapters_test.cc).
      printed += name + " | local\n";
      continue;
    }
    ASSERT_NE(row.fake, nullptr) << "no adapter against the facade";
    web::Reset();
    const Answer a = Call(row.fake, values);
    std::string calls;
    for (const std::string& c : web::g_calls) calls += (calls.empty() ? "" : " ; ") + c;
    printed += name + " | " + calls + " | " + std::to_string(a.rc) + " " + std::to_string(a.count) + " " +
               a.outputs + "\n";

    if (row.d->min > 0) {
      web::Reset();
      std::vector<const char*> fewer(values.begin(), values.end() - 1);
      EXPECT_EQ(Call(row.fake, fewer).rc, 19000);
      EXPECT_TRUE(web::g_calls.empty());
    }
    // The first operation of the call failing: its code, and the outputs
    // untouched (the check-outs still answer their holder).
    if (!calls.empty()) {
      const std::string op = calls.substr(0, calls.find(' '));
      web::Reset();
      web::g_answers[op] = {1234};
      const Answer failed = Call(row.fake, values);
      EXPECT_EQ(failed.rc, 1234);
      const bool holder = name == "TavikCheckOutWorkitem" || name == "TavikCheckOutWorkitemWithSOAP";
      EXPECT_EQ(failed.count, holder ? 1 : -1);
    }
  }
  for (std::size_t at = printed.find(dump); at != std::string::npos; at = printed.find(dump))
    printed.replace(at, std::strlen(dump), "<dump>");
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(goldenPath, printed);
  EXPECT_EQ(printed, golden);
  ::unlink(dump);
}


// Logins as one table: each variant by the server's answer (success,
// logged in elsewhere, password expired or to be changed, refused) and by
// the server given or taken from the last one reached (empty address, or
// port 0).
TEST(WebTierDispatch, LoginsByAnswerAndServer) {
  qzrec::LastServer last;
  ASSERT_GT(last.port, 0);
  struct Variant {
    const char* name;
    DispatchFunction fn;
    const char* op;
    std::vector<const char*> in;  // address first, port second
    enum { kCode, kPKI, kPKIWeb } shape;
    int texts;  // text outputs after the code
  };
  const std::vector<Variant> variants = {
      {"TavikLogin", &SAWebLogin<web::Recording>, "Login", {"10.0.0.9", "7001", "ann", "pw", "FALSE"}, Variant::kCode, 1},
      {"TavikLoginWeb", &SAWebLoginWeb<web::Recording, false>, "LoginWeb",
       {"10.0.0.9", "7001", "1.2.3.4", "ann", "pw", "FALSE"}, Variant::kCode, 1},
      {"TavikLoginWebDevice", &SAWebLoginWebDevice<web::Recording>, "LoginWebDevice",
       {"10.0.0.9", "7001", "1.2.3.4", "ann", "pw", "pad", "FALSE"}, Variant::kCode, 1},
      {"TavikLoginWebMIME", &SAWebLoginWebMIME<web::Recording>, "LoginWebMIME",
       {"10.0.0.9", "7001", "1.2.3.4", "ann", "pw", "FALSE"}, Variant::kCode, 3},
      {"TavikLoginBySSO", &SAWebLoginWeb<web::Recording, true>, "LoginBySSO",
       {"10.0.0.9", "7001", "1.2.3.4", "CORP", "sid", "FALSE"}, Variant::kCode, 1},
      {"TavikLoginByPKI", &SAWebLoginByPKI<web::Recording, false>, "LoginByPKI",
       {"10.0.0.9", "7001", "ann", "CN=ann", "FALSE"}, Variant::kPKI, 1},
      {"TavikLoginByPKIWeb", &SAWebLoginByPKI<web::Recording, true>, "LoginByPKIWeb",
       {"10.0.0.9", "7001", "1.2.3.4", "ann", "CN=ann", "FALSE"}, Variant::kPKIWeb, 1},
  };
  const std::string lastServer = "127.0.0.1 " + std::to_string(last.port);
  for (const Variant& v : variants) {
    for (long answer : {0L, 3104L, 3108L, 3112L, 3101L}) {
      for (int server = 0; server < 3; ++server) {
        SCOPED_TRACE(std::string(v.name) + " answer " + std::to_string(answer) + " server " + std::to_string(server));
        std::vector<const char*> in = v.in;
        if (server == 1) in[0] = "";
        if (server == 2) in[1] = "0";
        web::Reset();
        web::g_answers[v.op] = {answer};
        const Answer a = Call(v.fn, in);
        ASSERT_EQ(web::g_calls.size(), 1u);
        const std::string call = web::g_calls[0];
        EXPECT_EQ(call.substr(0, call.find(' ', call.find(' ', std::strlen(v.op) + 1) + 1)),
                  std::string(v.op) + " " + (server == 0 ? std::string("10.0.0.9 7001") : lastServer));
        const bool carries = answer == 0 || answer == 3108 || answer == 3112;
        std::string texts;
        for (int t = 0; t < v.texts; ++t) texts += std::string(",8:out-") + v.op;
        if (v.shape == Variant::kCode) {
          EXPECT_EQ(a.rc, carries ? 0 : answer);
          EXPECT_EQ(a.outputs, carries ? "3:" + std::to_string(answer) + texts : "");
        } else if (v.shape == Variant::kPKI) {
          EXPECT_EQ(a.rc, answer);
          EXPECT_EQ(a.outputs, answer == 0 ? texts.substr(1) : "");
        } else {
          EXPECT_EQ(a.rc, answer);
          EXPECT_EQ(a.outputs, carries ? texts.substr(1) : "");
        }
        if (a.outputs.empty()) {
          EXPECT_EQ(a.count, -1);
        }
      }
    }
  }
}

// The web-service login: a user with a session gets it and "F"; a user
// without one is logged in by single sign-on with the login id found and
// gets "T" (3108 passed on as the result); the single sign-on answering
// 3104 repeats the round a bounded number of times, then gives 3104 alone.
TEST(WebTierDispatch, WebServiceLoginAndItsBound) {
  SASetWebServiceRetryPause(1);
  const std::vector<const char*> in = {"10.0.0.9", "7001", "CORP", "E77"};
  auto fn = &SAWebLoginByWebService<web::Recording>;
  web::Reset();
  Answer a = Call(fn, in);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.outputs, "8:out-LoginByWebService,8:F");
  EXPECT_EQ(web::g_calls, (std::vector<std::string>{"LoginByWebService 10.0.0.9 7001 CORP E77 & &"}));

  web::Reset();
  web::g_answers["LoginByWebService"] = {3103};
  web::g_answers["LoginBySSO"] = {3108};
  a = Call(fn, in);
  EXPECT_EQ(a.rc, 3108);
  EXPECT_EQ(a.outputs, "8:out-LoginBySSO,8:T");
  ASSERT_EQ(web::g_calls.size(), 2u);
  EXPECT_EQ(web::g_calls[1], "LoginBySSO 10.0.0.9 7001 127.0.0.1 CORP out-LoginByWebService 0 &");

  // Logged in elsewhere once, then free.
  web::Reset();
  web::g_answers["LoginByWebService"] = {3103, 3103};
  web::g_answers["LoginBySSO"] = {3104, 0};
  a = Call(fn, in);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.outputs, "8:out-LoginBySSO,8:T");
  EXPECT_EQ(web::g_calls.size(), 4u);

  // Always elsewhere: the first round and the bounded repeats, then 3104.
  web::Reset();
  for (int i = 0; i <= kSAWebServiceLoginRetries + 2; ++i) {
    web::g_answers["LoginByWebService"].push_back(3103);
    web::g_answers["LoginBySSO"].push_back(3104);
  }
  a = Call(fn, in);
  EXPECT_EQ(a.rc, 3104);
  EXPECT_EQ(a.count, -1);
  EXPECT_EQ(web::g_calls.size(), static_cast<std::size_t>(2 * (kSAWebServiceLoginRetries + 1)));

  // Any other answer of either step, without outputs.
  web::Reset();
  web::g_answers["LoginByWebService"] = {3101};
  EXPECT_EQ(Call(fn, in).count, -1);
  web::Reset();
  web::g_answers["LoginByWebService"] = {3103};
  web::g_answers["LoginBySSO"] = {3101};
  a = Call(fn, in);
  EXPECT_EQ(a.rc, 3101);
  EXPECT_EQ(a.count, -1);
  SASetWebServiceRetryPause(1000);
}

// The login that creates an instance, failing at each of its steps: the
// caller gets the failing step's code; once logged in, the session is
// always logged out again. A login that answers 3108 or 3112 (a record in
// place of a session) ends the call with that code.
TEST(WebTierDispatch, LoginAndCreateFailingAtEachStep) {
  std::vector<const char*> in = {"10.0.0.9", "7001", "ann", "pw", "FALSE", "SVR", "12", "order", "FALSE", "FALSE",
                                 "0", "0", "desc", "C1", "", "", "", "", "TRUE"};
  auto fn = &SAWebLoginAndCreateProcess<web::Recording>;
  struct Case {
    long login, create, logout;
    long rc;
    std::vector<std::string> ops;
    std::string outputs;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, {"Login", "CreateProcessInstance", "Logout"}, "3:7,8:out-CreateProcessInstance"},
      {3101, 0, 0, 3101, {"Login"}, ""},
      {0, 19026, 0, 19026, {"Login", "CreateProcessInstance", "Logout"}, ""},
      {0, 0, 19852, 19852, {"Login", "CreateProcessInstance", "Logout"}, "3:7,8:out-CreateProcessInstance"},
      {0, 19026, 19852, 19026, {"Login", "CreateProcessInstance", "Logout"}, ""},
      // A password expired or to be changed: the login's record is no
      // session, so the caller gets the login's answer and nothing follows.
      {3108, 0, 0, 3108, {"Login"}, ""},
      {3112, 0, 0, 3112, {"Login"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.login) + "/" + std::to_string(c.create) + "/" + std::to_string(c.logout));
    web::Reset();
    web::g_answers["Login"] = {c.login};
    web::g_answers["CreateProcessInstance"] = {c.create};
    web::g_answers["Logout"] = {c.logout};
    const Answer a = Call(fn, in);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.outputs, c.outputs);
    std::vector<std::string> ops;
    for (const std::string& call : web::g_calls) ops.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(ops, c.ops);
    if (ops.size() == 3) {
      EXPECT_EQ(web::g_calls[2], "Logout out-Login");
    }
  }
  web::Reset();
  in.pop_back();
  EXPECT_EQ(Call(fn, in).rc, 19000);
  EXPECT_TRUE(web::g_calls.empty()) << "18 inputs log nobody in";
}

// Creation and start: the flags passed and the two records by them.
TEST(WebTierDispatch, CreationAndStartOutputsByFlags) {
  // TavikCreateProcessInstance: sync, start, need-work-item as inputs 10-12.
  struct Case {
    const char *sync, *start, *need;
    std::string flags, outputs;
  };
  const std::vector<Case> create = {
      {"TRUE", "TRUE", "TRUE", "1 1 1", "3:7,8:out-CreateProcessInstance"},
      {"TRUE", "FALSE", "FALSE", "1 0 0", "3:7,0:-"},
      {"FALSE", "TRUE", "TRUE", "0 1 1", "0:-,0:-"},
      {"FALSE", "TRUE", "FALSE", "0 1 0", "0:-,0:-"},
  };
  for (const Case& c : create) {
    SCOPED_TRACE(c.flags);
    web::Reset();
    const Answer a = Call(&SAWebCreate<web::Recording, SACreateForm::kCreate>,
                          {"s", "SVR", "12", "order", "desc", "FALSE", "FALSE", "0", "0", c.sync, c.start, c.need, "C1",
                           "", "", "", ""});
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.outputs, c.outputs);
    ASSERT_EQ(web::g_calls.size(), 1u);
    EXPECT_NE(web::g_calls[0].find(" 0 0 " + c.flags + " C1 (null) "), std::string::npos) << web::g_calls[0];
  }
  // TavikStartProcess: its last input is both sync and need-work-item.
  for (const char* need : {"TRUE", "false"}) {
    SCOPED_TRACE(need);
    web::Reset();
    const Answer a = Call(&SAWebCreate<web::Recording, SACreateForm::kStart>,
                          {"s", "SVR", "12", "order", "FALSE", "TRUE", "0", "0", "desc", "", "", "", "", need});
    const bool yes = need[0] == 'T';
    EXPECT_EQ(a.outputs, yes ? "3:7,8:out-CreateProcessInstance" : "0:-,0:-");
    EXPECT_NE(web::g_calls[0].find(yes ? "0 1 0 0 1 1 1 (null) (null)" : "0 1 0 0 0 1 0 (null) (null)"),
              std::string::npos)
        << web::g_calls[0];
  }
  // A failed creation leaves the outputs untouched.
  web::Reset();
  web::g_answers["CreateProcessInstance"] = {19054};
  const Answer failed = Call(&SAWebCreate<web::Recording, SACreateForm::kStart>,
                             {"s", "SVR", "12", "order", "FALSE", "TRUE", "0", "0", "desc", "", "", "", "", "TRUE"});
  EXPECT_EQ(failed.rc, 19054);
  EXPECT_EQ(failed.count, -1);
  // Starting an existing instance: one record, empty without work items.
  for (const char* need : {"TRUE", "FALSE"}) {
    web::Reset();
    const Answer a = Call(&SAWebStartInstance<web::Recording, false>, {"s", "SVR", "88", "PROCESSID", need});
    EXPECT_EQ(a.outputs, need[0] == 'T' ? "8:out-StartProcessInstance" : "0:-");
    EXPECT_EQ(a.count, 1);
  }
}

// Letters read as int: the state letters of EnumProcessState, the count
// kinds, the archive and force flags (only a capital "T" is true) and the
// participant options, as input and what the operation received.
TEST(WebTierDispatch, LettersAsWhatTheServerReceives) {
  const std::map<std::string, web::Row> rows = web::Rows();
  auto last = [](const std::string& call, int back) {
    std::vector<std::string> words;
    std::istringstream in(call);
    for (std::string w; in >> w;) words.push_back(w);
    return words[words.size() - 1 - static_cast<std::size_t>(back)];
  };
  // State letters: N R S A T C D J E V M.
  for (const char* state : {"N", "R", "S", "A", "T", "C", "D", "J", "E", "V", "M", "Running", "", "r"}) {
    web::Reset();
    Call(rows.at("TavikChangeProcessState").fake, {"s", "SVR", "5", state});
    ASSERT_EQ(web::g_calls.size(), 1u);
    EXPECT_EQ(last(web::g_calls[0], 0), std::to_string(state[0] == '\0' ? 0 : state[0])) << state;
  }
  for (const char* kind : {"M", "my", "F", "C", ""}) {
    web::Reset();
    Call(rows.at("TavikGetWorkitemCount").fake, {"s", kind});
    EXPECT_EQ(last(web::g_calls[0], 1), std::to_string(kind[0] == '\0' ? 0 : kind[0])) << kind;
  }
  struct Flag {
    const char* value;
    const char* read;
  };
  for (const Flag& f : std::vector<Flag>{{"TRUE", "1"}, {"T", "1"}, {"true", "0"}, {"t", "0"}, {"", "0"}, {"1", "0"}}) {
    SCOPED_TRACE(f.value);
    web::Reset();
    Call(&SAWebDeleteProcess<web::Recording>, {"s", "5", f.value, "FALSE"});
    EXPECT_EQ(web::g_calls.at(0), std::string("DeleteProcess s 5 ") + f.read + " 0");
    web::Reset();
    Call(&SAWebDeleteProcess<web::Recording>, {"s", "5", "F", f.value});
    EXPECT_EQ(web::g_calls.at(0), std::string("DeleteProcess s 5 0 ") + f.read);
    web::Reset();
    Call(&SAWebDownloadProcess<web::Recording>, {"s", "SVR", "5", "1", f.value, "0"});
    EXPECT_EQ(web::g_calls.at(0), std::string("DownloadProcess s SVR 5 1 ") + f.read + " 0 & &");
  }
  struct Options {
    const char *complete, *routeBack, *passed;
  };
  for (const Options& o : std::vector<Options>{
           {"1", "0", "0 0"}, {"0", "2", "0 0"}, {"1", "2", "49 50"}, {"", "2", "0 50"}, {"A", "B", "65 66"}}) {
    web::Reset();
    Call(&SAWebUpdateParticipants<web::Recording>, {"s", "SVR", "5", "2", o.complete, o.routeBack, "<RS/>"});
    EXPECT_EQ(web::g_calls.at(0), std::string("UpdateParticipants s SVR 5 2 ") + o.passed + " <RS/>");
  }
}

// Check-outs with the item free, held by another member, forced, and with
// no holder: one record whatever the answer; the SOAP form answers 4030
// as 0.
TEST(WebTierDispatch, CheckOutsAnswerTheHolder) {
  struct Case {
    long answer;
    const char* force;
    const char* holder;  // "(null)": none
    long rc, rcSOAP;
    std::string outputs;
  };
  const std::vector<Case> cases = {
      {0, "FALSE", "ann", 0, 0, "8:ann"},
      {4030, "FALSE", "bob", 4030, 0, "8:bob"},
      {0, "TRUE", "ann", 0, 0, "8:ann"},
      {19852, "FALSE", "(null)", 19852, 19852, "8:-"},
  };
  for (const Case& c : cases) {
    for (bool soap : {false, true}) {
      SCOPED_TRACE(std::to_string(c.answer) + (soap ? " SOAP" : ""));
      web::Reset();
      web::g_answers["CheckOutWorkitem"] = {c.answer};
      web::g_texts["CheckOutWorkitem"] = c.holder;
      const Answer a = Call(soap ? &SAWebCheckOutWorkitem<web::Recording, true> : &SAWebCheckOutWorkitem<web::Recording, false>,
                            {"s", "SVR", "5", "1", c.force});
      EXPECT_EQ(a.rc, soap ? c.rcSOAP : c.rc);
      EXPECT_EQ(a.count, 1);
      EXPECT_EQ(a.outputs, c.outputs);
      EXPECT_EQ(web::g_calls.at(0), std::string("CheckOutWorkitem s SVR 5 1 ") + (c.force[0] == 'T' ? "1" : "0") + " &");
    }
  }
}

// Variable files with and without a stored file: the found flag first.
TEST(WebTierDispatch, VariableFilesWithAFoundFlag) {
  struct Case {
    const char* path;
    std::string outputs;
  };
  for (const Case& c : std::vector<Case>{{"/tmp/v.bin", "3:1,8:/tmp/v.bin"}, {"", "3:0,3:"}, {"(null)", "3:0,3:"}}) {
    SCOPED_TRACE(c.path);
    web::Reset();
    web::g_texts["GetRelevantDataFile"] = c.path;
    web::g_texts["GetRelevantDataFileWithScope"] = c.path;
    web::g_texts["GetGlobalRelevantDataFile"] = c.path;
    EXPECT_EQ(Call(&SAWebVariableFile<web::Recording, SAFileForm::kInstance>, {"s", "SVR", "5", "v", ""}).outputs,
              c.outputs);
    EXPECT_EQ(Call(&SAWebVariableFile<web::Recording, SAFileForm::kWithScope>, {"s", "SVR", "5", "I", "v", ""}).outputs,
              c.outputs);
    EXPECT_EQ(Call(&SAWebVariableFile<web::Recording, SAFileForm::kGlobal>, {"s", "SVR", "v", ""}).outputs, c.outputs);
  }
  web::Reset();
  web::g_answers["GetRelevantDataFile"] = {4001};
  const Answer a = Call(&SAWebVariableFile<web::Recording, SAFileForm::kInstance>, {"s", "SVR", "5", "v", ""});
  EXPECT_EQ(a.rc, 4001);
  EXPECT_EQ(a.count, -1);
}

// A fellow server's dump file: only a file of the client temporary
// directory under a forwarded command reaches the operation; anything else
// is 19000 with nothing sent.
TEST(WebTierDispatch, ForwardedDumpFileRefusals) {
  char inside[300] = "";
  ASSERT_EQ(GetClientTempFileName("_qzwtdump", nullptr, inside), 0u);
  qztest::WriteFile(inside, "dump");
  qztest::TempDir dir;
  const std::string outside = dir.file("d.dmp");
  qztest::WriteFile(outside, "dump");
  const std::string sneaky = std::string(inside) + "/../../../" + dir.path().substr(1) + "/d.dmp";
  struct Case {
    const char* command;
    std::string path;
    long rc;
  };
  const std::vector<Case> cases = {
      {"96502", inside, 0}, {"96657", inside, 0}, {"55912", inside, 0}, {"60800", inside, 0},
      {"96501", inside, 19000}, {"10100", inside, 19000}, {"96502", outside, 19000}, {"96502", sneaky, 19000},
      {"96502", "/etc/passwd", 19000}, {"96502", "", 19000}, {"96502", std::string(inside) + ".missing", 19000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    web::Reset();
    const Answer a = Call(&SAWebSendDumpFile<web::Recording>, {"s", "SVR2", c.command, c.path.c_str()});
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(web::g_calls.size(), c.rc == 0 ? 1u : 0u);
  }
  // Through Dispatch with the real facade: refused before connecting.
  std::vector<tagParamInfo> in = web::Inputs({"s", "SVR2", "96502", outside.c_str()});
  long n = 0;
  tagParamInfo* out = nullptr;
  EXPECT_EQ(Dispatch("engineSendDumpFile", 4, in.data(), &n, &out, false), 19000);
  ::unlink(inside);
}

// The library calls of the road: the cipher of a text of at most 256
// characters as decimal digits (257 refused before encrypting), the client
// temporary root, the alternative servers.
TEST(WebTierDispatch, LibraryCalls) {
  // An installation key file of the test's own for the string cipher.
  qztest::TempDir keys;
  ::mkdir(keys.file("dat").c_str(), 0700);
  qztest::WriteFile(keys.file("dat/qzcipher.key"),
                    "[Cipher]\nSTRINGKEY=0f0e0d0c0b0a09080706050403020100\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  ::chmod(keys.file("dat/qzcipher.key").c_str(), 0600);
  QZSetCipherKeyFile(keys.file("dat/qzcipher.key").c_str());
  long n = 0;
  tagParamInfo* out = nullptr;
  const std::string t256(256, 'x'), t257(257, 'x');
  std::vector<tagParamInfo> in = web::Inputs({t256.c_str()});
  ASSERT_EQ(Dispatch("TavikEncryptString", 1, in.data(), &n, &out, false), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::strlen(out[0].szValue), 768u);
  EXPECT_EQ(std::string(out[0].szValue).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(out[0].nType, CDispUtil::kText);
  CDispUtil::FreeParams(out, n);
  in = web::Inputs({t257.c_str()});
  n = 3;
  out = nullptr;
  EXPECT_EQ(Dispatch("TavikEncryptString", 1, in.data(), &n, &out, false), 19036);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Dispatch("TavikEncryptString", 0, nullptr, &n, &out, false), 19000);
  QZSetCipherKeyFile(nullptr);

  ASSERT_EQ(Dispatch("TavikGetClientTempPathRoot", 0, nullptr, &n, &out, false), 0);
  ASSERT_EQ(n, 1);
  char root[300] = "";
  GetClientTempPathRoot(sizeof root, root);
  EXPECT_STREQ(out[0].szValue, root);
  CDispUtil::FreeParams(out, n);

  in = web::Inputs({"1", "127.0.0.1;", "1;"});
  n = 3;
  out = nullptr;
  EXPECT_EQ(Dispatch("TavikSetAlternativeServer", 3, in.data(), &n, &out, false), 0);
  EXPECT_EQ(n, 0);
  in = web::Inputs({"", "127.0.0.1;", "1;"});
  EXPECT_EQ(Dispatch("TavikSetAlternativeServer", 3, in.data(), &n, &out, false), 19000);
}

// The work-item files: 4 inputs give 19000 and its own line.
TEST(WebTierDispatch, WorkitemInfoExOwnLines) {
  web::Reset();
  const Answer a = Call(&SAWebGetWorkitemInfoEx<web::Recording>, {"s", "5", "1", "FALSE"});
  EXPECT_EQ(a.rc, 19000);
  EXPECT_TRUE(web::g_calls.empty());
  web::Reset();
  EXPECT_EQ(Call(&SAWebGetWorkitemInfoEx<web::Recording>, {"s", "5", "", "FALSE", "0"}).rc, 19000);
  EXPECT_TRUE(web::g_calls.empty());
}

// Under protocol 2 the names that the SOAP transport does not carry answer
// their fixed codes through Dispatch without any request: the address set
// names a port nobody listens on, which a request would report instead.
TEST(WebTierDispatch, FixedCodesUnderSOAP) {
  const int protocol = GetProtocol();
  SetProtocol(2);
  SetURI("http://127.0.0.1:1/soap");
  struct Case {
    const char* name;
    std::vector<const char*> in;
    long rc;
  };
  const std::vector<Case> cases = {
      {"TavikGetWorkitemContext", {"<S/>", "5", "1", "0", "FALSE"}, 19996},
      {"TavikGetWorkitemInfoEx", {"<S/>", "5", "1", "FALSE", "0"}, 99999},
      {"TavikCreateProcessInstanceByEventEx",
       {"<S/>", "SVR", "12", "n", "d", "FALSE", "FALSE", "0", "0", "TRUE", "TRUE", "TRUE", "", "", "7", "", "", "", ""},
       19996},
  };
  for (const Case& c : cases) {
    std::vector<tagParamInfo> in = web::Inputs(c.in);
    long n = 4;
    tagParamInfo* out = nullptr;
    EXPECT_EQ(Dispatch(c.name, static_cast<long>(in.size()), in.data(), &n, &out, false), c.rc) << c.name;
    EXPECT_EQ(n, 4) << c.name;
  }
  SetProtocol(protocol);
}

// Each allocation of a successful call failing in turn: the adapter either
// still succeeds or answers a code with the caller's count and array as
// they were; nothing it made is left behind (the leak check at the end of
// the program sees every block).
TEST(WebTierDispatch, NoHalfOutputsWhenMemoryRunsOut) {
  const std::map<std::string, web::Row> rows = web::Rows();
  char dump[300] = "";
  ASSERT_EQ(GetClientTempFileName("_qzwtdump", nullptr, dump), 0u);
  qztest::WriteFile(dump, "dump");
  SASetWebServiceRetryPause(0);
  for (const auto& [name, fn] : web::SpecialOf()) {
    SCOPED_TRACE(name);
    const web::Row& row = rows.at(name);
    std::vector<const char*> values = web::RoadInputs(row, name, dump);
    web::Reset();
    unsigned calls = 0;
    {
      QZFaultScope count(QZFault::kAlloc, 100000);
      ASSERT_EQ(Call(fn, values).rc, 0);
      calls = QZFaultCalls(QZFault::kAlloc);
    }
    for (unsigned n = 1; n <= calls; ++n) {
      web::Reset();
      Answer a;
      {
        QZFaultScope fail(QZFault::kAlloc, n);
        a = Call(fn, values);
      }
      if (a.rc != 0) {
        EXPECT_EQ(a.count, -1) << n << ": " << a.rc;
      }
    }
  }
  SASetWebServiceRetryPause(1000);
  ::unlink(dump);
}

// The last server taken by a login without an address is one pair: while
// other threads reach two servers by different names, a login never takes
// the address of one with the port of the other.
TEST(WebTierDispatch, LastServerReadAsOnePair) {
  qzrec::LastServer first;
  qzrec::LastServer second;
  ASSERT_GT(first.port, 0);
  ASSERT_GT(second.port, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, seen{0};
  std::vector<std::thread> threads;
  // The writers go on until the readers have read while they write: on a
  // loaded machine 60 writes alone may all end before a reader first runs.
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 60 || (seen.load() < 200 && i < 1000000); ++i) {
        CCapi capi;
        if (w == 0) {
          capi.setConnInfo("127.0.0.1", static_cast<ULONG>(first.port));
        } else {
          capi.setConnInfo("localhost", static_cast<ULONG>(second.port));
        }
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      while (!stop) {
        const sa_web::Server s = sa_web::ChooseServer("", 0);
        // The pairs set: each server by its name, and the second one by
        // the address its own first connection used.
        const bool numeric = std::strcmp(s.address, "127.0.0.1") == 0;
        const bool named = std::strcmp(s.address, "localhost") == 0;
        if (!((numeric && (s.port == first.port || s.port == second.port)) || (named && s.port == second.port)))
          ++torn;
        ++seen;
      }
    });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
