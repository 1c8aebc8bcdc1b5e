#include "server/dbo/db_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "support/qztest.h"

namespace {

// One row of the columns c CHAR(3), i INTEGER, s SMALLINT, v VARCHAR(10),
// n NUMERIC(8), d TIMESTAMP, one CHAR(1), positioned on record 1.
struct OneRow {
  OneRow() {
    rs = MakeEmptyResult({MakeFieldInfo("c", DBFT_CHAR, 3, 0, true),
                          MakeFieldInfo("i", DBFT_INTEGER, 4, 0, true),
                          MakeFieldInfo("s", DBFT_SMALLINT, 2, 0, true),
                          MakeFieldInfo("v", DBFT_VARCHAR, 10, 0, true),
                          MakeFieldInfo("n", DBFT_FLOAT, 8, 0, true),
                          MakeFieldInfo("d", DBFT_TIMESTAMP, 23, 0, true),
                          MakeFieldInfo("USERID", DBFT_CHAR, 1, 0, false)});
    ResizeRows(rs.get(), 1);
    rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = 1;
    rs->ulStartRecordNo = rs->ulEndRecordNo = rs->ulCurrentRecordNo = 1;
    std::string row;
    EncodeRow(rs->lpFieldInfo,
              {DBValue::Null(), DBValue::Null(), DBValue::Null(), DBValue::Null(),
               DBValue::Text("12.50"), DBValue::Null(), DBValue::Null()},
              &row);
    std::memcpy(ResultRow(rs.get(), 0), row.data(), row.size());
    fields = std::make_unique<CDFields>(rs.get());
  }
  CDField* F(const char* name) { return fields->GetItem(name); }
  char* Row() { return ResultRow(rs.get(), 0); }

