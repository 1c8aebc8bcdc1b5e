// The operator arithmetic of shared variables, the item patterns of arrays,
// the texts of value events, and the field marks the update relies on.
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"
#include "server/engine/data/grlvnt_calc.h"
#include "server/engine/data/rlvnt_rows.h"

namespace {

using qzeng::data::CalculateWithOperator;

// One table drives CalculateWithOperator through its types and operators. A null result marks a
// case that has to fail: the return code must match and the output string must still hold its seed
// text, because callers rely on *result being left alone on failure.
TEST(OperatorTest, EveryTypeAndOperator) {
  struct Case {
    char type;
    // The operator is a string, as callers pass it, so "+=" can show that the characters after the
    // first have no effect.
    const char* op;
    const char* stored;
    const char* operand;
    std::uint32_t rc;
    const char* result;
  } cases[] = {
      // Whole numbers: exact in 64 bits, printed in full.
      {'N', "+", "10", "5", 0, "15"},
      {'N', "+=", "10", "5", 0, "15"},  // only the first character counts
      {'N', "-", "10", "3", 0, "7"},
      {'N', "*", "6", "7", 0, "42"},
      {'N', "/", "7", "2", 0, "3"},
      {'N', "/", "-7", "2", 0, "-3"},  // cut toward zero
      {'N', "+", "4000000000", "4000000000", 0, "8000000000"},
      {'N', "*", "9223372036854775807", "1", 0, "9223372036854775807"},
      {'N', "+", "9223372036854775807", "1", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "*", "4611686018427387904", "2", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "/", "-9223372036854775808", "-1", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "/", "5", "0", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "+", "", "3", 0, "3"},  // an empty value reads as 0
      {'N', "+", "3", "", 0, "3"},
      {'N', "+", "abc", "3", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "+", "3", "1e5", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "+", "99999999999999999999", "1", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      // Decimal numbers: six decimals.
      {'N', "-", "10", "3.5", 0, "6.500000"},
      {'N', "/", "7.0", "2", 0, "3.500000"},
      {'N', "/", "7.5", "0", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'N', "%", "7", "2", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      // Strings.
      {'S', "+", "ab", "cd", 0, "abcd"},
      {'S', "-", "ab", "cd", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      // Date-times: whole seconds of the operand.
      {'D', "+", "2024/01/31 23:59:30", "90.9", 0, "2024/02/01 00:01:00"},
      {'D', "-", "2024/03/01 00:00:00", "86400", 0, "2024/02/29 00:00:00"},
      {'D', "+", "2024/03/01 00:00:00", "0", 0, "2024/03/01 00:00:00"},
      {'D', "+", "2024/03/01 00:00:00", "-60", 0, "2024/02/29 23:59:00"},
      {'D', "*", "2024/03/01 00:00:00", "2", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      {'D', "+", "2024/03/01 00:00:00", "soon", QZ_ERROR_NOT_VALID_CHAR, nullptr},
      // Refused types.
      {'X', "+", "<a/>", "<b/>", QZ_ERROR_TYPE_MISMATCH, nullptr},
      {'F', "+", "a", "b", QZ_ERROR_TYPE_MISMATCH, nullptr},
      {'T', "+", "a", "b", QZ_ERROR_TYPE_MISMATCH, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " [" + c.stored + "] " + c.op + " [" + c.operand + "]");
    // The seed makes a stray write visible. A function that cleared the output before failing
    // would leave "" here instead of "untouched".
    std::string out = "untouched";
    EXPECT_EQ(CalculateWithOperator(c.stored, c.operand, c.op, c.type, &out), c.rc);
    EXPECT_EQ(out, c.result != nullptr ? c.result : "untouched");
  }
}

// The limit of a stored string is 6000 characters. 5990 + 10 gives exactly 6000 and passes; one
// character more gives QZ_INVALID_VALUE and leaves the earlier output in place rather than a
// shortened text.
TEST(OperatorTest, ConcatenationBeyondTheValueColumnIsRefusedNotCut) {
  std::string out;
  EXPECT_EQ(CalculateWithOperator(std::string(5990, 'a'), std::string(10, 'b'), "+", 'S', &out), 0u);
  EXPECT_EQ(out.size(), 6000u);
  out = "kept";
  EXPECT_EQ(CalculateWithOperator(std::string(5990, 'a'), std::string(11, 'b'), "+", 'S', &out), QZ_INVALID_VALUE);
  EXPECT_EQ(out, "kept");
}

// The item pattern of an array is "#", the escaped name and ".%", with '!' as the escape
// character. The last '%' is the one real wildcard, so a '%', '_' or '!' inside the name has to be
// escaped or it would match foreign names.
TEST(ItemPatternTest, EscapesWildcardsAndTheEscapeCharacter) {
  using qzeng::data::ItemPattern;
  EXPECT_EQ(ItemPattern("list"), "#list.%");
  EXPECT_EQ(ItemPattern("a_b"), "#a!_b.%");
  EXPECT_EQ(ItemPattern("50%"), "#50!%.%");
  EXPECT_EQ(ItemPattern("x!y"), "#x!!y.%");
  EXPECT_EQ(ItemPattern("o'k"), "#o'k.%");
  // With false as second argument the name alone is escaped, without "#" and ".%", so the pattern
  // matches the variable itself and not its items.
  EXPECT_EQ(ItemPattern("a_b", false), "a!_b");
  // The literal is split in two because a hex escape takes in all hex digits that follow: written
  // in one piece, the b would become part of the character code.
  EXPECT_EQ(qzeng::data::CheckParamText("a\x0b" "b"), QZ_INVALID_VALUE);
  EXPECT_EQ(qzeng::data::CheckParamText("ab"), 0u);
}

// An empty side is shown as [NULL]. A text over the limit is cut and gets three dots inside the
// brackets: 241 characters become 240 and dots, while exactly 240 stay whole without dots.
TEST(EventTextTest, ChangeAndNewTexts) {
  using qzeng::data::ChangeEventText;
  using qzeng::data::NewEventText;
  EXPECT_EQ(ChangeEventText("", "5"), "[NULL] >> [5]");
  EXPECT_EQ(ChangeEventText(std::string(300, 'x'), ""), "[" + std::string(117, 'x') + "...] >> [NULL]");
  EXPECT_EQ(NewEventText(""), "[NULL]");
  EXPECT_EQ(NewEventText(std::string(241, 'y')), "[" + std::string(240, 'y') + "...]");
  EXPECT_EQ(NewEventText(std::string(240, 'y')), "[" + std::string(240, 'y') + "]");
}

}  // namespace
