// Tables of the conversions between variable values and XML-schema types,
// both directions, every row of both tables.
#include "server/engine/core/eai_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/engine/core/engine_testing.h"

namespace qzeng::core {
namespace {

struct SendCase {
  const char* type;
  char letter;
  std::string source;
  bool hasSource;
  std::uint32_t rc;
  std::optional<std::string> out;
};

TEST(EAITypes, ValueToSend) {
  const std::optional<std::string> none;
  const SendCase cases[] = {
      {"Base64Binary", 'S', "hello", true, 0, std::string("aGVsbG8=")},
      {"base64binary", 'F', std::string("a\0b", 3), true, 0, std::string("YQBi")},  // every byte, case-free name
      {"hexBinary", 'S', "AZ", true, 0, std::string("415A")},
      {"hexBinary", 'X', std::string("\x01\0\xff", 3), true, 0, std::string("0100FF")},  // past a zero byte
      {"boolean", 'N', "0", true, 0, std::string("false")},
      {"boolean", 'N', "7", true, 0, std::string("true")},
      {"boolean", 'S', "TRUE", true, 0, std::string("true")},
      {"boolean", 'S', "yes", true, 0, std::string("false")},
      {"boolean", 'F', "", false, 0, std::string("false")},
      {"byte", 'N', "65", true, 0, std::string("65")},
      {"byte", 'S', "A", true, 0, std::string("65")},
      {"byte", 'S', "\xe9", true, 0, std::string("233")},  // unsigned
      {"byte", 'S', "", true, 0, none},
      {"dateTime", 'D', "2024/01/15 10:20:30", true, 0, std::string("2024-01-15T10:20:30")},
      {"dateTime", 'D', "2024-01-15 10:20:30", true, 0, std::string("2024-01-15T10:20:30")},
      {"time", 'D', "2024/01/15 10:20:30", true, 0, std::string("10:20:30")},
      {"date", 'D', "2024-01-15 10:20:30", true, 0, std::string("2024-01-15")},
      {"dateTime", 'D', "tomorrow", true, QZ_ERROR_TYPE_MISMATCH, none},
      {"time", 'D', "2024/01/15", true, QZ_ERROR_TYPE_MISMATCH, none},
      {"date", 'D', "1/2/3", true, QZ_ERROR_TYPE_MISMATCH, none},
      {"dateTime", 'D', "", false, 0, none},
      {"dateTime", 'S', "whenever", true, 0, std::string("whenever")},
      {"time", 'S', "noon", true, 0, std::string("noon")},
      {"date", 'S', "today", true, 0, std::string("today")},
      {"dateTime", 'P', "x", true, QZ_ERROR_TYPE_MISMATCH, none},
      {"time", 'P', "x", true, 0, none},
      {"date", 'N', "x", true, 0, none},
      {"string", 'N', "12", true, 0, std::string("12")},
      {"anyURI", 'S', "<a&b>", true, 0, std::string("<a&b>")},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.letter + " [" + c.source + "]");
    std::optional<std::string> out = std::string("untouched");
    EXPECT_EQ(EAIValueToSend(c.type, c.letter, c.source, c.hasSource, &out), c.rc);
    EXPECT_EQ(out, c.out);
  }
}

struct RecvCase {
  const char* type;
  char letter;
  const char* value;
  std::uint32_t rc;
  bool isFile;
  std::string data;
};

TEST(EAITypes, ValueReceived) {
  const RecvCase cases[] = {
      {"Base64Binary", 'F', "YQBi", 0, true, std::string("a\0b", 3)},
      {"Base64Binary", 'X', nullptr, 0, true, ""},
      {"Base64Binary", 'Y', "aGk=", 0, true, "hi"},
      {"Base64Binary", 'S', "aGVsbG8=", 0, false, "hello"},
      {"Base64Binary", 'A', "aGk=", QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"Base64Binary", 'N', "aGk=", QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"hexBinary", 'F', "4142FF", 0, true, "AB\xff"},
      {"hexBinary", 'S', "4142", QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"boolean", 'N', "True", 0, false, "1"},
      {"boolean", 'N', "no", 0, false, "0"},
      {"boolean", 'S', "True", 0, false, "true"},
      {"boolean", 'S', nullptr, 0, false, "false"},
      {"byte", 'S', "65", 0, false, "A"},
      {"byte", 'N', "321", 0, false, "A"},  // low 8 bits
      {"byte", 'S', "0", 0, false, ""},
      {"byte", 'S', "abc", 0, false, ""},
      {"dateTime", 'D', "2024-01-15T10:20:30", 0, false, "2024/01/15 10:20:30"},
      {"dateTime", 'S', "2024-01-15T10:20:30Z", 0, false, "2024/01/15 10:20:30"},
      {"dateTime", 'D', "2024-01-15T01:20:30+02:00", 0, false, "2024/01/14 23:20:30"},
      {"dateTime", 'D', "2024-12-31T23:30:00.250-01:00", 0, false, "2025/01/01 00:30:00"},
      {"dateTime", 'D', "garbage", QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"dateTime", 'D', "2024-01-15", QZ_ERROR_TYPE_MISMATCH, false, ""},  // no time
      {"date", 'D', "15.01.2024", QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"dateTime", 'D', nullptr, QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"date", 'D', "2024-01-15", 0, false, "2024/01/15 00:00:00"},
      {"date", 'S', "2024-01-15T10:20:30", 0, false, "2024/01/15 00:00:00"},
      {"date", 'D', nullptr, QZ_ERROR_TYPE_MISMATCH, false, ""},
      {"string", 'S', "as is <x>", 0, false, "as is <x>"},
      {"int", 'N', nullptr, 0, false, ""},
  };
  for (const RecvCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.letter + " [" + (c.value ? c.value : "(none)") + "]");
    EAIReceived out;
    EXPECT_EQ(EAIValueReceived(c.type, c.letter, c.value, &out), c.rc);
    if (c.rc == 0 || !c.data.empty()) {
      EXPECT_EQ(out.isFile, c.isFile);
      EXPECT_EQ(out.data, c.data);
    }
  }
  // A received text is cut to 6000 characters.
  const std::string big(7000, 'x');
  EAIReceived out;
  ASSERT_EQ(EAIValueReceived("string", 'S', big.c_str(), &out), 0u);
  EXPECT_EQ(out.data.size(), kEAIValueSize);
}

TEST(EAITypes, FileStoredLetters) {
  for (char c : std::string("AFXY")) EXPECT_TRUE(IsFileStoredType(c)) << c;
  for (char c : std::string("NSDPI ")) EXPECT_FALSE(IsFileStoredType(c)) << c;
}

}  // namespace
}  // namespace qzeng::core
