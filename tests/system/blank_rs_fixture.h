// The blank record-set files of engine tables (the column layout of a table
// with no rows, which the engine loads where a query finds nothing), made
// from the test database's own tables into the program directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/file_store.h"

namespace qztest {

// Writes the blank file of each table named in `tables` (a range of
// table-name strings); a failure is a fatal test failure.
template <class Tables>
void WriteBlankRSFiles(const Tables& tables) {
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  for (const char* t : tables) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    ASSERT_EQ(c.Execute((std::string("select * from ") + t + " where 1 = 0").c_str(), &n, &rs), 0u) << t;
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rs->Save(saved), 0u);
    delete rs;
    char blank[QZ_PATH_BUFFER_SIZE] = "";
    GetBlankRSFileName(t, blank);
    std::filesystem::create_directories(std::filesystem::path(blank).parent_path());
    std::filesystem::rename(saved, blank);
  }
  EXPECT_EQ(c.CloseSession(), 0u);
}

}  // namespace qztest
