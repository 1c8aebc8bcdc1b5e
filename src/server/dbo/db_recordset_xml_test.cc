/*
 * Checks the XML record-set writer and reader against exact bytes. A fixture sets up a small
 * catalogue and builds a record set with one unchanged, one updated, one deleted and one added
 * record, which tests write, compare with a fixed text and read back. Refusals and limits of the
 * reader are tried on hand-written files, nested records on their own parent and child sets, and
 * the text rules in a table without the fixture. The legacy writer renames the columns of the
 * record set it is given, so each further legacy write starts from a fresh or read-back one.
 */
#include "server/dbo/db_recordset_xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_files.h"
#include "support/qztest.h"

namespace {

struct Col {
  std::string name;
  int type;  // DBFT_*
  int len;
};

// Builds the fixed-width structure text for the record set's constructor: the column count in 10
// places, then for each column the name length in 10, the name, type and defined length in 10
// each, and a closing digit 1. A column userid starts with a 6 padded to ten places, then the
// name. Nothing separates name and type, so the length must be exact.
std::string Struct(const std::vector<Col>& cols) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const Col& c : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(c.name.size()));
    s += buf + c.name;
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", c.type, c.len, 1);
    s += buf;
  }
  return s;
}

// Fills the current record's first columns in order; a null entry stores NULL. The ASSERT leaves
// only this helper, so after a failed value the test is marked failed but runs on.
void Put(CDRecordSet& rs, const std::vector<const char*>& values, int bDirty) {
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(rs.GetFields()->GetItemByIndex(i)->PutValue(values[i], bDirty), 0u);
}

// Each line pairs a database name with the property name used as the element name, and may end in
// a length. Those lengths, 10 and 40, are the limits the over-long value test runs into.
const char kCatalogue[] =
    "[member]\n"
    "Table:members\n"
    "Record:mem\n"
    "userid:UserID:S:10\n"
    "name:Name:T:40\n"
    "seq:Seq:N\n";

// Each test runs in its own process (catalogue, program directory and
// encoding are process-wide); values are taken as UTF-8.
class XMLRecordSetFile : public ::testing::Test {
 protected:
  // The dat directory must exist before the catalogue can be written into it, and CORVANE must
  // point here before a test makes the first call that looks up an object.
  void SetUp() override {
    setenv("CORVANE", dir_.path().c_str(), 1);
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/properties.dat"), kCatalogue);
    SetEncodingType("UTF-8");
  }

  // Four records: unchanged, updated (name changed, seq NULL), added (name
  // with a broken and a valid multi-byte sequence), deleted.
  std::unique_ptr<CDRecordSet> Members() {
    auto rs = std::make_unique<CDRecordSet>(Struct({{"userid", DBFT_VARCHAR, 10},
                                                    {"name", DBFT_VARCHAR, 40},
                                                    {"seq", DBFT_INTEGER, 4},
                                                    {"other", DBFT_VARCHAR, 5}})
                                                 .c_str());
    const std::vector<std::vector<const char*>> stored = {
        {"u1", "A&B<C>", "7", "x"}, {"u2", "old", nullptr, "y"}, {"u4", "n4", "4", "z"}};
    for (const auto& r : stored) {
      EXPECT_EQ(rs->AddNew(), 0u);
      Put(*rs, r, 0);
      // Clears the added status left by AddNew, so the row counts as stored and unchanged; the
      // later edit then gives u2 the mark M and not A.
      rs->CleanCurrentStatus();
    }
    EXPECT_EQ(rs->Move(2), 0u);
    EXPECT_EQ(rs->GetFields()->GetItem("name")->PutValue("x\"y", 1), 0u);
    EXPECT_EQ(rs->Move(3), 0u);
    EXPECT_EQ(rs->Delete(), 0u);
    EXPECT_EQ(rs->AddNew(), 0u);
    // C3 announces a two-byte character that 28 cannot continue, so the writer puts one space for
    // both; E2 82 AC is valid and stays; the last C3 is cut off by the end of the text and becomes
    // a space.
    Put(*rs, {"u3", "\xC3\x28z\xE2\x82\xAC\xC3", "3", "w"}, 1);
    return rs;
  }

