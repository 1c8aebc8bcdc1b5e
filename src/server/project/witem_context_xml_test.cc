// The work-item context document byte for byte against golden files: every
// section filled (texts made UTF-8, taken as UTF-8, a malformed sequence, a
// control character, a value past the limit cut at a whole character,
// names holding the characters XML escapes), and one of empty and missing
// record sets; the failures (a missing single-row set, a missing column).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/project/witem_open.h"
#include "server/support/xml_util.h"
#include "support/qztest.h"

namespace {

using namespace qzfolder;
using Row = std::vector<std::string>;

// A record set of text columns (wide enough for the long value) and rows.
std::unique_ptr<CDRecordSet> RS(const std::vector<std::string>& cols, const std::vector<Row>& rows) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const std::string& name : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(name.size()));
    s += buf + name;
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", static_cast<int>(DBFT_VARCHAR), 8000, 1);
    s += buf;
  }
  auto rs = std::make_unique<CDRecordSet>(s.c_str());
  for (const Row& r : rows) {
    EXPECT_EQ(rs->AddNew(), 0u);
    for (std::size_t i = 0; i < r.size(); ++i) {
      const char* v = r[i] == "\x01" ? nullptr : r[i].c_str();
      EXPECT_EQ(rs->GetFields()->GetItemByIndex(i)->PutValue(v, 0), 0u);
    }
    rs->CleanCurrentStatus();
  }
  return rs;
}

const std::vector<std::string> kWitemCols = {
    "procid", "procname", "procdscpt", "procstate", "preprocdefid", "procdefname", "procdeadline", "proccreator",
    "proccreatorname", "proccreationdtime", "proccmpltdtime", "actseq", "actname", "dscpt", "actstate",
    "actstartdtime", "actcmpltdtime", "witemseq", "prtcp", "participantname", "prtcptype", "state", "creationdtime",
    "startdtime", "cmpltdtime", "checkoutusr", "checkoutusrname", "deadline"};
const std::vector<std::string> kVarCols = {"rlvntdataname", "valuetype", "value", "dispvalue", "dscpt", "scope",
                                           "ispublic"};
const std::vector<std::string> kCACols = {"name", "valuetype", "value", "dscpt"};
const std::vector<std::string> kRespCols = {"name", "respseq", "defrespseq", "respinfo"};
const std::vector<std::string> kUserCols = {"loginid", "memberid", "name", "shortname", "deptname", "empno",
                                            "email", "jobtitlename", "namea", "nameb", "customa", "customb",
                                            "customc", "customd", "custome"};
const std::vector<std::string> kGroupCols = {"memberid", "name", "memberpath"};
const std::vector<std::string> kAppCols = {"name", "state", "checkoutstate", "checkoutusrname", "updatable",
                                           "viewtype"};

std::string Golden(const char* name) { return qztest::ReadFile(qztest::SourceDir() + "/tests/golden/folder/" + name); }

// With QZ_GOLDEN_ACTUAL set to a directory, the document built is written
// there under the golden file's name, to compare by eye or take over.
void KeepActual(const char* name, const std::string& doc) {
  const char* dir = std::getenv("QZ_GOLDEN_ACTUAL");
  if (dir == nullptr || dir[0] == '\0') return;
  std::FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(doc.data(), 1, doc.size(), f);
  std::fclose(f);
}

struct Built {
  std::uint32_t rc;
  std::string doc;
};

Built Build(CDRecordSet* w, CDRecordSet* v, CDRecordSet* pca, CDRecordSet* r, CDRecordSet* aca, CDRecordSet* u,
            CDRecordSet* g, CDRecordSet* a) {
  // Texts are made UTF-8 through the XML parser's transcoder, which the
  // server starts at start-up.
  CXMLUtil::QZXMLInit();
  char* doc = nullptr;
  Built b;
  b.rc = MakeWorkitemContextXML(0, w, v, pca, r, aca, u, g, a, &doc);
  b.doc = doc != nullptr ? doc : "";
  VyFree(doc);
  return b;
}

TEST(WorkitemContextXML, EverySectionFilledMatchesTheGoldenDocument) {
  // 6144 bytes of two-byte characters and one more: cut after 3072 whole
  // characters; "é" stands at an odd offset so the cut falls inside one.
  std::string longValue = "a";
  while (longValue.size() < 6200) longValue += "\xC3\xA9";
  auto w = RS(kWitemCols, {{"901", "Order & <Pay>", "Say \"hi\" it's", "R", "77", "Orders", "2024/03/09 12:00:00",
                            "QZFOLDER01", "Ann", "2024/03/05 14:07:09", "", "3", "Check", "look\x01" "twice", "R",
                            "2024/03/05 14:07:10", "", "5", "QZFOLDER02", "Bob", "U", "I", "2024/03/05 14:07:11",
                            "", "", "QZFOLDER02", "Bob", "2024/03/06 00:00:00"}});
  auto v = RS(kVarCols, {{"amount", "N", "12", "12", "", "I", "T"},
                         {"bad", "S", "x\xC3(y", "", "", "I", "F"},
                         {"long", "S", longValue, "", "\x1F" "ctl", "I", "T"},
                         {"name", "S", "K\xC3\xB6ln", "", "a>b", "I", "T"}});
  auto pca = RS(kCACols, {{"Region", "S", "North & South", "where"}});
  auto r = RS(kRespCols, {{"Approve", "1", "2", "2"}, {"Reject", "2", "2", "1"}, {"Later", "0", "", "7"}});
  auto aca = RS(kCACols, {{"Level", "N", "3", ""}, {"Note", "S", "\x01", "\x01"}});
  auto u = RS(kUserCols, {{"bob", "QZFOLDER02", "Bob", "B", "Sales", "E7", "bob@example.org", "Clerk", "A", "B", "c1",
                           "", "", "", "c5"}});
  auto g = RS(kGroupCols, {{"QZFOLDERG1", "Buyers", "/Sales/Buyers"}, {"QZFOLDERG2", "Q&A", ""}});
  auto a = RS(kAppCols, {{"Order form", "I", "O", "Bob", "T", "F"}});
  const Built b = Build(w.get(), v.get(), pca.get(), r.get(), aca.get(), u.get(), g.get(), a.get());
  ASSERT_EQ(b.rc, 0u);
  KeepActual("witem_context_full.xml", b.doc);
  EXPECT_EQ(b.doc, Golden("witem_context_full.xml"));
}

