// The condition language on texts that need no database: grouping, the
// reach of "!", equal rank of "&&" and "||", strings, the step's response
// and the error codes. Variables and database terms are checked on the real
// adapter (tests/system/engine_condition_test.cc).
#include "server/engine/flow/cscond.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"

namespace {

using qzeng::flow::CSCond;

struct Case {
  const char* expr;
  std::uint32_t rc;
  UWORD value;  // meaningful when rc is 0
};

// Evaluates with response 3 of activity 2; a failure leaves the flag as it
// was (7).
void Check(const Case& c) {
  SCOPED_TRACE(c.expr);
  CSCond cond(c.expr, nullptr, 100, 2, 3);
  UWORD flag = 7;
  EXPECT_EQ(cond.Evaluation(&flag), c.rc);
  EXPECT_EQ(flag, c.rc == 0 ? c.value : 7);
}

TEST(CSCond, ArithmeticGroupsToTheRight) {
  const Case cases[] = {
      {"10 - 4 - 3 == 9", 0, 1},  // 10 - (4 - 3)
      {"10 - 4 - 3 == 3", 0, 0},
      {"8 / 4 / 2 == 4", 0, 1},  // 8 / (4 / 2)
      {"2 + 3 * 4 == 14", 0, 1},
      {"(2 + 3) * 4 == 20", 0, 1},
      {"- 2.5 == -2.5", 0, 1},
      {"+ - 3 == 0 - 3", 0, 1},
      {"1.25 * 4 == 5", 0, 1},
      {"3 > 2 > 0", 0, 1},   // 3 > (2 > 0): 3 > 1
      {"1 < 2 < 3", 0, 0},   // 1 < (2 < 3): 1 < 1
      {"2 >= 2", 0, 1},
      {"2 <= 1", 0, 0},
      {"2 != 2", 0, 0},
      {"0", 0, 0},
      {"0.5", 0, 1},
      {"%(12) == 12", 0, 1},
      {"4294967296 * 2 == 8589934592", 0, 1},  // no 32-bit wrap
  };
  for (const Case& c : cases) Check(c);
}

TEST(CSCond, LogicalOperatorsShareOneRankAndNotReachesToTheEnd) {
  const Case cases[] = {
      {"!0 && 0", 0, 1},       // !(0 && 0)
      {"0 && !0", 0, 0},
      {"1 || 0 && 0", 0, 1},   // 1 || (0 && 0)
      {"0 && 1 || 1", 0, 0},   // 0 && (1 || 1)
      {"!(0) || 1", 0, 0},     // !((0) || 1)
      {"(!0) && 0", 0, 0},
      {"!1", 0, 0},
      {"1 == 1 ) 5", 0, 1},    // the rest after a complete relation is ignored
      {"1 == 2 && 1 == 1", 0, 0},
      {"(1 == 1) && (2 == 2)", 0, 1},
  };
  for (const Case& c : cases) Check(c);
}

TEST(CSCond, StringsCompareByteWise) {
  const Case cases[] = {
      {"\"abc\" == \"abc\"", 0, 1},
      {"\"abc\" != \"abd\"", 0, 1},
      {"\"abc\" < \"abd\"", 0, 1},
      {"\"b\" >= \"abc\"", 0, 1},
      {"\"bc\" in \"abcd\"", 0, 1},
      {"\"x\" in \"abcd\"", 0, 0},
      {"\"a\" == \"a\" && \"b\" == \"c\"", 0, 0},
      {"(\"a\" == \"a\") || 0", 0, 1},
      {"\"lone\"", 0, 0},             // a string with no comparison: false
      {"5 in \"x\"", 0, 1},           // a number ends the relation before "in"
      {"\"x\" in 5", QZ_ERROR_TYPE_MISMATCH, 0},
      {"\"x\" == (", QZ_ERROR_TYPE_MISMATCH, 0},
      {"\"x\" + 1", 0, 0},            // "+" after a string ends the relation
      {"1 + \"x\"", QZ_ERROR_TYPE_MISMATCH, 0},
      {"\"x\" ==", QZ_ERROR_NOT_FACT, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(CSCond, ResponseAndStateLetterTerms) {
  const Case cases[] = {
      {"[RA:3]", 0, 1},  // the step's response
      {"[ra:3]", 0, 1},  // keywords in any case
      {"[RA:4]", 0, 0},
      {"[TS:C] == 67", 0, 1},
      {"[TS:D] == [TS:D]", 0, 1},
      {"[RA:12345678901]", QZ_ERROR_NOT_VALID_CHAR, 0},  // more than 10 digits
      {"[RA:]", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"[RA:3", QZ_ERROR_NOT_VALID_CHAR, 0},              // the text ends in the term
      {"[TS:", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"[XX:1]", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"[PV:never closed", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"\"open string", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"[AT:1][XY]", QZ_ERROR_NOT_VALID_CHAR, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(CSCond, ErrorCodes) {
  const Case cases[] = {
      {"", QZ_ERROR_NOT_FACT, 0},
      {"   \t\r\n", QZ_ERROR_NOT_FACT, 0},
      {"1 +", QZ_ERROR_NOT_FACT, 0},
      {"1 -", QZ_ERROR_NOT_FACT, 0},
      {"(", QZ_ERROR_NOT_FACT, 0},
      {"1 ==", QZ_ERROR_NOT_FACT, 0},
      {"1 &&", QZ_ERROR_NOT_FACT, 0},
      {"!", QZ_ERROR_NOT_FACT, 0},
      {"1 == !1", QZ_ERROR_NOT_FACT, 0},  // "!" only where a relation starts
      {")", QZ_ERROR_EMPTY_OPEN_PAR, 0},
      {"()", QZ_ERROR_EMPTY_OPEN_PAR, 0},
      {"(1 == 1", QZ_ERROR_NOT_CLOSE_PAR, 0},
      {"1 = 1", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"1 & 1", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"1 $ 1", QZ_ERROR_NOT_VALID_CHAR, 0},
      {"1 / 0", QZ_ERROR_INVALID_EXPRESSION, 0},
      {"1 / (2 - 2) == 0", QZ_ERROR_INVALID_EXPRESSION, 0},
      {"0 / 5 == 0", 0, 1},
      {"unknown == 1", QZ_ERROR_NOT_FOUND_RLVNTDATA, 0},  // no engine: no variable
  };
  for (const Case& c : cases) Check(c);
}

// Only the first 2000 characters of a text are read.
TEST(CSCond, ReadsAtMostTwoThousandCharacters) {
  std::string text(1996, ' ');
  text += "1 == 1";  // "1 ==" inside, the rest beyond the limit
  CSCond cond(text.c_str(), nullptr, 1, 1, 0);
  UWORD flag = 7;
  EXPECT_EQ(cond.Evaluation(&flag), QZ_ERROR_NOT_FACT);
  std::string fits(1994, ' ');
  fits += "1 == 1";
  CSCond ok(fits.c_str(), nullptr, 1, 1, 0);
  EXPECT_EQ(ok.Evaluation(&flag), 0u);
  EXPECT_EQ(flag, 1);
}

}  // namespace
