// The fixture of the adapter's tests on the private server of `make test`:
// an open session and a schema of its own, named <prefix><process id>, and
// the rows of a query as text. Skips when no server is set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/dbadapter/pgdb.h"
#include "support/qztest.h"

namespace qzdb {

class PgSchemaTest : public ::testing::Test {
 protected:
  explicit PgSchemaTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    params_.connect = qztest::PgDsn();
    ASSERT_EQ(s_.Open(params_), DbResult::kOk) << s_.ErrorText();
    schema_ = prefix_ + std::to_string(getpid());
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
  }

  // Runs a query (expecting it to run) and appends its rows as "a|b" lines
  // ("NULL" for NULL) to *out: the result of the last fetch.
  DbResult QueryLines(const std::string& sql, std::vector<std::string>* out) {
    Statement st(s_);
    st.Prepare(sql);
    EXPECT_EQ(st.Execute(), DbResult::kOk) << sql << ": " << s_.ErrorText();
    RowBatch b;
    DbResult r;
    do {
      r = st.Fetch(100, b);
      for (std::size_t i = 0; i < b.rows(); ++i) {
        std::string line;
        for (std::size_t c = 0; c < b.columns(); ++c) {
          if (c) line += '|';
          line += b.is_null(i, c) ? "NULL" : std::string(b.value(i, c));
        }
        out->push_back(line);
      }
    } while (r == DbResult::kOk);
    return r;
  }
  std::string T(const std::string& name) const { return schema_ + "." + name; }

  ConnectParams params_;
  Session s_;
  std::string schema_;

 private:
  std::string prefix_;
};

}  // namespace qzdb
