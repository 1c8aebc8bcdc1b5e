// A recording facade for the dispatcher's adapters: every facade operation
// of client/session_ops.def records its call ("Op arg arg …", "&" for an
// output) and answers the code queued for it, filling its outputs with
// fixed values. Tests call a row's adapter against it and compare the calls
// and the outputs handed back with golden tables.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/capi.h"
#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/disp_param.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace qzrec {

inline std::vector<std::string> g_calls;
// Answers by operation, taken in order (none left: 0).
inline std::map<std::string, std::deque<long>> g_answers;
// What a text output gets by operation: unset "out", "" the empty text,
// "(null)" nothing.
inline std::map<std::string, std::string> g_texts;
// What a number output gets by operation (unset 7).
inline std::map<std::string, long> g_numbers;
// Tagged calls: dates show their value, and an output unset above gets a
// value that names its argument (the text "out-<op>#<i>", the number
// 1000 + i), so that a reader of the call and the outputs tells which input
// and which output stand where (front_tables_test.cc).
inline bool g_tagged = false;

inline char* Copy(const char* s) {
  char* t = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(s) + 1)));
  if (t != nullptr) std::memcpy(t, s, std::strlen(s) + 1);
  return t;
}

inline std::string Show(const char* s) { return s != nullptr ? s : "(null)"; }
inline std::string Show(long v) { return std::to_string(v); }
inline std::string Show(bool v) { return v ? "1" : "0"; }
inline std::string Show(double v) { return g_tagged ? std::to_string(v) : "date"; }
inline std::string Show(int v) { return std::to_string(v); }
inline std::string Show(char v) { return std::string(1, v); }
inline std::string Show(char** p) { return *p != nullptr ? std::string("&") + *p : "&"; }
inline std::string Show(char*) { return "buf"; }
template <class T>
inline std::string Show(T*) {
  return "&";
}

struct Filler {
  const std::string& op;
  std::size_t index;
  void operator()(char** p) const {
    VyFree(*p);
    *p = nullptr;
    const auto t = g_texts.find(op);
    if (t == g_texts.end()) {
      *p = Copy(("out-" + op + (g_tagged ? "#" + std::to_string(index) : std::string())).c_str());
    } else if (t->second != "(null)") {
      *p = Copy(t->second.c_str());
    }
  }
  void operator()(char* p) const { std::strcpy(p, "buf"); }
  void operator()(long* p) const {
    const auto n = g_numbers.find(op);
    *p = n != g_numbers.end() ? n->second : g_tagged ? 1000 + static_cast<long>(index) : 7;
  }
  void operator()(bool* p) const { *p = true; }
  void operator()(double* p) const { *p = 42600.5; }
  void operator()(int* p) const { *p = 'R'; }
  template <class T>
  void operator()(T) const {}
};

// The line a recording keeps of a call: the operation, then each argument
// as show gives it.
template <class ShowArg, class... A>
std::string CallLine(const char* op, ShowArg show, A... a) {
  std::string call = op;
  ((call += " " + show(a)), ...);
  return call;
}