  qztest::TempDir dir_;
};

// Four record elements stand under a count of 3, because the default mode does not count the
// deleted u4 although its element is written. The column named other is missing, as the catalogue
// does not know it. The NULL seq of u2 becomes an empty element.
const char kLegacyAll[] =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<QZRECORDSET NAME=\"member\" RECORD=\"mem\" RECORDCOUNT=\"3\">\n"
    "<QZRECBODY>\n"
    "<mem><UserID>u1</UserID><Name>A&amp;B&lt;C&gt;</Name><Seq>7</Seq></mem>\n"
    "<mem DIRTY=\"M\"><UserID>u2</UserID><Name DIRTY=\"T\">x&quot;y</Name><Seq/></mem>\n"
    "<mem DIRTY=\"D\"><UserID>u4</UserID><Name>n4</Name><Seq>4</Seq></mem>\n"
    "<mem DIRTY=\"A\"><UserID DIRTY=\"T\">u3</UserID><Name DIRTY=\"T\"> z\xE2\x82\xAC </Name>"
    "<Seq DIRTY=\"T\">3</Seq></mem>\n"
    "</QZRECBODY>\n"
    "</QZRECORDSET>\n";

TEST_F(XMLRecordSetFile, LegacyFormBytesAndChangedOnlySelection) {
  auto rs = Members();
  std::string all = dir_.file("all.xml");
  ASSERT_EQ(xWriteRS("member", rs.get(), all.c_str(), 0), 0u);
  EXPECT_EQ(qztest::ReadFile(all), kLegacyAll);
  // Catalogue columns now carry their property names; the others none.
  EXPECT_STREQ(rs->GetFields()->GetItemByIndex(1)->GetName(), "Name");
  EXPECT_STREQ(rs->GetFields()->GetItemByIndex(3)->GetName(), "");

  auto rs2 = Members();
  std::string changed = dir_.file("changed.xml");
  ASSERT_EQ(xWriteRS("member", rs2.get(), changed.c_str(), 1), 0u);
  std::string expect = kLegacyAll;
  // Takes out the u1 element with its line end, the only unchanged record. The count of 3 in the
  // header is expected in both files. If the text were not found, erase would throw.
  expect.erase(expect.find("<mem><UserID>u1"), std::strlen("<mem><UserID>u1</UserID><Name>A&amp;B&lt;C&gt;</Name><Seq>7</Seq></mem>\n"));
  EXPECT_EQ(qztest::ReadFile(changed), expect);
  unsigned short isXML = 0;
  ASSERT_EQ(CDRecordSet::CheckIfXMLRecordSet(changed.c_str(), &isXML), 0u);
  EXPECT_EQ(isXML, 1);
  // Opening a record-set file tells the kind and reads the XML form.
  CDRecordSet opened;
  // No MoveFirst is needed before the value is read: after Open the first record of the file is
  // current, here u2, since u1 was left out.
  ASSERT_EQ(opened.Open(changed.c_str()), 0u);
  EXPECT_STREQ(opened.GetFields()->GetItem("userid")->GetValue(), "u2");
}

