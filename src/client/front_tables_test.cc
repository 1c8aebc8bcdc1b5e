// The two generated pages of the library's fronts, each compared with the
// page made here from the code (QZ_UPDATE_GOLDEN=1 writes the page made
// here over it; cmake --build <tree> --target front_tables_update runs
// that):
//  - docs/soap-methods.md: every operation of the operation table with its
//    SOAP method, message types, parameters and results in order, each with
//    its kind and the argument it carries, from the same rows the SOAP
//    transport and the test SOAP host read (client/session_catalogue.h);
//  - docs/dispatch-inputs.md: every API name of the function table with its
//    inputs and outputs in order as its adapter reads and makes them. Each
//    adapter runs against the recording facade with one valid value per
//    input, then once per input with that input alone changed: the argument
//    of the call that changes is the one the input lands in; outputs carry
//    values that name the argument they came from. The few names whose
//    adapters call the library itself are the notes below, held to their
//    rows' input counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/recording_facade_test.h"
#include "client/recording_specials_test.h"
#include "client/session_catalogue.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace {

// One declaration of the operation table: the names of its arguments.
struct Declaration {
  std::string op;
  std::vector<std::string> args;
};

std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
}

// "(const char* szA, long lB)" to its argument names.
Declaration Parse(const char* op, const char* decl) {
  Declaration d{op, {}};
  std::string text = Trimmed(decl);
  if (text.size() >= 2 && text.front() == '(') text = text.substr(1, text.size() - 2);
  std::size_t from = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c != ',' || depth != 0) continue;
    const std::string part = Trimmed(text.substr(from, i - from));
    std::size_t end = part.size();
    std::size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(part[begin - 1])) || part[begin - 1] == '_')) --begin;
    if (!part.empty()) d.args.push_back(part.substr(begin, end - begin));
    from = i + 1;
  }
  return d;
}

