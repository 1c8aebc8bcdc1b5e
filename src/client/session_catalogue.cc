#include "client/session_catalogue.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <utility>

#include "client/session.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

namespace {

std::vector<SoapItem> Items(const char* spec) {
  std::vector<SoapItem> out;
  std::istringstream in(spec);
  std::string word;
  while (in >> word) {
    const std::size_t eq = word.find('=');
    out.push_back(SoapItem{word.substr(0, eq), word[eq + 1], std::stoul(word.substr(eq + 2))});
  }
  return out;
}

// An argument of the facade call from a packed value.
template <class T>
T Unpack(SoapVal& v) {
  if constexpr (std::is_same_v<T, const char*>) return v.text;
  else if constexpr (std::is_same_v<T, bool>) return v.num != 0;
  else if constexpr (std::is_same_v<T, char**>) return v.outText;
  else if constexpr (std::is_same_v<T, long*>) return v.outNum;
  else if constexpr (std::is_same_v<T, bool*>) return v.outFlag;
  else if constexpr (std::is_same_v<T, double*>) return v.outDate;
  else if constexpr (std::is_same_v<T, char*>) return v.buffer;
  else if constexpr (std::is_same_v<T, double>) return v.date;
  else return static_cast<T>(v.num);
}

template <class... A, std::size_t... I>
long CallWith(long (CQZSession::*fn)(A...), std::vector<SoapVal>& v, std::index_sequence<I...>) {
  CQZSession session;
  return (session.*fn)(Unpack<A>(v[I])...);
}
// A facade argument past the row's values is an output its SOAP form does
// not carry back: it gets storage of the call's own, released after the
// call (a received file in the client temporary directory with it), so the
// host serves the row as the caller's TCP call would run.
template <class... A>
bool Call(long (CQZSession::*fn)(A...), std::vector<SoapVal>& v, long* pRc) {
  constexpr std::size_t n = sizeof...(A);
  if (v.size() >= n) {
    *pRc = CallWith(fn, v, std::index_sequence_for<A...>{});
    return true;
  }
  // Made at its full size and filled, not grown: g++ 12 at -O3 takes the
  // growth of a short vector for an overflow (a false -Wstringop-overflow).
  std::vector<SoapVal> all(n);
  std::copy(v.begin(), v.end(), all.begin());
  std::vector<char*> texts(n, nullptr);
  std::vector<long> nums(n, 0);
  std::unique_ptr<bool[]> flags(new bool[n]());
  std::vector<double> dates(n, 0);
  for (std::size_t i = v.size(); i < n; ++i) {
    all[i].outText = &texts[i];
    all[i].outNum = &nums[i];
    all[i].outFlag = &flags[i];
    all[i].outDate = &dates[i];
  }
  *pRc = CallWith(fn, all, std::index_sequence_for<A...>{});
  char temp[300] = "";
  const bool haveTemp = GetClientTempPath(sizeof temp, temp) == 0 && temp[0] != '\0';
  for (char* t : texts) {
    if (t == nullptr) continue;
    if (haveTemp && std::strncmp(t, temp, std::strlen(temp)) == 0 && std::strchr(t, '<') == nullptr) ::unlink(t);
    VyFree(t);
  }
  return true;
}

std::vector<SoapRow> Build() {
  std::vector<SoapRow> rows;
#define QZ_SOAP_ROW(Name, Method, Send, Receive, Rule, Params, Results) \
  rows.push_back(SoapRow{#Name, Method, Send, Receive, Rule, 0, Items(Params), Items(Results), 0});
#define QZ_SOAP_FIXED(Name, Code) rows.push_back(SoapRow{#Name, nullptr, 0, 0, 'D', Code, {}, {}, 0});
#include "client/session_ops.def"
  return rows;
}

}  // namespace

const std::vector<SoapRow>& SoapRows() {
  static const std::vector<SoapRow> rows = Build();
  return rows;
}

const SoapRow* SoapFindRow(const char* op) {
  if (op == nullptr) return nullptr;
  for (const SoapRow& r : SoapRows())
    if (std::strcmp(r.op, op) == 0) return &r;
  return nullptr;
}

// Where several rows send one method (LoginWeb and LoginWebMIME both send
// "TavikLoginWebMIME"), the host serves the row named after the method, so
// the answer carries every element the method's callers read; otherwise the
// first row that sends it.
const SoapRow* SoapFindMethod(const char* method) {
  if (method == nullptr) return nullptr;
  const SoapRow* first = nullptr;
  for (const SoapRow& r : SoapRows()) {
    if (r.method == nullptr || std::strcmp(r.method, method) != 0) continue;
    if (r.op != nullptr && std::strncmp(method, "Tavik", 5) == 0 && std::strcmp(r.op, method + 5) == 0) return &r;
    if (first == nullptr) first = &r;
  }
  return first;
}

bool SoapCallFacade(const char* op, std::vector<SoapVal>& args, long* pRc) {
  if (op == nullptr) return false;
// The cast picks the row's form where the facade also has a short one.
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  if (std::strcmp(op, #Name) == 0) return Call(static_cast<long(CQZSession::*) Decl>(&CQZSession::Name), args, pRc);
#include "client/session_ops.def"
  return false;
}

std::string SASession(const char* s) {
  if (s == nullptr) return "NULL";
  std::string text = s;
  // Every KEY attribute (by whole name) shows as NOT NULL.
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find("KEY=\"", from);
    if (at == std::string::npos) break;
    const bool whole = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\n' ||
                       text[at - 1] == '\r' || text[at - 1] == '<';
    const std::size_t open = at + 5;
    const std::size_t close = text.find('"', open);
    if (close == std::string::npos) {
      if (whole) text.replace(open, std::string::npos, "NOT NULL\"");
      break;
    }
    if (whole) {
      text.replace(open, close - open, "NOT NULL");
      from = open + 9;
    } else {
      from = close + 1;
    }
  }
  return text;
}
