#include "server/query/list_run.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/generate_sql.h"
#include "server/query/mf_query_parts.h"
#include "server/query/mf_list_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"

namespace {

std::uint32_t Refuse(const char* szWhy) {
  xERR(__FILE__, __LINE__, "%s\n", szWhy);
  QZ_LOG_CODE(QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

std::vector<std::size_t> Slots(const std::string& sql) {
  std::vector<std::size_t> out;
  for (std::size_t at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at + 2)) out.push_back(at);
  return out;
}

// A stand-in for a text part while the values are substituted: no quote,
// no marker, and like "%s" a letter last, so the slot rule reads the slots
// after it as it reads them after "%s".
std::string Placeholder(std::size_t k) { return "\x01QZPART" + std::to_string(k) + "s\x01"; }

// The condition part inside an EXISTS over the FROM entries it needs.
std::uint32_t WithFrom(const std::string& from, const std::string& cond, std::string* pOut) {
  std::size_t i = cond.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) {
    *pOut = cond;
    return 0;
  }
  if (strncasecmp(cond.c_str() + i, "AND", 3) != 0) return Refuse("Search conditions must start with AND");
  *pOut = " AND exists (select 1 from (select 1) qzfrom" + from + " where true " + cond + ")";
  return 0;
}

struct Filled {
  std::string sql;
  std::string params;
};

// Fills the slots: text parts pasted, values by the slot rule.
std::uint32_t Fill(const std::string& sqlTemplate, const CMFQueryParts& parts, const std::vector<std::string>& extra,
                   const char* pszOwnMember, Filled* pOut) {
  const std::vector<std::size_t> slots = Slots(sqlTemplate);
  const auto& list = parts.GetParts();
  if (slots.size() != list.size() + extra.size()) {
    xERR(__FILE__, __LINE__, "The statement has %zu slots for %zu parts and %zu values\n", slots.size(), list.size(),
         extra.size());
    return Refuse("The builder's parts do not match the statement");
  }
  std::string work;
  std::vector<const char*> values;
  std::vector<std::string> texts(list.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    work.append(sqlTemplate, at, slots[k] - at);
    at = slots[k] + 2;
    if (k < list.size() && list[k].kind == CMFQueryParts::Kind::kText) {
      std::string text = list[k].text;
      if (static_cast<int>(k) == parts.GetConditionPart() && !parts.GetFrom().empty()) {
        if (std::uint32_t rc = WithFrom(parts.GetFrom(), list[k].text, &text); rc != 0) return rc;
      }
      if (text.find('\x01') != std::string::npos) return Refuse("A text part holds character 1");
      texts[k] = text;
      work += Placeholder(k);
      continue;
    }
    const std::string& v = k < list.size() ? list[k].text : extra[k - list.size()];
    if (!qzquery::IsParamValue(v.c_str())) return Refuse("A value holds a separator");
    values.push_back(v.c_str());
    work += "%s";
  }
  work.append(sqlTemplate, at, std::string::npos);

  std::string joined;
  if (std::uint32_t rc = JoinSQLParam(values, &joined); rc != 0) return rc;
  std::vector<char> buf(joined.begin(), joined.end());
  buf.push_back('\0');
  ULONG len = static_cast<ULONG>(joined.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  std::uint32_t rc = SubstituteSQLParam(work.c_str(), buf.data(), &len, &stmt, &stmtLen);
  std::string sql = stmt ? stmt : "";
  VyFree(stmt);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "SubstituteSQLParam() = %d\n", rc);
    return rc;
  }
  std::string kept(buf.data(), len);
  std::string neutral = sql;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (list[k].kind != CMFQueryParts::Kind::kText) continue;
    const std::string p = Placeholder(k);
    const std::size_t found = sql.find(p);
    const std::size_t foundNeutral = neutral.find(p);
    if (found == std::string::npos || foundNeutral == std::string::npos) return Refuse("A text part lost its slot");
    sql.replace(found, p.size(), texts[k]);
    neutral.replace(foundNeutral, p.size(), "0");
  }
  if (sql.find('\x01') != std::string::npos) return Refuse("A value forms a text part");
  // A text part must not form a value marker of the adapter: it would take
  // a bound value or fail the statement.
  if (CountValueMarkers(sql.c_str()) != CountValueMarkers(neutral.c_str())) {
    return Refuse("A filter value forms a value marker of the adapter");
  }
  if (pszOwnMember != nullptr) kept = std::string(pszOwnMember).substr(0, 10);
  pOut->sql = std::move(sql);
  pOut->params = std::move(kept);
  return 0;
}

