// The portal monitor's folder-authority OR group, the user-defined SQL of a
// SQL key with its folder-authority markers, and the form every piece of
// client-written SQL must have.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_list.h"
#include "server/query/list_keys.h"
#include "server/query/pf_query.h"
#include "server/query/pf_query_util.h"
#include "server/query/qzfilter.h"
#include "server/support/server_info.h"

using qzquery::EqualsNoCase;
using qzquery::SearchKey;
using PK = qzquery::keys::ProcessSearch::Key;
using qzquery::Format;

namespace {

constexpr const char* kInstanceStates = "'R', 'E', 'V', 'S', 'D','J'";
constexpr const char* kArchiveStates = "'A','T','C'";
constexpr std::size_t kMarkerLength = 16;

struct VyDeleter {
  void operator()(char* p) const { VyFree(p); }
};
using VyText = std::unique_ptr<char, VyDeleter>;

std::uint32_t Refuse(std::uint32_t rc, const char* why) {
  xERR(__FILE__, __LINE__, "%s\n", why);
  QZ_LOG_CODE(rc);
  return rc;
}

// A database session of the folder-authority steps, closed on every path.
class AuthSession {
 public:
  std::uint32_t Open() {
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::uint32_t rc = GetMyServerInfo(&me);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetMyServerInfo() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    me.szServerID[sizeof me.szServerID - 1] = '\0';
    server_ = me.szServerID;
    rc = conn_.OpenSession(static_cast<const char*>(nullptr));
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    open_ = true;
    return 0;
  }
  ~AuthSession() {
    if (open_) conn_.CloseSession();
  }
  CDConnection* Conn() { return &conn_; }
  const char* Server() const { return server_.c_str(); }