  std::unique_ptr<VY_RESULT_STRUCT> rs;
  std::unique_ptr<CDFields> fields;
};

TEST(Fields, BindingLooksUpAndRenames) {
  OneRow r;
  ASSERT_EQ(r.fields->GetItemCount(), 7u);
  struct Case {
    const char* name;
    std::uint32_t type, size, start;
  } cases[] = {{"c", qgChar, 3, 1},       {"i", qgInteger, 4, 9},   {"s", qgSmallInt, 2, 18},
               {"v", qgVarChar, 10, 25},  {"n", qgNumeric, 8, 40},  {"d", qgDate, 23, 53},
               {"userid", qgChar, 1, 81}};
  for (const Case& c : cases) {
    CDField* f = r.F(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->GetType(), c.type) << c.name;
    EXPECT_EQ(f->GetDefinedSize(), c.size) << c.name;
    EXPECT_EQ(f->GetStartByte(), c.start) << c.name;
  }
  EXPECT_EQ(r.rs->ulTotalFieldLen, 87u);
  EXPECT_EQ(r.F("nosuch"), nullptr);
  EXPECT_EQ(r.F(nullptr), nullptr);
  unsigned long idx = 99;
  EXPECT_EQ(r.fields->GetItemIndex("NOSUCH", &idx), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(r.fields->GetItemIndex(nullptr, &idx), 0u);
  EXPECT_EQ(idx, 99u);
  EXPECT_EQ(r.fields->GetItemIndex("D", &idx), 0u);
  EXPECT_EQ(idx, 5u);
  EXPECT_EQ(r.fields->GetItemByIndex(7), nullptr);

  EXPECT_EQ(r.F("v")->PutName(nullptr), QZ_INVALID_VALUE);
  ASSERT_EQ(r.F("v")->PutName(std::string(50, 'x').c_str()), 0u);
  EXPECT_EQ(std::string(r.rs->lpFieldInfo[3].szFieldName), std::string(44, 'x'));
  EXPECT_NE(r.F(std::string(44, 'X').c_str()), nullptr);
  EXPECT_EQ(r.F(std::string(45, 'x').c_str()), nullptr);
  EXPECT_EQ(r.F("v"), nullptr);  // the old name is gone
  // Names of another length do not match a prefix or an extension.
  EXPECT_EQ(r.F("user"), nullptr);
  EXPECT_EQ(r.F("userids"), nullptr);
  EXPECT_NE(r.F("UserID"), nullptr);

  CDField unbound;
  EXPECT_EQ(unbound.GetType(), 0u);
  EXPECT_EQ(unbound.GetValue(), nullptr);
  EXPECT_EQ(unbound.CheckValidValue(), 0u);  // nullable until bound
}

// A name text looked up once is tried at its position first: a rename of
// any field, or the same text holding another name, still finds the first
// field of the name.
TEST(Fields, RepeatedLookupsFollowRenamesAndTheNameTheTextHolds) {
  OneRow r;
  char name[8] = "v";
  unsigned long idx = 99;
  ASSERT_EQ(r.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 3u);
  ASSERT_EQ(r.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 3u);
  // The same text, another name.
  std::strcpy(name, "D");
  ASSERT_EQ(r.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 5u);
  std::strcpy(name, "nosuch");
  EXPECT_EQ(r.fields->GetItemIndex(name, &idx), QZ_ERROR_INVALID_FIELD_NAME);
  // An earlier field renamed to the name found before comes first now.
  std::strcpy(name, "d");
  ASSERT_EQ(r.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 5u);
  ASSERT_EQ(r.F("c")->PutName("D"), 0u);
  ASSERT_EQ(r.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 0u);
  // The field found before renamed away: the name is gone from it.
  ASSERT_EQ(r.fields->GetItemByIndex(0)->PutName("c"), 0u);
  ASSERT_EQ(r.fields->GetItemByIndex(5)->PutName("e"), 0u);
  EXPECT_EQ(r.fields->GetItemIndex(name, &idx), QZ_ERROR_INVALID_FIELD_NAME);
}

// Renames are counted by the result whose columns they rename: a rename in
// another record set leaves this one's count, against which its hints are
// checked, as it is; a field bound to no result is renamed on its own.
TEST(Fields, RenamesAreCountedByTheirOwnResult) {
  OneRow mine, other;
  char name[8] = "n";
  unsigned long idx = 99;
  ASSERT_EQ(mine.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 4u);
  const std::uint64_t before = mine.rs->ulNameGeneration;
  ASSERT_EQ(other.F("c")->PutName("N"), 0u);
  EXPECT_EQ(mine.rs->ulNameGeneration, before);
  EXPECT_NE(other.rs->ulNameGeneration, before);
  ASSERT_EQ(mine.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 4u);
  ASSERT_EQ(other.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 0u);
  ASSERT_EQ(mine.F("i")->PutName("n"), 0u);
  EXPECT_NE(mine.rs->ulNameGeneration, before);
  ASSERT_EQ(mine.fields->GetItemIndex(name, &idx), 0u);
  EXPECT_EQ(idx, 1u);

  CDField unbound;
  ASSERT_EQ(unbound.PutName("key"), 0u);
  EXPECT_STREQ(unbound.GetName(), "key");
  CDFields none(nullptr);
  EXPECT_EQ(none.GetItemIndex("key", &idx), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(none.GetItem("key"), nullptr);
}

// GetText gives, in place, the text GetValue gives for text and date
// columns; NULL, a missing row and other types are told apart.
TEST(Fields, TextInPlaceIsTheTextOfGetValue) {
  struct Case {
    const char* field;
    const char* in;  // null: NULL
  } cases[] = {{"v", "hello"}, {"v", "abcdefghij"}, {"v", nullptr}, {"c", "xy"}, {"c", "abc"},
               {"userid", "X"}, {"userid", nullptr}, {"d", "2026/12/16 19:30:00.123456"}, {"d", nullptr}};
  for (const Case& c : cases) {
    OneRow r;
    CDField* f = r.F(c.field);
    ASSERT_EQ(f->PutValue(c.in, 1), 0u) << c.field;
    std::string_view text;
    const std::uint32_t rc = f->GetText(&text);
    const char* value = f->GetValue();
    if (value == nullptr) {
      EXPECT_EQ(rc, QZ_DB_NO_FIELD_VALUE) << c.field;
    } else {
      ASSERT_EQ(rc, 0u) << c.field;
      EXPECT_EQ(std::string(text), std::string(value)) << c.field;
    }
  }
  OneRow r;
  std::string_view text = "x";
  EXPECT_EQ(r.F("i")->GetText(&text), QZ_INVALID_VALUE);
  EXPECT_EQ(r.F("s")->GetText(&text), QZ_INVALID_VALUE);
  EXPECT_EQ(r.F("n")->GetText(&text), QZ_INVALID_VALUE);
  EXPECT_TRUE(text.empty());
  r.rs->ulCurrentRecordNo = 2;
  EXPECT_EQ(r.F("v")->GetText(&text), QZ_DB_NO_FIELD_VALUE);
  CDField unbound;
  EXPECT_EQ(unbound.GetText(&text), QZ_DB_NO_FIELD_VALUE);
}

TEST(Fields, TextWritesAndReadsByType) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;  // null: the value reads as NULL
  } cases[] = {
      {"v", "", nullptr},                                   // empty text is NULL
      {"v", "hello", "hello"},
      {"v", "abcdefghij", "abcdefghij"},                    // as long as the field
      {"c", "xy", "xy"},
      {"i", "", "0"},                                       // empty integer is 0
      {"i", "123456", "123456"},
      {"i", "-1", "-1"},                                    // wraps into the 32-bit value
      {"s", "-1", "-1"},
      {"s", "-32768", "-32768"},
      {"s", "32767", "32767"},
      {"d", "2026/12/16 19:30:00.123456", "2026/12/16 19:30:00.123"},  // 23 characters
      {"userid", "X", "X"},                                 // one byte
      {"n", "99", "12.50"},                                 // numeric text is not written
  };
  for (const Case& c : cases) {
    OneRow r;
    CDField* f = r.F(c.field);
    ASSERT_EQ(f->PutValue(c.in, 1), 0u) << c.field << " " << c.in;
    const char* got = f->GetValue();
    if (c.out == nullptr) {
      EXPECT_EQ(got, nullptr) << c.field << " " << c.in;
    } else {
      ASSERT_NE(got, nullptr) << c.field << " " << c.in;
      EXPECT_STREQ(got, c.out) << c.field << " " << c.in;
    }
    bool numeric = std::strcmp(c.field, "n") == 0;
    EXPECT_EQ(f->IsDirty(), !numeric) << c.field;
    EXPECT_EQ(r.Row()[0], numeric ? 0 : 'U') << c.field;
    EXPECT_EQ(r.rs->bDirtyPage, !numeric) << c.field;
  }
}

// A text longer than its field is refused with 1225 and the field keeps
// what it held, its row and page marks unchanged.
TEST(Fields, TextLongerThanItsFieldIsRefused) {
  struct Case {
    const char* field;
    std::string in;
  } const cases[] = {
      {"v", "abcdefghijk"},                 // one more than 10
      {"v", std::string(10u << 20, 'x')},   // 10 MB
      {"c", "wxyz"},                        // char(3)
      {"userid", "XY"},                     // one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.in.size()));
    OneRow r;
    CDField* f = r.F(c.field);
    ASSERT_EQ(f->PutValue("a", 0), 0u);
    r.rs->bDirtyPage = false;
    EXPECT_EQ(f->PutValue(c.in.c_str(), 1), std::uint32_t{QZ_INVALID_VALUE});
    EXPECT_STREQ(f->GetValue(), "a");
    EXPECT_FALSE(f->IsDirty());
    EXPECT_FALSE(r.rs->bDirtyPage);
  }
}

// The refusal's log line names the field, its limit and the value: the
// value's start only (64 bytes, cut before a UTF-8 character, "..."), its
// control characters escaped, and never the value of a secret column.
TEST(Fields, RefusalOfATooLongValueNamesFieldLimitAndValue) {
  struct Case {
    const char* what;
    const char* field;
    std::size_t limit;
    std::string value;
    std::string line;  // what the line holds
    std::string never; // what it must not hold
  } const cases[] = {
      {"a temporary id one too long", "memberid", 10, "_DEPTCLAIMS",
       "A value longer than its field of 10 bytes: field [memberid], value [_DEPTCLAIMS] of 11 bytes = 1225", ""},
      {"a long value is cut", "name", 100, std::string(63, 'a') + "\xc3\xa9" + std::string(200, 'b'),
       "field [name], value [" + std::string(63, 'a') + "...] of 265 bytes = 1225", "\xc3"},
      {"a line end in the value is escaped", "v", 3, "ab\ncd\x01",
       "field [v], value [ab\\ncd\\x01] of 6 bytes = 1225", "ab\ncd"},
      {"a password is not shown", "Passwd", 20, std::string(21, 'S'),
       "field [Passwd], its value (a secret, not shown) of 21 bytes = 1225", "SSSSSS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RefuseValueTooLong(c.field, c.limit, "bytes", c.value, c.value.size()),
              std::uint32_t{QZ_INVALID_VALUE});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    if (!c.never.empty()) {
      EXPECT_EQ(out.find(c.never), std::string::npos) << out;
    }
  }
  // The field's own refusal goes through it, with the field's name.
  OneRow r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(r.F("v")->PutValue("_DEPTCLAIMS", 1), std::uint32_t{QZ_INVALID_VALUE});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("A value longer than its field of 10 bytes: field [v], value [_DEPTCLAIMS] of 11 bytes = 1225"),
            std::string::npos)
      << out;
}

