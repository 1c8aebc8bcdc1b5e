#include "server/dbadapter/rdb_sql.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(CountStatement, CountsTheWholeStatement) {
  EXPECT_EQ(MakeCountSQL("select a from t where b = :1 order by a;  \n"),
            "SELECT count(*) FROM (select a from t where b = :1 order by a\n) qz_count_");
  // a FROM inside a literal or a sub-select cannot cut the statement short
  EXPECT_EQ(MakeCountSQL("select 'FROM' x, (select count(*) from u) y from t -- tail"),
            "SELECT count(*) FROM (select 'FROM' x, (select count(*) from u) y from t -- tail\n) qz_count_");
}

}  // namespace
