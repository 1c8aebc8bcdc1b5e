#include "server/dbadapter/rdb_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qztest.h"

namespace {

TEST(ReplaceBindSymbol, RewritesMarkersInOrderAndLeavesOtherPercentS) {
  struct Case {
    const char* in;
    const char* out;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"select * from t where A = '%s' AND B IN (%s)", "select * from t where A =  :1  AND B IN (:2)", 2},
      {"update t set a=%s,b=%s\twhere c=%s\r\nand d=%s\n", "update t set a=:1,b=:2\twhere c=:3\r\nand d=:4\n", 4},
      {"insert into t values (%s)", "insert into t values (:1)", 1},
      {"select * from t where a = %s", "select * from t where a = :1", 1},
      // a %s inside a LIKE pattern or glued to other text is not a marker
      {"select * from t where n like '%s%' and m = %sx", "select * from t where n like '%s%' and m = %sx", 0},
      {"select 1", "select 1", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::string prepared = "stale";
    EXPECT_EQ(ReplaceBindSymbol(c.in, &prepared), c.count) << c.in;
    EXPECT_EQ(prepared, c.out) << c.in;
  }
  // more markers than three digits hold are numbered on
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "%s,";
  std::string prepared;
  EXPECT_EQ(ReplaceBindSymbol(many, &prepared), 1001u);
  EXPECT_NE(prepared.find(":1001,"), std::string::npos);
}

TEST(ParamText, ValuesBySeparator) {
  const std::string params = std::string("a") + '\v' + "" + '\v' + "ccc";
  EXPECT_EQ(GetParam(params), 1u);
  EXPECT_EQ(GetParam("whole"), 5u);
  EXPECT_EQ(GetParamValue(params, 0), "a");
  EXPECT_EQ(GetParamValue(params, 1), "");
  EXPECT_EQ(GetParamValue(params, 2), "ccc");
  EXPECT_EQ(GetParamValue(params, 3), "");  // fewer values than markers: empty (NULL)
  EXPECT_EQ(GetParamValue("", 0), "");
}

TEST(ParamText, ValuesOfStatementsOnSecretColumnsAreMaskedForTheLog) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  auto join = [](const std::vector<std::string>& values) {
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i) s += (i ? "\v" : "") + values[i];
    return s;
  };
  struct Case {
    const char* statement;
    std::string params;
    std::string shown;
  };
  const Case cases[] = {
      {"select ipaddr from usrsession where memberid = %s and sessionkey = %s", join({"m1", key}),
       join({"m...", "012345..."})},
      {"update usrsession set ipaddr = %s, SessionKey = %s where memberid = %s", join({"10.0.0.1", key, "m1"}),
       join({"10.0.0...", "012345...", "m..."})},
      {"update member set passwd = %s where memberid = %s", join({"$pbkdf2$600000$abcdef", "m1"}),
       join({"$pbkdf...", "m..."})},
      {"update membersso set logininfo = %s where memberid = %s", join({"secretinfo"}), join({"secret..."})},
      {"select memberid from ssouser where category = %s and publickey = %s", join({"NT", "tok"}),
       join({"N...", "t..."})},
      {"update t set password=%s", join({""}), join({""})},
      {"select m.PassWd from member m where memberid = %s", join({"m1"}), join({"m..."})},
      // other columns, names that only contain a secret column's name, and
      // statements without values are shown as they are
      {"update member set passwdfailcnt = 0 where memberid = %s", join({"m1"}), join({"m1"})},
      {"select name from member where loginid = %s", join({"alice"}), join({"alice"})},
      {"select sessionkeys from t where a = %s", join({"v"}), join({"v"})},
      {"select x_password, publickey2 from t where a = %s", join({"v"}), join({"v"})},
      {"delete from usrsession", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownParams(c.statement, c.params), c.shown) << c.statement;
}

TEST(ParamText, StatementsOnSecretColumnsShowTheirLiteralsAndValuesMasked) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(ShownStatement("delete from usrsession where memberid = 'alice' and sessionkey = '" + key + "'"),
            "delete from usrsession where memberid = 'al...' and sessionkey = '012345...'");
  EXPECT_EQ(ShownStatement("update member set passwd = 'it''s secret' where memberid = %s"),
            "update member set passwd = 'it''s ...' where memberid = %s");
  EXPECT_EQ(ShownStatement("select sessionkey from usrsession where memberid = 'unterminated"),
            "select sessionkey from usrsession where memberid = 'unterm...");
  // other statements as they are
  EXPECT_EQ(ShownStatement("select name from member where loginid = 'alice'"),
            "select name from member where loginid = 'alice'");

  EXPECT_EQ(MaskedValues("update usrsession set sessionkey = %s where memberid = %s", key + "m1"),
            (std::vector<std::string>{key, "m1"}));
  EXPECT_TRUE(MaskedValues("select name from member where loginid = %s", "alice").empty());

  // Calls on secrets: by the name of the routine or of a parameter.
  EXPECT_TRUE(IsSecretCall("sp_check_key", {"i_SessionKey", "i_memberid"}));
  EXPECT_TRUE(IsSecretCall("sp_set_passwd", {"i_memberid"}));
  EXPECT_FALSE(IsSecretCall("sp_get_id", {"i_svrid", "i_keystr"}));

  // Values repeated in a database text; values too short to be secrets stay.
  EXPECT_EQ(MaskValues("no session for key tok-12345 of m1 (tok-12345)", {"tok-12345", "m1"}),
            "no session for key tok-12... of m1 (tok-12...)");
}

