// The condition language (cscond.h, docs/conditions.md).
#include "server/engine/flow/cscond.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/support/qzlog.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::flow {

namespace {

using qzeng::Logged;

// Plain ASCII range tests: the result does not depend on the locale, and a char with a negative
// value is simply outside the ranges.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The token kind of a variable of the value type: 'S' string, 'N' number;
// bArray also accepts the array types (the source of an item's default).
ETokenType KindOf(char bValueType, bool bArray) {
  // The two modes exclude each other: 'N' gives eQZDigit for a plain variable and eQZNull for an
  // array source, 'O' the other way round. Callers turn eQZNull into QZ_ERROR_TYPE_MISMATCH, so a
  // new value type must be added here before conditions can read it.
  switch (bValueType) {
    case 'A':
    case 'D':
    case 'P':
    case 'S':
      return bArray ? eQZNull : eQZString;
    case 'N':
      return bArray ? eQZNull : eQZDigit;
    case 'B':
    case 'E':
    case 'Q':
    case 'T':
      return bArray ? eQZString : eQZNull;
    case 'O':
      return bArray ? eQZDigit : eQZNull;
    default:
      return eQZNull;
  }
}

// A field's text as stored (trailing blanks kept: values are compared).
std::string Raw(CEData* data, const char* name) {
  // The text is copied before VyFree releases the field's buffer. A failed read and an empty field
  // both come back as "", so callers cannot tell them apart.
  char* value = nullptr;
  if (data == nullptr || data->GetFData(name, &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  VyFree(value);
  return out;
}

}  // namespace

// Leaves the expression pointer null, which Evaluation answers with QZ_ERROR_NOT_FACT.
CSCond::CSCond() = default;

// m_pEnd, not a terminating zero, is the bound of all scanning. A text longer than kCondExprMax is
// cut there without an error. The caller's text must outlive the object, because the scan pointers
// point into it.
CSCond::CSCond(const char* szExpr, CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulResponse)
    : m_pOrExpr(szExpr),
      m_pEnd(szExpr != nullptr ? szExpr + strnlen(szExpr, kCondExprMax) : nullptr),
      m_pPreExpr(szExpr),
      m_pExpr(szExpr),
      m_ulProcID(ulProcID),
      m_ulActSeq(ulActSeq),
      m_ulResponse(ulResponse),
      m_lpcQZEng(lpcQZEng) {}

// Prints the text and puts a caret under the start of the latest token: for "1 + )" m_pPreExpr is
// at offset 4, so four blanks precede the caret. The length is passed to the format because m_pEnd
// may lie before the terminating zero.
void CSCond::DisplayError(std::uint32_t errCode) const {
  if (m_pOrExpr == nullptr) return;
  std::string marker(static_cast<std::size_t>(m_pPreExpr - m_pOrExpr), ' ');
  LOGErr("********** Parsing Error **********\n%.*s\n%s^ here(%d)\n", static_cast<int>(m_pEnd - m_pOrExpr),
         m_pOrExpr, marker.c_str(), static_cast<int>(errCode));
}

// Runs once per object: the scan position moves forward and is never set back to the start. The
// flag is written after all parsing has succeeded, which keeps the caller's value intact on
// failure.
std::uint32_t CSCond::Evaluation(UWORD* lpFlag) {
  if (m_pOrExpr == nullptr || m_pOrExpr == m_pEnd) {
    xERREX(__FILE__, __LINE__, m_ulProcID, "Expression is NULL !!!!!!!!\n");
    return QZ_ERROR_NOT_FACT;
  }
  // Loads the one token of lookahead. The parse methods rely on this: each expects its first token
  // to be current already and, on success, leaves the first token it did not use as the current
  // one.
  std::uint32_t rc = GetToken();
  if (rc != 0) return Logged(m_ulProcID, "GetToken", rc);
  double value = 0;
  if ((rc = Relation(&value)) != 0) return Logged(m_ulProcID, "Relation", rc);
  // The first token of the ignored text has already been scanned by now. "1 == 1 ) x" gets here
  // with ")" as the leftover, while "1 == 1 ? x" has failed inside Relation because "?" is no
  // token.
  if (m_eTokenType != eQZNull) {
    // Stored definitions carry text after the condition; it stays ignored.
    xINFOEX(__FILE__, __LINE__, m_ulProcID, "Condition text after the position %d is ignored: [%.*s]\n",
            static_cast<int>(m_pPreExpr - m_pOrExpr), static_cast<int>(m_pEnd - m_pOrExpr), m_pOrExpr);
  }
  // The whole expression may be a bare number, and a nonzero one is true: "-2" sets the flag to 1.
  if (lpFlag != nullptr) *lpFlag = value != 0 ? 1 : 0;
  return 0;
}

// Parses an optional "!", one comparison and, by calling itself, the rest of an "&&"/"||" chain.
// The negation is applied last, so "!1 && 0" computes 1 && 0 = 0 and then turns it into 1.
std::uint32_t CSCond::Relation(double* lpResult) {
  bool negate = false;
  std::uint32_t rc = 0;
  // Takes a single "!". A second one directly after it reaches Factor as the current token and
  // fails with QZ_ERROR_NOT_FACT; "!(!1)" works because the parenthesis starts a new Relation.
  if (m_eTokenType == eQZNot) {
    negate = true;
    if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
  }
  double value = 0;
  // The kind of the first token decides between string and number comparison. A parenthesis goes
  // to Cond, and Factor comes back to Relation from there, so string comparisons can still be
  // nested in parentheses.
  if (m_eTokenType == eQZString) {
    if ((rc = SCond(&value)) != 0) return Logged(m_ulProcID, "SCond", rc);
  } else if ((rc = Cond(&value)) != 0) {
    return Logged(m_ulProcID, "Cond", rc);
  }
  // The right side is evaluated even when the left one already decides the result, since
  // evaluating it is also what moves the scanner over it. Its database reads therefore happen, and
  // its errors fail the whole condition.
  if (m_eTokenType == eQZAnd || m_eTokenType == eQZOr) {
    const ETokenType op = m_eTokenType;
    if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
    double right = 0;
    if ((rc = Relation(&right)) != 0) return Logged(m_ulProcID, "Relation", rc);
    // The right value already covers the rest of the chain: "0 && 0 || 1" is 0 && (0 || 1) = 0,
    // where grouping from the left would give 1.
    value = op == eQZAnd ? ((value != 0 && right != 0) ? 1 : 0) : ((value != 0 || right != 0) ? 1 : 0);
  }
  if (negate) value = value == 0 ? 1 : 0;
  *lpResult = value;
  return 0;
}

// Compares numbers, with the right side parsed by Cond again. In "3 == 3 == 3" the right part
// gives 1, and 3 == 1 makes the result 0.
std::uint32_t CSCond::Cond(double* lpResult) {
  double left = 0;
  std::uint32_t rc = Expr(&left);
  if (rc != 0) return Logged(m_ulProcID, "Expr", rc);
  const ETokenType op = m_eTokenType;
  // Depends on the comparison values 20 to 25 being contiguous in ETokenType. eQZIn (26) is left
  // out because it applies to strings only. Without a comparison the number passes through
  // unchanged, which lets "(2 + 3) * 4" use the 5 from the parentheses.
  if (op < eQZGreaterThan || op > eQZNotEqual) {
    *lpResult = left;
    return 0;
  }
  if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
  double right = 0;
  if ((rc = Cond(&right)) != 0) return Logged(m_ulProcID, "Cond", rc);
  bool r = false;
  switch (op) {
    case eQZGreaterThan: r = left > right; break;
    case eQZLessThan: r = left < right; break;
    case eQZGreaterThanE: r = left >= right; break;
    case eQZLessThanE: r = left <= right; break;
    case eQZEqual: r = left == right; break;
    default: r = left != right; break;
  }
  *lpResult = r ? 1 : 0;
  return 0;
}

// Adds or subtracts the value of the entire remaining sum: "10 - 4 + 3" is 10 - 7 = 3.
std::uint32_t CSCond::Expr(double* lpResult) {
  double left = 0;
  std::uint32_t rc = Term(&left);
  if (rc != 0) return Logged(m_ulProcID, "Term", rc);
  if (m_eTokenType == eQZPlus || m_eTokenType == eQZMinus) {
    const ETokenType op = m_eTokenType;
    if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
    double right = 0;
    if ((rc = Expr(&right)) != 0) return Logged(m_ulProcID, "Expr", rc);
    left = op == eQZPlus ? left + right : left - right;
  }
  *lpResult = left;
  return 0;
}

// Multiplies or divides by the value of the remaining product: "12 / 6 / 2" is 12 / 3 = 4.
std::uint32_t CSCond::Term(double* lpResult) {
  double left = 0;
  std::uint32_t rc = Factor(&left);
  if (rc != 0) return Logged(m_ulProcID, "Factor", rc);
  if (m_eTokenType == eQZMul || m_eTokenType == eQZDiv) {
    const ETokenType op = m_eTokenType;
    // Remembers where the operator stands, because parsing the divisor moves m_pPreExpr on. It is
    // put back before DisplayError so that the caret points at the "/".
    const char* at = m_pPreExpr;
    if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
    double right = 0;
    if ((rc = Term(&right)) != 0) return Logged(m_ulProcID, "Term", rc);
    // The test sees the value of the whole product to the right, not just the next operand: "8 / 4
    // * 0" divides by 0 and fails here.
    if (op == eQZDiv && right == 0) {
      m_pPreExpr = at;
      xERREX(__FILE__, __LINE__, m_ulProcID, "Division by zero: %d = %s\n", QZ_ERROR_INVALID_EXPRESSION,
             "QZ_ERROR_INVALID_EXPRESSION");
      DisplayError(QZ_ERROR_INVALID_EXPRESSION);
      return QZ_ERROR_INVALID_EXPRESSION;
    }
    left = op == eQZMul ? left * right : left / right;
  }
  *lpResult = left;
  return 0;
}

// Reads one operand and scans the token after it. The result of a parenthesis is a number like the
// others, so "(1 < 2) + 1" is 2.
std::uint32_t CSCond::Factor(double* lpResult) {
  std::uint32_t rc = 0;
  double value = 0;
  switch (m_eTokenType) {
    // Signs are handled here and not in the scanner, so they may be stacked ("--3" is 3) and apply
    // to one operand: "-2 * 3" is (-2) * 3.
    case eQZPlus:
    case eQZMinus: {
      const bool minus = m_eTokenType == eQZMinus;
      if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
      if ((rc = Factor(&value)) != 0) return Logged(m_ulProcID, "Factor", rc);
      *lpResult = minus ? -value : value;
      return 0;
    }
    case eQZDigit:
      *lpResult = MakeDigit(m_szToken.c_str());
      // Must follow the conversion, because GetToken clears m_szToken.
      if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
      return 0;
    case eQZOpenPar:
      if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
      // Starts again at the top level, which allows "&&", "!" and string comparisons inside
      // parentheses.
      if ((rc = Relation(&value)) != 0) return Logged(m_ulProcID, "Relation", rc);
      if (m_eTokenType != eQZClosePar) {
        DisplayError(QZ_ERROR_NOT_CLOSE_PAR);
        return QZ_ERROR_NOT_CLOSE_PAR;
      }
      if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
      *lpResult = value;
      return 0;
    case eQZString:
      DisplayError(QZ_ERROR_TYPE_MISMATCH);
      return QZ_ERROR_TYPE_MISMATCH;
    // Reached for "()" and also for "1 + )", where the closing parenthesis stands in place of an
    // operand.
    case eQZClosePar:
      DisplayError(QZ_ERROR_EMPTY_OPEN_PAR);
      return QZ_ERROR_EMPTY_OPEN_PAR;
    // An operator, or the end of the text as in "1 +", stands where an operand belongs.
    default:
      DisplayError(QZ_ERROR_NOT_FACT);
      return QZ_ERROR_NOT_FACT;
  }
}

// Takes one string operand with its variable type. Both are copied out before GetToken, which
// resets them for the next token.
std::uint32_t CSCond::SFactor(std::string* lpString, char* lpbVarType) {
  switch (m_eTokenType) {
    case eQZString: {
      *lpString = m_szToken;
      *lpbVarType = m_bRlvntDataType;
      const std::uint32_t rc = GetToken();
      return Logged(m_ulProcID, "GetToken", rc);
    }
    // A string operand is a literal or a variable on its own; parentheses around it are rejected
    // as a type mismatch.
    case eQZDigit:
    case eQZOpenPar:
    case eQZClosePar:
      DisplayError(QZ_ERROR_TYPE_MISMATCH);
      return QZ_ERROR_TYPE_MISMATCH;
    default:
      DisplayError(QZ_ERROR_NOT_FACT);
      return QZ_ERROR_NOT_FACT;
  }
}

// Handles exactly one comparison of two string operands. There is no chaining as in Cond: a
// further comparison operator stays as the current token for the caller.
std::uint32_t CSCond::SCond(double* lpResult) {
  std::string left, right;
  char leftType = 0, rightType = 0;
  std::uint32_t rc = SFactor(&left, &leftType);
  if (rc != 0) return Logged(m_ulProcID, "SFactor", rc);
  const ETokenType op = m_eTokenType;
  // Uses the numeric order of ETokenType: 20 to 26, so unlike in Cond eQZIn is included.
  if (op < eQZGreaterThan || op > eQZIn) {
    // A string with no comparison after it counts as false.
    *lpResult = 0;
    return 0;
  }
  if ((rc = GetToken()) != 0) return Logged(m_ulProcID, "GetToken", rc);
  if ((rc = SFactor(&right, &rightType)) != 0) return Logged(m_ulProcID, "SFactor", rc);
  // The type of the variable of this comparison (the right one when both
  // are variables); literals compare as plain strings.
  const char type = rightType != 0 ? rightType : leftType;
  if (right.size() > kCondTokenMax - 1) right.resize(kCondTokenMax - 1);
  // The order is by character code and case counts: "10" is less than "9" because '1' comes before
  // '9', even though the numbers compare the other way.
  const int cmp = left.compare(right);
  bool r = false;
  switch (op) {
    case eQZGreaterThan: r = cmp > 0; break;
    case eQZLessThan: r = cmp < 0; break;
    case eQZGreaterThanE: r = cmp >= 0; break;
    case eQZLessThanE: r = cmp <= 0; break;
    case eQZEqual:
    case eQZNotEqual: {
      // For type 'P' equality looks at the first 13 characters of the left operand and at all of
      // the right one. The ordering operators above still use the full comparison in cmp.
      const bool equal = type == 'P' ? left.substr(0, 13) == right : cmp == 0;
      r = op == eQZEqual ? equal : !equal;
      break;
    }
    default:
      // MemberIn writes the result itself, hence the direct return. For the other types "in" is a
      // substring search: "b" in "a,b" is true, and an empty left operand is found in every
      // string.
      if (type == 'P') return MemberIn(left, right, lpResult);
      r = right.find(left) != std::string::npos;
      break;
  }
  *lpResult = r ? 1 : 0;
  return 0;
}

// Compares the ten characters from index 3 of both operands, the tail of the 13 characters that
// SCond compares for equality. An operand of three characters or fewer gives an empty key. This
// equality is the answer unless the lookups below replace it.
std::uint32_t CSCond::MemberIn(const std::string& szLeft, const std::string& szRight, double* lpResult) {
  const std::string l = szLeft.size() > 3 ? szLeft.substr(3, 10) : "";
  const std::string r = szRight.size() > 3 ? szRight.substr(3, 10) : "";
  *lpResult = l == r ? 1 : 0;
  // Without a 'U' at index 1 of the right operand the database is not asked, so a null engine is
  // accepted up to this point.
  if (szRight.size() < 2 || szRight[1] != 'U') return 0;
  if (m_lpcQZEng == nullptr) return QZ_ERROR_INVALID_PARAM;
  CEData member(m_lpcQZEng, "Member");
  std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, l.c_str(), nullptr);
  if (rc != 0) return Logged(m_ulProcID, "GetRecord", rc);
  // When the left key has no member row, or its type is neither 'G' nor 'D' as tested next, the
  // equality result from above stands.
  if (Rows(&member) == 0 || member.MoveToPos(0) != 0) return 0;
  const char type = Ch(&member, "Type");
  if (type != 'G' && type != 'D') return 0;
  CEData in(m_lpcQZEng, "Member");
  // The query takes the pair of keys twice. Its row count overwrites the equality result, so from
  // here on equal keys alone do not make the answer true.
  if ((rc = in.GetRecord(qzq::QUERY_ENG_IS_MEMBER_OF_GROUP_OR_DEPT, l.c_str(), r.c_str(), l.c_str(), r.c_str(),
                         nullptr)) != 0) {
    return Logged(m_ulProcID, "GetRecord", rc);
  }
  *lpResult = Rows(&in) > 0 ? 1 : 0;
  return 0;
}

// Converts as far as the text fits and ignores the rest: "12abc" is 12, "1.2.3" is 1.2 and an
// empty text is 0. The sign matters for values of variables, since the scanner never puts one into
// a literal.
double CSCond::MakeDigit(const char* szText) {
  const char* p = szText;
  bool negative = false;
  // Steps over either sign and remembers only the minus.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  double value = 0;
  while (IsDigit(*p)) value = value * 10 + (*p++ - '0');
  // Each further digit weighs a tenth of the one before: "2.75" adds 7 * 0.1 and 5 * 0.01 to 2.
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (IsDigit(*p)) {
      value += (*p++ - '0') * scale;
      scale /= 10;
    }
  }
  return negative ? -value : value;
}

