#include "server/daemon/jxdev_service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandCode, ObjectCodeAndFiveDigitCheck) {
  struct Case {
    const char* text;
    UWORD objCode;
    bool wellFormed;
    ULONG command;
  };
  const Case cases[] = {
      {"10130", 10, true, 10130}, {"96103", 96, true, 96103}, {"99999", 99, true, 99999},
      {"00001", 0, true, 1},      {"ab123", 0, false, 0},     {"1a123", 1, false, 0},
      {"10a30", 10, false, 0},    {"1013 ", 10, false, 0},    {"-1013", 0, false, 0},
      {"+1013", 0, false, 0},     {"", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[6] = {};
    std::snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(GetObjCode(buf), c.objCode);
    ULONG command = 0;
    EXPECT_EQ(ParseCommandCode(buf, &command), c.wellFormed);
    if (c.wellFormed) {
      EXPECT_EQ(command, c.command);
    }
  }
}

TEST(PoolSize, SettingAndFallBacks) {
  struct Case {
    const char* value;
    ULONG count;
  };
  const Case cases[] = {
      {"200", 200}, {"2", 2},  {" 16 ", 16},  {"5000", kMaxPoolThreads}, {"5001", kMaxPoolThreads},
      {"99999999999999999999", kMaxPoolThreads}, {"0", kDefaultPoolThreads}, {"", kDefaultPoolThreads},
      {"abc", kDefaultPoolThreads}, {"12abc", kDefaultPoolThreads}, {"-5", kDefaultPoolThreads},
  };
  for (const Case& c : cases) EXPECT_EQ(PoolSizeFromSetting(c.value), c.count) << "[" << c.value << "]";
}

}  // namespace
