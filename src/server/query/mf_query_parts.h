// What a list builder of CMFQuery hands to the code that runs its query,
// typed: each value of its parameter text is either a value the client gave
// (bound by the database adapter, never written into SQL text) or SQL text
// the builder wrote itself from fixed texts and values checked for their
// form. The parameter text of the builder's text output is these parts
// joined by the character 11; the typed form travels only inside the
// process (list_run.h), so that no parameter text a client sends can pass
// for text of the builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

// Query ids of the list builders that are no catalogue query.
// 0: the work items by type (the caller's by-type reader takes the text).
constexpr ULONG QZ_QUERYID_WITEMS_BY_TYPE = 0;
// 1: a condition on the folder table for the folder service's folder reader.
constexpr ULONG QZ_QUERYID_FOLDER_CONDITION = 1;

class CMFQueryWriter;

class CMFQueryParts {
 public:
  enum class Kind : std::uint8_t {
    kValue,  // bound by the adapter
    kText,   // SQL text written by the builder
  };
  struct Part {
    Kind kind;
    std::string text;
  };

  // The query id the builder chose (0 until one is chosen).
  ULONG GetQueryID() const { return m_ulQueryID; }
  bool HasQueryID() const { return m_bQueryID; }
  const std::vector<Part>& GetParts() const { return m_parts; }
  // The parts joined by the character 11: the builder's parameter text.
  std::string Joined() const;
  bool HasText() const;

  // A text part holds client SQL (USERQUERY): the statement runs read-only
  // under the search role.
  bool HasClientSQL() const { return m_bClientSQL; }
  // A statement the client supplied (SQL key of a paged work-item list) and
  // its bound values; runs read-only under the search role.
  const std::string& GetClientStatement() const { return m_clientStatement; }
  const std::string& GetClientParams() const { return m_clientParams; }
  bool HasClientStatement() const { return m_bClientStatement; }
  // FROM entries (", procdef d", ...) that the search conditions in part
  // GetConditionPart() need; empty when none.
  const std::string& GetFrom() const { return m_from; }
  int GetConditionPart() const { return m_nConditionPart; }
  // Flags for the caller of the query.
  bool IsReservedWord() const { return m_bReservedWord; }
  bool IsArchive() const { return m_bArchive; }
  bool IsCheckRowCount() const { return m_bCheckRowCount; }
  std::int32_t GetMaxRowCount() const { return m_lMaxRowCount; }

  void Clear() { *this = CMFQueryParts(); }

 private:
  friend class CMFQueryWriter;

  ULONG m_ulQueryID = 0;
  bool m_bQueryID = false;
  std::vector<Part> m_parts;
  bool m_bClientSQL = false;
  bool m_bClientStatement = false;
  std::string m_clientStatement;
  std::string m_clientParams;
  std::string m_from;
  int m_nConditionPart = -1;
  bool m_bReservedWord = false;
  bool m_bArchive = false;
  bool m_bCheckRowCount = true;
  std::int32_t m_lMaxRowCount = -1;
};

// The builders' way to fill a CMFQueryParts (a local one when the caller
// asked for none).
class CMFQueryWriter {
 public:
  explicit CMFQueryWriter(CMFQueryParts* pParts) : m_p(pParts ? pParts : &m_own) { m_p->Clear(); }
  CMFQueryWriter(const CMFQueryWriter&) = delete;
  CMFQueryWriter& operator=(const CMFQueryWriter&) = delete;

  // A new value part; a new text part; text added to the last part (a new
  // text part when there is none).
  void Value(const std::string& text) { m_p->m_parts.push_back({CMFQueryParts::Kind::kValue, text}); }
  void Text(const std::string& text) { m_p->m_parts.push_back({CMFQueryParts::Kind::kText, text}); }
  void AppendText(const std::string& text);
  // The parts so far repeated once more (a list read twice by its query).
  void Repeat();
  void SetQueryID(ULONG ulQueryID) {
    m_p->m_ulQueryID = ulQueryID;
    m_p->m_bQueryID = true;
  }
  void SetClientSQL() { m_p->m_bClientSQL = true; }
  void SetClientStatement(const std::string& sql) {
    m_p->m_bClientStatement = true;
    m_p->m_clientStatement += sql;
  }
  void SetClientParams(const std::string& params) { m_p->m_clientParams = params; }
  void SetFrom(const std::string& from, int nConditionPart) {
    m_p->m_from = from;
    m_p->m_nConditionPart = nConditionPart;
  }
  void SetReservedWord(bool b) { m_p->m_bReservedWord = b; }
  void SetArchive(bool b) { m_p->m_bArchive = b; }
  void SetRowLimit(bool bCheck, std::int32_t lMax) {
    m_p->m_bCheckRowCount = bCheck;
    m_p->m_lMaxRowCount = lMax;
  }
  // Another query id for parts already built.
  static void Reassign(CMFQueryParts* pParts, ULONG ulQueryID) {
    pParts->m_ulQueryID = ulQueryID;
    pParts->m_bQueryID = true;
  }
  std::size_t PartCount() const { return m_p->m_parts.size(); }
  const CMFQueryParts& Parts() const { return *m_p; }

 private:
  CMFQueryParts m_own;
  CMFQueryParts* m_p;
};