// Accepts no sign and no blanks, and stops at the first character that is not a digit, which
// callers then pass with SkipOne.
std::uint32_t CSCond::GetDigit(ULONG* lpulNumber) {
  const char* start = m_pExpr;
  while (m_pExpr < m_pEnd && IsDigit(*m_pExpr)) ++m_pExpr;
  const std::size_t n = static_cast<std::size_t>(m_pExpr - start);
  if (n == 0 || n > kCondBracketDigitsMax) {
    xERREX(__FILE__, __LINE__, m_ulProcID, "A bracket term needs a number of 1 to %d digits: %d = %s\n",
           static_cast<int>(kCondBracketDigitsMax), QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR");
    return QZ_ERROR_NOT_VALID_CHAR;
  }
  unsigned long long v = 0;
  for (const char* p = start; p < m_pExpr; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
  // Ten digits cannot overflow the 64-bit sum but can exceed 32 bits: 4294967295 is accepted and
  // 4294967296 is refused.
  if (v > 0xFFFFFFFFull) return QZ_ERROR_NOT_VALID_CHAR;
  *lpulNumber = static_cast<ULONG>(v);
  return 0;
}

std::uint32_t CSCond::SkipOne() {
  if (m_pExpr >= m_pEnd) return QZ_ERROR_NOT_VALID_CHAR;
  ++m_pExpr;
  return 0;
}

// nQuery picks the query and its parameter list together: 718 also takes the response, 710 counts
// completed items and other values count the items of the activity. ulResponse has no effect
// except with 718.
std::uint32_t CSCond::Count(const char* szWhat, int nQuery, ULONG ulActSeq, ULONG ulResponse, ULONG* lpulCount) {
  if (m_lpcQZEng == nullptr) return QZ_ERROR_INVALID_PARAM;
  const QZQueryID& query = nQuery == 718   ? qzq::QUERY_ENG_COUNT_WITEM_RESPONSE
                           : nQuery == 710 ? qzq::QUERY_ENG_COUNT_WITEM_COMPLETED
                                           : qzq::QUERY_ENG_COUNT_WITEM_OF_ACT;
  // Must stay in step with the choice above: the 718 query gets four parameters, the others three.
  const std::string params =
      nQuery == 718 ? Params({m_lpcQZEng->GetSvrID(), CN2S(m_ulProcID).GetStr(), CN2S(ulActSeq).GetStr(),
                              CN2S(ulResponse).GetStr()})
                    : Params({m_lpcQZEng->GetSvrID(), CN2S(m_ulProcID).GetStr(), CN2S(ulActSeq).GetStr()});
  const std::uint32_t rc = m_lpcQZEng->GetRecordCnt(455, query, params.c_str(), lpulCount);
  if (rc != 0) xERREX(__FILE__, __LINE__, m_ulProcID, "GetRecordCnt(%s) = %d\n", szWhat, static_cast<int>(rc));
  return rc;
}

// "[AT:" a "]" followed by the term of activity a.
std::uint32_t CSCond::ActivityTerm() {
  // The scan position is just after "[AT:". In "[AT:3][RC:2]" this reads 3, passes the bracket and
  // then expects the second term at once, with no blank between the two.
  ULONG a = 0;
  std::uint32_t rc = GetDigit(&a);
  if (rc == 0) rc = SkipOne();
  if (rc != 0) return rc;
  // Moves the scan position only on a match, so the branches below can try one keyword after
  // another from the same place.
  const auto at = [this](const char* kw) {
    const std::size_t n = std::strlen(kw);
    if (static_cast<std::size_t>(m_pEnd - m_pExpr) < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (Lower(m_pExpr[i]) != Lower(kw[i])) return false;
    }
    m_pExpr += n;
    return true;
  };
  char text[400] = "";
  ULONG r = 0;
  if (at("[RC:")) {
    ULONG count = 0;
    if ((rc = GetDigit(&r)) != 0 || (rc = SkipOne()) != 0) return rc;
    if ((rc = Count("RC", 718, a, r, &count)) != 0) return rc;
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
  } else if (at("[RP:") || at("[CP")) {
    // [RP:r]: answered with r of the completed items; [CP]: completed of
    // all items. No items to divide by gives 0.
    const bool rp = m_pExpr[-1] == ':';
    // rp had to be taken from the character before the scan position while the keyword was the
    // last thing read; GetDigit moves the position on.
    if (rp && (rc = GetDigit(&r)) != 0) return rc;
    if ((rc = SkipOne()) != 0) return rc;
    ULONG part = 0, whole = 0;
    if ((rc = Count(rp ? "RP" : "CP", rp ? 718 : 710, a, r, &part)) != 0) return rc;
    // The divisor differs: [RP:r] divides by the completed items (710), [CP] by all items (714).
    if ((rc = Count(rp ? "RP" : "CP", rp ? 710 : 714, a, r, &whole)) != 0) return rc;
    // The result is a percentage from 0 upwards with six decimals: 3 of 8 gives "37.500000". The
    // factor 100.0 also keeps the division from being done in integers.
    std::snprintf(text, sizeof text, "%f", whole == 0 ? 0.0 : 100.0 * part / whole);
  } else if (at("[CC")) {
    ULONG count = 0;
    if ((rc = SkipOne()) != 0) return rc;
    if ((rc = Count("CC", 710, a, 0, &count)) != 0) return rc;
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
  } else if (at("[Deadline")) {
    if ((rc = SkipOne()) != 0) return rc;
    if (m_lpcQZEng == nullptr) return QZ_ERROR_INVALID_PARAM;
    CEData act(m_lpcQZEng, "Act");
    if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, m_lpcQZEng->GetSvrID(), CN2S(m_ulProcID).GetStr(),
                            CN2S(a).GetStr(), nullptr)) != 0) {
      return Logged(m_ulProcID, "GetRecord", rc);
    }
    // A missing activity is an error here, whereas [RA:r] below answers 0 when there is no work
    // item.
    if (Rows(&act) == 0 || act.MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, m_ulProcID, "ulActSeq => [%lu]\n", static_cast<unsigned long>(a));
      return QZ_ERROR_INVALID_ACTSEQ;
    }
    const std::string deadline = Str(&act, "DeadlineDTime");
    // The activity being routed is measured against the server time, other activities against
    // their own completion time. The times are compared as text, so both must have the same
    // sortable layout. A time equal to the deadline gives 0, and so does an empty deadline or
    // completion time.
    const std::string ref = a == m_ulActSeq ? std::string(m_lpcQZEng->GetSvrTime()) : Str(&act, "CmpltDTime");
    std::snprintf(text, sizeof text, "%s", !deadline.empty() && ref > deadline ? "1" : "0");
  } else if (at("[RA:")) {
    if ((rc = GetDigit(&r)) != 0 || (rc = SkipOne()) != 0) return rc;
    bool answered = false;
    ULONG response = 0;
    // For the activity being routed the response was passed to the constructor, so no database
    // read and no engine is needed.
    if (a == m_ulActSeq) {
      answered = true;
      response = m_ulResponse;
    } else {
      if (m_lpcQZEng == nullptr) return QZ_ERROR_INVALID_PARAM;
      CEData witem(m_lpcQZEng, "Witem");
      if ((rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_RESPONSE, m_lpcQZEng->GetSvrID(),
                                CN2S(m_ulProcID).GetStr(), CN2S(a).GetStr(), nullptr)) != 0) {
        return Logged(m_ulProcID, "GetRecord", rc);
      }
      // Only the first row counts.
      if (Rows(&witem) > 0 && witem.MoveToPos(0) == 0) {
        answered = true;
        response = Num(&witem, "RespSeq");
      }
    }
    // The answered flag keeps a missing work item, whose response stays 0, from matching "[RA:0]".
    std::snprintf(text, sizeof text, "%s", answered && response == r ? "1" : "0");
  } else {
    return QZ_ERROR_NOT_VALID_CHAR;
  }
  // All terms leave through here as number text, which Factor later converts with MakeDigit.
  m_szToken = text;
  m_eTokenType = eQZDigit;
  return 0;
}