// The reader restores the database names, so lookups use userid and not UserID. The broken bytes
// of u3 became spaces in the first write, so the spaces are what comes back, and the second write
// can match byte for byte.
TEST_F(XMLRecordSetFile, WrittenFileReadsBackIntoTheSameRecordSet) {
  auto rs = Members();
  std::string file = dir_.file("rs.xml");
  ASSERT_EQ(xWriteRS("member", rs.get(), file.c_str(), 0), 0u);

  CDRecordSet back;
  ASSERT_EQ(xReadRS(file.c_str(), &back), 0u);
  ASSERT_EQ(back.GetFieldCount(), 3u);
  // Mode 0 also visits deleted records; in the default mode the loop would pass over u4 and fall
  // out of step with the expected rows.
  back.SetNavigateMode(0);
  struct Expect {
    QgEditModeEnum status;
    const char* values[3];
    bool dirty[3];
  } rows[] = {
      {qgEditNone, {"u1", "A&B<C>", "7"}, {false, false, false}},
      {qgEditUpdate, {"u2", "x\"y", nullptr}, {false, true, false}},
      {qgEditDelete, {"u4", "n4", "4"}, {false, false, false}},
      {qgEditAdd, {"u3", " z\xE2\x82\xAC ", "3"}, {true, true, true}},
  };
  const char* names[3] = {"userid", "name", "seq"};
  ASSERT_EQ(back.MoveFirst(), 0u);
  for (const Expect& e : rows) {
    SCOPED_TRACE(e.values[0]);
    ASSERT_FALSE(back.GetEOF());
    EXPECT_EQ(back.GetCurrentStatus(), e.status);
    for (int c = 0; c < 3; ++c) {
      CDField* f = back.GetFields()->GetItem(names[c]);
      ASSERT_NE(f, nullptr) << names[c];
      const char* v = f->GetValue();
      // The empty element must come back as a null pointer, not as an empty text.
      if (e.values[c] == nullptr)
        EXPECT_EQ(v, nullptr) << names[c];
      else
        EXPECT_STREQ(v, e.values[c]) << names[c];
      EXPECT_EQ(f->IsDirty(), e.dirty[c]) << names[c];
    }
    back.MoveNext();
  }
  EXPECT_TRUE(back.GetEOF());

  // Written again (record count in skip mode), the read-back record set
  // gives the same bytes.
  back.SetNavigateMode(1);
  std::string again = dir_.file("again.xml");
  ASSERT_EQ(xWriteRS("member", &back, again.c_str(), 0), 0u);
  EXPECT_EQ(qztest::ReadFile(again), kLegacyAll);
}

// The temporary directory is taken from server.ini, so that file is written before the first
// SaveXML. SaveXML puts the path it chose into name, and the test removes the file before the next
// call overwrites that path.
TEST_F(XMLRecordSetFile, SaveAndOpenGoThroughAServerTemporaryFile) {
  qztest::WriteFile(dir_.file("server.ini"),
                    "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp/") + "\n");
  auto rs = Members();
  char name[QZ_TEMP_NAME_SIZE] = {0};
  ASSERT_EQ(rs->SaveXML("member", name, 1), 0u);
  EXPECT_EQ(std::string(name).rfind(dir_.file("tmp/"), 0), 0u) << name;
  EXPECT_NE(std::strstr(name, "/_qzdbor"), nullptr) << name;
  CDRecordSet back;
  ASSERT_EQ(back.OpenXML(name), 0u);
  back.SetNavigateMode(0);
  EXPECT_EQ(back.GetRecordCount(), 3u);  // the changed records only
  ASSERT_EQ(back.MoveFirst(), 0u);
  EXPECT_STREQ(back.GetFields()->GetItem("userid")->GetValue(), "u2");
  EXPECT_EQ(back.GetCurrentStatus(), qgEditUpdate);
  std::remove(name);

  // Without a column-info text the legacy form of every record is written.
  auto rs2 = Members();
  ASSERT_EQ(rs2->SaveXML("member", name, "", nullptr), 0u);
  EXPECT_EQ(qztest::ReadFile(name), kLegacyAll);
  std::remove(name);
}

// Characters beyond 16 bits, as bytes or as references, are read as their
// 4-byte UTF-8 sequences, beside 1-, 2- and 3-byte ones.
TEST_F(XMLRecordSetFile, CharactersBeyondSixteenBitsAreReadWhole) {
  const std::string file = dir_.file("wide.xml");
  qztest::WriteFile(file,
                    "<?xml version='1.0' encoding='utf-8'?>\n"
                    "<QZRECORDSET NAME=\"member\" RECORD=\"mem\" RECORDCOUNT=\"1\">\n<QZRECBODY>\n"
                    "<mem DIRTY=\"A\"><UserID DIRTY=\"T\">u\xF0\x9F\x98\x80</UserID>"
                    "<Name DIRTY=\"T\">a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E&#x1F389;&#x10FFFF;z</Name></mem>\n"
                    "</QZRECBODY>\n</QZRECORDSET>\n");
  CDRecordSet rs;
  ASSERT_EQ(xReadRS(file.c_str(), &rs), 0u);
  ASSERT_EQ(rs.MoveFirst(), 0u);
  EXPECT_STREQ(rs.GetFields()->GetItem("userid")->GetValue(), "u\xF0\x9F\x98\x80");
  // The reference 1F389 becomes F0 9F 8E 89: its top bits are 0, which gives F0, and the six-bit
  // groups 1F, 0E and 09 each gain 80. 10FFFF is the highest Unicode code point, so F4 8F BF BF is
  // the upper edge.
  EXPECT_STREQ(rs.GetFields()->GetItem("name")->GetValue(),
               "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xF0\x9F\x8E\x89\xF4\x8F\xBF\xBFz");
  EXPECT_EQ(rs.GetCurrentStatus(), qgEditAdd);
}

