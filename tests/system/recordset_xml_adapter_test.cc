// XML record-set files between the database and back, through the real
// adapter: characters beyond 16 bits (emoji, musical symbols) leave
// PostgreSQL, go through a record-set file and are written back as the same
// characters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

// The table "sample" is keyed by field1 for the write-back.
const char kCatalogue[] =
    "[sample]\n"
    "Table:sample\n"
    "Record:row\n"
    "field1:Field1:S:10\n"
    "field2:Field2:N\n"
    "memo:Memo:T:40\n";

const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kClef = "\xF0\x9D\x84\x9E";   // U+1D11E
const std::string kParty = "\xF0\x9F\x8E\x89";  // U+1F389

class XMLFileOnAdapter : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    SetEncodingType("UTF-8");
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/dat/properties.dat", kCatalogue);
    schema_ = AdapterEnv::Table("qzt_xmlrs");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    ASSERT_EQ(check_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    qztest::Exec(c_, "create table " + schema_ + ".sample (field1 varchar(10), field2 integer, memo varchar(40))");
    qztest::Exec(c_, "set search_path to " + schema_ + ", public");
  }
  void TearDown() override {
    if (IsSkipped() || check_.GetActiveConnCnt() == 0) return;
    qztest::ExpectExec(check_, "drop schema if exists " + schema_ + " cascade");
  }
  std::unique_ptr<CDRecordSet> Select(const std::string& sql, CDConnection& c) {
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(c.Execute(sql.c_str(), static_cast<ULONG*>(nullptr), &rs), 0u) << sql << ": " << qztest::ErrorText(c);
    return std::unique_ptr<CDRecordSet>(rs);
  }

  CDConnection c_;      // reads and writes back
  CDConnection check_;  // reads what was committed
  std::string schema_;
  qztest::TempDir files_;
};

TEST_F(XMLFileOnAdapter, CharactersBeyondSixteenBitsComeBackIntoTheDatabase) {
  // A row stored with a character beyond 16 bits, read from the database.
  qztest::Exec(c_, "insert into sample values ('a', 1, 'it ' || chr(128512) || ' is')");
  std::unique_ptr<CDRecordSet> rs = Select("select field1, field2, memo from sample", c_);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->MoveFirst(), 0u);
  ASSERT_STREQ(rs->GetFields()->GetItem("memo")->GetValue(), ("it " + kSmile + " is").c_str());

  // Changed and added rows with such characters, through a file.
  const std::string changed = kSmile + " and " + kClef;
  const std::string added = kParty + "x" + kSmile;
  ASSERT_EQ(rs->GetFields()->GetItem("memo")->PutValue(changed.c_str(), 1), 0u);
  ASSERT_EQ(rs->AddNew(), 0u);
  ASSERT_EQ(rs->GetFields()->GetItem("field1")->PutValue("b", 1), 0u);
  ASSERT_EQ(rs->GetFields()->GetItem("field2")->PutValue("2", 1), 0u);
  ASSERT_EQ(rs->GetFields()->GetItem("memo")->PutValue(added.c_str(), 1), 0u);
  const std::string file = files_.file("sample.xml");
  ASSERT_EQ(xWriteRS("sample", rs.get(), file.c_str(), 1), 0u);
  const std::string xml = qztest::ReadFile(file);
  EXPECT_NE(xml.find("<Memo DIRTY=\"T\">" + changed + "</Memo>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Memo DIRTY=\"T\">" + added + "</Memo>"), std::string::npos) << xml;

  // Read back, the values are the same bytes: four-byte characters, no
  // halves of surrogate pairs.
  CDRecordSet back;
  back.PutRefActiveConnection(&c_);
  ASSERT_EQ(xReadRS(file.c_str(), &back), 0u);
  back.SetNavigateMode(0);
  std::vector<std::string> memos;
  for (std::uint32_t rc = back.MoveFirst(); rc == 0 && !back.GetEOF(); rc = back.MoveNext()) {
    const char* v = back.GetFields()->GetItem("memo")->GetValue();
    memos.push_back(v ? v : "<null>");
  }
  EXPECT_EQ(memos, (std::vector<std::string>{changed, added}));

  // Written back, the database holds the same characters.
  unsigned long affected = 0;
  ASSERT_EQ(back.UpdateBatch(qgAffectAll, "sample", &affected, 1), 0u) << qztest::ErrorText(c_);
  EXPECT_EQ(affected, 2u);
  std::unique_ptr<CDRecordSet> rows = Select(
      "select field1, field2, memo, length(memo), case when memo = chr(128512) || ' and ' || chr(119070) "
      "or memo = chr(127881) || 'x' || chr(128512) then 'same' end from " + schema_ + ".sample order by field1",
      check_);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(qztest::RowLines(*rows),
            (std::vector<std::string>{"a|1|" + changed + "|7|same", "b|2|" + added + "|3|same"}));
}

}  // namespace
