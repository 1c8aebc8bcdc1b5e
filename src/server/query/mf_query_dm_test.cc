// Document-management parameters: positional values by record, the search
// condition text and its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "support/mf_query_cases.h"

namespace {

using mfcases::B;
using mfcases::F;
using mfcases::K;
using mfcases::RunBuilder;
using mfcases::Show;

// The visible sign that stands for the separator in the texts Show returns. Tests that read a
// buffer directly compare with '\v' instead.
const std::string VT = "\xE2\x90\x8B";

// Every case is given the same seven keys, so a difference in the result comes from the record
// name and the builder alone. The lower-case record shows that names match without regard to case.
TEST(DocumentManagement, PositionalValuesByRecord) {
  const std::string keys = K("SERVERID", "1") + K("DMSERVERID", "2") + K("DMFOLDERID", "3") + K("PROCESSID", "42") +
                           K("APPINSTANCEID", "5") + K("DMTYPE", "A") + K("ISARCHIVE", "TRUE");
  struct Case {
    B builder;
    std::string record;
    // There are five separators for the six positions, whatever is filled: a record without a row
    // gives the five signs and nothing between them.
    std::string values;  // p1..p6 joined with "␋"
  } cases[] = {
      {B::DMParam, "QZDMFolders", "1" + VT + "2" + VT + "3" + VT + VT + VT},
      {B::DMParam, "qzdmdocumentlists", "1" + VT + "2" + VT + "3" + VT + VT + VT},
      {B::DMParam, "QZDMColumns", "1" + VT + "2" + VT + "3" + VT + VT + VT},
      {B::GetDMParam, "QZDMColumns", VT + VT + VT + VT + VT},
      {B::DMParam, "QZDMProcDocumentHistory", "1" + VT + "2" + VT + "42" + VT + "5" + VT + "A" + VT + "TRUE"},
      {B::DMParam, "QZDMProcDocumentLists", "1" + VT + "42" + VT + "A" + VT + "TRUE" + VT + VT},
      {B::GetDMParam, "QZDMProcDocumentLists", "1" + VT + "42" + VT + "A" + VT + "TRUE" + VT + VT},
      {B::DMParam, "QZDMDocKindLists", "1" + VT + "2" + VT + VT + VT + VT},
      {B::DMParam, "QZOther", VT + VT + VT + VT + VT},
  };
  for (const Case& c : cases) {
    mfcases::Out o = RunBuilder(c.builder, F(c.record, keys));
    EXPECT_EQ(o.rc, 0u) << c.record;
    EXPECT_EQ(Show(o.params), c.values) << c.record;
  }
  // A holder the caller does not give is passed over; values are cut to
  // the holder's capacity.
  char p1[6] = "";
  // Capacity 5 for a 6-byte buffer, as the terminator is not counted.
  QZTextHolder h1{p1, 5};
  // DMSERVERID has a value here but no holder to go to; the call must still succeed.
  ASSERT_EQ(CMFQuery::MakeDMParam(F("QZDMFolders", K("SERVERID", "QZSVR00001") + K("DMSERVERID", "x")).c_str(), &h1,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_STREQ(p1, "QZSVR");
  // The error code is logged to standard output, which is captured so that its text can be checked
  // below.
  testing::internal::CaptureStdout();
  // Three ways to an invalid filter: no text at all, a key without a value and a key without a
  // name.
  EXPECT_EQ(RunBuilder(B::DMParam, "").rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(RunBuilder(B::GetDMParam, F("QZDMFolders", "<KEY NAME=\"SERVERID\"/>")).rc,
            std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(RunBuilder(B::DMParam, F("QZDMFolders", "<KEY VALUE=\"1\"/>")).rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML"), std::string::npos) << out;
}

TEST(DocumentManagement, SearchConditionText) {
  struct Case {
    std::string keys;
    std::string condition;
    // The server ids, the folder and the recursive flag as one text. Without ISRECURSIVE the flag
    // keeps the 7 it held before the call, so rec=7 means that it was not written.
    std::string extra;
  } cases[] = {
      {K("DMFOLDERID", "7") + K("TITLE", "LIKE", "Q%"), "TITLE" + VT + "like" + VT + "Q%" + VT,
       "svr= dms= f=7 rec=7"},
      {K("SERVERID", "QZSVR00001") + K("DMSERVERID", "DMS0000001") + K("DMFOLDERID", "ROOT"), "",
       "svr=QZSVR00001 dms=DMS0000001 f=ROOT rec=7"},
      {K("Author", "NE", "Lee") + K("size", "GTE", "10") + K("ISRECURSIVE", "TRUE"),
       "Author" + VT + "<>" + VT + "Lee" + VT + "size" + VT + ">=" + VT + "10" + VT, "svr= dms= f= rec=1"},
  };
  for (const Case& c : cases) {
    mfcases::Out o = RunBuilder(B::DocList, F("QZDMDocuments", c.keys));
    EXPECT_EQ(o.rc, 0u) << c.keys;
    EXPECT_EQ(Show(o.params), c.condition) << c.keys;
    EXPECT_EQ(o.extra, c.extra) << c.keys;
  }
}

// The condition text refuses character 11 in any part of an item, so that
// no item can shift the fields the connectors read.
TEST(DocumentManagement, CharacterElevenIsRefused) {
  // The real character 11, since the filter needs the separator itself and not its visible sign.
  const std::string vt(1, '\v');
  // The character is put into the key, the operator and the value in turn. In the last case "a",
  // "like" and "b" would otherwise read as separate fields.
  for (const std::string& keys :
       {"<KEY NAME=\"TI" + vt + "TLE\" OPERATOR=\"E\" VALUE=\"x\"/>", "<KEY NAME=\"TITLE\" OPERATOR=\"E" + vt +
                                                                       "E\" VALUE=\"x\"/>",
        "<KEY NAME=\"TITLE\" OPERATOR=\"E\" VALUE=\"a" + vt + "like" + vt + "b\"/>"}) {
    // The preset texts show that a refused filter writes nothing, even though the valid SERVERID
    // is read before the bad item.
    char server[QZ_MF_ID_SIZE] = "unset";
    char dms[QZ_MF_ID_SIZE] = "unset";
    char condition[QZ_MF_DM_CONDITION_MAX + 1] = "unset";
    char folder[QZ_MF_TEXT_SIZE] = "unset";
    int recursive = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CMFQuery::MakeGetDocumentListQuery(F("QZDMDocuments", K("SERVERID", "S") + keys).c_str(), server, dms,
                                                 condition, folder, &recursive),
              std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("A document search item holds character 11"), std::string::npos) << out;
    EXPECT_STREQ(condition, "unset");
    EXPECT_STREQ(server, "unset");
  }
}

TEST(DocumentManagement, BoundedOutputs) {
  // Each holder takes its capacity and a terminator.
  char server[11];
  char dms[4];
  char condition[16];
  char folder[4];
  int recursive = 0;
  // The record name "D" is enough, as GetDMQueryParam does not read it. The 12-character server id
  // is cut to 10, the other two ids to 3.
  ASSERT_EQ(CMFQuery::GetDMQueryParam(F("D", K("SERVERID", "QZSVR0000123") + K("DMSERVERID", "abcdef") +
                                                 K("DMFOLDERID", "ROOTFOLDER") + K("TITLE", "E", "x") +
                                                 K("SUBJECT", "LIKE", "y"))
                                          .c_str(),
                                      server, 10, dms, 3, condition, 15, folder, 3, &recursive),
            0u);
  EXPECT_STREQ(server, "QZSVR00001");
  EXPECT_STREQ(dms, "abc");
  EXPECT_STREQ(folder, "ROO");
  // The first item fits (TITLE␋=␋x␋, 10 characters); the second is cut at
  // the capacity and nothing follows it.
  EXPECT_EQ(std::string(condition), std::string("TITLE\v=\vx\vSUBJE"));
  // Keys are held to 512 characters, values to 6,144.
  char big[QZ_MF_DM_CONDITION_MAX + 1];
  // Null outputs with capacity 0 are skipped. The 600-character key is cut to 512 and still gets
  // its operator, value and separators, so the cut applies to the key and not to the item.
  ASSERT_EQ(CMFQuery::GetDMQueryParam(F("D", K(std::string(600, 'k'), "E", "v")).c_str(), nullptr, 0, nullptr, 0, big,
                                      QZ_MF_DM_CONDITION_MAX, nullptr, 0, &recursive),
            0u);
  EXPECT_EQ(std::string(big), std::string(512, 'k') + "\v=\vv\v");
}

}  // namespace