struct Recording {
  template <class... A>
  long Record(const char* op, A... a) {
    g_calls.push_back(CallLine(op, [](auto v) { return Show(v); }, a...));
    const std::string name = op;
    std::size_t i = 0;
    (Filler{name, i++}(a), ...);
    auto& q = g_answers[name];
    if (q.empty()) return 0;
    const long rc = q.front();
    q.pop_front();
    return rc;
  }
#define QZ_ARGS(...) __VA_ARGS__
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  long Name Decl { return Record(#Name, QZ_ARGS Args); }
#define QZ_FACADE_SILENT(Name, Decl, Args, SoapCode) \
  long Name Decl { return Record(#Name, QZ_ARGS Args); }
#include "client/session_ops.def"
#undef QZ_ARGS
  // The creation with a parent process (no row names it as its own form).
  long CreateProcessInstance(const char* a0, const char* a1, long a2, const char* a3, const char* a4, bool a5,
                             bool a6, long a7, long a8, bool a9, bool a10, bool a11, const char* a12,
                             const char* a13, long a14, const char* a15, const char* a16, const char* a17,
                             const char* a18, long* a19, char** a20) {
    return Record("CreateProcessInstance+parent", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                  a15, a16, a17, a18, a19, a20);
  }
  // Operations of the TCP transport alone, for adapters that call it
  // directly (the recording then stands for the transport).
  long DownloadSystemFiles(const char* a0, char** a1, char** a2) { return Record("DownloadSystemFiles", a0, a1, a2); }
  long DownloadSystemIniFile(const char* a0, long a1, char** a2) { return Record("DownloadSystemIniFile", a0, a1, a2); }
};

inline void Reset() {
  g_tagged = false;
  g_calls.clear();
  g_answers.clear();
  g_texts.clear();
  g_numbers.clear();
}

inline std::vector<tagParamInfo> Inputs(const std::vector<const char*>& values) {
  std::vector<tagParamInfo> in;
  for (const char* v : values) in.push_back({nullptr, const_cast<char*>(v), 0});
  return in;
}

// The outputs as "type:value" items; "-" for no value.
inline std::string Shown(long n, tagParamInfo* out) {
  std::string s;
  for (long i = 0; i < n; ++i) {
    if (!s.empty()) s += ",";
    s += std::to_string(out[i].nType) + ":" + (out[i].szValue != nullptr ? out[i].szValue : "-");
  }
  return s;
}

struct Answer {
  long rc = 0;
  long count = -1;  // -1: untouched
  std::string outputs;
};

// One call of an adapter with the values; the caller's count and array
// preset, so an adapter that leaves them is seen (count -1).
inline Answer Call(DispatchFunction fn, const std::vector<const char*>& values) {
  std::vector<tagParamInfo> in = Inputs(values);
  tagParamInfo keep{};
  long n = 5;
  tagParamInfo* out = &keep;
  Answer a;
  a.rc = fn(static_cast<long>(in.size()), in.empty() ? nullptr : in.data(), &n, &out);
  if (out == &keep) {
    EXPECT_EQ(n, 5);
    return a;
  }
  a.count = n;
  a.outputs = Shown(n, out);
  CDispUtil::FreeParams(out, n);
  return a;
}

struct Row {
  const SADescriptor* d;
  DispatchFunction fake;  // null: an adapter without a facade (library calls)
};

// Every row of the table, its adapter against the recording facade: the
// generated one of a Plain or Keep row, or the special adapter given for it.
inline std::map<std::string, Row> Rows(const std::map<std::string, DispatchFunction>& specials) {
  std::map<std::string, Row> rows;
  std::size_t i = 0;
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy) \
  rows[#Name] = Row{&kSADescriptors[i++], SAGeneratedOrNull<Recording, SARow_##Name>()};
#include "client/dispatcher/api_table.def"
  for (const auto& [name, fn] : specials) rows[name].fake = fn;
  return rows;
}

// A value of each input kind that reads: a number, a boolean and a date of
// their own, id_or_char for a workitem id or a character, text for the rest.
inline const char* ValidOf(char kind, const char* id_or_char, const char* text) {
  switch (kind) {
    case 'n':
      return "42";
    case 'b':
      return "TRUE";
    case 'd':
      return "2016/08/05 07:29:21";
    case 'i':
    case 'c':
      return id_or_char;
    default:
      return text;
  }
}

// A value of each input kind.
inline const char* Valid(char kind, std::size_t i) {
  static const char* const texts[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
                                      "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20"};
  return ValidOf(kind, "T", texts[i % 21]);
}

// A full set of valid inputs of a row: its kinds in order, then texts up to
// its minimum.
inline std::vector<const char*> FullInputs(const Row& row) {
  std::vector<const char*> values;
  for (std::size_t i = 0; i < row.d->in.size(); ++i) values.push_back(Valid(row.d->in[i], i));
  for (long i = static_cast<long>(values.size()); i < row.d->min; ++i) values.push_back(Valid('t', i));
  return values;
}

// The calls of the last adapter run, joined.
inline std::string CallsText() {
  std::string calls;
  for (const std::string& c : g_calls) calls += (calls.empty() ? "" : " ; ") + c;
  return calls;
}

// The names of a golden table of tests/golden/client: the first word of
// each line.
inline std::vector<std::string> GoldenNames(const std::string& file) {
  std::ifstream in(qztest::SourceDir() + "/tests/golden/client/" + file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

// A loopback port that accepts connections, reached once by a request
// object so that the process has a last server.
struct LastServer {
  int fd = -1;
  long port = 0;
  LastServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    CCapi capi;
    EXPECT_EQ(capi.setConnInfo("127.0.0.1", static_cast<ULONG>(port)), 0u);
  }
  ~LastServer() { ::close(fd); }
};

}  // namespace qzrec
