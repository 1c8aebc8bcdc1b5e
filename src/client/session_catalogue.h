// What the session facade, the SOAP transport and the SOAP host read from
// the operation catalogue (client/session_ops.def): the SOAP row of an
// operation by name or by method, the values of one call packed by
// argument position, and the facade call of an operation from such values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One argument of a call, by position: a text, a number (flags too), or
// an output (a text or a number).
// A text output may also carry an input (a paged list's query handle).
struct SoapVal {
  const char* text = nullptr;
  long num = 0;  // numbers, flags and letters
  char** outText = nullptr;
  long* outNum = nullptr;
  double date = 0;
  bool* outFlag = nullptr;
  double* outDate = nullptr;
  char* buffer = nullptr;  // a caller's buffer the SOAP form leaves alone
};
inline SoapVal SoapPack(const char* s) { return SoapVal{s}; }
inline SoapVal SoapPack(long v) { return SoapVal{nullptr, v}; }
inline SoapVal SoapPack(int v) { return SoapVal{nullptr, v}; }
inline SoapVal SoapPack(bool v) { return SoapVal{nullptr, v ? 1 : 0}; }
inline SoapVal SoapPack(char v) { return SoapVal{nullptr, static_cast<unsigned char>(v)}; }
inline SoapVal SoapPack(char** p) { return SoapVal{.outText = p}; }
inline SoapVal SoapPack(long* p) { return SoapVal{.outNum = p}; }
inline SoapVal SoapPack(double d) { return SoapVal{.date = d}; }
inline SoapVal SoapPack(bool* p) { return SoapVal{.outFlag = p}; }
inline SoapVal SoapPack(double* p) { return SoapVal{.outDate = p}; }
inline SoapVal SoapPack(char* p) { return SoapVal{.buffer = p}; }

// One parameter or result of a SOAP row.
struct SoapItem {
  std::string name;
  char kind;  // t s c f l b u n o d h
  std::size_t arg;
};

struct SoapRow {
  const char* op;
  const char* method;  // null for an operation that never reaches the host
  long send, receive;
  char rule;
  long fixedCode;
  std::vector<SoapItem> params, results;
  std::size_t argCount;  // arguments of the operation
};

// The row of an operation by name or by SOAP method; null when none.
const SoapRow* SoapFindRow(const char* op);
const SoapRow* SoapFindMethod(const char* method);
// Every row.
const std::vector<SoapRow>& SoapRows();

// Every method of the facade by name, in catalogue order (an overload
// repeats its name).
const char* const* SAFacadeMethodNames(std::size_t* count);

// Runs the facade operation of that name with the values (null when the
// facade has no such operation; *pRc is then untouched).
bool SoapCallFacade(const char* op, std::vector<SoapVal>& args, long* pRc);

// Log helpers: a text or "NULL"; "NOT NULL"/"NULL" for a secret; the
// session text with its KEY value shown as "NOT NULL" ("NULL" for none).
inline const char* SANull(const char* s) { return s != nullptr ? s : "NULL"; }
inline const char* SAHidden(const char* s) { return s != nullptr && *s != '\0' ? "NOT NULL" : "NULL"; }
std::string SASession(const char* s);
// A text or "NIL" for a missing one (the lines that print "NIL").
inline const char* SANil(const char* shown, const char* s) { return s != nullptr ? shown : "NIL"; }
