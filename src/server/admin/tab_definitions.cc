// Tab definitions (55940, 55944, 55946, 55948, 55950): handlers, request
// readers, methods and the routines of tab_definitions.h.
//
// Writes need every right on the administration folder of the integration
// objects (117), where the other administration objects are checked.
// Every value of a statement is bound; the filter builders' statements are
// taken as the query module builds them.
#include "server/admin/admin_commands.h"
#include "server/admin/tab_definitions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace qzfolder {

namespace {

// The administration folder of tab definitions.
constexpr ULONG kTabAuthFolder = 117;

// Turns a received file into a record set owned by pRS. A null or empty path is a success that
// leaves pRS empty, which is how a set the client left out travels on to the update routines; they
// must accept null.
std::uint32_t OpenTabSet(const char* pszFile, std::unique_ptr<CDRecordSet>* pRS) {
  pRS->reset();
  if (pszFile == nullptr || pszFile[0] == '\0') return 0;
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  const std::uint32_t rc = OpenRecordSet(pszFile, &raw, &count);
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "OpenRecordSet(%s) = %d\n", pszFile, static_cast<int>(rc));
  return rc;
}

// The statement and parameter text a filter builder made, run on the
// connection; 1225 without a record set.
std::uint32_t RunBuilt(CDConnection* pConn, const char* pszStmt, const char* pszParams, const char* szWhat,
                       std::unique_ptr<CDRecordSet>* pRS) {
  // The raw pointer goes to the owner before the code is tested, so a set handed back along with
  // an error is freed as well.
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  const std::uint32_t rc = pConn->Execute(pszStmt, pszParams, &n, &raw, true, false);
  pRS->reset(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    xERR(__FILE__, __LINE__, "Stmt  = [%s]\n", pszStmt != nullptr ? pszStmt : "");
    xERR(__FILE__, __LINE__, "Param = [%s]\n", pszParams != nullptr ? pszParams : "");
    return rc;
  }
  // A run that succeeds without a set is turned into an error here, so callers may dereference the
  // result after a return of 0 without a test of their own.
  if (!*pRS) {
    xERR(__FILE__, __LINE__, "%s is NULL = %d\n", szWhat, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The first characters of a text up to the width, never ending inside a
// UTF-8 sequence.
std::string Cut(std::string s, std::size_t width) {
  if (s.size() <= width) return s;
  // The width counts bytes. With width 5, "abcdé" has 6 bytes and s[5] is the second byte of é, so
  // n steps back to 4, the first byte of é, and "abcd" is left. Reading s[n] is in range because
  // the text is longer than the width at this point.
  std::size_t n = width;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// The items of an IN list of quoted literals ('F','G'): the texts without
// their quotes ('' inside an item is one quote).
std::vector<std::string> QuotedItems(const char* pszList) {
  // The list 'F','G' gives F and G, and 'a''b' gives the single item a'b. A null or blank list
  // gives no items, while a pair of quotes with nothing between them gives one empty item.
  std::vector<std::string> items;
  const std::string s = pszList != nullptr ? pszList : "";
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    std::string item;
    if (s[i] == '\'') {
      for (++i; i < s.size(); ++i) {
        if (s[i] == '\'') {
          // Two quotes in a row stand for one quote inside the item, so both are consumed and the
          // item goes on. A single quote ends it, and the index is moved past it so that the outer
          // loop starts behind the item. An item without a closing quote runs to the end of the
          // text.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            item += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        item += s[i];
      }
    } else {
      while (i < s.size() && s[i] != ',') item += s[i++];
      while (!item.empty() && item.back() == ' ') item.pop_back();
    }
    items.push_back(item);
  }
  return items;
}

// A number column of the current row: 0 for a missing or null value.
long NumberCol(CDRecordSet& rs, const char* szName) { return std::strtol(Col(rs, szName).c_str(), nullptr, 10); }

// A missing column of the document writer: 4321 with the column named.
std::uint32_t MissingColumns(CDRecordSet& rs, const char* const* names, std::size_t n, const char* szSet) {
  // Stops at the first missing name. WriteTab runs this before it writes from a set, because a
  // missing column would otherwise pass as an empty or zero value.
  for (std::size_t i = 0; i < n; ++i) {
    if (!HasCol(rs, names[i])) {
      xERR(__FILE__, __LINE__, "No %s field in %s = %d\n", names[i], szSet, QZ_ERROR_INVALID_FIELD_NAME);
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
  }
  return 0;
}

void Attr(FILE* fp, const char* szName, const std::string& value) {
  std::fprintf(fp, " %s=\"%s\"", szName, value.c_str());
}

// An attribute written converted to UTF-8 with & < > " and line ends as
// references.
void EscapedAttr(int fDebug, FILE* fp, const char* szName, const std::string& value) {
  std::fprintf(fp, " %s=\"", szName);
  if (!value.empty()) xPrintUTF8String(fDebug, fp, value.c_str(), 0, 1);
  std::fputc('"', fp);
}

// An attribute with & < > " as references and nothing converted.
std::uint32_t TagEncodedAttr(FILE* fp, const char* szName, const std::string& value) {
  std::fprintf(fp, " %s=\"", szName);
  if (!value.empty()) {
    // The holder frees the encoded copy on each way out. When the encoding fails, the attribute
    // stays without its closing quote; the code then travels up through WriteTab and
    // MakeProcTabDefXML, and the handler sends an error instead of the file.
    HeapText enc;
    const std::uint32_t rc = uEncodingTags(value.c_str(), &enc.p);
    if (rc != 0) return rc;
    if (enc.p != nullptr) std::fputs(enc.p, fp);
  }
  std::fputc('"', fp);
  return 0;
}

// The columns WriteTab reads from a tab row. A column added there belongs in this list too, or its
// absence goes unreported.
const char* const kTabCols[] = {"svrid", "orgprocdefid", "type", "tabdefid", "disporder",
                                "show",  "name",         "method", "dscpt",  "url"};
// There is no server id among the parameter columns; WriteTab repeats the one of the tab row.
const char* const kParamCols[] = {"tabdefid", "paramseq", "name", "value", "dscpt"};

// One tab row with its parameters.
std::uint32_t WriteTab(int fDebug, FILE* fp, CDRecordSet& tabs, CDRecordSet* pParams) {
  std::uint32_t rc = MissingColumns(tabs, kTabCols, std::size(kTabCols), "pProcTabDef");
  if (rc != 0) return rc;
  // Kept for the parameter elements below, which carry the server id and tab id of their tab.
  const std::string svr = Col(tabs, "svrid");
  const unsigned long tab = static_cast<unsigned long>(NumberCol(tabs, "tabdefid"));
  std::fprintf(fp, "\t<QZTABDEFINITION");
  Attr(fp, "SERVERID", svr);
  Attr(fp, "ORIGINALPROCESSDEFINITIONID", std::to_string(NumberCol(tabs, "orgprocdefid")));
  Attr(fp, "TYPE", Cut(Col(tabs, "type"), kTabShortWidth));
  Attr(fp, "TABDEFINITIONID", std::to_string(tab));
  Attr(fp, "DISPORDER", std::to_string(NumberCol(tabs, "disporder")));
  Attr(fp, "SHOW", Cut(Col(tabs, "show"), kTabShortWidth));
  EscapedAttr(fDebug, fp, "NAME", Cut(Col(tabs, "name"), kTabNameWidth));
  Attr(fp, "METHOD", Cut(Col(tabs, "method"), kTabShortWidth));
  EscapedAttr(fDebug, fp, "DESCRIPTION", Cut(Col(tabs, "dscpt"), kTabDescriptionWidth));
  if ((rc = TagEncodedAttr(fp, "URL", Cut(Col(tabs, "url"), kTabURLWidth))) != 0) return rc;
  std::fprintf(fp, ">\n\t\t<QZTABPARAMDEFINITIONS>\n");
  // A tab without parameters still gets the enclosing element, just with nothing in it.
  if (pParams != nullptr && pParams->GetRecordCount() > 0) {
    if ((rc = MissingColumns(*pParams, kParamCols, std::size(kParamCols), "pParamDef")) != 0) return rc;
    // The parameter set is walked from its start for each tab, and rows of other tabs are passed
    // over, so the rows need no particular order. Three tabs and 20 parameter rows make 60 row
    // visits. The walk moves the set's cursor, so pParams must not be the set the caller is
    // stepping through.
    for (std::uint32_t m = pParams->MoveFirst(); m == 0 && !pParams->GetEOF(); m = pParams->MoveNext()) {
      if (static_cast<unsigned long>(NumberCol(*pParams, "tabdefid")) != tab) continue;
      std::fprintf(fp, "\t\t\t<QZTABPARAMDEFINITION");
      Attr(fp, "SERVERID", svr);
      Attr(fp, "TABDEFINITIONID", std::to_string(tab));
      Attr(fp, "PARAMSEQUENCE", std::to_string(NumberCol(*pParams, "paramseq")));
      EscapedAttr(fDebug, fp, "NAME", Cut(Col(*pParams, "name"), kTabNameWidth));
      Attr(fp, "VALUE", Cut(Col(*pParams, "value"), kTabValueWidth));
      EscapedAttr(fDebug, fp, "DESCRIPTION", Cut(Col(*pParams, "dscpt"), kTabDescriptionWidth));
      std::fprintf(fp, "/>\n");
    }
  }
  std::fprintf(fp, "\t\t</QZTABPARAMDEFINITIONS>\n\t</QZTABDEFINITION>\n");
  return 0;
}

// The old id of an added row: its tabdefid as a number.
std::uint32_t RowTabID(CDRecordSet& rs, const char* szSet, std::uint32_t* pulID) {
  if (!HasCol(rs, "tabdefid")) {
    xERR(__FILE__, __LINE__, "No tabdefid field in %s = %d\n", szSet, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  *pulID = static_cast<std::uint32_t>(std::strtoul(Col(rs, "tabdefid").c_str(), nullptr, 10));
  return 0;
}

// Changes the id in the current row of the set in memory. The database sees it when UpdateTabDefRS
// writes the batch.
std::uint32_t PutTabID(CDRecordSet& rs, std::uint32_t ulID) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem("tabdefid") : nullptr;
  if (f == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  return f->PutValue(std::to_string(ulID).c_str(), 1);
}

}  // namespace

// A null or empty set counts as 0 added rows. Both returns are 0, which is why UpdateTabDef does
// not look at the result.
std::uint32_t GetNumberOfAddedRecords(CDRecordSet* pRS, ULONG* pulCount) {
  *pulCount = 0;
  if (pRS == nullptr || pRS->GetRecordCount() == 0) return 0;
  *pulCount = GetRecordCountByStatus(pRS, qgEditAdd);
  return 0;
}

// Replaces the ids the client gave its added tabs with ids of the server, in two passes. The first
// numbers the added tabs and notes old and new id as a pair; the second uses the pairs to point
// added parameter rows at the new ids. It must run before UpdateTabDefRS, which stores the rows as
// they then stand.
std::uint32_t AssignNewTabDefID(CDConnection* pConn, CDRecordSet* pTabDefRS, CDRecordSet* pTabParamDefRS,
                                ULONG ulCount, std::vector<VY_DUAL_IDNUM>* pPairs, int fDebug) {
  pPairs->clear();
  // Without added tabs there is nothing to number, and added parameter rows keep the id of the tab
  // they already name.
  if (ulCount == 0 || pTabDefRS == nullptr) return 0;
  char me[kIdWidth] = "";
  std::uint32_t rc = MyServerID(me);
  if (rc != 0) return rc;
  ULONG first = 0;
  // One call takes a block of ulCount ids, and the loop below hands them out one after another. If
  // first plus the offset is 501, two added tabs get 501 and 502.
  if ((rc = GetNewID(pConn, me, kTabDefIDKey, ulCount, &first, fDebug)) != 0) {
    xERR(__FILE__, __LINE__, "GetNewID() = %d\n", static_cast<int>(rc));
    return rc;
  }
  pPairs->reserve(ulCount);
  std::uint32_t next = static_cast<std::uint32_t>(first + kTabDefIDOffset);
  for (std::uint32_t m = pTabDefRS->MoveFirstUsingSkipFlag(0); m == 0 && !pTabDefRS->GetEOF();
       m = pTabDefRS->MoveNextUsingSkipFlag(0)) {
    // Changed and deleted rows keep their id. The size test keeps the numbering inside the
    // reserved block should the walk meet more added rows than were counted.
    if (pTabDefRS->GetCurrentStatus() != qgEditAdd || pPairs->size() >= ulCount) continue;
    VY_DUAL_IDNUM pair{};
    // The old id has to be read before PutTabID overwrites it, as the parameter rows still refer
    // to it.
    if ((rc = RowTabID(*pTabDefRS, "tabdef", &pair.ulOldID)) != 0) return rc;
    pair.ulNewID = next++;
    if ((rc = PutTabID(*pTabDefRS, pair.ulNewID)) != 0) return rc;
    if (fDebug != 0) {
      xDBG(1, __FILE__, __LINE__, "New TabDef's id[%lu] -> %lu\n", static_cast<unsigned long>(pair.ulOldID),
           static_cast<unsigned long>(pair.ulNewID));
    }
    pPairs->push_back(pair);
  }
  if (pTabParamDefRS == nullptr || pTabParamDefRS->GetRecordCount() == 0) return 0;
  for (std::uint32_t m = pTabParamDefRS->MoveFirstUsingSkipFlag(0); m == 0 && !pTabParamDefRS->GetEOF();
       m = pTabParamDefRS->MoveNextUsingSkipFlag(0)) {
    // Just added parameter rows are redirected; a row already stored belongs to a tab whose id has
    // not changed.
    if (pTabParamDefRS->GetCurrentStatus() != qgEditAdd) continue;
    std::uint32_t old = 0;
    if ((rc = RowTabID(*pTabParamDefRS, "tabparamdef", &old)) != 0) return rc;
    // With the pairs 1 to 501 and 2 to 502, a parameter row of tab 2 moves to 502. A row whose id
    // is in no pair is left alone, since it names an existing tab. If two added tabs share an old
    // id, the first pair wins.
    for (const VY_DUAL_IDNUM& p : *pPairs) {
      if (p.ulOldID != old) continue;
      if ((rc = PutTabID(*pTabParamDefRS, p.ulNewID)) != 0) return rc;
      break;
    }
  }
  return 0;
}

// Writes both sets in one transaction, so tabs and their parameters are stored together or not at
// all. Either set may be null and is then skipped; with both null no transaction is begun.
std::uint32_t UpdateTabDefRS(CDConnection* pConn, CDRecordSet* pTabDefRS, CDRecordSet* pTabParamDefRS) {
  if (pTabDefRS == nullptr && pTabParamDefRS == nullptr) return 0;
  CDSessionScope tx(pConn);
  std::uint32_t rc = tx.Begin();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Tabs come before their parameters, so the rows that are referred to are written first.
  struct Target {
    CDRecordSet* rs;
    const char* table;
  } targets[] = {{pTabDefRS, "tabdef"}, {pTabParamDefRS, "tabparamdef"}};
  for (const Target& t : targets) {
    if (t.rs == nullptr) continue;
    // The sets were read from files, so they are given the connection of this transaction before
    // their batch is written.
    t.rs->PutRefActiveConnection(pConn);
    unsigned long n = 0;
    if ((rc = t.rs->UpdateBatch(qgAffectAll, t.table, &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s) = %d\n", t.table, static_cast<int>(rc));
      return rc;  // the scope rolls back
    }
  }
  return tx.Commit();
}

// Builds the answer that tells the client which id each added tab received. The text is allocated
// with VyMalloc and belongs to the caller, who releases it with VyFree; on failure the pointer
// stays null.
std::uint32_t MakeNewIDXML(ULONG ulCount, const VY_DUAL_IDNUM* pPairs, char** ppszXML) {
  *ppszXML = nullptr;
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<QZRECORDSET NAME=\"QZIDMap\" RECORD=\"QZIDMAP\" RECORDCOUNT=\"" + std::to_string(ulCount) + "\">\n";
  x += "<QZRECBODY>\n";
  // The pairs share a single QZIDMAP element. For 1 to 501 and 2 to 502 it holds OLDID 1, NEWID
  // 501, OLDID 2, NEWID 502, and RECORDCOUNT is 2. With a count of 0 the body is empty and pPairs
  // is not read, so it may be null.
  if (ulCount != 0) {
    x += "\t<QZIDMAP>\n";
    for (ULONG i = 0; i < ulCount; ++i) {
      x += "\t\t<OLDID>" + std::to_string(pPairs[i].ulOldID) + "</OLDID>\n";
      x += "\t\t<NEWID>" + std::to_string(pPairs[i].ulNewID) + "</NEWID>\n";
    }
    x += "\t</QZIDMAP>\n";
  }
  x += "</QZRECBODY>\n</QZRECORDSET>\n";
  auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(x.size() + 1)));
  if (p == nullptr) {
    xERR(__FILE__, __LINE__, "Insufficient memory = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The copied length takes in the closing zero byte, for which the block was made one byte
  // larger.
  std::memcpy(p, x.c_str(), x.size() + 1);
  *ppszXML = p;
  return 0;
}

// Unlike UpdateTabDefRS this assigns no ids beforehand: the rows go to proctabdef as the file has
// them. The file is opened inside the transaction, so an unreadable file leaves through the same
// rollback as a failed batch.
std::uint32_t UpdateProcTabDefRS(CDConnection* pConn, const char* pszFile) {
  CDSessionScope tx(pConn);
  std::uint32_t rc = tx.Begin();
  if (rc != 0) return rc;
  CDRecordSet rs;
  if ((rc = rs.Open(pszFile)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Open() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rs.PutRefActiveConnection(pConn);
  unsigned long n = 0;
  if ((rc = rs.UpdateBatch(qgAffectAll, "proctabdef", &n, 0)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return tx.Commit();
}

// Fetches the parameters of the tabs that MakeGetProcTabDef selects. The catalogue statement has
// one marker in each IN list, so the text is widened to the number of types and the values are
// then laid out to match, marker by marker.
std::uint32_t GetProcTabParamDef(CDConnection* pConn, const char* pszServerID, ULONG ulOrgProcDefID,
                                 const char* pszType, std::unique_ptr<CDRecordSet>* pRS) {
  pRS->reset();
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(qzq::QUERY_GET_PROC_TAB_PARAM_DEFS);
  if (text == nullptr) {
    xERR(__FILE__, __LINE__, "Query [%lu] not found = %d\n",
         static_cast<unsigned long>(qzq::QUERY_GET_PROC_TAB_PARAM_DEFS.ulID), QZ_NOT_DEFINED_QUERY);
    return QZ_NOT_DEFINED_QUERY;
  }
  const std::vector<std::string> types = QuotedItems(pszType);
  // An IN list needs at least one item, so a type text that yields none is refused before the
  // statement is built.
  if (types.empty()) return QZ_INVALID_VALUE;
  // One bound marker per type in every IN list of the statement.
  std::string markers = "%s";
  // One marker is there from the start, so three types give "%s, %s, %s".
  for (std::size_t i = 1; i < types.size(); ++i) markers += ", %s";
  std::string stmt = text;
  // The marker starts 4 characters into "in (%s)" and is 2 long. For two types the markers take 6
  // characters, so the search resumes 6 + 5 = 11 further on, just behind "in (%s, %s)". Without
  // that step a single type, whose replacement equals the original, would be found again without
  // end.
  for (std::size_t at = 0; (at = stmt.find("in (%s)", at)) != std::string::npos; at += markers.size() + 5) {
    stmt.replace(at + 4, 2, markers);
  }
  const std::string svr = pszServerID != nullptr ? pszServerID : "";
  const std::string def = std::to_string(ulOrgProcDefID);
  // The 15 values in the statement's order; every type place takes all
  // the types.
  enum Slot { kServer, kDef, kTypes };
  // Six places take the server id, three the definition id and six the types. With two types that
  // makes 6 + 3 + 12 = 21 values. The sequence has to follow the markers of the catalogue
  // statement; a change to one needs the same change to the other.
  const Slot order[] = {kServer, kDef, kTypes, kServer, kTypes, kServer, kTypes, kServer,
                        kDef,    kTypes, kServer, kDef, kTypes, kServer, kTypes};
  std::vector<std::string> values;
  for (Slot s : order) {
    if (s == kServer) values.push_back(svr);
    else if (s == kDef) values.push_back(def);
    else values.insert(values.end(), types.begin(), types.end());
  }
  std::string params;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The values travel as one text parted by vertical tabs. A value containing that character
    // would split in two and shift the values behind it to the wrong markers, so it is refused.
    if (values[i].find('\v') != std::string::npos) return QZ_INVALID_VALUE;
    if (i > 0) params += '\v';
    params += values[i];
  }
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  std::uint32_t rc = pConn->ExecuteEx(stmt.c_str(), static_cast<ULONG>(stmt.size()), params.c_str(),
                                      static_cast<ULONG>(params.size()), &n, &raw, true, false);
  pRS->reset(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    xERR(__FILE__, __LINE__, "Stmt  = [%s]\n", stmt.c_str());
    return rc;
  }
  if (!*pRS) {
    xERR(__FILE__, __LINE__, "pParamDef is NULL = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

std::uint32_t MakeProcTabDefXML(int fDebug, const char* /*pszServerID*/, ULONG /*ulOrgProcDefID*/,
                                const char* /*pszType*/, CDRecordSet* pTabs, CDRecordSet* pParams,
                                const char* pszFile) {
  // The root element is written even when there are no tabs, so an empty result is still a
  // complete document.
  FILE* fp = std::fopen(pszFile, "w");
  if (fp == nullptr) {
    xERR(__FILE__, __LINE__, "Cannot create file (%s) = %d\n", pszFile, QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QZTABDEFINITIONS>\n");
  std::uint32_t rc = 0;
  if (pTabs != nullptr && pTabs->GetRecordCount() > 0) {
    // The first row that fails ends the walk through rc. The closing tag and fclose below still
    // run, so the file handle is released on that path too.
    for (std::uint32_t m = pTabs->MoveFirst(); rc == 0 && m == 0 && !pTabs->GetEOF(); m = pTabs->MoveNext()) {
      rc = WriteTab(fDebug, fp, *pTabs, pParams);
    }
  }
  std::fprintf(fp, "</QZTABDEFINITIONS>\n");
  // Buffered output may reach the disk as late as fclose, so a failure there counts as a write
  // error, unless an earlier error is already being reported.
  if (std::fclose(fp) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

// ---- methods -----------------------------------------------------------------------------

std::uint32_t CQZSFolder::GetTabDefs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszFilterXML, char* pszRSFile) {
  // Cleared before the first check because ServeTabFilter tracks this path whatever the result is.
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Both texts come from the filter builder and are freed by their holders on each return. The
    // builder runs before the database is opened, so a filter it rejects needs no connection.
    HeapText stmt, params;
    if ((rc = CMFQuery::MakeGetTabDefs(pszFilterXML, &stmt.p, &params.p)) != 0) {
      xERR(__FILE__, __LINE__, "CMFQuery::MakeGetTabDefs() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunBuilt(db.get(), stmt.p, params.p, "pRS", &rs)) != 0) return rc;
    return rs->SaveXML("QZTabDefinitions", pszRSFile, 0);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetTabParamDefs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszFilterXML, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    HeapText stmt, params;
    // The same path as GetTabDefs, with the builder and the set name for parameters.
    if ((rc = CMFQuery::MakeGetTabParamDefs(pszFilterXML, &stmt.p, &params.p)) != 0) {
      xERR(__FILE__, __LINE__, "CMFQuery::MakeGetTabParamDefs() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunBuilt(db.get(), stmt.p, params.p, "pRS", &rs)) != 0) return rc;
    return rs->SaveXML("QZTabParamDefinitions", pszRSFile, 0);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetProcTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszFilterXML, char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    HeapText stmt, params;
    // The builder also hands back the server, definition and types it found in the filter. They go
    // into the second query, so the parameters are chosen by the same values as the tabs.
    char svr[QZ_MF_ID_SIZE] = "";
    char type[QZ_MF_ID_SIZE] = "";
    ULONG def = 0;
    if ((rc = CMFQuery::MakeGetProcTabDef(pszFilterXML, &stmt.p, &params.p, svr, &def, type)) != 0) {
      xERR(__FILE__, __LINE__, "CMFQuery::MakeGetProcTabDef() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    std::unique_ptr<CDRecordSet> tabs;
    if ((rc = RunBuilt(db.get(), stmt.p, params.p, "pProcTabDef", &tabs)) != 0) return rc;
    std::unique_ptr<CDRecordSet> paramRows;
    if ((rc = GetProcTabParamDef(db.get(), svr, def, type, &paramRows)) != 0) {
      xERR(__FILE__, __LINE__, "GetProcTabParamDef() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The name is made after both queries have succeeded. If the writer fails later, the name
    // stays in pszFile, and the handler's tracking takes the partial file with the request.
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    if ((rc = MakeProcTabDefXML(fDebug, svr, def, type, tabs.get(), paramRows.get(), pszFile)) != 0) {
      xERR(__FILE__, __LINE__, "MakeProcTabDefXML() = %d\n", static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszTabFile, const char* pszParamFile, char** ppszIDMap) {
  *ppszIDMap = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> tabs, params;
    // Both files are read before a session is opened, so a broken file ends the request without
    // touching the database.
    if ((rc = OpenTabSet(pszTabFile, &tabs)) != 0) return rc;
    if ((rc = OpenTabSet(pszParamFile, &params)) != 0) return rc;
    ULONG added = 0;
    GetNumberOfAddedRecords(tabs.get(), &added);
    CDSessionScope db;
    // The right on the administration folder is settled here, ahead of the id numbering and the
    // writes that follow.
    if ((rc = OpenAdminSession(db, pszUserID, kTabAuthFolder)) != 0) return rc;
    // An added tab without parameter rows is a valid tab: its rows are
    // written as they come.
    std::vector<VY_DUAL_IDNUM> pairs;
    if ((rc = AssignNewTabDefID(db.get(), tabs.get(), params.get(), added, &pairs, fDebug)) != 0) {
      xERR(__FILE__, __LINE__, "AssignNewTabDefID(pTabDefRS) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = UpdateTabDefRS(db.get(), tabs.get(), params.get())) != 0) {
      xERR(__FILE__, __LINE__, "UpdateTabDefRS() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = MakeNewIDXML(static_cast<ULONG>(pairs.size()), pairs.data(), ppszIDMap)) != 0) {
      xERR(__FILE__, __LINE__, "MakeNewIDXML() = %d\n", static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    // Clearing the pointer after the free matters: the handler holds it in a HeapText, which would
    // otherwise release the same block again.
    VyFree(*ppszIDMap);
    *ppszIDMap = nullptr;
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateProcTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           const char* pszFile) {
  try {
    CDSessionScope db;
    // Session check, right and update share this one connection, in that order, so nothing is
    // written for a user who fails either check.
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if ((rc = CheckAdminAuth(db.get(), pszUserID, kTabAuthFolder)) != 0) return rc;
    if ((rc = UpdateProcTabDefRS(db.get(), pszFile)) != 0) {
      xERR(__FILE__, __LINE__, "UpdateProcTabDefRS() = %d\n", static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- handlers and readers ----------------------------------------------------------------

namespace {

// NRGetTabDefs, NRGetTabParamDefs, NRGetProcTabDef: the filter XML, then
// the method's result file.
std::uint32_t ServeTabFilter(_jxsocket* pSocket, char* pszClientIP, const char* szHandler, const char* szReader,
                             std::uint32_t (CQZSFolder::*method)(char*, const char*, const char*, const char*, char*)) {
  // Declared outside the lambdas because the reader fills it and the operation needs it later; the
  // holder frees the text when the handler returns.
  HeapText filter;
  return ServeCommand(
      pSocket, 1, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) {
        const std::uint32_t rc = r.Net().GetLPSBYTE(&filter.p);
        if (rc != 0) xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(pszFilterXML) = %d\n", static_cast<int>(rc));
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        // The method to run is a parameter, which lets three commands share this code. A new one
        // fits if it takes the filter text and writes the path of its result into the last
        // argument.
        const std::uint32_t rc = (f.*method)(r.szSessionKey, r.szUserID, r.ClientIP(), filter.p, file);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

}  // namespace

std::uint32_t svrGetTabDefs(_jxsocket* s, char*, char* ip) {
  return ServeTabFilter(s, ip, "svrGetTabDefs", "NRGetTabDefs", &CQZSFolder::GetTabDefs);
}
std::uint32_t svrGetTabParamDefs(_jxsocket* s, char*, char* ip) {
  return ServeTabFilter(s, ip, "svrGetTabParamDefs", "NRGetTabParamDefs", &CQZSFolder::GetTabParamDefs);
}
std::uint32_t svrGetProcTabDef(_jxsocket* s, char*, char* ip) {
  return ServeTabFilter(s, ip, "svrGetProcTabDef", "NRGetProcTabDef", &CQZSFolder::GetProcTabDef);
}

std::uint32_t svrUpdateTabDef(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  // A path left empty is how the reader says that no file came: OpenTabSet turns it into a null
  // set.
  char tabs[kPathWidth] = "";
  char params[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateTabDef", "NRUpdateTabDef",
      [&](CFldrRequest& r) {
        // A file flag of 0 is a record set the client left out (null or
        // empty): no file follows for it and the method reads no rows.
        ULONG tabFlag = 0, paramFlag = 0;
        // Both flags come before either file. Flags 1 and 0 mean that one file follows, the tabs,
        // and params stays empty.
        std::uint32_t rc = r.Items({NumItem("ulTabDefFlag", &tabFlag), NumItem("ulTabParamDefFlag", &paramFlag)});
        if (rc == 0 && tabFlag != 0) rc = r.RecvTmp('C', tabs);
        if (rc == 0 && paramFlag != 0) rc = r.RecvTmp('C', params);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        HeapText map;
        const std::uint32_t rc = f.UpdateTabDef(r.szSessionKey, r.szUserID, r.ClientIP(), tabs, params, &map.p);
        if (rc != 0) return r.Fail(rc, "");
        // The id map goes back as text, even when no tab was added; it then has a record count of
        // 0.
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(map.p); });
      });
}

std::uint32_t svrUpdateProcTabDef(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  // No flag precedes this file: it is the sole item of the request, and a failed transfer ends the
  // command in the reader.
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateProcTabDef", "NRUpdateProcTabDef",
      [&](CFldrRequest& r) { return r.RecvTmp('C', file); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateProcTabDef(r.szSessionKey, r.szUserID, r.ClientIP(), file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
