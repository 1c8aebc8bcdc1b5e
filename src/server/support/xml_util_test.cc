/*
 * Exercises the XML layer through its public calls: text conversion, loading, the logging of parse
 * errors, limits on outside documents, and printing. The document tests follow one path:
 * InitParser on a CXMLUtil, then LoadXML, then a look at the tree or at the bytes PrintXMLToFile
 * wrote. The document belongs to the parser, so a node found by First is used only while its
 * CXMLUtil lives and before the next load. Strings handed back through pointer arguments are
 * released with VyFree. The encoding mode holds for a whole process, so one test starts this
 * program again to run the UTF-8 cases.
 */
#include "server/support/xml_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "common/net/http_testing.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

using xercesc::XMLString;

// The library must be started before a parser or a conversion is used. Tests outside this fixture,
// such as XmlUtilUtf8Mode, have to call QZXMLInit themselves.
class XmlUtil : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u); }
};

// Null is mapped to a visible marker because building a string from a null pointer is undefined; a
// failed comparison then prints "<null>".
std::u16string Wide(const XMLCh* x) { return x ? std::u16string(x) : u"<null>"; }
std::string Narrow(const char* s) { return s ? s : "<null>"; }

// Loads text into a fresh parser and returns the util (parser ready).
void Load(CXMLUtil& util, const std::string& text) {
  // A failed ASSERT returns from this helper only; the calling test is marked failed but goes on
  // with its next statement.
  ASSERT_EQ(util.InitParser(), 0u);
  ASSERT_EQ(util.LoadXML(text.c_str(), false), 0u) << text;
}

// Takes the first match in document order. item(0) is null when no element has the name, and the
// cast keeps it null; a parsed document must exist.
xercesc::DOMElement* First(CXMLUtil& util, const char16_t* tag) {
  return static_cast<xercesc::DOMElement*>(
      util.GetParser()->getDocument()->getElementsByTagName(tag)->item(0));
}

}  // namespace

TEST_F(XmlUtil, HolderKeepsBothFormsInStep) {
  CXStr fromNarrow("abc");
  EXPECT_EQ(Wide(fromNarrow.GetUni()), u"abc");
  EXPECT_EQ(Narrow(fromNarrow.GetAscii()), "abc");

  CXStr fromWide(u"x");
  // The append comes before GetAscii is first called, so the narrow form read below has to be made
  // from the joined text "xyz".
  fromWide += u"yz";
  EXPECT_EQ(Wide(fromWide.GetUni()), u"xyz");
  EXPECT_EQ(Narrow(fromWide.GetAscii()), "xyz");
  fromWide += "!";  // narrow append drops the wide form; it is remade from the new text
  EXPECT_EQ(Wide(fromWide.GetUni()), u"xyz!");
  // The cast picks the overload, since a bare nullptr fits both the narrow and the wide one.
  // Appending null leaves "xyz!" as it was.
  fromWide += static_cast<const char*>(nullptr);
  EXPECT_EQ(Narrow(fromWide.GetAscii()), "xyz!");

  CXStr empty;
  EXPECT_EQ(empty.GetAscii(), nullptr);
  EXPECT_EQ(empty.GetUni(), nullptr);
  empty += "a";
  EXPECT_EQ(Wide(empty.GetUni()), u"a");

  CXStr copy;
  // The source is taken by non-const reference because reading its forms may create them there.
  copy = fromWide;
  EXPECT_EQ(Narrow(copy.GetAscii()), "xyz!");
  copy = copy;  // self-assignment keeps the text
  EXPECT_EQ(Wide(copy.GetUni()), u"xyz!");
  copy = static_cast<const char*>(nullptr);
  EXPECT_EQ(copy.GetUni(), nullptr);
  // The holder is already empty here, and the destructor calls Free once more, so freeing twice
  // has to be harmless.
  copy.Free();
  EXPECT_EQ(copy.GetAscii(), nullptr);
}