// A value holds as many characters as the object gives its element,
// however many bytes each takes; one more is refused with 1225, never cut,
// and the log line names the element, its limit and the value (its first
// 64 bytes, whole characters, "..." when cut).
TEST_F(XMLRecordSetFile, ValuesLongerThanTheirElementAreRefused) {
  // e40 holds 40 characters in 80 bytes and e41 holds 41 in 82. A limit counted in bytes would
  // refuse e40, which the first case expects to pass. The 64 bytes of e32 are exactly 32 whole
  // characters.
  std::string e40, e41 = "\xC3\xA9";
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  e41 += e40;
  const std::string e32 = e40.substr(0, 64);
  struct Case {
    const char* what;
    std::string userid, name;
    std::uint32_t code;
    std::string line;
  } const cases[] = {
      {"every element as long as it may be", "0123456789", e40, 0, ""},
      {"a name of 40 two-byte characters and 4 bytes more", "u", e40 + "\xE2\x82\xAC", QZ_INVALID_VALUE,
       "A value longer than its field of 40 characters: field [Name], value [" + e32 + "...] of 41 characters = 1225"},
      {"a name of 41 two-byte characters", "u", e41, QZ_INVALID_VALUE,
       "field [Name], value [" + e32 + "...] of 41 characters = 1225"},
      {"a user id of 11 characters", "0123456789a", "n", QZ_INVALID_VALUE,
       "A value longer than its field of 10 characters: field [UserID], value [0123456789a] of 11 characters = 1225"},
      {"a name of 1 MB", "u", std::string(1u << 20, 'n'), QZ_INVALID_VALUE,
       "field [Name], value [" + std::string(64, 'n') + "...] of 1048576 characters = 1225"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.file("long.xml");
    qztest::WriteFile(file, "<?xml version='1.0' encoding='utf-8'?>\n"
                            "<QZRECORDSET NAME=\"member\" RECORD=\"mem\" RECORDCOUNT=\"1\">\n<QZRECBODY>\n"
                            "<mem DIRTY=\"A\"><UserID DIRTY=\"T\">" + c.userid + "</UserID><Name DIRTY=\"T\">" +
                                c.name + "</Name></mem>\n</QZRECBODY>\n</QZRECORDSET>\n");
    CDRecordSet rs;
    // The log line goes to standard output. The capture ends before an ASSERT can leave the test,
    // since googletest allows only one at a time.
    testing::internal::CaptureStdout();
    const std::uint32_t rc = xReadRS(file.c_str(), &rs);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, c.code);
    if (c.code != 0) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out.substr(0, 2000);
      continue;
    }
    ASSERT_EQ(rs.MoveFirst(), 0u);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("userid")->GetValue()), c.userid);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("name")->GetValue()), c.name);
  }
}