TEST(Fields, IntegerTextHasNoDigitsOfAnEarlierValue) {
  OneRow r;
  CDField* f = r.F("i");
  for (const char* v : {"1234567", "8", "-2147483648", "2147483647", "0", "-5"}) {
    ASSERT_EQ(f->PutValue(v, 1), 0u) << v;
    ASSERT_NE(f->GetValue(), nullptr) << v;
    EXPECT_STREQ(f->GetValue(), v);
  }
}

// An integer field of an id or authority column (named as those columns
// are in every table) reads and writes its 32 bits as the unsigned value;
// other integer fields stay signed. The row bytes are the same four either
// way.
TEST(Fields, UnsignedIntegerFieldsReadTheirValueWhole) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    std::uint32_t bits;
  } cases[] = {
      {"procid", "2147483648", "2147483648", 0x80000000u},
      {"FLDRID", "3999999999", "3999999999", 3999999999u},
      {"auth", "4294967295", "4294967295", 0xFFFFFFFFu},
      {"orgprocdefid", "-1", "4294967295", 0xFFFFFFFFu},
      {"lastid", "0", "0", 0u},
      {"witemseq", "4294967295", "-1", 0xFFFFFFFFu},
      {"timediff", "-2147483648", "-2147483648", 0x80000000u},
      {"procidx", "4294967295", "-1", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    auto rs = MakeEmptyResult({MakeFieldInfo(c.name, DBFT_INTEGER, 10, 0, true)});
    ResizeRows(rs.get(), 1);
    rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = 1;
    rs->ulStartRecordNo = rs->ulEndRecordNo = rs->ulCurrentRecordNo = 1;
    CDFields fields(rs.get());
    CDField* f = fields.GetItemByIndex(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsUnsigned(), c.out[0] != '-') << c.name;
    ASSERT_EQ(f->PutValue(c.in, 1), 0u) << c.in;
    ASSERT_NE(f->GetValue(), nullptr) << c.in;
    EXPECT_STREQ(f->GetValue(), c.out) << c.name << " " << c.in;
    std::uint32_t bits = 0;
    ASSERT_EQ(f->GetValue(static_cast<void*>(&bits)), 0u);
    EXPECT_EQ(bits, c.bits) << c.in;
  }
}

