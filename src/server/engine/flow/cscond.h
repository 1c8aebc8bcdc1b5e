// The condition language of transition, post, merge, loop and split
// conditions: numbers, strings, process variables and terms that ask the
// database about work items, responses, deadlines and transitions.
// CSCond evaluates one expression text for one routing step while it scans
// it (recursive descent, no syntax tree); every variable and term is read
// when the scanner meets it. Rules and examples: docs/conditions.md.
//
// What stored definitions rely on: operators of one level group to the
// right ("10 - 4 - 3" is 9), "&&" and "||" have equal rank, a leading "!"
// negates the whole relation after it (its "&&"/"||" tail included), and
// text after a complete relation is ignored (and logged).
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzeng::flow {

enum ETokenType {
  eQZNull = 0,
  eQZPlus = 10,
  eQZMinus = 11,
  eQZMul = 12,
  eQZDiv = 13,
  eQZGreaterThan = 20,
  eQZLessThan = 21,
  eQZGreaterThanE = 22,
  eQZLessThanE = 23,
  eQZEqual = 24,
  eQZNotEqual = 25,
  eQZIn = 26,
  eQZAnd = 30,
  eQZOr = 31,
  eQZNot = 32,
  eQZDigit = 40,
  eQZString = 50,
  eQZVariable = 60,  // never produced by the scanner
  eQZOpenPar = 70,
  eQZClosePar = 80,
};

// The longest expression text, string operand and bracket number.
constexpr std::size_t kCondExprMax = 2000;
constexpr std::size_t kCondTokenMax = 6000;
constexpr std::size_t kCondBracketDigitsMax = 10;
constexpr std::size_t kCondNameMax = 255;

class CSCond {
 public:
  CSCond();
  // The text is the caller's (not copied; at most kCondExprMax characters
  // are read). The engine may be null for texts without variables and
  // database terms (reading one then fails with 4205 or 4320).
  CSCond(const char* szExpr, CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulResponse);

  // Evaluates the whole expression: *lpFlag 1 or 0 on success; on failure
  // it is left as it was and the code is returned: 4200 ")" where an
  // operand belongs, 4201 "(" not closed, 4202 a missing operand (an empty
  // text among them), 4203 a character or bracket term the language does
  // not know, 4204 a string where a number belongs or the reverse, 4205 an
  // unknown variable, 4208 a division by zero, or the code of a read.
  std::uint32_t Evaluation(UWORD* lpFlag);

 private:
  std::uint32_t Relation(double* lpResult);
  std::uint32_t Cond(double* lpResult);
  std::uint32_t Expr(double* lpResult);
  std::uint32_t Term(double* lpResult);
  std::uint32_t Factor(double* lpResult);
  std::uint32_t SCond(double* lpResult);
  std::uint32_t SFactor(std::string* lpString, char* lpbVarType);

  std::uint32_t GetToken();
  // The decimal digits at the scan position (at most kCondBracketDigitsMax;
  // none or more is 4203) as a number.
  std::uint32_t GetDigit(ULONG* lpulNumber);
  // Skips the one character that closes a bracket term (4203 at the end).
  std::uint32_t SkipOne();
  static double MakeDigit(const char* szText);
  std::uint32_t ActivityTerm();
  std::uint32_t GetRlvntData(const std::string& szRlvntDataName, char cScope);
  std::uint32_t GetArrayRlvntDataDefaultValue(const std::string& szRlvntDataName, char cScope);
  std::uint32_t Count(const char* szWhat, int nQuery, ULONG ulActSeq, ULONG ulResponse, ULONG* lpulCount);
  std::uint32_t MemberIn(const std::string& szLeft, const std::string& szRight, double* lpResult);
  void DisplayError(std::uint32_t errCode) const;

  const char* m_pOrExpr = nullptr;
  const char* m_pEnd = nullptr;
  const char* m_pPreExpr = nullptr;
  const char* m_pExpr = nullptr;
  ETokenType m_eTokenType = eQZNull;
  // The value type of the variable the current token came from (0 for a
  // literal or a term): what a string comparison of that operand obeys.
  char m_bRlvntDataType = 0;
  std::string m_szToken;
  ULONG m_ulProcID = 0;
  ULONG m_ulActSeq = 0;
  ULONG m_ulResponse = 0;
  CQZEng* m_lpcQZEng = nullptr;
};

}  // namespace qzeng::flow
