// The engine object's register of the tables a unit of work has touched: a
// list of entries (table code, kind, record-set file name). The engine
// object empties it when it is reset and copies it when it is copied for a
// worker.
//
// This is the least form the engine object needs (insert, empty, copy); the
// search and marking operations come with the process-data code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

class CDBHmng {
 public:
  CDBHmng() = default;
  ~CDBHmng() = default;
  CDBHmng(const CDBHmng&) = delete;
  // Empties this register, then copies every entry of the other.
  CDBHmng& operator=(const CDBHmng& other);

  // Adds an entry (the file name cut to 256 characters). 0.
  std::uint32_t Insert(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile);
  // Removes every entry. 0.
  std::uint32_t DeleteAll();
  // The number of entries.
  std::size_t GetCount() const { return m_entries.size(); }

 private:
  struct Entry {
    UWORD uwDB_ID;
    UWORD uwType;
    std::string szDBFFile;
  };
  std::vector<Entry> m_entries;
};