TEST_F(XMLRecordSetFile, BadFilesGiveErrorCodes) {
  // 4500 is the parse error, 1210 the missing entry. The first text has 21 bytes, one more than
  // the size the header refuses, so it fails for want of a root element. Code 0 marks the one case
  // without a fixed result.
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t code;
  } cases[] = {
      {"short", "<?xml version='1.0'?>", 4500},
      {"not well-formed", "<?xml version='1.0'?>\n<QZRECORDSET NAME=\"member\"><QZRECBODY>", 4500},
      {"no root", "<?xml version='1.0'?>\n<OTHER NAME=\"member\"/>\n", 1210},
      {"root without attribute", "<?xml version='1.0'?>\n<QZRECORDSET><QZRECBODY/></QZRECORDSET>\n", 1210},
      {"no body", "<?xml version='1.0'?>\n<QZRECORDSET NAME=\"member\"></QZRECORDSET>\n", 1210},
      {"unknown object", "<?xml version='1.0'?>\n<QZRECORDSET NAME=\"nobody\"><QZRECBODY/></QZRECORDSET>\n", 1210},
      {"external entity",
       "<?xml version='1.0'?>\n<!DOCTYPE QZRECORDSET [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
       "<QZRECORDSET NAME=\"member\"><QZRECBODY><mem><Name>&e;</Name></mem></QZRECBODY></QZRECORDSET>\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir_.file("bad.xml");
    qztest::WriteFile(file, c.text);
    CDRecordSet rs;
    std::uint32_t ret = xReadRS(file.c_str(), &rs);
    if (c.code != 0) {
      EXPECT_EQ(ret, c.code);
      continue;
    }
    // Either refused or read without the outside file's contents.
    if (ret == 0 && rs.MoveFirst() == 0) {
      // Had the entity been resolved, the name would hold the password file's text, which on Unix
      // systems contains root:.
      const char* v = rs.GetFields()->GetItem("name")->GetValue();
      EXPECT_TRUE(v == nullptr || std::strstr(v, "root:") == nullptr);
    }
  }
  std::string missing = dir_.file("missing.xml");
  CDRecordSet rs;
  EXPECT_NE(xReadRS(missing.c_str(), &rs), 0u);
}