TEST(Fields, BinaryValuesAndGoldenRowBytes) {
  OneRow r;
  std::int16_t s = -1;
  std::int32_t i = -123456;
  ASSERT_EQ(r.F("s")->PutValue(static_cast<const void*>(&s), 1), 0u);
  ASSERT_EQ(r.F("i")->PutValue(static_cast<const void*>(&i), 1), 0u);
  ASSERT_EQ(r.F("c")->PutValue('Q', 0), 0u);
  ASSERT_EQ(r.F("v")->PutValue("ab", 1), 0u);
  ASSERT_EQ(r.F("userid")->PutValue(0, 1), 0u);  // one byte of code 0
  ASSERT_EQ(r.F("d")->PutValue("2026/01/02 03:04:05", 1), 0u);

  const std::string golden(
      "U"
      "\x00\x00\x00\x00\x01" "Q\x00\x00"                       // c: not dirty, 1 byte
      "D\x00\x00\x00\x00" "\xff\xfe\x1d\xc0"                   // i: -123456
      "D\x00\x00\x00\x00" "\xff\xff"                           // s: -1
      "D\x00\x00\x00\x02" "ab\x00\x00\x00\x00\x00\x00\x00\x00"  // v
      "\x00\x00\x00\x00\x05" "12.50\x00\x00\x00"               // n untouched
      "D\x00\x00\x00\x13" "2026/01/02 03:04:05\x00\x00\x00\x00"  // d
      "D\x00\x00\x00\x01" "\x00",                              // userid
      87);
  EXPECT_EQ(std::string(r.Row(), 87), golden);

  std::int16_t s2 = 0;
  std::int32_t i2 = 0;
  EXPECT_EQ(r.F("s")->GetValue(&s2), 0u);
  EXPECT_EQ(s2, -1);
  EXPECT_EQ(r.F("i")->GetValue(&i2), 0u);
  EXPECT_EQ(i2, -123456);
  char c1 = 'z';
  EXPECT_EQ(r.F("userid")->GetValue(&c1), 0u);
  EXPECT_EQ(c1, '\0');

  // A code of 0 in a longer text column is an empty text, not NULL.
  ASSERT_EQ(r.F("v")->PutValue(0, 1), 0u);
  ASSERT_NE(r.F("v")->GetValue(), nullptr);
  EXPECT_STREQ(r.F("v")->GetValue(), "");
  // NULL through a null pointer, whatever the type.
  ASSERT_EQ(r.F("i")->PutValue(static_cast<const char*>(nullptr), 1), 0u);
  EXPECT_EQ(r.F("i")->GetValue(&i2), QZ_DB_NO_FIELD_VALUE);
  EXPECT_EQ(r.F("userid")->CheckValidValue(), 0u);
  ASSERT_EQ(r.F("userid")->PutValue(static_cast<const void*>(nullptr), 1), 0u);
  EXPECT_EQ(r.F("userid")->CheckValidValue(), QZ_INVALID_VALUE);
}

