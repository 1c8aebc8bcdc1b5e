// The XML codec without a database: parsing and printing, the safety of
// documents from outside, codecs on several threads, definition rows read
// into record sets and written back into documents (golden files printed by
// Xerces 3.2), element and id helpers, and the readers of activity settings
// and transition actions (golden documents).
#include <arpa/inet.h>
#include <xercesc/dom/DOM.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/file_store.h"
#include "server/support/qzquery.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/xml/" + name; }

// Compares a printed document with its golden file; with QZ_UPDATE_GOLDEN
// set the golden file is written instead (for a reviewed change of format).
void ExpectGolden(const std::string& name, const std::string& printed) {
  // The comparison below still runs in update mode, but against the text just stored, so such a
  // run says nothing about whether the format is right. The change shows only as a difference in
  // the golden files themselves.
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(Golden(name), printed);
  EXPECT_EQ(printed, qztest::ReadFile(Golden(name))) << name;
}

// Copies the text and frees it, so the caller's pointer is dead afterwards. A null pointer becomes
// the word <null>, since building a std::string from null is undefined; a failed call then shows
// up as an ordinary text mismatch.
std::string Take(char* heap) {
  std::string s = heap != nullptr ? heap : "<null>";
  VyFree(heap);
  return s;
}

// Parses a text with the codec.
std::uint32_t ParseText(CEXMLFc& x, const std::string& text) {
  // XMLParse takes a writable, zero-terminated buffer, hence the copy. The second argument chooses
  // the meaning of the buffer: 0 for the document itself, 1 for a path.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return x.XMLParse(buf.data(), 0);
}
std::uint32_t ParseFile(CEXMLFc& x, const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return x.XMLParse(buf.data(), 1);
}

// Without a node the whole document is printed, with its XML declaration; with a node only that
// element is. The result check is an EXPECT, because an ASSERT cannot be used in a function that
// returns a value.
std::string Printed(CEXMLFc& x, xercesc::DOMNode* node = nullptr) {
  char* out = nullptr;
  EXPECT_EQ(x.PrintXMLToBuf(&out, node), 0u);
  return Take(out);
}

// Column-structure text of a record set of text columns.
std::string Struct(const std::vector<std::string>& cols) { return qzeng_test::TextStructure(cols, 300); }

// A table wrapper without a connection holding an empty record set.
std::unique_ptr<CEData> Rows(const char* table, const std::vector<std::string>& cols) {
  auto d = std::make_unique<CEData>(nullptr, table);
  d->SetDRecordSet(new CDRecordSet(Struct(cols).c_str()));
  return d;
}

// Adds a stored row (no change marks): column values, "" for none, "\x01"
// for NULL.
void AddRow(CEData& d, const std::vector<std::string>& values) {
  // Values go to columns by position, so their order must follow the column list given to Rows. A
  // failed ASSERT leaves only this function, and the calling test runs on with the row half
  // filled.
  CDRecordSet* rs = d.GetDRecordSet();
  ASSERT_EQ(rs->AddNew(), 0u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const char* v = values[i] == "\x01" ? nullptr : values[i].c_str();
    ASSERT_EQ(rs->GetFields()->GetItemByIndex(i)->PutValue(v, 0), 0u);
  }
  // AddNew and PutValue leave their marks on the row. Clearing them makes the row count as stored,
  // which Dump prints as status 0, so that a later change by the codec can be told from the setup.
  rs->CleanCurrentStatus();
}

// Every row as "status:col=value,..." (NULL and empty columns left out),
// deleted rows included.
std::vector<std::string> Dump(CEData& d) {
  std::vector<std::string> out;
  CDRecordSet* rs = d.GetDRecordSet();
  // The navigate mode must be set before the first move, or rows marked deleted would be passed
  // over. In the expected texts of these tests the leading number is 0 for an untouched row, 1 for
  // a modified one, 2 for a new one and 4 for a deleted one.
  rs->SetNavigateMode(0);
  if (rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) return out;
  while (!rs->GetEOF()) {
    std::string line = std::to_string(static_cast<int>(rs->GetCurrentStatus())) + ":";
    for (unsigned long i = 0; i < rs->GetFields()->GetItemCount(); ++i) {
      CDField* f = rs->GetFields()->GetItemByIndex(i);
      // NULL and the empty string both vanish here, so an expected line without a column does not
      // tell which of the two the row holds.
      if (f->GetValue() == nullptr || f->GetValue()[0] == '\0') continue;
      if (line.back() != ':') line += ",";
      line += std::string(f->GetName()) + "=" + f->GetValue();
    }
    out.push_back(line);
    rs->MoveNext();
  }
  return out;
}

// ---- parsing and printing -------------------------------------------------