 private:
  CDConnection conn_;
  std::string server_;
  bool open_ = false;
};

// The member's full and limited lists of one folder kind (restricted to
// the ids when there are any).
struct TwoLists {
  VyText full;
  VyText limited;
  bool Any() const { return (full && full.get()[0]) || (limited && limited.get()[0]); }
};

std::uint32_t FetchLists(AuthSession& s, const char* user, char kind, const std::vector<std::uint32_t>& ids,
                         TwoLists* out, const char* failLine) {
  char* full = nullptr;
  char* limited = nullptr;
  std::uint32_t rc = GetAuthTwoFolderListWithViewAndLimitedView(s.Conn(), s.Server(), user, kind,
                                                                static_cast<ULONG>(ids.size()),
                                                                ids.empty() ? nullptr : ids.data(), &full, &limited);
  out->full.reset(full);
  out->limited.reset(limited);
  if (rc != 0) xERR(__FILE__, __LINE__, failLine, static_cast<int>(rc));
  return rc;
}

// Reads the run of digits at p (p moves past it) as *pValue; false for a
// number beyond 32 bits.
bool ReadDigits(const char*& p, std::uint32_t* pValue) {
  unsigned long long v = 0;
  while (qzquery::IsAsciiDigit(*p)) {
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
    ++p;
  }
  *pValue = static_cast<std::uint32_t>(v);
  return true;
}

// Every run of digits of the text, the id 0 left out; false for a number
// beyond 32 bits.
bool CollectIDs(const char* text, std::vector<std::uint32_t>* ids) {
  for (const char* p = text ? text : ""; *p;) {
    if (!qzquery::IsAsciiDigit(*p)) {
      ++p;
      continue;
    }
    std::uint32_t v = 0;
    if (!ReadDigits(p, &v)) return false;
    if (v != 0) ids->push_back(v);
  }
  return true;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string Trim(std::string s) {
  s = TrimRight(std::move(s));
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Where the text first holds what, outside quoted literals and quoted
// identifiers; npos for none.
std::size_t FindOutsideQuotes(const std::string& text, const char* what) {
  const std::size_t n = std::strlen(what);
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (text.compare(i, n, what) == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

std::uint32_t CPFQuery::CheckClientSQL(const char* szSQL, bool bSelect) {
  if (szSQL == nullptr || szSQL[0] == '\0') return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL is empty");
  int depth = 0;
  for (const char* p = szSQL; *p; ++p) {
    const char c = *p;
    if (c == '\\') return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold a backslash");
    if (c == '\'' || c == '"') {
      // A quoted literal or identifier; a doubled quote stays inside.
      for (++p;; ++p) {
        if (*p == '\0') return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL has an open quote");
        if (*p == '\\') return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold a backslash");
        if (*p == c) {
          if (p[1] == c) {
            ++p;
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL closes more than it opened");
    } else if (c == ';') {
      return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL is one statement without ';'");
    } else if ((c == '-' && p[1] == '-') || (c == '/' && p[1] == '*') || (c == '*' && p[1] == '/')) {
      return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold comments");
    } else if (c == '$') {
      return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold '$' outside literals");
    }
  }
  if (depth != 0) return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL leaves a parenthesis open");
  if (bSelect) {
    const char* p = szSQL;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const bool select = strncasecmp(p, "select", 6) == 0 && !qzquery::IsAsciiLetter(p[6]) &&
                        !qzquery::IsAsciiDigit(p[6]) && p[6] != '_';
    if (!select) return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL must be one SELECT");
    // SELECT ... INTO makes a table: it is no query of rows.
    auto isWord = [](char c) { return qzquery::IsAsciiLetter(c) || qzquery::IsAsciiDigit(c) || c == '_'; };
    char quote = 0;
    for (const char* q = szSQL; *q; ++q) {
      if (quote != 0) {
        if (*q == quote) quote = 0;
        continue;
      }
      if (*q == '\'' || *q == '"') {
        quote = *q;
        continue;
      }
      if ((q == szSQL || !isWord(q[-1])) && strncasecmp(q, "into", 4) == 0 && !isWord(q[4])) {
        return Refuse(QZ_ERROR_INVALID_FILTERXML, "Client SQL must be one SELECT");
      }
    }
  }
  return 0;
}

std::uint32_t CPFQuery::MakeFolderORSubQuery(ULONG ulFolderType, const char* szAuthFolderList,
                                             const char* szAuthLimitedFolderList, const char* szPrefix) {
  const bool instance = ulFolderType == 'I';
  const char* states = instance ? kInstanceStates : kArchiveStates;
  const char* column = instance ? "a.instfldrid" : "a.archivefldrid";
  const bool full = szAuthFolderList != nullptr && szAuthFolderList[0] != '\0';
  const bool limited = szAuthLimitedFolderList != nullptr && szAuthLimitedFolderList[0] != '\0';
  const std::string user = qzquery::Quoted(m_szUserID);
  const std::string exists = Format(
      "exists (select e.svrid from witem e where e.svrid = a.svrid AND e.procid = a.procid AND e.cmpltusr = '%s' AND "
      "e.state = 'C' AND %s in (%s))",
      user.c_str(), column, limited ? szAuthLimitedFolderList : "");
  std::string element = szPrefix ? szPrefix : "";
  if (full && limited) {
    element += Format("(a.state in (%s) AND (%s in (%s) OR (%s)))", states, column, szAuthFolderList, exists.c_str());
  } else if (limited) {
    element += Format("(a.state in (%s) AND (%s))", states, exists.c_str());
  } else if (full) {
    element += Format("(a.state in (%s) AND (%s in (%s)))", states, column, szAuthFolderList);
  } else {
    element += "(1=0)";
  }
  return AppendORScript(element.c_str());
}

std::uint32_t CPFQuery::MakeProcessORQueryForVistrel(ULONG ulFolderType, const char* szName, const char* szOperator,
                                                     const char* szValue) {
  std::uint32_t rc = CheckFilterInformation(szName, szOperator, szValue);
  if (rc != 0) return rc;
  const _FieldInfo* field = nullptr;
  if (GetProcsFieldName(szName, &field) != 0) {
    xERR(__FILE__, __LINE__, "szPropertiesName [%s] is NOT found from the field list\n", szName);
    QZ_LOG_CODE(E_INVALIDFIELDNAME);
    return E_INVALIDFIELDNAME;
  }
  AuthSession session;
  if ((rc = session.Open()) != 0) return rc;
  constexpr const char* kListFailed = "GetAuthTwoFolderListWithViewAndLimitedView() err. (%d)\n";
  // The member's instance and archive folder lists.
  TwoLists inst;
  TwoLists arch;
  auto fetchBoth = [&]() {
    std::uint32_t r = FetchLists(session, m_szUserID, 'I', {}, &inst, kListFailed);
    return r != 0 ? r : FetchLists(session, m_szUserID, 'S', {}, &arch, kListFailed);
  };
  // The folder condition of an id found on the instance ('I'), the archive
  // ('A') or both lists.
  auto located = [&](char letter) {
    if (letter == 'I') return MakeFolderORSubQuery('I', inst.full.get(), inst.limited.get(), " AND ");
    if (letter == 'A') return MakeFolderORSubQuery('S', arch.full.get(), arch.limited.get(), " AND ");
    std::uint32_t r = MakeFolderORSubQuery('I', inst.full.get(), inst.limited.get(), " AND (");
    if (r == 0) r = MakeFolderORSubQuery('S', arch.full.get(), arch.limited.get(), " OR ");
    if (r == 0) r = AppendORScript(")");
    return r;
  };

  if (ulFolderType == 0) {
    if ((rc = fetchBoth()) != 0) return rc;
    for (const char* p = szValue; (p = std::strchr(p, '(')) != nullptr;) {
      const char* comma = std::strchr(p, ',');
      const char* close = comma ? std::strchr(comma, ')') : nullptr;
      if (close == nullptr) return Refuse(E_INVALIDFILTERVALUE, "ORPROCESSDEFINITIONID takes (id,I|A|B) groups");
      ULONG id = 0;
      if (!qzquery::ReadUnsigned(Trim(std::string(p + 1, comma)).c_str(), &id)) {
        return Refuse(E_INVALIDFILTERVALUE, "ORPROCESSDEFINITIONID takes decimal ids");
      }
      const std::string letterText = TrimRight(std::string(comma + 1, close));
      const char letter = letterText.empty() ? '\0' : letterText[0];
      p = close + 1;
      if (id == 0) continue;
      if ((rc = AppendORScript(Format(IsFirstOR() ? "(a.orgprocdefid = %lu" : " OR (a.orgprocdefid = %lu", id)
                                   .c_str())) != 0) {
        return rc;
      }
      if (letter == 'I') {
        m_fLocation = m_fLocation == '?' ? 'I' : m_fLocation == 'A' ? 'B' : m_fLocation;
      } else if (letter == 'A') {
        m_fLocation = m_fLocation == '?' ? 'A' : m_fLocation == 'I' ? 'B' : m_fLocation;
      } else {
        m_fLocation = 'B';
      }
      rc = located(letter);
      if (rc == 0) rc = AppendORScript(")");
      if (rc != 0) return rc;
    }
    return 0;
  }

  if (ulFolderType == 'D') {
    struct Chosen {
      std::uint32_t id;
      char letter;
    };
    std::vector<Chosen> chosen;
    for (const char* p = szValue; *p;) {
      if (!qzquery::IsAsciiDigit(*p)) {
        ++p;
        continue;
      }
      std::uint32_t v = 0;
      if (!ReadDigits(p, &v)) return Refuse(E_INVALIDFILTERVALUE, "ORPROCDEFFOLDERID id beyond 32 bits");
      while (*p && !qzquery::IsAsciiLetter(*p)) ++p;
      const char letter = *p;
      if (letter != 'I' && letter != 'A' && letter != 'B') {
        return Refuse(E_INVALIDFILTERVALUE, "ORPROCDEFFOLDERID ids are each followed by I, A or B");
      }
      ++p;
      if (v == 0) continue;
      if (m_fLocation == '?') {
        m_fLocation = letter;
      } else if ((m_fLocation == 'I' && letter != 'I') || (m_fLocation == 'A' && letter != 'A')) {
        m_fLocation = 'B';
      }
      chosen.push_back({v, letter});
    }
    if (AddTable("procdef d") < 0) return Refuse(E_INVALIDFILTERVALUE, "FROM entries full");
    if ((rc = fetchBoth()) != 0) return rc;
    for (const Chosen& c : chosen) {
      char* full = nullptr;
      rc = GetAuthTwoFolderListWithViewAndLimitedView(session.Conn(), session.Server(), m_szUserID, 'D', 1, &c.id,
                                                      &full, nullptr);
      VyText hold(full);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, kListFailed, static_cast<int>(rc));
        return rc;
      }
      if (full == nullptr || full[0] == '\0') continue;  // no authority on that definition folder
      rc = AppendORScript(Format(IsFirstOR() ? "(d.orgprocdefid = a.orgprocdefid AND %s = %u"
                                             : " OR (d.orgprocdefid = a.orgprocdefid AND %s = %u",
                                 "d.fldrid", c.id)
                              .c_str());
      if (rc == 0) rc = located(c.letter);
      if (rc == 0) rc = AppendORScript(")");
      if (rc != 0) return rc;
    }
    return 0;
  }

  // Instance ('I') or archive ('S') folders.
  std::vector<std::uint32_t> ids;
  if (!CollectIDs(szValue, &ids)) return Refuse(E_INVALIDFILTERVALUE, "Folder id beyond 32 bits");
  TwoLists lists;
  const char kind = ulFolderType == 'I' ? 'I' : 'S';
  if ((rc = FetchLists(session, m_szUserID, kind, ids, &lists, kListFailed)) != 0) return rc;
  rc = MakeFolderORSubQuery(kind, lists.full.get(), lists.limited.get(), IsFirstOR() ? "(" : " OR (");
  if (rc == 0) rc = AppendORScript(")");
  return rc;
}

std::uint32_t CPFQuery::GetAuthorizedFolderQuery(CQZFilters& Filters, char cKind, const char** ppszCondition) {
  *ppszCondition = nullptr;
  AuthSession session;
  std::uint32_t rc = session.Open();
  if (rc != 0) return rc;

  const bool definitions = Filters.GetAt(SearchKey(PK::kORPROCESSDEFINITIONID)) != nullptr ||
                           Filters.GetAt(SearchKey(PK::kORPROCDEFFOLDERID)) != nullptr;
  CQZFilter* instKey = Filters.GetAt(SearchKey(PK::kORINSTFOLDERID));
  CQZFilter* archKey = Filters.GetAt(SearchKey(PK::kORARCHIVEFOLDERID));
  const char* instValue = instKey ? instKey->GetValue() : nullptr;
  const char* archValue = archKey ? archKey->GetValue() : nullptr;
  if (definitions && (instValue != nullptr || archValue != nullptr)) {
    xINFO(__FILE__, __LINE__,
          "Custom SQL does not support any mixes of 'Both', 'Archive' or Instance' for the target database.\r\n");
  }

  TwoLists inst;
  TwoLists arch;
  if (definitions) {
    constexpr const char* kFailed = "GetAuthFolderListString2() FOR DEFINITION err. (%d)\n";
    if (cKind == 'B' || cKind == 'I') rc = FetchLists(session, m_szUserID, 'I', {}, &inst, kFailed);
    if (rc == 0 && (cKind == 'B' || cKind == 'A')) rc = FetchLists(session, m_szUserID, 'S', {}, &arch, kFailed);
  } else {
    std::vector<std::uint32_t> ids;
    if (instValue != nullptr) {
      if (!CollectIDs(instValue, &ids)) return Refuse(E_INVALIDFILTERVALUE, "Folder id beyond 32 bits");
      rc = FetchLists(session, m_szUserID, 'I', ids, &inst, "GetAuthFolderListString2() FOR INSTANCE err. (%d)\n");
    }
    if (rc == 0 && archValue != nullptr) {
      ids.clear();
      if (!CollectIDs(archValue, &ids)) return Refuse(E_INVALIDFILTERVALUE, "Folder id beyond 32 bits");
      rc = FetchLists(session, m_szUserID, 'S', ids, &arch, "GetAuthFolderListString2() FOR ARCHIVE err. (%d)\n");
    }
  }

  std::uint32_t built = 0;
  if (inst.Any() || arch.Any()) {
    if (inst.Any()) built = MakeFolderORSubQuery('I', inst.full.get(), inst.limited.get(), "");
    if (built == 0 && arch.Any()) {
      built = MakeFolderORSubQuery('S', arch.full.get(), arch.limited.get(), inst.Any() ? "\r\nOR " : "");
    }
  } else {
    built = AppendORScript("(1=0)");
  }
  if (built == 0) built = AppendORScript(")");
  if (built != 0) return built;
  m_strAuthCondition = m_pszORScript ? m_pszORScript : "";
  *ppszCondition = m_strAuthCondition.c_str();
  return rc;
}

std::uint32_t CPFQuery::MakeQueryForUserDefinedSQL(CQZFilters& Filters, CQZFilter* pSQLKey) {
  const char* statement = pSQLKey ? pSQLKey->GetValue() : nullptr;
  if (statement == nullptr || statement[0] == '\0') return 0;
  std::string text = statement;
  std::uint32_t rc = 0;
  if (IsVistrelMonitor()) {
    struct Marker {
      const char* text;
      char kind;
    };
    static constexpr Marker kMarkers[] = {
        {"$$FolderAuthBoth", 'B'}, {"$$FolderAuthInst", 'I'}, {"$$FolderAuthArch", 'A'}};
    std::size_t at = std::string::npos;
    char kind = 0;
    for (const Marker& m : kMarkers) {
      at = FindOutsideQuotes(text, m.text);
      if (at != std::string::npos) {
        kind = m.kind;
        break;
      }
    }
    if (at == std::string::npos) {
      return Refuse(QZ_ERROR_INVALID_FILTERXML, "A portal monitor statement needs a folder-authority marker");
    }
    const char* cond = nullptr;
    if ((rc = GetAuthorizedFolderQuery(Filters, kind, &cond)) != 0) {
      xERR(__FILE__, __LINE__, "GetAuthorizedFolderQuery err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    text = text.substr(0, at) + (cond ? cond : "") + text.substr(at + kMarkerLength);
  }
  if ((rc = CheckClientSQL(text.c_str(), true)) != 0) return rc;

  m_lQueryID = 0;
  if (CQZFilter* params = Filters.GetAt(SearchKey(PK::kSQLPARAMETERS));
      params != nullptr && params->GetValue() != nullptr) {
    std::string joined;
    const std::string all = params->GetValue();
    std::size_t start = 0;
    for (std::size_t caret = all.find('^'); caret != std::string::npos; caret = all.find('^', start)) {
      joined += all.substr(start, caret - start);
      joined += '\v';
      start = caret + 1;
    }
    if (start < all.size()) {
      joined += all.substr(start);
    } else if (!joined.empty()) {
      joined.pop_back();  // an empty last piece is not stored
    }
    if (joined.size() >= QZ_QUERY_TEXT_SIZE) return Refuse(E_INVALIDFILTERVALUE, "SQLPARAMETERS too long");
    std::snprintf(m_szFrom, sizeof m_szFrom, "%s", joined.c_str());
    m_lFromLength = static_cast<std::int32_t>(joined.size());
  }
  if ((rc = AppendScript(text.c_str())) != 0) {
    QZ_LOG_CODE(rc);
    return rc;
  }
  m_bClientSQL = true;
  return 0;
}

char CPFQuery::GetSearchLocation(CQZFilters& Filters) const {
  CQZFilter* type = Filters.GetAt(SearchKey(PK::kFILTERTYPE));
  if (type == nullptr || !EqualsNoCase(type->GetValue(), "QJMONITOR")) return 'I';
  bool instance = Filters.GetAt(SearchKey(PK::kORINSTFOLDERID)) != nullptr;
  bool archive = Filters.GetAt(SearchKey(PK::kORARCHIVEFOLDERID)) != nullptr;
  bool both = false;
  for (const char* name : {SearchKey(PK::kORPROCESSDEFINITIONID), SearchKey(PK::kORPROCDEFFOLDERID)}) {
    CQZFilter* key = Filters.GetAt(name);
    const char* value = key ? key->GetValue() : nullptr;
    for (const char* p = value; p != nullptr && !both;) {
      const char* comma = std::strchr(p, ',');
      const char* close = comma ? std::strchr(comma, ')') : nullptr;
      if (close == nullptr) break;
      const std::string letter = TrimRight(std::string(comma + 1, close));
      const char c = letter.empty() ? '\0' : letter[0];
      if (c == 'I') instance = true;
      if (c == 'A') archive = true;
      if (c == 'B') both = true;
      p = close + 1;
    }
  }
  if (both || (instance && archive)) return 'B';
  if (instance) return 'I';
  if (archive) return 'A';
  return 'I';
}
