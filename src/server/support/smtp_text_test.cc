#include "server/support/smtp_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/support/smtp_client.h"
#include "support/qztest.h"

namespace {

TEST(SmtpText, TrimAndWords) {
  char t[] = "a b\tc d";
  EXPECT_EQ(KTrim(t, " \t"), 3);
  EXPECT_STREQ(t, "abcd");
  char u[] = " \t x y \t";
  KTrimFrontWSpace(u);
  KTrimBackWSpace(u);
  EXPECT_STREQ(u, "x y");

  using Fn = char* (*)(char*, char*, char);
  struct Case {
    const char* name;
    Fn fn;
    const char* word;
    int pos;  // offset of the result in "ab=cd=ef", -1 for null
  } cases[] = {
      {"KGetWord", KGetWord, "ab", 3},       {"KGetRNextWord", KGetRNextWord, "ab=cd", 6},
      {"KGetNextWord", KGetNextWord, "cd=ef", 2}, {"KGetRWord", KGetRWord, "ef", 5},
  };
  for (const auto& c : cases) {
    char text[] = "ab=cd=ef";
    char word[16] = "junk";
    char* r = c.fn(text, word, '=');
    EXPECT_STREQ(word, c.word) << c.name;
    EXPECT_EQ(r ? r - text : -1, c.pos) << c.name;
    r = c.fn(text, word, ';');
    EXPECT_EQ(r, nullptr) << c.name;
    EXPECT_STREQ(word, "") << c.name;
  }
}

TEST(SmtpText, SmallSettingsReader) {
  qztest::TempDir dir;
  std::string f = dir.file("k.ini");
  qztest::WriteFile(f,
                    "[ other ]\nMAIL-FROM=wrong\n"
                    "[ Send ]\r\n"
                    " mail - from =  \tme@example.com \r\n"
                    "COUNT=42\n"
                    "[SEND]\nRCPT-TO-OPT=second section is not read\n");
  char v[K_PROFILE_LINE];
  EXPECT_EQ(KGetProfileString(f.c_str(), "send", "MAIL-FROM", v), 0);
  EXPECT_STREQ(v, "me@example.com ");
  EXPECT_EQ(KGetProfileString(f.c_str(), "SEND", "RCPT-TO-OPT", v), -1);
  EXPECT_STREQ(v, "");
  EXPECT_EQ(KGetProfileDefaultString(f.c_str(), "SEND", "RCPT-TO-OPT", v, "dflt"), -1);
  EXPECT_STREQ(v, "dflt");
  EXPECT_EQ(KGetProfileInt(f.c_str(), "SEND", "COUNT"), 42);
  EXPECT_EQ(KGetProfileDefaultInt(f.c_str(), "SEND", "NONE", 7), 7);
  EXPECT_EQ(KGetProfileString(dir.file("missing").c_str(), "SEND", "COUNT", v), -1);
}

TEST(SmtpText, ReplyCodesAndDescriptions) {
  EXPECT_EQ(GetSmtpReturnCode("250 ok\r\n"), 250);
  EXPECT_EQ(GetSmtpReturnCode("334 VXNlcm5hbWU6"), 334);
  EXPECT_EQ(GetSmtpReturnCode(nullptr), 0);
  EXPECT_EQ(GetSmtpReturnCode(""), 0);
  struct Case {
    int code;
    const char* desc;
  } cases[] = {
      {0, "OK"},
      {-1, "552 Message exceeds maximum fixed size"},
      {-6, "Error in To, Cc or Bcc"},
      {-8, "Error occurred after sending 'CRLF.CRLF'"},
      {-9, "Undefined Error"},
      {5, "Undefined Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetMailDescByErrorCode(c.code), c.desc);
}

TEST(SmtpText, LogLines) {
  qztest::TempDir dir;
  std::string f = dir.file("log");
  KPrintLOGFile(f.c_str(), "hello");
  std::string text = qztest::ReadFile(f);
  ASSERT_EQ(text.size(), 19u + 3 + 5 + 1);
  EXPECT_EQ(text.substr(4, 1), ".");
  EXPECT_EQ(text.substr(10, 1), "-");
  EXPECT_EQ(text.substr(19), " : hello\n");
}

}  // namespace