TEST(XmlCodec, ParsesFilesAndTextsAndPrintsThem) {
  qztest::TempDir dir;
  // A file of 20 bytes is refused unread; one of 21 bytes is parsed.
  const std::string small = dir.file("small.xml");
  qztest::WriteFile(small, "<a>0123456789012</a>");
  // Three characters of start tag, 13 digits and four of end tag make 20. The assertion keeps the
  // text exactly on the limit if someone edits it; the next document has one digit more.
  ASSERT_EQ(fs::file_size(small), 20u);
  CEXMLFc x;
  EXPECT_EQ(ParseFile(x, small), QZ_ERROR_XML_PARSE);
  qztest::WriteFile(small, "<a>01234567890123</a>");
  EXPECT_EQ(ParseFile(x, small), 0u);
  EXPECT_EQ(Printed(x), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><a>01234567890123</a>");

  // Backslashes of a path become slashes in the caller's text.
  fs::create_directories(dir.file("sub"));
  qztest::WriteFile(dir.file("sub/doc.xml"), "<root><b>second document</b></root>");
  // The path mixes the slashes of the temporary directory with backslashes. XMLParse is called
  // directly instead of through ParseFile, because the buffer must still be there afterwards to
  // see the rewritten path.
  std::string path = dir.path() + "\\sub\\doc.xml";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  EXPECT_EQ(x.XMLParse(buf.data(), 1), 0u);
  EXPECT_STREQ(buf.data(), dir.file("sub/doc.xml").c_str());
  // Only the second document remains; a node prints without declaration.
  EXPECT_EQ(x.GetDocument()->getElementsByTagName(u"a")->getLength(), 0u);
  // The node belongs to the document now held by the codec, so it may be used only until the codec
  // parses again.
  xercesc::DOMNode* b = x.GetDocument()->getElementsByTagName(u"b")->item(0);
  EXPECT_EQ(Printed(x, b), "<b>second document</b>");

  // Printing: a null result address, an empty path (a buffer), a file.
  EXPECT_EQ(x.PrintXMLToBuf(nullptr), QZ_ERROR_INVALID_PARAM);
  char* out = nullptr;
  ASSERT_EQ(x.PrintXML("", &out, nullptr), 0u);
  EXPECT_EQ(Take(out), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><root><b>second document</b></root>");
  ASSERT_EQ(x.PrintXMLToFile(dir.file("printed.xml").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("printed.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><root><b>second document</b></root>");
  // Mode 0644 is expected exactly. The mask drops the set-id and sticky bits, which are not part
  // of the check.
  EXPECT_EQ(fs::status(dir.file("printed.xml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(x.PrintXMLToFile(dir.file("no/such/dir/x.xml").c_str()), QZ_CANNOT_OPEN_FILE);

  // A gzip file; a missing one gives the uncompressing code.
  qztest::WriteFile(dir.file("plain.xml"), "<gz attr=\"1\">compressed text</gz>");
  ASSERT_EQ(file_compress(dir.file("plain.xml").c_str(), dir.file("doc.xml.gz").c_str()), 0u);
  EXPECT_EQ(x.CompXMLParse(dir.file("doc.xml.gz").c_str()), 0u);
  EXPECT_EQ(Printed(x), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><gz attr=\"1\">compressed text</gz>");
  // Only a nonzero result is asked for, since the code comes from the uncompressing step and not
  // from the parser.
  EXPECT_NE(x.CompXMLParse(dir.file("missing.gz").c_str()), 0u);

  // The inflated bytes are parsed whole: a UTF-16 document (zero bytes in
  // every character) as it would be from a file; a document of 20 bytes or
  // less and one that is not well-formed are refused.
  std::string utf16 = "\xff\xfe";
  // After the little-endian byte order mark each ASCII character is written as its own byte
  // followed by a zero. The first zero is the fourth byte, so code that measured the inflated text
  // with strlen would see three bytes and fail this case.
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><w>wide</w>")) {
    utf16 += c;
    utf16 += '\0';
  }
  const std::pair<std::string, std::uint32_t> docs[] = {
      {utf16, 0u}, {"<a>short</a>", QZ_ERROR_XML_PARSE}, {"<a><b>never closed</b>", QZ_ERROR_XML_PARSE}};
  // The two refused documents fail for different reasons. The short one has 12 bytes and falls
  // under the length limit; the unclosed one has 22, passes that limit and is refused by the
  // parser. Both give the same code.
  for (const auto& [doc, rc] : docs) {
    qztest::WriteFile(dir.file("doc2"), doc);
    ASSERT_EQ(file_compress(dir.file("doc2").c_str(), dir.file("doc2.gz").c_str()), 0u);
    EXPECT_EQ(x.CompXMLParse(dir.file("doc2.gz").c_str()), rc) << doc.size();
    if (rc == 0) {
      EXPECT_EQ(Printed(x), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><w>wide</w>");
    }
  }
}

TEST(XmlCodec, FailuresGive4500AndLeaveTheCodecUsable) {
  CEXMLFc x;
  EXPECT_EQ(x.GetDocument(), nullptr);
  char* out = nullptr;
  // Before any parse there is no document, and printing reports that with the parse error code
  // instead of touching a null document.
  EXPECT_EQ(x.PrintXMLToBuf(&out), QZ_ERROR_XML_PARSE);
  // The texts stand for crossed tags, no markup at all, an empty buffer and an attribute value
  // that never ends. From the second round on the codec still holds the ok document when the bad
  // text arrives, so the null document afterwards shows that a failed parse drops the earlier one
  // and does not leave stale data to be printed.
  for (const char* bad : {"<a><b></a>", "not xml at all", "", "<a attr=\"1></a>"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseText(x, bad), QZ_ERROR_XML_PARSE);
    EXPECT_EQ(x.GetDocument(), nullptr);
    EXPECT_EQ(ParseText(x, "<ok>1</ok>"), 0u);
    EXPECT_EQ(Printed(x), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><ok>1</ok>");
  }
  // An array and not a literal, because the path argument is writable and the codec changes
  // backslashes in it.
  char missing[] = "/nonexistent/dir/doc.xml";
  EXPECT_EQ(x.XMLParse(missing, 1), QZ_ERROR_XML_PARSE);
  // Errors of validity are only reported: the document declares a grammar
  // it does not keep.
  EXPECT_EQ(ParseText(x, "<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b (#PCDATA)>]><a><c/></a>"), 0u);
  ASSERT_NE(x.GetDocument(), nullptr);
  EXPECT_EQ(x.GetDocument()->getElementsByTagName(u"c")->getLength(), 1u);
}

// A loopback listener that counts the connections it is offered.
class Listener {
 public:
  // The port in the zeroed address is 0, so the kernel picks a free one at bind; getsockname then
  // reads it back, which works only after the bind. Once the socket listens, the kernel completes
  // connections by itself, so an attempt is counted even if nobody was accepting when it came.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Connections waiting (each accepted and closed).
  int Connections() {
    int n = 0;
    struct pollfd p {fd_, POLLIN, 0};
    // Each wait lasts up to 100 ms, and the count ends at the first quiet one. With no connection
    // at all the call therefore returns 0 after about 100 ms.
    while (::poll(&p, 1, 100) == 1) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) ::close(c);
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(XmlCodec, DocumentsFromOutsideFetchNothingAndExpandEntitiesOnlyUpToTheLimit) {
  Listener listener;
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("secret.txt"), "TOP-SECRET-CONTENT");
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  const std::string file = "file://" + dir.file("secret.txt");
  // The external references come as a document type, a general entity and a parameter entity, over
  // http, as a file URL and as a bare path, with both SYSTEM and PUBLIC identifiers. The http ones
  // point at the listener above, the file ones at a text whose content is easy to find in the
  // output.
  const std::string cases[] = {
      "<!DOCTYPE a SYSTEM \"" + http + ".dtd\"><a>1</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + http + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + http + "\"> %p;]><a>1</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + file + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + dir.file("secret.txt") + "\">]><a>&e;</a>",
      "<!DOCTYPE a PUBLIC \"-//X//Y\" \"" + http + "\"><a>1</a>",
  };
  for (const std::string& doc : cases) {
    SCOPED_TRACE(doc);
    CEXMLFc x;
    const std::uint32_t rc = ParseText(x, doc);
    // Refusing the document and parsing it without the outside content are both accepted. What
    // must hold is that the content of the file never reaches the printed text.
    EXPECT_TRUE(rc == 0 || rc == QZ_ERROR_XML_PARSE) << rc;
    if (rc == 0) {
      EXPECT_EQ(Printed(x).find("TOP-SECRET"), std::string::npos);
    }
    // Written to a file, the same document is read the same way.
    qztest::WriteFile(dir.file("outside.xml"), doc);
    const std::uint32_t frc = ParseFile(x, dir.file("outside.xml"));
    EXPECT_TRUE(frc == 0 || frc == QZ_ERROR_XML_PARSE) << frc;
    if (frc == 0) {
      EXPECT_EQ(Printed(x).find("TOP-SECRET"), std::string::npos);
    }
  }
  // One count after the loop covers every case in both forms, text and file, because the listener
  // keeps waiting connections until they are accepted.
  EXPECT_EQ(listener.Connections(), 0);

  // Entities that expand without end stop at the limit.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
  // Each entity holds ten references to the one before it: l1 is 10 times "ha", l2 is 100 times,
  // and l9 would be 1,000,000,000 times, two billion characters from a document of less than a
  // kilobyte. Without a limit on expansions this line of the test would exhaust memory instead of
  // returning an error.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a>&l9;</a>";
  CEXMLFc x;
  EXPECT_EQ(ParseText(x, laughs), QZ_ERROR_XML_PARSE);
  // A small internal entity is expanded in place.
  EXPECT_EQ(ParseText(x, "<!DOCTYPE a [<!ENTITY e \"inner\">]><a>&e;</a>"), 0u);
  EXPECT_NE(Printed(x).find("<a>inner</a>"), std::string::npos) << Printed(x);
}

TEST(XmlCodec, CodecsOnTwoThreadsParseAtOnce) {
  std::atomic<int> failures{0};
  // Each thread makes its own codec; nothing here promises that one codec may be shared. The
  // printed text must contain the thread's own id and round number, so a mix-up between the two
  // parsers counts as a failure just as an error code does.
  auto work = [&](int id) {
    CEXMLFc x;
    for (int i = 0; i < 200; ++i) {
      const std::string text = "<doc thread=\"" + std::to_string(id) + "\"><n>" + std::to_string(i) + "</n></doc>";
      if (ParseText(x, text) != 0) ++failures;
      char* out = nullptr;
      if (x.PrintXMLToBuf(&out) != 0 || Take(out).find(text) == std::string::npos) ++failures;
    }
  };
  std::thread a(work, 1), b(work, 2);
  // Both threads must be joined before the counter is read, and before it goes out of scope, as
  // the copied lambdas still refer to it.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(XmlCodec, ParseTimesShowTheSourceOfATextNeverItsContent) {
  const std::string log = qzeng_test::RunWithSettings("", nullptr, [] {
    qztest::TempDir work;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The xml_time.dbg file is put into the working directory, so the test moves there before it
    // makes the codec. It moves back at the end, before the temporary directory is removed.
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    qztest::WriteFile(work.file("xml_time.dbg"), "");
    CEXMLFc x;
    EXPECT_EQ(ParseText(x, "<login password=\"hunter2-secret\"><a/><b/></login>"), 0u);
    // The document alone has 17 bytes and would be refused by the 20-byte limit for files; the
    // trailing blanks, which XML allows after the root element, lift it over.
    qztest::WriteFile(work.file("file.xml"), "<root><a/></root>                    ");
    EXPECT_EQ(ParseFile(x, work.file("file.xml")), 0u);
    ASSERT_EQ(chdir(cwd), 0);
  });
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  // The login document is 49 bytes long and has three elements: login, a and b. A text is thus
  // named by its size, while a file is named by its path, with two elements counted for root and
  // a.
  EXPECT_NE(log.find("(49 bytes): "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms (3 elems).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("file.xml : "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms (2 elems).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("_qz"), std::string::npos) << log;
}

// ---- definition rows --------------------------------------------------------

TEST(XmlCodecRows, EditStatusLineBreaksAndUnknownAttributes) {
  CEXMLFc x;
  ASSERT_EQ(ParseText(x,
                      "<d>"
                      "<ActDef ActDefSeq=\"1\" Name=\"a\" Dscpt=\"one&lt;BR&gt;two\" Other=\"ignored\"/>"
                      "<ActDef RecDirty=\"Modify\" ActDefSeq=\"2\" Name=\"b\"/>"
                      "<ActDef RecDirty=\"D\" ActDefSeq=\"3\"/>"
                      "<ActDef recdirty=\"d\" ActDefSeq=\"4\"/>"
                      "<ActDef RecDirty=\"D\"/>"
                      "<ActDef ActDefSeq=\"5\" RECDIRTY=\"M\"/>"
                      "<ActDef ActDefSeq=\"6\" Name=\"keeps &lt;br&gt;\" FileData1=\"no engine: no file\"/>"
                      "</d>"),
            0u);
  // The columns svrid and procdefid are in the record set but in no element, and they stay empty
  // although the call passes 10. Column values come from the attributes alone.
  auto act = Rows("ActDef", {"svrid", "procdefid", "actdefseq", "name", "dscpt"});
  ASSERT_EQ(x.FillDataToRS(nullptr, 305, 10, 0, act.get()), 0u);
  // Seven elements give six rows: the one with a delete mark but no other attribute leaves nothing
  // behind. The name of the RecDirty attribute is matched in any case and at any position, as row
  // 5 shows, but its value is not: "d" in row 4 is no delete mark, and the row counts as new. The
  // attribute Other has no column and is skipped without an error.
  EXPECT_EQ(Dump(*act), (std::vector<std::string>{
                            "2:actdefseq=1,name=a,dscpt=one\r\ntwo",
                            "1:actdefseq=2,name=b",
                            "4:actdefseq=3",
                            "2:actdefseq=4",
                            "1:actdefseq=5",
                            "2:actdefseq=6,name=keeps <br>",
                        }));
  // No element of a table; an unknown code.
  auto excpt = Rows("ExcptDef", {"excptdefseq", "alertmsg", "dscpt"});
  // The two failures are kept apart: a known code whose element is not in the document means no
  // data, a code outside the table is a wrong call.
  EXPECT_EQ(x.FillDataToRS(nullptr, 335, 10, 0, excpt.get()), QZ_ERROR_NO_DATA);
  EXPECT_EQ(x.FillDataToRS(nullptr, 999, 10, 0, excpt.get()), QZ_ERROR_INVALID_CASE_TAG);
}

TEST(XmlCodecRows, AlertMessagesTakeLineBreaksOnlyForPlainTextMail) {
  struct Case {
    const char* systemIni;
    const char* alertMsg;
  } cases[] = {
      {nullptr, "late&lt;BR&gt;again"},
      {"[Mail]\nMailContentTypeFormat=Text/Plain\n", "late\r\nagain"},
  };
  for (const Case& c : cases) {
    // The second argument holds the system settings, and null runs the case without any. Only the
    // alert message depends on them; the description gets its line break in both cases.
    qzeng_test::RunWithSettings("", c.systemIni, [&] {
      CEXMLFc x;
      ASSERT_EQ(ParseText(x, "<ExcptDef ExcptDefSeq=\"1\" AlertMsg=\"late&lt;BR&gt;again\" "
                             "Dscpt=\"a&lt;BR&gt;b\"/>"),
                0u);
      auto excpt = Rows("ExcptDef", {"excptdefseq", "alertmsg", "dscpt"});
      ASSERT_EQ(x.FillDataToRS(nullptr, 335, 10, 0, excpt.get()), 0u);
      std::string want = c.alertMsg;
      // The table gives the first expected message in its escaped form, as it stands in the
      // document. The parser has already turned it into <BR> by the time it reaches the row, so
      // the expected text is changed to match.
      if (want.find("&lt;") != std::string::npos) want = "late<BR>again";
      EXPECT_EQ(Dump(*excpt), (std::vector<std::string>{"2:excptdefseq=1,alertmsg=" + want + ",dscpt=a\r\nb"}));
    });
  }
}

TEST(XmlCodecRows, ActivityLoopsUpdateTheirActivitysRowOrAddOne) {
  struct Case {
    const char* element;
    std::uint32_t rc;
    std::vector<std::string> rows;
  } cases[] = {
      {"<ActLoop ActSeq=\"2\" LoopCnt=\"5\"/>", 0, {"0:actseq=1,loopcnt=0", "1:actseq=2,loopcnt=5"}},
      {"<ActLoop ActSeq=\"7\" LoopCnt=\"1\" RecDirty=\"M\"/>",
       0,
       {"0:actseq=1,loopcnt=0", "0:actseq=2,loopcnt=0", "1:actseq=7,loopcnt=1"}},
      {"<ActLoop ActSeq=\"8\" LoopCnt=\"1\"/>",
       0,
       {"0:actseq=1,loopcnt=0", "0:actseq=2,loopcnt=0", "2:actseq=8,loopcnt=1"}},
      {"<ActLoop LoopCnt=\"9\"/>", QZ_INVALID_VALUE, {"0:actseq=1,loopcnt=0", "0:actseq=2,loopcnt=0"}},
      // The values before the unknown column stay in the row.
      {"<ActLoop ActSeq=\"1\" NoSuchColumn=\"x\"/>", QZ_ERROR_INVALID_FIELD_NAME,
       {"1:actseq=1,loopcnt=0", "0:actseq=2,loopcnt=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    CEXMLFc x;
    ASSERT_EQ(ParseText(x, c.element), 0u);
    // The two stored rows are made anew for each case, since the fill changes them in place. A
    // loop whose ActSeq is found updates that row, so it ends as modified. One that is not found
    // is added: as new without an edit mark, as modified with "M".
    auto loops = Rows("ActLoop", {"actseq", "loopcnt"});
    AddRow(*loops, {"1", "0"});
    AddRow(*loops, {"2", "0"});
    // An element without ActSeq is refused before any row is touched. An unknown column is an
    // error here, unlike in the fill of activity definitions, and there is no undo: ActSeq was
    // already put, so the first row stays marked as modified though its values look the same.
    EXPECT_EQ(x.FillDataToRS(nullptr, 805, 10, 0, loops.get()), c.rc);
    EXPECT_EQ(Dump(*loops), c.rows);
  }
  // A blank record set gets the row.
  CEXMLFc x;
  // The search for a matching row must cope with a set that has no rows to move to, and go on to
  // add one.
  ASSERT_EQ(ParseText(x, "<ActLoop ActSeq=\"3\" LoopCnt=\"4\"/>"), 0u);
  auto blank = Rows("ActLoop", {"actseq", "loopcnt"});
  EXPECT_EQ(x.FillDataToRS(nullptr, 805, 10, 0, blank.get()), 0u);
  EXPECT_EQ(Dump(*blank), (std::vector<std::string>{"2:actseq=3,loopcnt=4"}));
}

TEST(XmlCodecRows, InfoFilesOnlyForTheirTablesCompressedAndGoneAfterARollback) {
  qzeng_test::RunWithSettings("[XMLEncoding]\nENCODING_MODE=UTF-8\n", nullptr, [] {
    CEXMLFc x;
    // The line feed is written as a character reference because XML turns a plain one inside an
    // attribute value into a blank. With the reference it must arrive in the info file as a real
    // line feed.
    const std::string doc =
        "<d><ActDef ActDefSeq=\"4\" Name=\"a\" FileData1=\"act text \xc3\xa4&#10;line\"/>"
        "<TransDef TransDefSeq=\"4\" FileData1=\"dropped\"/></d>";
    ASSERT_EQ(ParseText(x, doc), 0u);
    VY_CONNDATA id{};
    std::strcpy(id.szSvrID, "0000001001");
    CEMisc misc(&id);
    auto act = Rows("ActDef", {"actdefseq", "name"});
    ASSERT_EQ(x.FillDataToRS(&misc, 305, 77, 0, act.get()), 0u);
    auto trans = Rows("TransDef", {"transdefseq"});
    // TransDef carries the same attribute but belongs to no info file. The fill still succeeds,
    // and the text is dropped without an error.
    ASSERT_EQ(x.FillDataToRS(&misc, 310, 77, 0, trans.get()), 0u);
    EXPECT_EQ(Dump(*act), (std::vector<std::string>{"2:actdefseq=4,name=a"}));

    char path[QZ_PATH_BUFFER_SIZE] = "";
    // The name is built from the definition id passed to the fill and the ActDefSeq of the
    // element, here 77 and 4. The file has to be uncompressed before its text can be compared.
    GetFileNameByType(eActDef_InfoFile, "0000001001", 77, 4, path);
    EXPECT_EQ(fs::path(path).filename(), "actd77.4");
    qztest::TempDir out;
    ASSERT_EQ(file_uncompress(path, out.file("text").c_str()), 0u);
    EXPECT_EQ(qztest::ReadFile(out.file("text")), "act text \xc3\xa4\nline");
    // Only the activity's file was made.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(qzeng_test::ProgramDir().file("home"))) {
      if (e.is_regular_file() && e.path().filename().string().rfind("actd", 0) == 0) ++files;
      EXPECT_EQ(e.path().filename().string().find("trans"), std::string::npos);
    }
    EXPECT_EQ(files, 1u);
    // A rollback takes the new file away.
    EXPECT_EQ(misc.EndTrans(1, 0, 1), 1u);
    // The file need not be gone at the moment EndTrans returns, so the test polls for up to ten
    // seconds instead of looking once.
    EXPECT_TRUE(qztest::WaitFor([&] { return !fs::exists(path); }, std::chrono::seconds(10)));
  });
}

// ---- writing back -----------------------------------------------------------

TEST(XmlCodecWriteBack, ProcessRowAttributesAndNullsKeepTheirText) {
  CEXMLFc x;
  ASSERT_EQ(ParseFile(x, Golden("definition.xml")), 0u);
  auto proc = Rows("Procs", {"svrid", "name", "modifydtime", "modifier", "ver", "creatorname"});
  // The version and the creator's name are NULL in the row. For these the document must keep the
  // text it already has, which the golden file checks along with the replaced attributes.
  AddRow(*proc, {"0000001001", "Order approval 2", "2024/04/02 08:00:00", "0000000042", "\x01", "\x01"});
  ASSERT_EQ(x.ModifyProcDataOfXMLFile(400, proc.get()), 0u);
  ExpectGolden("writeback_proc.xml", Printed(x));
  // A column outside the list stops it; another code is refused.
  auto wrong = Rows("Procs", {"name", "dscpt"});
  AddRow(*wrong, {"x", "y"});
  EXPECT_EQ(x.ModifyProcDataOfXMLFile(300, wrong.get()), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(x.ModifyProcDataOfXMLFile(305, proc.get()), QZ_ERROR_INVALID_CASE_TAG);
  // A document without ProcDef is left alone.
  ASSERT_EQ(ParseText(x, "<none/>"), 0u);
  // A document without ProcDef counts as success here. The rebuilding of the variables list treats
  // the same situation as a parse error, so callers must not expect one rule for both.
  EXPECT_EQ(x.ModifyProcDataOfXMLFile(300, proc.get()), 0u);
}

TEST(XmlCodecWriteBack, RowsRefreshedInPlaceWithChangedActivityInfoFiles) {
  qzeng_test::RunWithSettings("[XMLEncoding]\nENCODING_MODE=UTF-8\n", nullptr, [] {
    CEXMLFc x;
    ASSERT_EQ(ParseFile(x, Golden("definition.xml")), 0u);
    // Activity 2's info file of instance 900 was rewritten by the flow: its
    // modification time differs from its status-change time.
    char info[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAct_InfoFile, "0000001001", 900, 2, info);
    // The directory of the instance has to exist before the file can be written; GetFileNameByType
    // alone is not relied on to create it.
    MakeDirByType(eAct_InfoFile, "0000001001", 900);
    ASSERT_EQ(qxWriteToFileByName(info, "changed \xc3\xa4 by the flow", 23, 1), 0u);
    struct utimbuf old {1000000000, 1000000000};
    // The times are set after the write, because writing would bring them back together. utime
    // moves access and modification time to 1000000000 seconds, while the kernel sets the
    // status-change time to now, and that gap is what marks the file as rewritten.
    ASSERT_EQ(utime(info, &old), 0);
    // Activity 3's file is as written.
    char plain[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAct_InfoFile, "0000001001", 900, 3, plain);
    // Written once and left alone, this file has equal times, so it is the counterpart that must
    // not be taken for a changed one.
    ASSERT_EQ(qxWriteToFileByName(plain, "as written", 10, 1), 0u);

    auto act = Rows("Act", {"svrid", "actdefseq", "name", "priority"});
    AddRow(*act, {"0000001001", "2", "Approve order (running)", "\x01"});
    AddRow(*act, {"0000001001", "3", "End", "9"});
    // No activity in the document has the number 9. Such a row is no error, and the call still
    // returns 0.
    AddRow(*act, {"0000001001", "9", "No element", "1"});
    VY_CONNDATA id{};
    std::strcpy(id.szSvrID, "0000001001");
    CEMisc misc(&id);
    ASSERT_EQ(x.ModifyDataOfXMLFile(&misc, 405, 900, act.get()), 0u);
    ExpectGolden("writeback_rows.xml", Printed(x));
    EXPECT_EQ(x.ModifyDataOfXMLFile(&misc, 310, 900, act.get()), QZ_ERROR_INVALID_CASE_TAG);
  });
}

TEST(XmlCodecWriteBack, ListContainersRebuiltUnderTheirParents) {
  CEXMLFc x;
  ASSERT_EQ(ParseFile(x, Golden("definition.xml")), 0u);
  // The variables: the old list goes, the new one is the last child of the
  // first ProcDef.
  auto vars = Rows("RlvntDataDef", {"svrid", "procdefid", "rlvntdatadefseq", "rlvntdatadefname", "valuetype", "value"});
  AddRow(*vars, {"0000001001", "55", "1", "amount", "N", "100"});
  AddRow(*vars, {"0000001001", "55", "3", "note", "S", "\x01"});
  ASSERT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 350, vars.get()), 0u);
  // Activity applications under their activities; an activity without
  // rows gets no list.
  auto apps = Rows("ActAppDef", {"actdefseq", "actappdefseq", "appid"});
  // The rows are linked to activities by actdefseq: activity 2 gets a list of one application,
  // activity 3 a list of two.
  AddRow(*apps, {"2", "1", "601"});
  AddRow(*apps, {"3", "1", "602"});
  AddRow(*apps, {"3", "2", "603"});
  ASSERT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 420, apps.get()), 0u);
  // Response groups keep the list the document has.
  auto groups = Rows("RespGrpDef", {"respgrpdefseq", "name"});
  AddRow(*groups, {"1", "Changed"});
  ASSERT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 480, groups.get()), 0u);
  ExpectGolden("writeback_lists.xml", Printed(x));

  // Without rows the old containers are gone and none is made; an unknown
  // code; no ProcDef for a list that belongs there.
  auto none = Rows("RlvntDataDef", {"rlvntdatadefseq"});
  ASSERT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 350, none.get()), 0u);
  EXPECT_EQ(Printed(x).find("RlvntDataDefList"), std::string::npos);
  EXPECT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 310, vars.get()), QZ_ERROR_INVALID_CASE_TAG);
  // The root is a plain element and there is no ProcDef, so the variables list has no parent to go
  // under. The ActDef alone does not help, since this list belongs to the definition and not to an
  // activity.
  ASSERT_EQ(ParseText(x, "<a><ActDef ActDefSeq=\"1\"/></a>"), 0u);
  EXPECT_EQ(x.ModifyDataOfXMLFileEx(nullptr, 350, vars.get()), QZ_ERROR_XML_PARSE);
}

TEST(XmlCodecWriteBack, RebuiltTablesKeepNoRowOfTheirOwnAndLoseNoOtherRow) {
  // Rows of the rebuilt tables loose, in a list, inside a response group,
  // and rows of other tables inside a removed list and a removed group.
  CEXMLFc x;
  ASSERT_EQ(ParseText(x, "<ProcessDefinition><ProcDef Name=\"Loose\">"
                         "<ActDef ActDefSeq=\"1\" Name=\"Start\"/>"
                         "<RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"old\"/>"
                         "<RlvntDataDefList><RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"listed\"/>"
                         "<PrtcpDef ActDefSeq=\"1\" PrtcpDefSeq=\"1\" Prtcp=\"kept\"/></RlvntDataDefList>"
                         "<RespGrpDef RespGrpDefSeq=\"1\" Name=\"Decision\">"
                         "<RespDef RespGrpDefSeq=\"1\" RespDefSeq=\"1\" Name=\"Yes\"/>"
                         "<ParamDef ActDefSeq=\"1\" ParamDefSeq=\"1\" Const=\"kept\"/></RespGrpDef>"
                         "<RespDef RespGrpDefSeq=\"1\" RespDefSeq=\"2\" Name=\"No\"/>"
                         "</ProcDef></ProcessDefinition>"),
            0u);
  // The order matters: the groups are rebuilt before the responses, because a response is placed
  // by looking for its group in the document. Responses 1 and 2 of group 1 find theirs, the one of
  // group 9 does not.
  const struct Rebuilt {
    UWORD code;
    const char* table;
    std::vector<std::string> cols;
    std::vector<std::vector<std::string>> rows;
  } rebuilt[] = {
      {350, "RlvntDataDef", {"rlvntdatadefseq", "rlvntdatadefname"}, {{"1", "amount"}, {"2", "note"}}},
      {480, "RespGrpDef", {"respgrpdefseq", "name"}, {{"1", "Decision"}}},
      // A response of no group of the document stays with the definition.
      {485, "RespDef", {"respgrpdefseq", "respdefseq", "name"}, {{"1", "1", "Yes"}, {"1", "2", "No"}, {"9", "1", "Orphan"}}},
  };
  for (const Rebuilt& r : rebuilt) {
    auto rows = Rows(r.table, r.cols);
    for (const std::vector<std::string>& row : r.rows) AddRow(*rows, row);
    ASSERT_EQ(x.ModifyDataOfXMLFileEx(nullptr, r.code, rows.get()), 0u) << r.table;
  }
  ExpectGolden("writeback_loose.xml", Printed(x));

  // Read back, each row is there once.
  const struct Table {
    UWORD code;
    const char* table;
    std::vector<std::string> cols;
    std::vector<std::string> rows;
  } tables[] = {
      {350, "RlvntDataDef", {"rlvntdatadefseq", "rlvntdatadefname"},
       {"0:rlvntdatadefseq=1,rlvntdatadefname=amount", "0:rlvntdatadefseq=2,rlvntdatadefname=note"}},
      {480, "RespGrpDef", {"respgrpdefseq", "name"}, {"0:respgrpdefseq=1,name=Decision"}},
      {485, "RespDef", {"respgrpdefseq", "respdefseq", "name"},
       {"0:respgrpdefseq=1,respdefseq=1,name=Yes", "0:respgrpdefseq=1,respdefseq=2,name=No",
        "0:respgrpdefseq=9,respdefseq=1,name=Orphan"}},
      {340, "PrtcpDef", {"prtcpdefseq", "prtcp"}, {"0:prtcpdefseq=1,prtcp=kept"}},
      {345, "ParamDef", {"paramdefseq", "const"}, {"0:paramdefseq=1,const=kept"}},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.table);
    // The rows are read from the tree still in memory, not from a parsed copy of the printed text.
    // The protocol and parameter elements also have ActDefSeq, for which these sets have no
    // column; it is skipped.
    auto read = Rows(t.table, t.cols);
    ASSERT_EQ(x.FillDataToRS(nullptr, t.code, 0, 0, read.get()), 0u);
    std::vector<std::string> got = Dump(*read);
    // The fill marks rows as new, which says nothing about the write-back. The status before the
    // colon is replaced by 0, so that only values and the number of rows are compared.
    for (std::string& row : got) row.replace(0, row.find(':'), "0");
    EXPECT_EQ(got, t.rows);
  }
}

// ---- elements, attributes and ids -----------------------------------------

TEST(XmlCodecNodes, IdListsAndTheirArgumentTexts) {
  CEXMLFc x;
  unsigned long* ids = nullptr;
  // The count starts at a wrong value on purpose, to show that a failing call sets it to 0 and
  // does not leave it alone.
  unsigned long count = 9;
  EXPECT_EQ(x.GetIDsFromXML("Proc", &ids, &count), QZ_ERROR_XML_PARSE);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(ParseText(x, "<r><ProcID>12</ProcID><ProcID>4294967295</ProcID><ProcID/>"
                         "<Proc ID=\"1\"/><Proc ID=\"2\"/><Proc ID=\"3\"/>"
                         "<App ID=\"a'1\" EnvType=\"o\"/><App ID=\"a2\" EnvType=\"P\"/><App EnvType=\"O\"/></r>"),
            0u);
  ASSERT_EQ(x.GetIDsFromXML("ProcID", &ids, &count), 0u);
  ASSERT_EQ(count, 3u);
  // These ids are read from the text of the elements, not from an attribute. The second is the
  // largest 32-bit unsigned number and must come through unchanged; an empty element counts as 0
  // and keeps its place in the list.
  EXPECT_EQ(std::vector<unsigned long>(ids, ids + 3), (std::vector<unsigned long>{12, 4294967295UL, 0}));
  VyFree(ids);
  EXPECT_EQ(x.GetIDsFromXML("Nothing", &ids, &count), QZ_ERROR_NO_DATA);

  // The length includes the terminating zero: "1,2,3" has five characters and gives 6. An element
  // name that does not occur is no error here, but gives a null text and length 0. An element
  // without ID gives the parse error, yet the ids found so far are still returned and have to be
  // freed.
  struct Case {
    const char* name;
    int quoted;
    std::uint32_t rc;
    const char* text;
    unsigned long len;
  } cases[] = {
      {"Proc", 0, 0, "1,2,3", 6},
      {"Proc", 1, 0, "'1','2','3'", 12},
      {"Nothing", 0, 0, nullptr, 0},
      {"App", 1, QZ_ERROR_XML_PARSE, "'a'1','a2'", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* text = nullptr;
    unsigned long len = 99;
    EXPECT_EQ(x.GetIDsAsArgumentsFromXML(c.name, c.quoted, &len, &text), c.rc);
    EXPECT_EQ(len, c.len);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_EQ(Take(text), c.text);
    }
  }
  char* text = nullptr;
  unsigned long len = 0;
  // The attribute value is compared without regard to case, so "o" matches and "P" does not. The
  // third App matches as well but has no ID, which causes the error code; the text of the first is
  // returned all the same.
  EXPECT_EQ(x.GetIDsAsArgumentsFromXMLByAttributeName("App", "EnvType", "O", 0, &len, &text), QZ_ERROR_XML_PARSE);
  EXPECT_EQ(Take(text), "a'1");
  EXPECT_EQ(len, 4u);
}

// The id text keeps its form; it reaches SQL only through the catalogue's
// checked list slot, which refuses ids that are not plain numbers or
// quoted literals.
TEST(XmlCodecNodes, IdTextsThroughTheCataloguesListSlot) {
  struct Case {
    const char* ids;
    int quoted;
    std::uint32_t rc;
    const char* statement;
  } cases[] = {
      {"<Proc ID=\"1\"/><Proc ID=\"22\"/>", 0, 0, "select procid from procs where procid in (1,22)"},
      {"<Proc ID=\"a\"/><Proc ID=\"b\"/>", 1, 0, "select procid from procs where procid in ('a','b')"},
      {"<Proc ID=\"1\"/><Proc ID=\"2) or (1=1\"/>", 0, QZ_INVALID_VALUE, ""},
      {"<Proc ID=\"x') or ('1'='1\"/>", 1, QZ_INVALID_VALUE, ""},
      {"<Proc ID=\"1; delete from procs\"/>", 0, QZ_INVALID_VALUE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    CEXMLFc x;
    ASSERT_EQ(ParseText(x, std::string("<r>") + c.ids + "</r>"), 0u);
    char* text = nullptr;
    unsigned long len = 0;
    // The codec returns 0 for every case, including those refused below, because it only joins the
    // ids and does not judge them. Text from this call must therefore go through the list slot and
    // never straight into a statement.
    ASSERT_EQ(x.GetIDsAsArgumentsFromXML("Proc", c.quoted, &len, &text), 0u);
    char* sql = nullptr;
    ULONG sqlLen = 0;
    // The slot is given the length without the terminating zero, so the length returned by the
    // codec, which counts it, cannot be passed on as it is.
    ULONG paramLen = static_cast<ULONG>(std::strlen(text));
    EXPECT_EQ(SubstituteSQLParam("select procid from procs where procid in (%s)", text, &paramLen, &sql, &sqlLen), c.rc);
    EXPECT_EQ(std::string(sql != nullptr ? sql : ""), c.statement);
    VyFree(sql);
    VyFree(text);
  }
}

TEST(XmlCodecNodes, MarksIdsThatTheRecordSetLacks) {
  CEXMLFc x;
  ASSERT_EQ(ParseText(x, "<r><Member ID=\"9999999996\"/><Member ID=\"0000000041\"/><Member ID=\"0000000099\"/>"
                         "<Member/><App ID=\"5\" EnvType=\"o\"/><App ID=\"6\" EnvType=\"P\"/><App ID=\"7\"/></r>"),
            0u);
  auto members = Rows("Member", {"id"});
  AddRow(*members, {"0000000041"});
  // The error comes from the Member without an ID. For App the call succeeds although the last one
  // has no EnvType, so only a missing ID is an error. Both calls work on the same document, and
  // one golden file shows the marks of both.
  EXPECT_EQ(x.MarkNonexistentIDsInXML("Member", members.get(), 'O'), QZ_ERROR_XML_PARSE);
  auto apps = Rows("App", {"id", "envtype"});
  AddRow(*apps, {"5", "o"});
  EXPECT_EQ(x.MarkNonexistentIDsInXML("App", apps.get(), 'O'), 0u);
  ExpectGolden("marked_ids.xml", Printed(x));
}

TEST(XmlCodecNodes, TextsAttributesAndParameters) {
  CEXMLFc x;
  ASSERT_EQ(ParseText(x, "<soap:Envelope xmlns:soap=\"s\"><soap:Body><m:Result>first</m:Result>"
                         "<Result>second</Result><Mail To=\"a@x.org;b@x.org\" Subject=\"s\">mail</Mail>"
                         "<Mail>other</Mail><parameter name=\"p1\" type=\"in\" value=\"\" Scope=\"I\" extra=\"x\"/>"
                         "<parameter NAME=\"p2\" VType=\"numeric\" value=\"5\"/><Empty/></soap:Body></soap:Envelope>"),
            0u);
  char* value = nullptr;
  // The first hit is m:Result, so the prefix is not part of the comparison.
  EXPECT_EQ(x.GetNodeValue("Result", 0, &value), 0u);
  EXPECT_EQ(Take(value), "first");
  value = nullptr;
  // With 1 as the second argument the lower-case name finds nothing. A name not found and an
  // element without text give the same answer, 0 with a null value, so a caller cannot tell them
  // apart by the return code.
  EXPECT_EQ(x.GetNodeValue("result", 1, &value), 0u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(x.GetNodeValue("Empty", 1, &value), 0u);
  EXPECT_EQ(value, nullptr);

  EXPECT_EQ(x.SetNodeValue("Nothing", "v"), QZ_ERROR_NO_DATA);
  EXPECT_EQ(x.SetNodeValue("Empty", "added"), 0u);
  // The second argument picks the element by its text: of the two Mail elements only the one that
  // reads "other" is meant. A text that no Mail has still gives 0; only an unknown element name
  // gives no data.
  EXPECT_EQ(x.SetAttrValue("Mail", "other", "Seen", "T"), 0u);
  EXPECT_EQ(x.SetAttrValue("Mail", "nobody", "Seen", "F"), 0u);
  EXPECT_EQ(x.SetAttrValue("Nothing", "x", "a", "b"), QZ_ERROR_NO_DATA);
  EXPECT_EQ(x.SetAttrValueWithOperator("Mail", "-=", "To", "a@x.org"), 0u);
  EXPECT_EQ(x.SetAttrValueWithOperator("Mail", "-=", "CC", "a@x.org"), 0u);  // absent: nothing set
  EXPECT_EQ(x.SetAttrValueWithOperator("Mail", "+=", "Subject", " (2)"), 0u);
  EXPECT_EQ(x.SetAttrValueWithOperator("Mail", "+=", "Bcc", "c@x.org"), 0u);
  EXPECT_EQ(x.SetAttrValueWithOperator("Mail", "=", "Body", "new"), 0u);
  EXPECT_EQ(x.SetAttrValueWithOperator("Nothing", "=", "a", "b"), QZ_ERROR_NO_DATA);
  EXPECT_EQ(x.SetParamValue("parameter", 'N', "p1", "42"), 0u);
  EXPECT_EQ(x.SetParamValue("parameter", 'S', "P2", "ignored"), 0u);  // names match exactly
  EXPECT_EQ(x.SetParamValue("Nothing", 'S', "p1", "x"), QZ_ERROR_NO_DATA);
  // Several of these calls return 0 even when they changed nothing, so their real effect can be
  // seen only in the printed document.
  ExpectGolden("nodes_set.xml", Printed(x));

  struct Vtype {
    char letter;
    const char* vtype;
  } vtypes[] = {{'A', "file"}, {'F', "file"}, {'X', "file"}, {'Y', "file"}, {'D', "date"},
                {'N', "numeric"}, {'S', "string"}, {'Z', "string"}, {'\0', "string"}};
  for (const Vtype& v : vtypes) {
    // The document is parsed again for every letter, so that a type set in the round before cannot
    // satisfy the check. Four letters mean a file, D and N a date and a number, and other letters,
    // even a zero character, fall back to string. A null value must not leave an empty value
    // attribute behind.
    ASSERT_EQ(ParseText(x, "<parameter name=\"p\"/>"), 0u);
    ASSERT_EQ(x.SetParamValue("parameter", v.letter, "p", nullptr), 0u);
    EXPECT_NE(Printed(x).find(std::string("vtype=\"") + v.vtype + "\""), std::string::npos) << v.letter;
    EXPECT_EQ(Printed(x).find("value="), std::string::npos);
  }

  ASSERT_EQ(ParseText(x, "<r><parameter name=\"p1\" type=\"in\" value=\"\" Scope=\"I\" extra=\"x\"/>"
                         "<parameter NAME=\"p2\" VType=\"numeric\" value=\"5\"/></r>"),
            0u);
  VY_XCOMPARAM* params = nullptr;
  unsigned long n = 0;
  ASSERT_EQ(x.GetParamValue("parameter", &params, &n), 0u);
  ASSERT_EQ(n, 2u);
  auto s = [](const char* p) { return std::string(p != nullptr ? p : "<null>"); };
  // The empty value of p1 comes back as null, just like an attribute that is missing altogether.
  // The names NAME and VType are found in any case, and the attribute extra has no place in the
  // result.
  EXPECT_EQ(s(params[0].pszName) + "|" + s(params[0].pszType) + "|" + s(params[0].pszVType) + "|" +
                s(params[0].pszScope) + "|" + s(params[0].pszValue),
            "p1|in|<null>|I|<null>");
  EXPECT_EQ(s(params[1].pszName) + "|" + s(params[1].pszType) + "|" + s(params[1].pszVType) + "|" +
                s(params[1].pszScope) + "|" + s(params[1].pszValue),
            "p2|<null>|numeric|<null>|5");
  EXPECT_EQ(x.GetParamValue("Nothing", &params, &n), QZ_ERROR_NO_DATA);
  qzeng::data::FreeXComParams(params, n);

  value = nullptr;
  EXPECT_EQ(x.GetNodeValue("X", 0, &value), 0u);
  EXPECT_EQ(value, nullptr);
  // A codec that has parsed nothing gives a code of its own here, while a name missing from an
  // existing document gives 0.
  CEXMLFc none;
  EXPECT_EQ(none.GetNodeValue("X", 0, &value), QZ_ERROR_IGNORE_ERROR_CODE);
}

}  // namespace
