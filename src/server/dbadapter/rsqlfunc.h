// SQL function and reserved-word substitution of the adapter: "$$QZ_" words
// written by the query builders are replaced by their database form, read
// once per process from the gzip file "dat/qzorafunc.dat" below the program
// directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of the substitution table.
struct VY_SQLFUNC {
  char szReservedWord[101];  // the word, up to 100 characters
  char szSQLFunc[101];       // its expansion, up to 100 characters; empty removes the word
  std::uint32_t ulReservedWordLen;
};
using LPVY_SQLFUNC = VY_SQLFUNC*;

// Name of the substitution file the statement handlers use.
inline constexpr const char* kSQLFuncFileName = "qzorafunc.dat";

// Path of a data file of the adapter: "<program directory>/dat/<name>".
std::string GetSQLFuncFilePath(const char* lpszFileName);

class CQZSQLFunc {
 public:
  // An empty table of this object alone, not loaded: ReadSQLFuncFromFile or
  // AddSQLFunc fill it.
  CQZSQLFunc() = default;
  // An empty table, then InitializeQuery(lpszFileName).
  explicit CQZSQLFunc(const char* lpszFileName);
  // The shared table lives as long as the process: nothing to free.
  ~CQZSQLFunc() = default;
  CQZSQLFunc(const CQZSQLFunc&) = delete;
  CQZSQLFunc& operator=(const CQZSQLFunc&) = delete;

  // Points this object to the process-wide table. The file is read at most
  // once per process (the first load is serialised); a failed load leaves an
  // empty table that is never read again. Returns 0 or the reading error of
  // the load, to every caller.
  std::uint32_t InitializeQuery(const char* lpszFileName);

  // Reads the file into this object's own table (which then serves this
  // object only). A name holding '/' is taken as a path, any other name is
  // looked for with GetSQLFuncFilePath. 0, 6003, 1001, 1002, 2000 or 6013.
  std::uint32_t ReadSQLFuncFromFile(const char* lpszFileName);

  // Appends a copy of the entry (word and expansion cut to 100 characters).
  std::uint32_t AddSQLFunc(const VY_SQLFUNC& entry);

  // Replaces every reserved word of the text, entry by entry in table order;
  // each replacement is searched for again only after the inserted text.
  // 0 and the new text in *lpResult for a non-empty text; 0 and *lpResult
  // untouched for a null or empty text; 1210 when no table is loaded.
  std::uint32_t SubstituteReservedWord(const char* lpszText, std::string* lpResult) const;

  std::uint32_t GetCount() const { return static_cast<std::uint32_t>(Table().size()); }
  const VY_SQLFUNC* GetAt(std::uint32_t i) const { return i < Table().size() ? &Table()[i] : nullptr; }

 private:
  const std::vector<VY_SQLFUNC>& Table() const { return m_lpShared ? *m_lpShared : m_own; }

  std::vector<VY_SQLFUNC> m_own;                          // this object's table (read or appended)
  const std::vector<VY_SQLFUNC>* m_lpShared = nullptr;    // the process-wide table once loaded
  bool m_bLoaded = false;                                 // a table, possibly empty, is in place
};

// Text of the failure of the process-wide load ("File(<path>) not found",
// ...), empty while none failed; the statement handlers send it with 1210 so
// that the client sees which file is missing.
std::string GetSQLFuncLoadErrorText();

// Parses the text of a substitution file into the table. Reading stops at
// unexpected text, after printing "Invaid data file. [path]" on standard
// output; the entries read until then remain. 0 or 2000.
std::uint32_t ParseSQLFuncText(const std::string& text, const char* lpszPath, std::vector<VY_SQLFUNC>* lpTable);