const std::vector<Declaration>& Declarations() {
  static const std::vector<Declaration> all = [] {
    std::vector<Declaration> d;
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) d.push_back(Parse(#Name, #Decl));
#define QZ_FACADE_SILENT(Name, Decl, Args, SoapCode) d.push_back(Parse(#Name, #Decl));
#define QZ_FACADE_CALL(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs) \
  d.push_back(Parse(#Name, #Decl));
#define QZ_FACADE_OVERLOAD(Name, Decl, Fmt, LogArgs, Call) d.push_back(Parse(#Name, #Decl));
#define QZ_FACADE_SHORT(Name, Decl, Fmt, LogArgs, Call) d.push_back(Parse(#Name, #Decl));
#define QZ_FACADE_LOCAL(Name, Decl, Args, Impl, ErrFmt, ErrArgs) d.push_back(Parse(#Name, #Decl));
#define QZ_SOAP_ONLY_OP(Name, Decl, Args, Fmt, LogArgs) d.push_back(Parse(#Name, #Decl));
#include "client/session_ops.def"
    // The operations of the TCP transport alone that adapters call.
    d.push_back(Parse("DownloadSystemFiles", "(const char* szSessionInfoXML, char** pszUserIniFilePath, "
                                             "char** pszSystemIniFilePath)"));
    d.push_back(Parse("DownloadSystemIniFile", "(const char* szServerIP, long lServerPort, "
                                               "char** ppszSystemIniFilePath)"));
    return d;
  }();
  return all;
}

// The argument names of an operation with that many arguments (a recorded
// "Op+parent" is the creation with a parent process).
const std::vector<std::string>* ArgsOf(std::string op, std::size_t count) {
  if (op == "CreateProcessInstance+parent") op = "CreateProcessInstance";
  for (const Declaration& d : Declarations())
    if (d.op == op && d.args.size() == count) return &d.args;
  return nullptr;
}

// The declaration a SOAP row's arguments are counted in: the first of its
// operation's forms that holds every argument the row names.
const std::vector<std::string>* ArgsOf(const SoapRow& row) {
  std::size_t count = 0;
  for (const auto* items : {&row.params, &row.results})
    for (const SoapItem& it : *items) count = std::max(count, it.arg + 1);
  for (const Declaration& d : Declarations())
    if (d.op == row.op && d.args.size() >= count) return &d.args;
  return nullptr;
}

std::string Code(const std::string& s) { return "`" + s + "`"; }

// The committed page against the one made here: written over it with
// QZ_UPDATE_GOLDEN set, else the first line where they part.
void HoldPage(const std::string& name, const std::string& made) {
  const std::string path = qztest::SourceDir() + "/docs/" + name;
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(path, made);
  const std::string have = qztest::ReadFile(path);
  if (have == made) return;
  std::size_t line = 1, at = 0;
  while (at < have.size() && at < made.size() && have[at] == made[at]) line += have[at++] == '\n' ? 1 : 0;
  auto lineAt = [&](const std::string& s) {
    const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t begin = from == std::string::npos || at == 0 ? 0 : from + 1;
    return s.substr(begin, s.find('\n', begin) - begin);
  };
  ADD_FAILURE() << "docs/" << name << " parts from the code at line " << line << ":\n  page: " << lineAt(have)
                << "\n  code: " << lineAt(made) << "\nrun: cmake --build <tree> --target front_tables_update";
}

// ---- docs/soap-methods.md ------------------------------------------------

const char* SoapKind(char kind) {
  switch (kind) {
    case 't': return "text";
    case 's': return "password, enciphered";
    case 'c': return "CDATA";
    case 'f': return "file (MIME part)";
    case 'l': return "file list (MIME parts)";
    case 'b': return "Base64";
    case 'u': return "UTF-8";
    case 'n': return "number";
    case 'o': return "TRUE/FALSE";
    case 'd': return "date";
    case 'h': return "letter";
    default: return "?";
  }
}

const char* SoapRule(char rule) {
  switch (rule) {
    case 'D': return "whatever the code";
    case 'S': return "on 0";
    case 'P': return "on 0, into a given pointer";
    case 'W': return "on 0 or 3103";
    case 'K': return "on 0 or 4093";
    case 'X': return "on 0 or 4092";
    default: return "?";
  }
}

std::string SoapItems(const std::vector<SoapItem>& items, const std::vector<std::string>* args) {
  std::string out;
  for (const SoapItem& it : items) {
    if (!out.empty()) out += ", ";
    out += Code(it.name) + " " + SoapKind(it.kind);
    if (args != nullptr && it.arg < args->size()) out += " (" + Code((*args)[it.arg]) + ")";
  }
  return out.empty() ? "-" : out;
}

std::string SoapPage() {
  std::string page =
      "<!-- Made by src/client/front_tables_test.cc from src/client/session_ops.def: edit that, then run\n"
      "     `cmake --build <tree> --target front_tables_update`. -->\n"
      "# SOAP methods\n\n"
      "Every operation of the library's SOAP form, in the order of the operation table\n"
      "(src/client/session_ops.def): its method (the element inside `SOAP-ENV:Body`),\n"
      "the message types of the request and of the reply (plain: the envelope alone;\n"
      "MIME: a multipart body whose first part is the envelope), the parameters in the\n"
      "order they are written, each with its kind and the facade argument it carries,\n"
      "the result elements the reply holds, and when the library reads them. How each\n"
      "kind is written, how a host answers and what its faults mean:\n"
      "[fronts.md](fronts.md). An operation marked \"not sent\" never reaches the host:\n"
      "the library answers it the code given.\n\n"
      "| operation | method | request / reply | parameters | results | results read |\n"
      "| --- | --- | --- | --- | --- | --- |\n";
  for (const SoapRow& row : SoapRows()) {
    const std::vector<std::string>* args = ArgsOf(row);
    if (row.method == nullptr) {
      page += "| " + Code(row.op) + " | not sent | - | - | - | answers " + std::to_string(row.fixedCode) + " |\n";
      continue;
    }
    page += "| " + Code(row.op) + " | " + Code(row.method) + " | " + (row.send == 1 ? "MIME" : "plain") + " / " +
            (row.receive == 1 ? "MIME" : "plain") + " | " + SoapItems(row.params, args) + " | " +
            SoapItems(row.results, args) + " | " + SoapRule(row.rule) + " |\n";
  }
  return page;
}

TEST(FrontTables, SoapMethodsPageIsTheOperationTable) {
  const std::string page = SoapPage();
  // Every argument a parameter or a result names is an argument of its
  // operation's declaration.
  for (const SoapRow& row : SoapRows()) {
    SCOPED_TRACE(row.op);
    const std::vector<std::string>* args = ArgsOf(row);
    ASSERT_NE(args, nullptr) << "no declaration holds the row's arguments";
    for (const auto* items : {&row.params, &row.results})
      for (const SoapItem& it : *items) EXPECT_LT(it.arg, args->size()) << it.name;
  }
  HoldPage("soap-methods.md", page);
}

// ---- docs/dispatch-inputs.md ---------------------------------------------

// A recorded call: the operation and the arguments as the recording shows
// them.
struct SeenCall {
  std::string op;
  std::vector<std::string> args;
};

std::vector<SeenCall> Calls() {
  std::vector<SeenCall> calls;
  for (const std::string& line : qzrec::g_calls) {
    SeenCall c;
    std::size_t from = 0, at;
    bool first = true;
    while (true) {
      at = line.find(' ', from);
      const std::string word = line.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (first) c.op = word;
      else c.args.push_back(word);
      first = false;
      if (at == std::string::npos) break;
      from = at + 1;
    }
    calls.push_back(c);
  }
  return calls;
}

struct Recorded {
  long rc = 0;
  std::vector<SeenCall> calls;
  std::string outputs;
};

Recorded RunWith(DispatchFunction fn, const std::vector<std::string>& values) {
  std::vector<const char*> v;
  for (const std::string& s : values) v.push_back(s.c_str());
  qzrec::Reset();
  qzrec::g_tagged = true;
  const qzrec::Answer a = qzrec::Call(fn, v);
  Recorded r{a.rc, Calls(), a.outputs};
  qzrec::Reset();
  return r;
}

const char* InputKind(char kind) {
  switch (kind) {
    case 'h': return "query handle";
    case 'n': return "number";
    case 'b': return "boolean";
    case 'd': return "date";
    case 'i':
    case 'c': return "letter";
    default: return "text";
  }
}

// Other values of an input of that kind, tried in turn: a text read as a
// letter flag shows itself only as a capital T; a number the adapter checks
// (a forwarded command) takes a second one.
std::vector<std::string> Changed(char kind, const std::string& base) {
  switch (kind) {
    case 'n': return {"43", std::to_string(std::atol(base.c_str()) + 2)};
    case 'b': return {"FALSE"};
    case 'd': return {"2017/09/06 08:30:22"};
    case 'i':
    case 'c': return {"U", "F"};
    default: return {"x" + base, "T"};
  }
}

// The name of argument a of call c ("Op `name`" when the adapter makes
// several calls).
std::string ArgName(const std::vector<SeenCall>& calls, std::size_t c, std::size_t a) {
  const std::vector<std::string>* names = ArgsOf(calls[c].op, calls[c].args.size());
  const std::string name = names != nullptr && a < names->size() ? Code((*names)[a]) : "argument " + std::to_string(a);
  return calls.size() > 1 ? calls[c].op + " " + name : name;
}

// What one input of a row lands in: the text, and the arguments (call,
// position) it fills.
struct Landing {
  std::string text;
  std::set<std::pair<std::size_t, std::size_t>> args;
};
Landing Lands(DispatchFunction fn, const std::vector<std::string>& base, const Recorded& first, std::size_t i,
              const std::vector<std::string>& others) {
  bool refused = false;
  for (const std::string& other : others) {
    std::vector<std::string> values = base;
    values[i] = other;
    const Recorded r = RunWith(fn, values);
    if (r.calls.empty() && r.rc != 0) {
      refused = true;  // a value the adapter checks: try the next
      continue;
    }
    bool sameCalls = r.calls.size() == first.calls.size();
    for (std::size_t c = 0; sameCalls && c < r.calls.size(); ++c)
      sameCalls = r.calls[c].op == first.calls[c].op && r.calls[c].args.size() == first.calls[c].args.size();
    if (!sameCalls) return {"chooses the call", {}};
    Landing l;
    for (std::size_t c = 0; c < r.calls.size(); ++c)
      for (std::size_t a = 0; a < r.calls[c].args.size(); ++a)
        if (r.calls[c].args[a] != first.calls[c].args[a]) {
          l.text += (l.text.empty() ? "" : " and ") + ArgName(first.calls, c, a);
          l.args.insert({c, a});
        }
    if (!l.args.empty()) {
      if (other == "T" && others.size() > 1 && others[0] != "T") l.text += " (a letter flag: true for a capital T)";
      return l;
    }
    if (r.outputs != first.outputs) return {"chooses the outputs", {}};
  }
  return {refused ? "checked" : "not read", {}};
}

// The arguments of the calls that no input feeds, with what the adapter
// passes.
std::string Fixed(const std::vector<SeenCall>& calls, const std::set<std::pair<std::size_t, std::size_t>>& fed) {
  std::string out;
  for (std::size_t c = 0; c < calls.size(); ++c)
    for (std::size_t a = 0; a < calls[c].args.size(); ++a) {
      const std::string& v = calls[c].args[a];
      if (fed.count({c, a}) != 0 || v.rfind("&", 0) == 0 || v == "buf") continue;
      std::string shown = v == "(null)"                ? "null"
                          : v.empty()                  ? "\"\""
                          : v.rfind("out-", 0) == 0    ? "the output of " + v.substr(4, v.find('#') - 4)
                                                       : "\"" + v + "\"";
      out += (out.empty() ? "" : ", ") + ArgName(calls, c, a) + " " + shown;
    }
  return out;
}

// The outputs as the adapter hands them: each "type:value" item, named by
// the argument its value came from where it carries one (a boolean or a
// date carries none: a plain adapter's are its operation's outputs in
// order); a number or text that names none the adapter made itself.
std::string Outputs(const std::string& shown, const std::vector<SeenCall>& calls, bool plain) {
  if (shown.empty()) return "-";
  std::string out;
  std::size_t from = 0, n = 0;
  while (from <= shown.size()) {
    std::size_t at = shown.find(',', from);
    const std::string item = shown.substr(from, at == std::string::npos ? std::string::npos : at - from);
    const std::string type = item.substr(0, item.find(':'));
    const std::string value = item.substr(item.find(':') + 1);
    const char* word = type == "3" ? "number" : type == "7" ? "date" : type == "11" ? "boolean" : "text";
    std::string what;
    for (std::size_t c = 0; c < calls.size() && what.empty(); ++c) {
      const std::string tag = "out-" + calls[c].op + "#";
      std::size_t arg = calls[c].args.size();
      if (value.rfind(tag, 0) == 0) arg = std::stoul(value.substr(tag.size()));
      else if (type == "3" && value.size() == 4 && value[0] == '1' && std::isdigit(static_cast<unsigned char>(value[3])))
        arg = std::stoul(value) - 1000;
      if (arg < calls[c].args.size() && calls[c].args[arg].rfind("&", 0) == 0) what = ArgName(calls, c, arg) + " ";
    }
    if (what.empty() && plain && calls.size() == 1) {
      std::size_t k = 0;
      for (std::size_t a = 0; a < calls[0].args.size() && what.empty(); ++a)
        if (calls[0].args[a].rfind("&", 0) == 0 && k++ == n) what = ArgName(calls, 0, a) + " ";
    }
    const bool made = what.empty() && (type == "3" || type == "8");
    out += (out.empty() ? "" : ", ") + std::to_string(n++) + " " + what + word + (made ? " (made by the adapter)" : "");
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// The names whose adapters call the library itself (the facade without a
// template, the TCP transport, or no operation), as their adapters read
// and make their inputs and outputs (list_form_adapters.cc,
// ldap_kerberos_adapters.cc, webtier_adapters.cc, settings_adapters.cc).
// "#k" stands for argument k of the operation's declaration.
struct Note {
  const char* op;  // "" for none
  std::size_t arity;
  std::vector<std::string> in, out;
  const char* fixed;
};
const std::map<std::string, Note>& Notes() {
  static const std::map<std::string, Note> m = {
      {"TavikEncryptString", {"EncryptString", 2, {"#0"}, {"#1 text (the digits)"}, ""}},
      {"TavikGetClientTempPathRoot", {"", 0, {}, {"the client temporary directory's root, text"}, ""}},
      {"TavikSetSALogPath", {"", 0, {"the log directory, text"}, {}, ""}},
      {"TavikSetAlternativeServer",
       {"", 0, {"the number of servers, number", "their addresses, text", "their ports, text"}, {}, ""}},
      {"TavikGetKerberosSessionXML",
       {"GetKerberosSSOSessionXML", 12, {"#0", "#1 number", "#2", "#3 boolean (as 1 or 0)", "#4"},
        {"the result, number", "#5 text", "#6 number", "#7 number", "#8 text", "#10 text"}, ""}},
      {"TavikGetKerberosTicket",
       {"GetKerberosSSOTicket", 5, {"#0", "#1 number", "#2"}, {"#3 text (Base64)", "#4 number"}, ""}},
      {"TavikGetTransitions",
       {"GetTransitions", 5, {"#0", "#1", "#2 number", "#3 (a letter flag: true for a capital T)"}, {"#4 text"}, ""}},
      {"TavikGetSubProcesses",
       {"GetSubProcesses", 7, {"#0", "#1", "#2", "#3 number", "#4 number", "#5 (a letter flag: true for a capital T)"},
        {"#6 text"}, ""}},
      {"TavikGetApplications",
       {"GetApplications", 7, {"#0", "#1", "#2 number", "#3 number", "#4 number", "#5 boolean (read only when six are given)"},
        {"#6 text"}, ""}},
      {"TavikGetApplicationsEx",
       {"GetApplications", 7, {"#0", "#1", "#2 number", "#3 number", "#4 number", "#5 boolean (read only when six are given)"},
        {"#6 text"}, ""}},
      {"TavikGetFoldersMIME", {"GetFoldersMIME", 4, {"#0", "#1"}, {"#3 text"}, "#2 true"}},
      {"TavikGetUsersMIME", {"GetUsersMIME", 4, {"#0", "#1"}, {"#3 text"}, "#2 true"}},
      {"TavikGetDepartmentsMIME", {"GetDepartmentsMIME", 4, {"#0", "#1"}, {"#3 text"}, "#2 true"}},
      {"TavikGetFormWSDLData", {"", 0, {"`szSessionInfoXML`", "`szProcessServerID`"}, {"`ppszResultXML` text"},
                                "(CQZSessionTCP::GetFormWSDLData, over TCP whatever the protocol)"}},
      {"TavikGetFormWebAppData", {"", 0, {"`szSessionInfoXML`", "`szProcessServerID`"}, {"`ppszResultXML` text"},
                                  "(CQZSessionTCP::GetFormWebAppData, over TCP whatever the protocol)"}},
      {"TavikUpdateFormWSDLData", {"", 0, {"`szSessionInfoXML`", "`szRecordSetXML`"}, {},
                                   "(CQZSessionTCP::UpdateFormWSDLData, over TCP whatever the protocol)"}},
      {"TavikGetLDAPPreviewResult",
       {"", 0,
        {"`szSessionInfoXML`", "`szLDAPSvrID`", "`szBaseDN`", "`szAttributes`", "`szUserFilter`",
         "`lEntryCountLimit` number"},
        {"`pszFilePath` text"}, "(CQZSessionTCP::GetLDAPPreviewResult, over TCP whatever the protocol)"}},
  };
  return m;
}

std::string NoteText(const Note& note, const std::string& item) {
  if (item.rfind('#', 0) != 0) return item;
  const std::size_t end = item.find(' ');
  const std::size_t k = std::stoul(item.substr(1, end));
  const std::vector<std::string>* names = ArgsOf(note.op, note.arity);
  const std::string name = names != nullptr && k < names->size() ? Code((*names)[k]) : "?";
  return end == std::string::npos ? name : name + item.substr(end);
}

std::string NoteList(const Note& note, const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (out.empty() ? "" : ", ") + std::to_string(i) + " " + NoteText(note, items[i]);
  return out.empty() ? "-" : out;
}

const char* Policy(SAPolicy p) {
  switch (p) {
    case SAPolicy::kPlain: return "plain";
    case SAPolicy::kKeep: return "plain, outputs kept";
    case SAPolicy::kRefuse: return "refused";
    default: return "by hand";
  }
}

TEST(FrontTables, DispatchInputsPageIsTheAdapters) {
  std::map<std::string, DispatchFunction> specials = qzrec::WebTierSpecials();
  for (const auto* m : {&qzrec::AdminSpecials(), &qzrec::EdgeSpecials()}) specials.insert(m->begin(), m->end());
  const std::map<std::string, qzrec::Row> rows = qzrec::Rows(specials);
  // engineSendDumpFile sends only a dump file of the client temporary
  // directory under a forwarded command.
  char dump[300] = "", otherDump[300] = "";
  ASSERT_EQ(GetClientTempFileName("_qzftdump", nullptr, dump), 0u);
  ASSERT_EQ(GetClientTempFileName("_qzftdump", nullptr, otherDump), 0u);
  qztest::WriteFile(dump, "dump");
  qztest::WriteFile(otherDump, "dump");

  std::string page =
      "<!-- Made by src/client/front_tables_test.cc from the function table src/client/dispatcher/api_table.def\n"
      "     and its adapters: edit those, then run `cmake --build <tree> --target front_tables_update`. -->\n"
      "# Dispatch inputs\n\n"
      "Every API name of `Dispatch` (and of the Java entry), in the order of the\n"
      "function table (src/client/dispatcher/api_table.def): how many inputs it needs\n"
      "at least (fewer answer 19000), its inputs by position (0 is the first\n"
      "`tagParamInfo` of the input array) with the facade argument each one fills and\n"
      "its kind, the facade operation it calls with the arguments no input fills, and\n"
      "its outputs by position. Inputs are texts: a number as decimal digits, a boolean\n"
      "as \"TRUE\" or \"1\" (any other text is false), a date as \"YYYY/MM/DD hh:mm:ss\"\n"
      "(UTC), a letter as its character; an empty number, boolean or date answers\n"
      "19000. Outputs come back as texts with a type code (3 number, 7 date, 8 text,\n"
      "11 boolean) and no names. The rest of the calling convention: [fronts.md](fronts.md).\n\n"
      "| API name | adapter | fewest | inputs | operation and fixed arguments | outputs |\n"
      "| --- | --- | --- | --- | --- | --- |\n";
  for (const SADescriptor& d : kSADescriptors) {
    const std::string name(d.name);
    SCOPED_TRACE(name);
    const qzrec::Row& row = rows.at(name);
    std::string line = "| " + Code(name) + " | " + Policy(d.policy) + " | " + std::to_string(d.min) + " | ";
    if (d.policy == SAPolicy::kRefuse) {
      page += line + "- | none: answers 19992 | - |\n";
      continue;
    }
    const auto note = Notes().find(name);
    if (row.fake == nullptr) {
      ASSERT_NE(note, Notes().end()) << "an adapter that is neither run here nor noted";
      const Note& n = note->second;
      EXPECT_EQ(n.in.size(), d.in.size()) << "the note's inputs are not the row's";
      if (*n.op != '\0') {
        EXPECT_NE(ArgsOf(n.op, n.arity), nullptr) << n.op;
      }
      std::string op = *n.op != '\0' ? Code(n.op) : std::string("none, in the library");
      if (*n.fixed != '\0') op = (*n.op != '\0' ? op + "; " : std::string()) + NoteText(n, n.fixed);
      page += line + NoteList(n, n.in) + " | " + op + " | " + NoteList(n, n.out) + " |\n";
      continue;
    }
    EXPECT_EQ(note, Notes().end()) << "noted, but its adapter runs here";
    std::vector<std::string> base;
    for (const char* v : qzrec::FullInputs(row)) base.push_back(v);
    if (name == "engineSendDumpFile") {
      base[2] = "96502";
      base[3] = dump;
    }
    const Recorded first = RunWith(row.fake, base);
    EXPECT_FALSE(first.calls.empty()) << "no call with valid inputs: " << first.rc;
    if (first.calls.empty()) continue;
    std::string inputs;
    std::set<std::pair<std::size_t, std::size_t>> fed;
    for (std::size_t i = 0; i < base.size(); ++i) {
      const char kind = i < d.in.size() ? d.in[i] : 't';
      std::vector<std::string> others = Changed(kind, base[i]);
      if (name == "engineSendDumpFile" && i == 3) others = {otherDump};
      const Landing into = Lands(row.fake, base, first, i, others);
      fed.insert(into.args.begin(), into.args.end());
      inputs += (inputs.empty() ? "" : ", ") + std::to_string(i) + " " + into.text + " " + InputKind(kind) +
                (static_cast<long>(i) >= d.min ? " (optional)" : "");
    }
    std::string ops;
    for (const SeenCall& c : first.calls) ops += (ops.empty() ? "" : ", then ") + Code(c.op.substr(0, c.op.find('+')));
    const std::string fixed = Fixed(first.calls, fed);
    page += line + (inputs.empty() ? "-" : inputs) + " | " + ops + (fixed.empty() ? "" : "; " + fixed) + " | " +
            Outputs(first.outputs, first.calls, d.policy == SAPolicy::kPlain || d.policy == SAPolicy::kKeep) + " |\n";
  }
  ::unlink(dump);
  ::unlink(otherDump);
  for (std::size_t at = page.find(dump); at != std::string::npos; at = page.find(dump))
    page.replace(at, std::strlen(dump), "<dump file>");
  HoldPage("dispatch-inputs.md", page);
}

}  // namespace