TEST(Fields, DirtyMarksAndRowStatus) {
  struct Case {
    char before;
    int bDirty;
    char after;
  } cases[] = {{0, 1, 'U'}, {'U', 1, 'U'}, {'I', 1, 'I'}, {'D', 1, 'D'}, {'S', 1, 'U'}, {0, 0, 0}};
  for (const Case& c : cases) {
    OneRow r;
    r.Row()[0] = c.before;
    CDField* v = r.F("v");
    v->SetDirty(1);
    ASSERT_EQ(v->PutValue("x", c.bDirty), 0u);
    EXPECT_EQ(r.Row()[0], c.after) << int(c.before) << " " << c.bDirty;
    EXPECT_EQ(v->IsDirty(), c.bDirty == 1);
  }
  // The integer writer leaves the column's mark alone unless it marks.
  OneRow r;
  CDField* i = r.F("i");
  i->SetDirty(1);
  ASSERT_EQ(i->PutValue(5, 0), 0u);
  EXPECT_TRUE(i->IsDirty());
  EXPECT_EQ(r.Row()[0], 0);
  i->SetDirty(0);
  EXPECT_FALSE(i->IsDirty());
}

TEST(Fields, ReadingOutsideTheRecordSetIsRefusedAndLoggedOnce) {
  EXPECT_EQ(qztest::RunInChild([] {
              OneRow r;
              r.rs->ulCurrentRecordNo = 0;  // before the first record
              testing::internal::CaptureStdout();
              std::int32_t v = 7;
              EXPECT_EQ(r.F("i")->GetValue(&v), QZ_DB_NO_FIELD_VALUE);
              EXPECT_EQ(v, 7);
              EXPECT_EQ(r.F("v")->GetValue(), nullptr);
              r.rs->ulCurrentRecordNo = 2;  // past the last
              EXPECT_EQ(r.F("c")->GetValue(), nullptr);
              EXPECT_EQ(r.F("c")->PutValue("x", 1), QZ_DB_NO_FIELD_VALUE);
              std::string out = testing::internal::GetCapturedStdout();
              const std::string line =
                  "CDField::GetValue(void*), Tried reading a field from record 0 (where 1 is for "
                  "the first record). Total record count: 1. Please report this problem to "
                  "Pellavine Customer Support. Error 5803.";
              std::size_t at = out.find(line);
              EXPECT_NE(at, std::string::npos) << out;
              EXPECT_EQ(out.find("Tried reading", at + line.size()), std::string::npos) << out;
            }),
            0);
}

}  // namespace