// Column names match without regard to case, so TITLE finds title, while missing is dropped and
// the count is 4. Object names are written in lower case. A child record is nested where its
// mapped value equals the parent's or is NULL: parent 7 gets a& and n, parent 8 gets n and b, and
// the child with 9 appears nowhere.
TEST_F(XMLRecordSetFile, ColumnInfoFormWithNestedChildRecords) {
  CDRecordSet parent(Struct({{"procid", DBFT_INTEGER, 4},
                             {"title", DBFT_VARCHAR, 40},
                             {"state", DBFT_CHAR, 1},
                             {"created", DBFT_TIMESTAMP, 23}})
                         .c_str());
  const std::vector<std::vector<const char*>> prow = {{"7", "A&B", "R", "2026/01/02 03:04:05"},
                                                      {"8", "old", nullptr, nullptr}};
  for (const auto& r : prow) {
    ASSERT_EQ(parent.AddNew(), 0u);
    Put(parent, r, 0);
    parent.CleanCurrentStatus();
  }
  ASSERT_EQ(parent.Move(2), 0u);
  ASSERT_EQ(parent.GetFields()->GetItem("title")->PutValue("new<", 1), 0u);

  CDRecordSet kids(Struct({{"procid", DBFT_INTEGER, 4}, {"tname", DBFT_VARCHAR, 10}}).c_str());
  const std::vector<std::vector<const char*>> krow = {{"7", "a&"}, {nullptr, "n"}, {"8", "b"}, {"9", "c"}};
  for (const auto& r : krow) {
    ASSERT_EQ(kids.AddNew(), 0u);
    Put(kids, r, 0);
    kids.CleanCurrentStatus();
  }
  // The struct only borrows these texts, so they must live until the last write that uses child.
  std::string cols = "procid;tname";
  std::string pmap = "procid", cmap = "procid";
  CHILDRSINFO child;
  child.rs = &kids;
  child.lpszColumnList = cols.data();
  std::strcpy(child.szRecordSetInfo, "Task");
  child.lpszMappingParentColumnList = pmap.data();
  child.lpszMappingChildColumnList = cmap.data();

  std::string file = dir_.file("ci.xml");
  ASSERT_EQ(xWriteRS("Proc", &parent, file.c_str(), 1, "procid;TITLE;missing;state;created", &child), 0u);
  // Line ends are part of the comparison: field definitions and the parent's NULL values (state
  // and created of record 8) end in CR LF, everything else in LF, a child's NULL included.
  const std::string expect = std::string(
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<qj:recordset xmlns:qj=\"") + kXMLRecordSetNamespace + "\" name=\"proc\">\n"
      "<qj:fields name=\"proc\" count=\"4\">\n"
      "<qj:field id=\"procid\" type=\"number\"/>\r\n"
      "<qj:field id=\"title\" type=\"string\"/>\r\n"
      "<qj:field id=\"state\" type=\"char\"/>\r\n"
      "<qj:field id=\"created\" type=\"date\" format=\"yyyy/MM/dd HH:mm:ss\"/>\r\n"
      "<qj:fields name=\"task\" count=\"2\">\n"
      "<qj:field id=\"procid\" type=\"number\"/>\r\n"
      "<qj:field id=\"tname\" type=\"string\"/>\r\n"
      "</qj:fields>\n"
      "</qj:fields>\n"
      "<qj:recs name=\"proc\" count=\"2\">\n"
      "<qj:rec>\n"
      "<qj:fld id=\"procid\" val=\"7\"/>\n"
      "<qj:fld id=\"title\" val=\"A&amp;B\"/>\n"
      "<qj:fld id=\"state\" val=\"R\"/>\n"
      "<qj:fld id=\"created\" val=\"2026/01/02 03:04:05\"/>\n"
      "<qj:recs name=\"task\" count=\"2\">\n"
      "<qj:rec>\n<qj:fld id=\"procid\" val=\"7\"/>\n<qj:fld id=\"tname\" val=\"a&amp;\"/>\n</qj:rec>\n"
      "<qj:rec>\n<qj:fld id=\"procid\" val=\"\"/>\n<qj:fld id=\"tname\" val=\"n\"/>\n</qj:rec>\n"
      "</qj:recs>\n"
      "</qj:rec>\n"
      "<qj:rec dirty=\"M\">\n"
      "<qj:fld id=\"procid\" val=\"8\"/>\n"
      "<qj:fld id=\"title\" dirty=\"T\" val=\"new&lt;\"/>\n"
      "<qj:fld id=\"state\" val=\"\"/>\r\n"
      "<qj:fld id=\"created\" val=\"\"/>\r\n"
      "<qj:recs name=\"task\" count=\"2\">\n"
      "<qj:rec>\n<qj:fld id=\"procid\" val=\"\"/>\n<qj:fld id=\"tname\" val=\"n\"/>\n</qj:rec>\n"
      "<qj:rec>\n<qj:fld id=\"procid\" val=\"8\"/>\n<qj:fld id=\"tname\" val=\"b\"/>\n</qj:rec>\n"
      "</qj:recs>\n"
      "</qj:rec>\n"
      "</qj:recs>\n"
      "</qj:recordset>\n";
  EXPECT_EQ(qztest::ReadFile(file), expect);

  // Mapping lists of different lengths are refused.
  std::string two = "procid;tname";
  child.lpszMappingChildColumnList = two.data();
  EXPECT_EQ(xWriteRS("Proc", &parent, file.c_str(), 1, "procid", &child), QZ_INVALID_VALUE);
}

#ifdef QZ_FAULT_INJECTION