TEST_F(XmlUtil, ConversionsInLocalCodePageMode) {
  ASSERT_FALSE(CXMLUtil::NotDecodingASCII());
  XMLCh* wide = nullptr;
  ASSERT_EQ(CXMLUtil::LPSBYTE2XMLCh("hello <w>", &wide), 0u);
  EXPECT_EQ(Wide(wide), u"hello <w>");
  char* narrow = nullptr;
  ASSERT_EQ(CXMLUtil::XMLCh2LPSBYTE(wide, &narrow), 0u);
  EXPECT_EQ(Narrow(narrow), "hello <w>");
  VyFree(narrow);
  // "hello <w>" has nine characters and the buffer six bytes: five characters and the terminator
  // fit. The z filling makes a missing terminator or an unwritten byte show up.
  char small[6] = "zzzzz";
  ASSERT_EQ(CXMLUtil::XMLCh2LPSBYTE(wide, small, sizeof small), 0u);
  EXPECT_EQ(std::string(small), "hello");  // cut to the buffer, terminated
  char cut[4];
  EXPECT_EQ(CXMLUtil::QZStrCpy(cut, wide, sizeof cut), cut);
  EXPECT_EQ(std::string(cut), "hel");
  EXPECT_EQ(CXMLUtil::QZStrCmp(wide, "hello <w>"), 0);
  EXPECT_NE(CXMLUtil::QZStrCmp(wide, "HELLO <W>"), 0);
  EXPECT_EQ(CXMLUtil::QZStrCmpi(wide, "HELLO <W>"), 0);
  // 'h' sorts before 'i', so the result is negative. Only the sign is promised, so no exact value
  // is compared.
  EXPECT_LT(CXMLUtil::QZStrCmp(wide, "i"), 0);
  VyFree(wide);

  // Both pointers still hold the addresses freed above, so finding null afterwards proves that the
  // calls store null and don't merely leave the output alone.
  ASSERT_EQ(CXMLUtil::LPSBYTE2XMLCh(nullptr, &wide), 0u);
  EXPECT_EQ(wide, nullptr);
  ASSERT_EQ(CXMLUtil::XMLCh2LPSBYTE(nullptr, &narrow), 0u);
  EXPECT_EQ(narrow, nullptr);

  // Blanks around a number are accepted, but one trailing letter refuses the whole text, and an
  // empty text is an error, not zero. The value 0 in the refused rows is filler and is not
  // compared.
  struct NumberCase {
    const char16_t* text;
    std::uint32_t rc;
    long value;
  } numbers[] = {
      {u"42", 0, 42}, {u"-17", 0, -17}, {u"  8 ", 0, 8}, {u"12a", E_XMLRS_EXCEPTIONERROR, 0},
      {u"", E_XMLRS_EXCEPTIONERROR, 0}, {u"x", E_XMLRS_EXCEPTIONERROR, 0},
  };
  for (const auto& c : numbers) {
    long n = 0;
    EXPECT_EQ(CXMLUtil::XMLCh2Long(c.text, n), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(n, c.value);
    }
  }
}