void Flags(const CMFQueryParts& parts, ULONG ulIsArchive, QZSearchStatement* st) {
  bool macro = false;
  for (const auto& p : parts.GetParts()) {
    if (p.kind == CMFQueryParts::Kind::kText && p.text.find("$$QZ_") != std::string::npos) macro = true;
  }
  st->bReservedWord = parts.IsReservedWord() || macro;
  st->bClientSQL = parts.HasClientSQL();
  st->bArchive = parts.IsArchive() || ulIsArchive != 0;
  st->bCheckRowCount = parts.IsCheckRowCount();
  st->lMaxRowCount = parts.GetMaxRowCount();
}

}  // namespace

std::uint32_t MakeListStatement(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                                const CMFQueryParts& parts, QZSearchStatement* pStatement) {
  try {
    QZSearchStatement st;
    Flags(parts, ulIsArchive, &st);
    if (parts.HasClientStatement()) {
      st.sql = parts.GetClientStatement();
      st.params = parts.GetClientParams();
      st.bClientSQL = true;
      st.bReservedWord = true;
      if (std::uint32_t rc = SetListStatementScope(pConn, pszMemberID, parts.GetQueryID(), &st); rc != 0) return rc;
      *pStatement = std::move(st);
      return 0;
    }
    if (!parts.HasQueryID() || parts.GetQueryID() == QZ_QUERYID_WITEMS_BY_TYPE) {
      return Refuse("The list has no catalogue query: its caller's reader runs it");
    }
    const ULONG id = parts.GetQueryID();
    if (id == QZ_QUERYID_FOLDER_CONDITION) {
      CQZQuery query;
      const char* text = query.GetQuery(qzq::QUERY_GET_FOLDERS_BY_CONDITION);
      if (text == nullptr) return QZ_NOT_DEFINED_QUERY;
      Filled f;
      if (std::uint32_t rc = Fill(text, parts, {}, nullptr, &f); rc != 0) return rc;
      st.sql = std::move(f.sql);
      *pStatement = std::move(st);
      return 0;
    }
    if (!parts.HasText()) {
      std::string joined = parts.Joined();
      char* param = static_cast<char*>(VyMalloc(static_cast<ULONG>(joined.size() + 1)));
      if (param == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(param, joined.c_str(), joined.size() + 1);
      ULONG paramLen = static_cast<ULONG>(joined.size());
      char* stmt = nullptr;
      ULONG stmtLen = 0;
      std::uint32_t rc = GenerateSQL(pConn, pszMemberID, st.bArchive ? 1 : 0, id, &param, &paramLen, &stmt, &stmtLen);
      if (rc == 0) {
        st.sql = stmt ? stmt : "";
        st.params.assign(param ? param : "", paramLen);
      }
      VyFree(param);
      VyFree(stmt);
      if (rc != 0) return rc;
      *pStatement = std::move(st);
      return 0;
    }
    CQZQuery query;
    const char* text = query.GetQuery(id);
    if (text == nullptr) {
      QZ_LOG_CODE(QZ_NOT_DEFINED_QUERY);
      return QZ_NOT_DEFINED_QUERY;
    }
    const bool own = id == qzq::QUERY_GET_RECALLABLE_WITEMS.ulID || id == qzq::QUERY_GET_RECALLABLE_WITEMS_SORTED.ulID;
    if (own && (pszMemberID == nullptr || pszMemberID[0] == '\0')) return Refuse("The list needs the member's id");
    Filled f;
    if (std::uint32_t rc = Fill(text, parts, {}, own ? pszMemberID : nullptr, &f); rc != 0) return rc;
    st.sql = std::move(f.sql);
    st.params = std::move(f.params);
    if (std::uint32_t rc = SetListStatementScope(pConn, pszMemberID, id, &st); rc != 0) return rc;
    *pStatement = std::move(st);
    return 0;
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t MakeListStatementFromTemplate(const char* pszTemplate, const CMFQueryParts& parts,
                                            const std::vector<std::string>& values, QZSearchStatement* pStatement) {
  try {
    if (pszTemplate == nullptr) return Refuse("No template");
    QZSearchStatement st;
    Flags(parts, 0, &st);
    Filled f;
    if (std::uint32_t rc = Fill(pszTemplate, parts, values, nullptr, &f); rc != 0) return rc;
    st.sql = std::move(f.sql);
    st.params = std::move(f.params);
    *pStatement = std::move(st);
    return 0;
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t SetListStatementScope(CDConnection* pConn, const char* pszMemberID, ULONG ulQueryID,
                                    QZSearchStatement* pStatement) {
  if (!pStatement->bClientSQL) return 0;
  return MakeSearchScope(pConn, pszMemberID, static_cast<std::int32_t>(ulQueryID), pStatement->bArchive,
                         &pStatement->scope);
}

std::uint32_t RunListQuery(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                           const CMFQueryParts& parts, CDRecordSet** ppRS) {
  *ppRS = nullptr;
  QZSearchStatement st;
  std::uint32_t rc = MakeListStatement(pConn, pszMemberID, ulIsArchive, parts, &st);
  if (rc != 0) return rc;
  return RunSearchStatement(pConn, st, ppRS);
}