// Both forms with every write, and the column-info form with every
// allocation, failing in turn: the code comes back and no file is left; the
// run that gets through writes the file an untroubled writer writes.
TEST_F(XMLRecordSetFile, AShortWriteOrNoMemoryLeavesNoFile) {
  const std::string file = dir_.file("f.xml");
  struct Form {
    const char* name;
    std::function<std::uint32_t(CDRecordSet*)> write;
  };
  const Form forms[] = {
      {"legacy", [&](CDRecordSet* rs) { return xWriteRS("member", rs, file.c_str(), 0); }},
      {"column info", [&](CDRecordSet* rs) { return xWriteRS("member", rs, file.c_str(), 1, "userid;name;seq", nullptr); }},
  };
  for (const Form& form : forms) {
    auto reference = Members();
    ASSERT_EQ(form.write(reference.get()), 0u) << form.name;
    const std::string whole = qztest::ReadFile(file);
    ASSERT_FALSE(whole.empty());
    for (QZFault kind : {QZFault::kWrite, QZFault::kAlloc}) {
      const std::uint32_t want = kind == QZFault::kWrite ? QZ_CANNOT_WRITE_FILE : QZ_INSUFFICIENT_MEMORY;
      unsigned fails = 0;
      // n picks the operation that fails, counted from 1. A writer with 12 writes fails for n from
      // 1 to 12; at 13 the fault does not fire, the run must succeed and the loop ends with fails
      // at 12.
      for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, 200u);
        // Built before the fault scope opens, so its own allocations are neither counted nor
        // failed.
        auto rs = Members();
        std::uint32_t rc = 0;
        bool fired = false;
        {
          // The scope closes before the file is checked, so those steps run without a fault; Fired
          // must be asked while the object exists.
          QZFaultScope fault(kind, n);
          rc = form.write(rs.get());
          fired = fault.Fired();
        }
        if (!fired) {
          EXPECT_EQ(rc, 0u) << form.name;
          EXPECT_EQ(qztest::ReadFile(file), whole) << form.name;
          break;
        }
        ++fails;
        EXPECT_EQ(rc, want) << form.name << " " << n;
        // The file of the last good write is still there when n is 1, so a failed write must not
        // leave an older file behind either.
        EXPECT_FALSE(std::filesystem::exists(file)) << form.name << " " << n;
      }
      // Writes are many (the file is written in small pieces); only the
      // column-info form allocates through the memory wrappers.
      if (kind == QZFault::kWrite) {
        EXPECT_GT(fails, 10u) << form.name;
      } else if (std::string(form.name) == "column info") {
        EXPECT_GT(fails, 0u);
      }
    }
  }
}

#endif

TEST(XMLText, PrintingRulesTable) {
  // A lead byte and the bytes it claims become one space together, so the bracket in C3 28 is lost
  // too. E0 80 80 is overlong, ED A0 80 a surrogate and F4 90 80 80 beyond 10FFFF, one space each;
  // F0 90 80 80 is the first valid 4-byte character and stays. 80, FE and FF cannot start a
  // character, so each gives its own space.
  struct Case {
    const char* in;
    int escape;
    const char* printed;  // printer
    // Differs from the printed text in one row only: with escaping, line feed and carriage return
    // become a space each instead of a reference.
    const char* encoded;  // encoder
  } cases[] = {
      {"A&B<C>\"", 1, "A&amp;B&lt;C&gt;&quot;", "A&amp;B&lt;C&gt;&quot;"},
      {"A&B<C>", 0, "A&B<C>", "A&B<C>"},
      {"a\nb\rc\td", 1, "a&#x0a;b&#x0d;c\td", "a b c\td"},
      {"x\x01y", 0, "x y", "x y"},
      {"\xC3\x28z", 1, " z", " z"},
      {"\xE2\x82\xAC", 1, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"ab\xC3", 1, "ab ", "ab "},
      {"\xE0\x80\x80|\xED\xA0\x80|\xF0\x90\x80\x80|\xF4\x90\x80\x80|\xF8", 0,
       " | |\xF0\x90\x80\x80| | ", " | |\xF0\x90\x80\x80| | "},
      {"\x80\xFE\xFF", 0, "   ", "   "},
  };
  qztest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = dir.file("p.txt");
    FILE* fp = std::fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // The 1 declares the text to be UTF-8 already, so the server encoding, which is not set here,
    // plays no part.
    xPrintUTF8String(0, fp, c.in, 1, c.escape);
    std::fclose(fp);
    EXPECT_EQ(qztest::ReadFile(path), c.printed);
    char* out = nullptr;
    ASSERT_EQ(xEncodeToUTF8String(c.in, &out, 1, c.escape), 0u);
    EXPECT_STREQ(out, c.encoded);
    // The encoder returns a new text that the caller must free; the comparison above is an EXPECT,
    // so this line is reached even when it fails.
    VyFree(out);
  }
}

}  // namespace
