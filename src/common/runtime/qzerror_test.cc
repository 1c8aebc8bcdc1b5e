#include "common/runtime/qzerror.h"

#include <gtest/gtest.h>

TEST(QZError, NamesComeFromTheTable) {
  EXPECT_STREQ(QZErrorName(QZ_CANNOT_OPEN_FILE), "QZ_CANNOT_OPEN_FILE");
  EXPECT_STREQ(QZErrorName(2000), "QZ_INSUFFICIENT_MEMORY");
  EXPECT_STREQ(QZErrorName(0), "QZ_SUCCESS");
  EXPECT_TRUE(QZErrorKnown(6003));
}

TEST(QZError, UnknownNumberHasAFixedName) {
  EXPECT_STREQ(QZErrorName(987654321u), "QZ_UNKNOWN_ERROR");
  EXPECT_FALSE(QZErrorKnown(987654321u));
}