TEST(ParamText, KeysAndPasswordHashesAreMaskedWhereverTheyStand) {
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string argon = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
  const std::string pbkdf = "$pbkdf2-sha256$600000$0a1b2c3d$" + std::string(64, 'e');
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Key (memberid, sessionkey)=(m1, " + key + ") already exists.",
       "Key (memberid, sessionkey)=(m1, 012345...) already exists."},
      {"Failing row contains (m1, alice, " + argon + ", 0, F).", "Failing row contains (m1, alice, $argon... 0, F)."},
      {"invalid input syntax for type integer: \"" + pbkdf + "\"",
       "invalid input syntax for type integer: \"$pbkdf...\""},
      {"Param => [" + key + "\v" + key + "]", "Param => [012345...\v012345...]"},
      // words that are not keys: too short, glued to other letters, not hex
      {"id 0123456789abcdef0123456789abcde end", "id 0123456789abcdef0123456789abcde end"},
      {"x" + key + " and " + key + "g", "x" + key + " and " + key + "g"},
      {"a plain $5 price, $argon and $argon2 alone", "a plain $5 price, $argon and $argon... alone"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecretsInText(c.text), c.shown) << c.text;
}

TEST(RowLimits, ByCheckAndCallerMaximum) {
  RdbRowLimits limits;  // 500, 1000, 65535
  EXPECT_EQ(StreamRowLimit(limits, 1, 0), 1000u);
  EXPECT_EQ(StreamRowLimit(limits, 1, 700), 700u);
  EXPECT_EQ(StreamRowLimit(limits, 0, 700), 65535u);
  EXPECT_EQ(StreamRowLimit(limits, 2, 700), std::nullopt);
  EXPECT_EQ(PageRowLimit(limits, 1), 1000u);
  EXPECT_EQ(PageRowLimit(limits, 0), 65535u);
  EXPECT_EQ(PageRowLimit(limits, 7), std::nullopt);

  EXPECT_EQ(BoundBatchSize(limits, 200), 200u);
  EXPECT_EQ(BoundBatchSize(limits, 5000), 1000u);
  EXPECT_EQ(BoundBatchSize(limits, 0), 500u);  // 0 would never progress
}

TEST(RowLimits, ReadFromTheSettingsFile) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"),
                    "[SYSTEM]\nMAX_RECORD_PER_ROWSET=200\ntotal_max_count_per_rowset= 400\n"
                    "HARD_LIMIT_PER_ROWSET_FOR_ALL=many\n");
  RdbRowLimits limits = LoadRowLimits(dir.file("server.ini").c_str());
  EXPECT_EQ(limits.ulMaxRecordCntPerRowSet, 200u);
  EXPECT_EQ(limits.ulTotalMaxRecordCnt, 400u);
  EXPECT_EQ(limits.ulHardMaxRecordCnt, 65535u);  // not a number: the default
  limits = LoadRowLimits(dir.file("missing.ini").c_str());
  EXPECT_EQ(limits.ulMaxRecordCntPerRowSet, 500u);
  EXPECT_EQ(limits.ulTotalMaxRecordCnt, 1000u);
}

TEST(UnicodeText, ConversionsUnitByUnit) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"ab", "ab"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTextToUTF8(c.utf16), c.utf8);
    EXPECT_EQ(UTF8ToUText(c.utf8), c.utf16);
  }
  // a surrogate pair is two units of three bytes each, not one character
  EXPECT_EQ(UTextToUTF8(u"\xd83d\xde00"), "\xed\xa0\xbd\xed\xb8\x80");
  // a four-byte character keeps the low 16 bits of its code point (U+1F600)
  EXPECT_EQ(UTF8ToUText("\xf0\x9f\x98\x80"), std::u16string(1, char16_t(0xF600)));
  // conversion stops at the first zero
  EXPECT_EQ(UTextToUTF8(std::u16string(u"a\0b", 3)), "a");
  EXPECT_EQ(UTF8ToUText(std::string("a\0b", 3)), u"a");
}

TEST(CountStatement, CountsTheWholeStatement) {
  EXPECT_EQ(MakeCountSQL("select a from t where b = :1 order by a;  \n"),
            "SELECT count(*) FROM (select a from t where b = :1 order by a\n) qz_count_");
  // a FROM inside a literal or a sub-select cannot cut the statement short
  EXPECT_EQ(MakeCountSQL("select 'FROM' x, (select count(*) from u) y from t -- tail"),
            "SELECT count(*) FROM (select 'FROM' x, (select count(*) from u) y from t -- tail\n) qz_count_");
}

}  // namespace
