// Statements and small queries the system tests run on a CDConnection
// (a session on the adapter), with the adapter's error text in the failure.
//
//   qztest::Exec(conn, "delete from usrsession");      // fatal on failure
//   EXPECT_EQ(qztest::One(conn, "select count(*) from usrsession"), "0");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"

namespace qztest {

// The connection's last error text, "" without one.
inline std::string ErrorText(CDConnection& c) { return c.GetErrorMsg() ? c.GetErrorMsg() : ""; }

// Runs a statement; a fatal test failure (ending the calling helper) when it
// fails.
inline void Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(c.Execute(sql.c_str(), &n, &rs), 0u) << sql << " " << ErrorText(c);
  delete rs;
}

// Runs a statement; a non-fatal test failure when it fails.
inline void ExpectExec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  EXPECT_EQ(c.Execute(sql.c_str(), &n, &rs), 0u) << sql << " " << ErrorText(c);
  delete rs;
}

// The first column of the first row of a query: "<none>" without a row,
// "<null>" for NULL.
inline std::string One(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* raw = nullptr;
  EXPECT_EQ(c.Execute(sql.c_str(), &n, &raw), 0u) << sql;
  std::unique_ptr<CDRecordSet> rs(raw);
  if (!rs || rs->GetRecordCount() == 0) return "<none>";
  rs->MoveFirst();
  const char* v = rs->GetFields()->GetItemByIndex(0)->GetValue();
  return v ? v : "<null>";
}

// Every row of a record set as an "a|b|c" line ("<null>" for NULL).
inline std::vector<std::string> RowLines(CDRecordSet& rs) {
  std::vector<std::string> out;
  for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
    std::string line;
    for (unsigned long i = 0; i < rs.GetFields()->GetItemCount(); ++i) {
      const char* v = rs.GetFields()->GetItemByIndex(i)->GetValue();
      line += (i ? "|" : "") + std::string(v ? v : "<null>");
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace qztest
