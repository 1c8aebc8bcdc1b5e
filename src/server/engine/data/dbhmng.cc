#include "server/engine/data/dbhmng.h"

CDBHmng& CDBHmng::operator=(const CDBHmng& other) {
  if (&other == this) return *this;
  m_entries = other.m_entries;
  return *this;
}

std::uint32_t CDBHmng::Insert(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile) {
  std::string name = szDBFFile != nullptr ? szDBFFile : "";
  if (name.size() > 256) name.resize(256);
  m_entries.push_back(Entry{uwDB_ID, uwType, std::move(name)});
  return 0;
}

std::uint32_t CDBHmng::DeleteAll() {
  m_entries.clear();
  return 0;
}