// Looks up the array an item belongs to and makes the array's default value the current token.
// Name and scope must both match, so arrays of the same name in different scopes stay apart.
std::uint32_t CSCond::GetArrayRlvntDataDefaultValue(const std::string& szRlvntDataName, char cScope) {
  const std::size_t dot = szRlvntDataName.find('.');
  if (dot == std::string::npos) {
    xERREX(__FILE__, __LINE__, m_ulProcID, "szRlvntDataName = %s: %d = %s\n", szRlvntDataName.c_str(),
           QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR");
    return QZ_ERROR_NOT_VALID_CHAR;
  }
  // Drops the first character and everything from the dot on: "#Cost.2" becomes "Cost".
  const std::string array = szRlvntDataName.substr(1, dot - 1);
  if (m_lpcQZEng == nullptr) return QZ_ERROR_NOT_FOUND_RLVNTDATA;
  CEData* rs = nullptr;
  std::uint32_t rc = m_lpcQZEng->wGetRlvntDataRS(m_ulProcID, &rs);
  if (rc != 0) return Logged(m_ulProcID, "wGetRlvntDataRS", rc);
  for (ULONG i = 0, n = Rows(rs); i < n; ++i) {
    if (rs->MoveToPos(i) != 0) break;
    if (Str(rs, "RlvntDataName") != array || Ch(rs, "Scope", 'I') != cScope) continue;
    const char type = Ch(rs, "ValueType");
    const std::string value = Raw(rs, "Value");
    // One character more than the stored array text and filled with zeros, so the default read
    // from it ends at a zero.
    std::vector<char> def(value.size() + 1);
    if ((rc = uGetDefaultValueOfArray(value.c_str(), def.data())) != 0) {
      return Logged(m_ulProcID, "uGetDefaultValueOfArray", rc);
    }
    m_szToken.assign(def.data(), strnlen(def.data(), kCondTokenMax));
    m_bRlvntDataType = type;
    m_eTokenType = KindOf(type, true);
    if (m_eTokenType == eQZNull) {
      xERREX(__FILE__, __LINE__, m_ulProcID, "szRlvntDataName = %s, ValueType = %c: %d = %s\n", array.c_str(), type,
             QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
      return QZ_ERROR_TYPE_MISMATCH;
    }
    return 0;
  }
  xERREX(__FILE__, __LINE__, m_ulProcID, "szRlvntDataName = %s\n", array.c_str());
  return QZ_ERROR_NOT_FOUND_RLVNTDATA;
}

// Makes a variable's value the current token. A name starting with "#" is an array item, and it
// falls back to the array's default both when its row has an empty value and when it has no row.
std::uint32_t CSCond::GetRlvntData(const std::string& szRlvntDataName, char cScope) {
  CEData* rs = nullptr;
  std::uint32_t rc = 0;
  if (m_lpcQZEng != nullptr && (rc = m_lpcQZEng->wGetRlvntDataRSWithScope(m_ulProcID, &rs)) != 0) {
    return Logged(m_ulProcID, "wGetRlvntDataRSWithScope", rc);
  }
  const bool item = !szRlvntDataName.empty() && szRlvntDataName[0] == '#';
  for (ULONG i = 0, n = Rows(rs); i < n; ++i) {
    if (rs->MoveToPos(i) != 0) break;
    if (Str(rs, "RlvntDataName") != szRlvntDataName || Ch(rs, "Scope", 'I') != cScope) continue;
    const char type = Ch(rs, "ValueType");
    const std::string value = Raw(rs, "Value");
    // Raw keeps trailing blanks, so a value of blanks is not empty and does not bring in the
    // default.
    if (item && value.empty()) {
      if ((rc = GetArrayRlvntDataDefaultValue(szRlvntDataName, cScope)) != 0) {
        return Logged(m_ulProcID, "GetArrayRlvntDataDefaultValue", rc);
      }
    } else {
      m_szToken.assign(value, 0, kCondTokenMax);
    }
    // Replaces the array's type, which the default lookup may have stored, with the item's own.
    // SCond depends on this letter to apply the rules for 'P'.
    m_bRlvntDataType = type;
    m_eTokenType = KindOf(type, false);
    if (m_eTokenType == eQZNull) {
      xERREX(__FILE__, __LINE__, m_ulProcID, "szRlvntDataName = %s, ValueType = %c: %d = %s\n",
             szRlvntDataName.c_str(), type, QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
      return QZ_ERROR_TYPE_MISMATCH;
    }
    return 0;
  }
  // No row matched the item, so the kind and type of the token come from the array alone.
  if (item) return Logged(m_ulProcID, "GetArrayRlvntDataDefaultValue", GetArrayRlvntDataDefaultValue(szRlvntDataName, cScope));
  xERREX(__FILE__, __LINE__, m_ulProcID, "szRlvntDataName = %s\n", szRlvntDataName.c_str());
  return QZ_ERROR_NOT_FOUND_RLVNTDATA;
}

// Scans one token and stores its kind, text and variable type. The order of the tests matters:
// bracket terms, names and literals are taken first, and the operators in the final switch see
// what remains.
std::uint32_t CSCond::GetToken() {
  // Cleared first so that a literal after a variable does not inherit that variable's type.
  m_bRlvntDataType = 0;
  m_szToken.clear();
  while (m_pExpr < m_pEnd && IsBlank(*m_pExpr)) ++m_pExpr;
  // Set after the blanks, so that an error caret points at the token itself.
  m_pPreExpr = m_pExpr;
  // The end is a token and not an error; scanning again here gives eQZNull again.
  if (m_pExpr >= m_pEnd) {
    m_eTokenType = eQZNull;
    return 0;
  }
  const std::size_t left = static_cast<std::size_t>(m_pEnd - m_pExpr);
  // Compares without regard to case and within the remaining text, so "[ra:2]" is read like
  // "[RA:2]".
  const auto starts = [&](const char* kw) {
    const std::size_t n = std::strlen(kw);
    if (left < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (Lower(m_pExpr[i]) != Lower(kw[i])) return false;
    }
    return true;
  };
  const auto set = [this](ETokenType kind, std::size_t n) {
    m_eTokenType = kind;
    m_pExpr += n;
    return 0u;
  };
  const char c = *m_pExpr;
  // A zero stands in when c is the last character, which avoids reading past m_pEnd.
  const char next = left > 1 ? m_pExpr[1] : '\0';
  std::uint32_t rc = 0;
  const auto bad = [this](std::uint32_t code) {
    DisplayError(code);
    return code;
  };

  // A sign is never part of the number: "5-3" gives the three tokens 5, "-" and 3.
  if (IsDigit(c)) {
    const char* start = m_pExpr;
    while (m_pExpr < m_pEnd && (IsDigit(*m_pExpr) || *m_pExpr == '.')) ++m_pExpr;
    m_szToken.assign(start, m_pExpr);
    m_eTokenType = eQZDigit;
    return 0;
  }
  // Without a leading [AT:a] the term asks about the response passed to the constructor and reads
  // nothing from the database.
  if (starts("[RA:")) {
    m_pExpr += 4;
    ULONG r = 0;
    if ((rc = GetDigit(&r)) != 0 || (rc = SkipOne()) != 0) return bad(rc);
    m_szToken = r == m_ulResponse ? "1" : "0";
    m_eTokenType = eQZDigit;
    return 0;
  }
  if (starts("[AT:")) {
    m_pExpr += 4;
    if ((rc = ActivityTerm()) != 0) {
      // A scan error gets the caret display; failures of reads are only logged, as the text itself
      // is not at fault.
      return rc == QZ_ERROR_NOT_VALID_CHAR ? bad(rc) : Logged(m_ulProcID, "ActivityTerm", rc);
    }
    return 0;
  }
  if (starts("[TR:")) {
    m_pExpr += 4;
    ULONG t = 0;
    if ((rc = GetDigit(&t)) != 0 || (rc = SkipOne()) != 0) return bad(rc);
    if (m_lpcQZEng == nullptr) return QZ_ERROR_INVALID_PARAM;
    CEData trans(m_lpcQZEng, "Trans");
    if ((rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS, m_lpcQZEng->GetSvrID(), CN2S(m_ulProcID).GetStr(),
                              CN2S(t).GetStr(), nullptr)) != 0) {
      return Logged(m_ulProcID, "GetRecord", rc);
    }
    if (Rows(&trans) == 0 || trans.MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, m_ulProcID, "TransSeq => [%lu]: %d = %s\n", static_cast<unsigned long>(t),
             QZ_ERROR_INVALID_TRANSSEQ, "QZ_ERROR_INVALID_TRANSSEQ");
      return QZ_ERROR_INVALID_TRANSSEQ;
    }
    // The state becomes the decimal code of its character, the same form that [TS:x] yields: a
    // state 'C' gives "67", so "[TR:2] == [TS:C]" compares 67 with 67.
    m_szToken = std::to_string(static_cast<unsigned char>(Ch(&trans, "State")));
    m_eTokenType = eQZDigit;
    return 0;
  }
  if (starts("[TS:")) {
    m_pExpr += 4;
    if (m_pExpr >= m_pEnd) return bad(QZ_ERROR_NOT_VALID_CHAR);
    // Taken as written, without lowering its case: [TS:C] is 67 and [TS:c] is 99.
    const unsigned char x = static_cast<unsigned char>(*m_pExpr++);
    if ((rc = SkipOne()) != 0) return bad(rc);
    m_szToken = std::to_string(x);
    m_eTokenType = eQZDigit;
    return 0;
  }
  if (starts("[PV:") || starts("[IV:") || starts("[DV:") || starts("[GV:")) {
    // The second character of the term selects the scope; [PV: and [IV: both mean 'I'.
    const char scope = Lower(next) == 'd' ? 'D' : Lower(next) == 'g' ? 'G' : 'I';
    m_pExpr += 4;
    const char* close = static_cast<const char*>(std::memchr(m_pExpr, ']', static_cast<std::size_t>(m_pEnd - m_pExpr)));
    if (close == nullptr || static_cast<std::size_t>(close - m_pExpr) > kCondNameMax) return bad(QZ_ERROR_NOT_VALID_CHAR);
    // The name is taken unchanged up to the bracket, so it may hold characters that end a bare
    // name, such as blanks.
    const std::string name(m_pExpr, close);
    m_pExpr = close + 1;
    if ((rc = GetRlvntData(name, scope)) != 0) return Logged(m_ulProcID, "GetRlvntData", rc);
    return 0;
  }
  // "in" is the operator only with a blank after it: "index" stays a name, and so does "in" at the
  // very end of the text. A variable called "in" can be written as [PV:in].
  const bool inOp = left > 2 && Lower(c) == 'i' && Lower(next) == 'n' && IsBlank(m_pExpr[2]);
  if ((IsAlpha(c) || c == '_' || c == '#') && !inOp) {
    const char* start = m_pExpr;
    // "." and "#" belong to names so that an array item such as "#Cost.2" is scanned as one token.
    while (m_pExpr < m_pEnd &&
           (IsAlpha(*m_pExpr) || IsDigit(*m_pExpr) || *m_pExpr == '_' || *m_pExpr == '.' || *m_pExpr == '#')) {
      ++m_pExpr;
    }
    if (static_cast<std::size_t>(m_pExpr - start) > kCondNameMax) return bad(QZ_ERROR_NOT_VALID_CHAR);
    if ((rc = GetRlvntData(std::string(start, m_pExpr), 'I')) != 0) return Logged(m_ulProcID, "GetRlvntData", rc);
    return 0;
  }
  // "%(12.5)" is another way to write the number 12.5. The text between the parentheses must start
  // with a digit or a dot.
  if (c == '%' && next == '(') {
    m_pExpr += 2;
    const char* start = m_pExpr;
    while (m_pExpr < m_pEnd && (IsDigit(*m_pExpr) || *m_pExpr == '.')) ++m_pExpr;
    if (m_pExpr == start) return bad(QZ_ERROR_NOT_VALID_CHAR);
    m_szToken.assign(start, m_pExpr);
    if ((rc = SkipOne()) != 0) return bad(rc);
    m_eTokenType = eQZDigit;
    return 0;
  }
  // There is no escape character: the string ends at the next quote. Blanks inside are kept, and
  // "" is a valid empty string.
  if (c == '"') {
    const char* start = m_pExpr + 1;
    const char* close = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(m_pEnd - start)));
    if (close == nullptr) return bad(QZ_ERROR_NOT_VALID_CHAR);
    m_szToken.assign(start, close);
    m_pExpr = close + 1;
    m_eTokenType = eQZString;
    return 0;
  }
  switch (c) {
    case '(': return set(eQZOpenPar, 1);
    case ')': return set(eQZClosePar, 1);
    case '+': return set(eQZPlus, 1);
    case '-': return set(eQZMinus, 1);
    case '*': return set(eQZMul, 1);
    case '/': return set(eQZDiv, 1);
    // The longer operator is tried first; otherwise ">=" would be split into ">" and a stray "=".
    case '>': return next == '=' ? set(eQZGreaterThanE, 2) : set(eQZGreaterThan, 1);
    case '<': return next == '=' ? set(eQZLessThanE, 2) : set(eQZLessThan, 1);
    // A single "=", "&" or "|" is no operator and leaves the switch for the error at the end.
    case '=':
      if (next == '=') return set(eQZEqual, 2);
      break;
    case '!': return next == '=' ? set(eQZNotEqual, 2) : set(eQZNot, 1);
    case '&':
      if (next == '&') return set(eQZAnd, 2);
      break;
    case '|':
      if (next == '|') return set(eQZOr, 2);
      break;
    default:
      // Reached by "in" alone, since other words were taken as names above. Only the two letters
      // are consumed; the blank is skipped by the next call.
      if (inOp) return set(eQZIn, 2);
      break;
  }
  return bad(QZ_ERROR_NOT_VALID_CHAR);
}

}  // namespace qzeng::flow
