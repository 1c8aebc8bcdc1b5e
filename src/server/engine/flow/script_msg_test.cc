// The script service's request bytes and the reading of its replies.
#include "server/engine/flow/script_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"

namespace {

using namespace qzeng::flow;

ScriptRequest Sample() {
  ScriptRequest r;
  r.stamp = "1010000042";
  r.serverIP = "10.0.0.5";
  r.serverPort = 7100;
  r.serverID = "0000001001";
  r.loginID = "svc";
  r.password = "p<w&d";
  r.procID = 500;
  r.actSeq = 2;
  r.witemSeq = 9;
  r.condSeq = 11;
  r.importList = " a.b, c.d,";
  r.function = "boolean f() { return x[y[0]]>1; }";
  r.code = "return \"]]>\".length() > 0;";
  return r;
}

TEST(ScriptRequest, GoldenBytes) {
  EXPECT_EQ(BuildScriptRequest(Sample()),
            "GET / JYTP/1.0\n\n"
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><QJScript><Header>"
            "<VersionStamp>1010000042</VersionStamp><Language>java</Language>"
            "<ServerIP>10.0.0.5</ServerIP><ServerPort>7100</ServerPort><ServerID>0000001001</ServerID>"
            "<LoginID>svc</LoginID><Password>p&lt;w&amp;d</Password>"
            "<ProcessID>500</ProcessID><ActivitySeq>2</ActivitySeq><WorkitemSeq>9</WorkitemSeq>"
            "<CondSeq>11</CondSeq></Header><JavaImport> a.b, c.d,</JavaImport>"
            "<JavaFunction><![CDATA[boolean f() { return x[y[0]]]]><![CDATA[>1; }]]></JavaFunction>"
            "<JavaCode><![CDATA[return \"]]]]><![CDATA[>\".length() > 0;]]></JavaCode></QJScript>");
}

TEST(ScriptRequest, EveryValueEscapedAndPasswordLeftOutOfLogs) {
  ScriptRequest r = Sample();
  r.loginID = "a</LoginID><Password>x";
  r.serverID = "\"'&";
  const std::string text = BuildScriptRequest(r);
  EXPECT_NE(text.find("<LoginID>a&lt;/LoginID&gt;&lt;Password&gt;x</LoginID>"), std::string::npos);
  EXPECT_NE(text.find("<ServerID>&quot;&apos;&amp;</ServerID>"), std::string::npos);
  const std::string logged = WithoutPassword(text);
  EXPECT_EQ(logged.find("p&lt;w&amp;d"), std::string::npos);
  EXPECT_NE(logged.find("<Password></Password>"), std::string::npos);
}

TEST(ScriptRequest, ImportListAndLiterals) {
  struct {
    const char* in;
    const char* out;
  } imports[] = {
      {"import a.b;\nimport c.d;\n", " a.b, c.d,"},
      {"import a.b\r\nimport c.d", " a.b, c.d,"},  // the last clause ends with the text
      {"", ""},
      {"nothing here", ""},
  };
  for (const auto& c : imports) EXPECT_EQ(ImportList(c.in), c.out) << c.in;
  EXPECT_EQ(ImportList(nullptr), "");
  EXPECT_EQ(ScriptLiteral("a\"; System.exit(1); \"\\\n\r\t'\x01"),
            "a\\\"; System.exit(1); \\\"\\\\\\n\\r\\t\\'\\u0001");
}

TEST(ScriptReply, Table) {
  struct {
    const char* reply;
    std::uint32_t verdictRc;
    UWORD verdict;
    std::uint32_t listRc;
    const char* list;
  } cases[] = {
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>", 0, 1, QZ_ERROR_JAVA_RUN, ""},
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><RESULT>FALSE</RESULT></QJSCRIPT>", 0, 0, QZ_ERROR_JAVA_RUN, ""},
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><TRANSSEQ>3,4</TRANSSEQ></QJSCRIPT>", QZ_ERROR_JAVA_RUN, 0, 0, "3,4"},
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><TRANSSEQ></TRANSSEQ></QJSCRIPT>", QZ_ERROR_JAVA_RUN, 0, 0, ""},
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><TRANSSEQ>3,4", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN, ""},
      // an error report, with or without its message, decides nothing
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><ERROR_CODE>7</ERROR_CODE><ERROR_MESSAGE>x</ERROR_MESSAGE></QJSCRIPT>",
       QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN, ""},
      {"JYTP/1.1 200 OK\n\n<QJSCRIPT><ERROR_CODE>7</ERROR_CODE></QJSCRIPT>", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN,
       ""},
      {"JYTP/1.1 200 OK\n\n<nothing/>", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN, ""},
      // the status must open the reply; markers before it do not count
      {"<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>JYTP/1.1 200 OK", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN, ""},
      {"JYTP/1.1 500 Error\n\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN,
       ""},
      {"", QZ_ERROR_JAVA_RUN, 0, QZ_ERROR_JAVA_RUN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    UWORD verdict = 9;
    EXPECT_EQ(ReadScriptVerdict(c.reply, &verdict), c.verdictRc);
    if (c.verdictRc == 0) {
      EXPECT_EQ(verdict, c.verdict);
    }
    std::string list = "junk";
    EXPECT_EQ(ReadScriptTransList(c.reply, &list), c.listRc);
    EXPECT_EQ(list, c.list);
  }
  // A list longer than 2000 characters is refused.
  std::string longList = "JYTP/1.1 200 OK<QJSCRIPT><TRANSSEQ>" + std::string(2001, '1') + "</TRANSSEQ></QJSCRIPT>";
  std::string list;
  EXPECT_EQ(ReadScriptTransList(longList, &list), QZ_ERROR_JAVA_RUN);
}

}  // namespace