TEST(WorkitemContextXML, EmptyAndMissingRecordSetsMatchTheGoldenDocument) {
  // No work-item row: Process, Activity and Workitem are empty and hold no
  // list, however many rows the lists have. A user without groups, missing
  // lists, an application without a row.
  auto w = RS(kWitemCols, {});
  auto v = RS(kVarCols, {{"amount", "N", "12", "12", "", "I", "T"}});
  auto u = RS(kUserCols, {{"bob", "QZFOLDER02", "", "\x01", "", "", "", "", "", "", "", "", "", "", ""}});
  auto g = RS(kGroupCols, {});
  auto a = RS(kAppCols, {});
  Built b = Build(w.get(), v.get(), nullptr, nullptr, nullptr, u.get(), g.get(), a.get());
  ASSERT_EQ(b.rc, 0u);
  KeepActual("witem_context_empty.xml", b.doc);
  EXPECT_EQ(b.doc, Golden("witem_context_empty.xml"));
  // A work item with missing lists writes each list on one line; an empty
  // one on two.
  auto w1 = RS(kWitemCols, {Row(kWitemCols.size(), "")});
  auto none = RS(kVarCols, {});
  b = Build(w1.get(), none.get(), nullptr, nullptr, nullptr, u.get(), nullptr, a.get());
  ASSERT_EQ(b.rc, 0u);
  EXPECT_NE(b.doc.find("\t\t<ProcessVariables>\n\t\t</ProcessVariables>\n\t\t<CustomAttributes></CustomAttributes>\n"),
            std::string::npos);
  EXPECT_NE(b.doc.find("\t\t<Responses></Responses>\n\t\t<CustomAttributes></CustomAttributes>\n"),
            std::string::npos);
  EXPECT_NE(b.doc.find("\t\t<UserGroups></UserGroups>\n"), std::string::npos);
}

TEST(WorkitemContextXML, FailuresEndTheBuildWithTheirCode) {
  auto w = RS(kWitemCols, {Row(kWitemCols.size(), "1")});
  auto u = RS(kUserCols, {Row(kUserCols.size(), "u")});
  auto a = RS(kAppCols, {Row(kAppCols.size(), "a")});
  auto g = RS(kGroupCols, {});
  // A column the table names missing from its record set: 4321, and the
  // document stops there (the root stays open).
  std::vector<std::string> lessCols(kAppCols.begin(), kAppCols.end() - 1);
  auto lessApp = RS(lessCols, {Row(lessCols.size(), "a")});
  std::vector<std::string> lessVar = {"rlvntdataname", "valuetype"};
  auto badVars = RS(lessVar, {{"x", "S"}});
  struct Case {
    const char* what;
    CDRecordSet *w, *v, *u, *a;
    std::uint32_t rc;
    const char* lastLine;
  } const cases[] = {
      {"no work-item set", nullptr, nullptr, u.get(), a.get(), QZ_INVALID_VALUE, "$$SESSIONINFOXML</SessionInfoXML>\n"},
      {"no user set", w.get(), nullptr, nullptr, a.get(), QZ_INVALID_VALUE, "</Workitem>\n"},
      {"no application set", w.get(), nullptr, u.get(), nullptr, QZ_INVALID_VALUE, "</User>\n"},
      {"application without viewtype", w.get(), nullptr, u.get(), lessApp.get(), QZ_ERROR_INVALID_FIELD_NAME,
       "<Updatable>a</Updatable>\n"},
      {"variable without value", w.get(), badVars.get(), u.get(), a.get(), QZ_ERROR_INVALID_FIELD_NAME,
       "<ValueType>S</ValueType>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Built b = Build(c.w, c.v, nullptr, nullptr, nullptr, c.u, g.get(), c.a);
    EXPECT_EQ(b.rc, c.rc);
    const std::string tail = c.lastLine;
    ASSERT_GE(b.doc.size(), tail.size());
    EXPECT_EQ(b.doc.substr(b.doc.size() - tail.size()), tail);
    EXPECT_EQ(b.doc.find("</WorkitemContext>"), std::string::npos);
  }
}

}  // namespace
