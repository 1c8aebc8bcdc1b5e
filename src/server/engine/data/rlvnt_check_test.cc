// The value forms of the value types that a client's variables row must
// keep: the edges of each form (the cases across real processes in
// tests/system/client_variables_live.inc take one value of each type).
#include <gtest/gtest.h>

#include <string>

#include "server/engine/data/rlvnt_check.h"

namespace {

using qzeng::data::ValueFitsType;

TEST(ValueFitsTypeTest, TheFormOfEachType) {
  const struct Case {
    char type;
    const char* value;
    bool fits;
  } cases[] = {
      // Any letter takes the empty value; an unknown letter nothing else.
      {'Z', "", true},
      {'Z', "x", false},
      {'A', "0000000000.0", true},
      {'A', "QZSVR00001.12", true},
      {'A', "0000000000.", false},
      {'A', "000000000.1", false},  // nine characters
      {'A', "00000.0000.1", false},
      {'A', "0000000000.1a", false},
      {'D', "1900/01/01 00:00:00", true},
      {'D', "2024/02/29 23:59:59", true},
      {'D', "2024/13/01 00:00:00", false},
      {'D', "2024/04/31 00:00:00", false},
      {'D', "2024/03/01 24:00:00", false},
      {'D', "2024-03-01 09:30:00", false},
      {'D', "2024/03/01 09:30:00x", false},
      {'D', "2024/03/01", false},
      {'F', "any text, a file's name", true},
      {'N', "0", true},
      {'N', "+5", true},
      {'N', "-0.25", true},
      {'N', "5.", true},
      {'N', ".5", true},
      {'N', "-", false},
      {'N', "1.2.3", false},
      {'N', "1e5", false},
      {'N', " 5", false},
      {'P', "[U]0", true},
      {'P', "[U]QZCCM00001", true},
      {'P', "[D]QZCCD00001,A", true},
      {'P', "[G]G1,O", true},
      {'P', "[R]R1,M", true},
      {'P', "[U]", false},
      {'P', "[U]QZCCM000011", false},  // an id of eleven characters
      {'P', "[U]QZCCM00001,A", false},  // a user has no rule
      {'P', "[D]QZCCD00001,Z", false},
      {'P', "[X]QZCCM00001", false},
      {'P', "QZCCM00001", false},
      {'S', "any text", true},
      {'X', "<not>well formed", true},
      // Arrays: "(n)" or "(n)=[default]", the default of the item's type.
      {'O', "(3)", true},
      {'O', "(3)=[]", true},
      {'O', "(3)=[7]", true},
      {'O', "(3)=[seven]", false},
      {'O', "(3)=[7", false},
      {'O', "(3)=[7]x", false},
      {'O', "(x)=[7]", false},
      {'O', "()=[7]", false},
      {'O', "3", false},
      {'T', "(2)=[a]b]", true},  // the default runs to the last ']'
      {'T', "(2)=", false},
      {'E', "(1)=[2024/03/01 09:30:00]", true},
      {'E', "(1)=[2024/03/01]", false},
      {'Q', "(1)=[[U]0]", true},
      {'Q', "(1)=[U]", false},
      {'B', "(1)=[0000000000.0]", true},
      {'G', "(1)=[a.txt]", true},
      {'Y', "(1)=[<a/>]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueFitsType(c.type, c.value), c.fits) << c.type << " [" << c.value << "]";
  }
}

}  // namespace