// The encoding mode is read once per process, so the UTF-8 cases run in a
// fresh copy of this program whose program directory selects UTF-8.
TEST(XmlUtilUtf8Mode, Conversions) {
  // In an ordinary run the variable is unset and the test skips itself, because this process has
  // already settled on the local code page or may do so.
  if (std::getenv("QZ_XML_UTF8_CHILD") == nullptr) GTEST_SKIP() << "run by XmlUtil.ConversionsInUtf8Mode";
  ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
  ASSERT_TRUE(CXMLUtil::NotDecodingASCII());
  // U+00E9 takes two bytes in UTF-8 (C3 A9) and U+20AC three (E2 82 AC), so cutting a text by
  // bytes and by characters gives different results.
  const XMLCh e[] = {0x00E9, 0x20AC, 0};
  char* bytes = nullptr;
  ASSERT_EQ(CXMLUtil::XMLCh2LPSBYTE(e, &bytes), 0u);
  EXPECT_EQ(Narrow(bytes), "\xC3\xA9\xE2\x82\xAC");
  XMLCh* back = nullptr;
  ASSERT_EQ(CXMLUtil::LPSBYTE2XMLCh(bytes, &back), 0u);
  EXPECT_EQ(Wide(back), std::u16string(e));
  VyFree(bytes);
  VyFree(back);
  // Four of the five bytes can hold text. The first character uses two, and the two left are too
  // few for the three-byte second one, so it is dropped whole.
  char buf[5];  // room for the first character only: never half a sequence
  ASSERT_EQ(CXMLUtil::XMLCh2LPSBYTE(e, buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), "\xC3\xA9");

  // Element texts set from UTF-8 bytes are printed as the same UTF-8 bytes.
  CXMLUtil util;
  Load(util, "<r><v/></r>");
  ASSERT_EQ(util.ReplaceTextNodeValue("v", "caf\xC3\xA9"), 0u);
  qztest::TempDir dir;
  ASSERT_EQ(util.PrintXMLToFile(dir.file("u.xml").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("u.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r><v>caf\xC3\xA9</v></r>");
  char* value = nullptr;
  ASSERT_EQ(CXMLUtil::GetNodeValue(First(util, u"v"), &value), 0u);
  EXPECT_EQ(Narrow(value), "caf\xC3\xA9");
  VyFree(value);
}

TEST_F(XmlUtil, ConversionsInUtf8Mode) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[XMLEncoding]\nENCODING_MODE=UTF-8\n");
  // execl replaces the child's program image, so the mode is read afresh from the server.ini
  // above. It returns only on failure, and exit code 127 then fails the check below. A skipped
  // test also exits with 0, so QZ_XML_UTF8_CHILD must be set for this result to mean that the
  // cases ran.
  const int rc = qztest::RunInChild([&] {
    ::setenv("CORVANE", dir.path().c_str(), 1);
    ::setenv("QZ_XML_UTF8_CHILD", "1", 1);
    ::execl("/proc/self/exe", "xml_util_test", "--gtest_filter=XmlUtilUtf8Mode.*", static_cast<char*>(nullptr));
    ::_exit(127);
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(XmlUtil, LoadingRefusesWhatIsNotAWellFormedDocument) {
  CXMLUtil util;
  EXPECT_EQ(util.LoadXML("<a/>", false), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));  // no parser yet
  ASSERT_EQ(util.InitParser(), 0u);
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("ok.xml"), "<?xml version=\"1.0\"?><r><v>1</v></r>");
  struct Case {
    std::string xml;
    bool file;
    std::uint32_t rc;
  } cases[] = {
      {"<a><b>t</b></a>", false, 0},
      {dir.file("ok.xml"), true, 0},
      {"<a><b></a>", false, QZ_ERROR_XML_PARSE},
      {"", false, QZ_ERROR_XML_PARSE},
      {"just text", false, QZ_ERROR_XML_PARSE},
      {dir.file("missing.xml"), true, QZ_ERROR_XML_PARSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util.LoadXML(c.xml.c_str(), c.file), c.rc) << c.xml;
  }
  // A file name that reads as a URL is looked for on disk only, never fetched.
  httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{"HTTP/1.0 200 OK\r\n\r\n<r/>", false}; });
  // The peer would answer with a well-formed document, so a fetch would show twice: as return code
  // 0 and as a recorded request.
  EXPECT_EQ(util.LoadXML(peer.url("/remote.xml").c_str(), true), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
  EXPECT_TRUE(peer.requests().empty());
  // The parser stays usable after a failure.
  EXPECT_EQ(util.LoadXML("<z/>", false), 0u);
  // Finding z shows that getDocument gives the tree of the latest load, not of an earlier one.
  EXPECT_NE(First(util, u"z"), nullptr);
}

// A document that does not parse names its line, column and the parser's
// reason in the server log (one error line, texts escaped), not only in
// the parser's report on standard error; a well-formed document writes no
// such line.
TEST_F(XmlUtil, AParseErrorReachesTheLogWithLineAndColumn) {
  qztest::TempDir dir;
  // Line 5, column 44: an attribute follows the last without a blank.
  const std::string bad = "<?xml version=\"1.0\"?>\n<ProcessDefinition>\n<ProcDef Name=\"a\">\n</ProcDef>\n"
                          "<ActDef Name=\"Start\" ActDefSeq=\"1\" Type=\"S\"Desc=\"x\"/>\n</ProcessDefinition>\n";
  // A file name with a line end: the log line keeps it escaped.
  const std::string named = dir.file("def\nnew.xml");
  qztest::WriteFile(named, bad);
  qztest::WriteFile(dir.file("good.xml"), "<?xml version=\"1.0\"?><r><v>1</v></r>");
  struct Case {
    const char* what;
    std::string xml;
    bool file;
    // Holds only the end of the document name and what follows it, since the temporary directory
    // and the generated name of an in-memory source differ between runs.
    std::string line;  // in the log; "" for none
  } const cases[] = {
      {"a file", named, true, "def\\nnew.xml] does not parse: line 5, column 44, "},
      {"a text", bad, false, "] does not parse: line 5, column 44, "},
      {"a well-formed file", dir.file("good.xml"), true, ""},
  };
  // One parser serves all cases, with the well-formed file last, so an error state left over from
  // the two failures would be noticed.
  CXMLUtil util;
  ASSERT_EQ(util.InitParser(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both streams are captured around the load alone and collected before the first check, so
    // capturing has ended on every way out of the loop body.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::uint32_t rc = util.LoadXML(c.xml.c_str(), c.file);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.line.empty()) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(out.find("does not parse"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
    // The log line: an error line with the document, line, column, reason.
    const std::size_t at = out.find(c.line);
    // This has to be an ASSERT, because the position is used to cut out the line next.
    ASSERT_NE(at, std::string::npos) << out;
    // Takes the text between the line ends on either side of the match. With "aa\nXYZ\n" and a
    // match at 4, the line ends are at 2 and 6, giving start 3 and length 3. For a match on the
    // first line rfind returns npos, and the unsigned arithmetic wraps to start 0 and the right
    // length.
    const std::string logLine = out.substr(out.rfind('\n', at) + 1, out.find('\n', at) - out.rfind('\n', at) - 1);
    EXPECT_NE(logLine.find(" ERR "), std::string::npos) << logLine;
    EXPECT_NE(logLine.find("whitespace"), std::string::npos) << logLine;
    EXPECT_NE(logLine.find("= 4500"), std::string::npos) << logLine;
    // The parser's own report stays on standard error.
    EXPECT_NE(err.find("Fatal Error at file"), std::string::npos) << err;
    EXPECT_NE(err.find("line 5, column 44"), std::string::npos) << err;
  }
}

TEST_F(XmlUtil, OutsideDocumentsFetchNothingAndExpandBoundedly) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("secret.txt"), "TOPSECRET");
  qztest::WriteFile(dir.file("ext.dtd"), "<!ENTITY leak \"FROMDTD\">");
  const std::string externalEntity = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" +
                                     dir.file("secret.txt") + "\">]><a>[&x;]</a>";
  const std::string externalDtd =
      "<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"file://" + dir.file("ext.dtd") + "\"><a>[&leak;]</a>";
  // Each level refers ten times to the one below.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
  // l0 has 3 characters, l1 30, and l11 3 * 10^11, all from a document of a few hundred bytes.
  // Only a limit on expansions keeps this load small.
  for (int i = 1; i < 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><l>&l11;</l>";

  for (const std::string& xml : {externalEntity, externalDtd, laughs}) {
    CXMLUtil util;
    ASSERT_EQ(util.InitParser(), 0u);
    const std::uint32_t rc = util.LoadXML(xml.c_str(), false);
    // Either outcome is accepted: the document may be refused, or parsed with the entity left out.
    // What counts is that no outside text arrives and that the size stays bounded.
    if (rc == 0) {
      char* value = nullptr;
      CXMLUtil::GetNodeValue(util.GetParser()->getDocument()->getDocumentElement(), &value);
      const std::string text = Narrow(value);
      VyFree(value);
      EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
      EXPECT_EQ(text.find("FROMDTD"), std::string::npos);
      EXPECT_LT(text.size(), 100000u);
    } else {
      EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
    }
  }
}

TEST_F(XmlUtil, NodeValueIsTheFirstNonEmptyTrimmedText) {
  CXMLUtil util;
  // In mixed, the blank text trims to nothing and is passed over, so the CDATA " x " supplies "x".
  // In two, the result stops at "a"; the "b" after the child element is not joined to it.
  Load(util, "<r><blank>  \n </blank><mixed>  <![CDATA[ x ]]></mixed><two>a<i/>b</two><none/></r>");
  struct Case {
    const char16_t* tag;
    std::string value;
  } cases[] = {
      {u"blank", "<untouched>"},
      {u"mixed", "x"},
      {u"two", "a"},
      {u"none", "<untouched>"},
  };
  for (const auto& c : cases) {
    // The pointer starts at a local array, so an unchanged address tells that nothing was stored.
    // That array must not go to VyFree, hence the comparison before freeing.
    char untouched[] = "<untouched>";
    char* value = untouched;
    ASSERT_EQ(CXMLUtil::GetNodeValue(First(util, c.tag), &value), 0u);
    EXPECT_EQ(std::string(value), c.value);
    if (value != untouched) VyFree(value);
  }
}

TEST_F(XmlUtil, ReplaceTextAndPrintGoldenBytes) {
  CXMLUtil util;
  Load(util, "<?xml version=\"1.0\"?>\n<r><v>old<b/>tail</v><e/><v>second</v><c><![CDATA[a<b]]></c></r>");
  // Two elements are named v and only the first changes; its children after "old" stay. The value
  // is plain text, not markup: & and < are escaped when printed.
  EXPECT_EQ(util.ReplaceTextNodeValue("v", "new & <1>"), 0u);
  EXPECT_EQ(util.ReplaceTextNodeValue("e", "added"), 0u);
  EXPECT_EQ(util.ReplaceTextNodeValue("nosuch", "x"), static_cast<std::uint32_t>(QZ_ERROR_NO_DATA));

  qztest::TempDir dir;
  ASSERT_EQ(util.PrintXMLToFile(dir.file("out.xml").c_str()), 0u);
  // The comparison is byte for byte, so it also pins that the line break after the declaration is
  // not printed, that CDATA stays CDATA, and that nothing follows the root element.
  EXPECT_EQ(qztest::ReadFile(dir.file("out.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<r><v>new &amp; &lt;1&gt;<b/>tail</v><e>added</e><v>second</v><c><![CDATA[a<b]]></c></r>");
  EXPECT_EQ(util.PrintXMLToFile(dir.file("no/such/dir/out.xml").c_str()),
            static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));

  // InitParser was not called on this one, so there is no document to print.
  CXMLUtil empty;
  EXPECT_NE(empty.PrintXMLToFile(dir.file("x.xml").c_str()), 0u);
}
