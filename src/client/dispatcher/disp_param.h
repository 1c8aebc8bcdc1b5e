// The dispatcher's parameters: one named text value per entry, and the
// conversions between those texts and the values an adapter hands to a
// session operation. Inputs are matched by position (their names are never
// read); outputs carry no name and a type code. Every array and text that
// crosses the dispatcher comes from VyMalloc and is freed with VyFree.
#pragma once

#include "common/runtime/qzmemory.h"

struct tagParamInfo {
  char* szName;
  char* szValue;  // null: absent
  int nType;      // outputs: 3 number or character, 7 date, 8 text, 11 boolean
};

class CDispUtil {
 public:
  // Output type codes.
  static constexpr int kNumber = 3, kDate = 7, kText = 8, kBool = 11;

  // Inputs. A text is the value pointer itself, or with bCopy a new copy
  // (null for an absent or empty value; the caller frees it). The copy is
  // whole, however long the text.
  static void GetData(const tagParamInfo& Param, char*& szParam, bool bCopy);
  // Number, boolean and date: 0 and the value, or 19000 (absent or empty)
  // or 19851 (a date that cannot be parsed); the value is written only on 0.
  static long GetData(const tagParamInfo& Param, long& lParam);
  static long GetDataBool(const tagParamInfo& Param, bool& fParam);
  static long GetData(const tagParamInfo& Param, double& dParam);
  // The first byte (signed, widened); 0 when absent or empty.
  static void GetData(const tagParamInfo& Param, int& nParam);
  static void GetData(const tagParamInfo& Param, char& nParam);

  // Decimal digits after optional blanks and sign, up to the first other
  // character; no digits give 0. A value beyond 32 bits wraps modulo 2^32,
  // so an unsigned text the library wrote reads back as the same value.
  static long String2Long(const char* szString, long* plParam);
  static long String2Bool(const char* szString, bool* pbParam);
  static long String2Date(const char* szString, double* pdParam);

  // Outputs: each sets szName to null and nType; 0, or 2000 when the text
  // cannot be allocated (the entry's value stays null), 19851 when a date
  // cannot be formatted. A text without bCopy is taken over by the entry.
  static long MakeParam(char* szValue, tagParamInfo& Param, bool bCopy);
  static long MakeParam(long lValue, tagParamInfo& Param);
  static long MakeParam(int nValue, tagParamInfo& Param);
  static long MakeParamBool(bool fValue, tagParamInfo& Param);
  static long MakeParam(double fValue, tagParamInfo& Param);

  // Frees the names and values of `count` entries and the array itself.
  static void FreeParams(tagParamInfo* pParams, long count);
};

// The outputs of one adapter call, handed to the caller whole or not at all:
// when the array or any entry's text cannot be made, Hand frees everything
// made so far, writes the out-of-memory line and returns 19033, leaving the
// caller's count and array as they were. Texts given to Text are taken over
// (freed here unless handed on).
class CDispOutputs {
 public:
  explicit CDispOutputs(long count);
  ~CDispOutputs();
  CDispOutputs(const CDispOutputs&) = delete;
  CDispOutputs& operator=(const CDispOutputs&) = delete;

  void Text(long i, char* szValue);
  void Number(long i, long lValue);
  void Char(long i, int nValue);
  void Bool(long i, bool fValue);
  void Date(long i, double dValue);
  long Hand(long* plOutParamCount, tagParamInfo** ppOutParams);

 private:
  bool Slot(long i) const { return m_pParams != nullptr && i >= 0 && i < m_lCount; }
  tagParamInfo* m_pParams;
  long m_lCount;
  bool m_fFailed = false;
};

// The texts of a failed call: when failed, each is freed and true returned
// (the adapter then answers the call's code); false otherwise.
template <class... T>
bool SAFreeIf(bool failed, T*... texts) {
  if (failed) (VyFree(texts), ...);
  return failed;
}

// The frame of a written adapter: fewer than lMin inputs, or no input array,
// answer 19000 before anything is read; an exception out of body answers
// 19993. Otherwise the adapter answers what body returns.
template <class Body>
long SAAdapterFrame(long lInParamCount, const tagParamInfo* pParams, long lMin, Body&& body) {
  try {
    if (lInParamCount < lMin || pParams == nullptr) return 19000;
    return body();
  } catch (...) {
    return 19993;
  }
}

// The usual ends of an adapter once its facade call has answered rc. Every
// text given is taken over: handed out with the outputs, or freed when the
// call failed. Each returns rc on a failure (no outputs), else what Hand
// returns (0, 19033 or 19000).

// No outputs on 0: the caller's count 0 and array null (where given).
long SAHandNone(long rc, long* plOutParamCount, tagParamInfo** ppOutParams);
// One text output on 0, or on lAccepted (a code that still carries the
// text, then returned); any other code frees the text.
long SAHandText(long rc, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams, long lAccepted = 0);
// One text output whatever the operation answered: Hand's code when it
// cannot be handed, else rc.
long SAHandTextAnyCode(long rc, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams);
// Two text outputs on 0; any other code frees both.
long SAHandTexts(long rc, char* szFirst, char* szSecond, long* plOutParamCount, tagParamInfo** ppOutParams);
// On 0 or the accepted conflict code lAccepted, two outputs: rc as a number
// and the text beside it (the adapter then answers 0); any other code frees
// the text.
long SAHandCodeAndText(long rc, long lAccepted, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams);
