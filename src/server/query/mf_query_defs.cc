// Process-definition and global-variable lists, and the setting that limits
// definition lists to the definition folders a member may see.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/query/list_keys.h"
#include "server/query/mf_list_util.h"
#include "server/query/mf_query.h"
#include "server/query/qzfilter.h"
#include "server/support/server_info.h"

using qzquery::EqualsNoCase;
using qzquery::IdOrList;
using qzquery::Format;
using qzquery::Quoted;
using qzquery::RefuseFilter;

namespace {

// Definition queries (db/query/550_definition_lists.txt).
constexpr ULONG kQueryDefsByProject = 1004;
// Used for a folder server with one folder; the query takes the server id and the condition twice,
// which is why BuildDefinitionQuery repeats its parts for it.
constexpr ULONG kQueryDefsByFolder = 1005;
constexpr ULONG kQueryDefsByServer = 1006;
// Chosen in place of kQueryDefsByServer when a single original definition id comes with ORDERBY
// procdefid; the parameters are the same for both.
constexpr ULONG kQueryDefsByServerByID = 1550;
constexpr ULONG kQueryDefsByName = 1552;
constexpr ULONG kQueryGlobalVariables = 1175;
constexpr ULONG kQueryDefinitionVariables = 1207;

// The view-only variables of scalar and of array value types.
constexpr const char* kScalarTypes = " AND a.valuetype not in ('T', 'O', 'Q', 'B', 'G', 'E', 'Y')";
// Holds the same seven letters as kScalarTypes, with "in" for "not in". Keep both lists equal: a
// letter missing from one of them would list a variable twice or not at all.
constexpr const char* kArrayTypes = " AND a.valuetype in ('T', 'O', 'Q', 'B', 'G', 'E', 'Y')";

// No folder has this id.
constexpr ULONG kNoFolder = 4294967295UL;

// Written only inside the call_once of UseFolderAuthorityForInitiationVistrel(), so read it
// through that function; before the first call it is 0 whatever the ini file says.
int g_bVistrel = 0;
std::once_flag g_vistrelOnce;

// Asked once at the start of each public builder and handed down as dbg, so one call is traced
// either wholly or not at all.
int Debug() { return GetDebugFlag(kQZSdbutDebugFlag); }

// Logs and returns the same code, so a caller can refuse in one statement. It carries no reason of
// its own; where the refusal needs one, RefuseFilter is used or TakeValue has logged it before.
std::uint32_t LogInvalid() {
  QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// A value that is bound as it was received: at most nMax characters and no
// separator of the parameter text.
bool TakeValue(const char* szValue, std::size_t nMax, std::string* pOut, const char* szKey) {
  // Exactly nMax characters still pass: "QZSVR00001" fits a limit of 10. A separator inside the
  // value would split it in the joined parameter text and shift the parameters after it.
  if (std::strlen(szValue) > nMax || !qzquery::IsParamValue(szValue)) {
    xERR(__FILE__, __LINE__, "The value of %s is longer than %zu characters or holds a separator\n", szKey, nMax);
    return false;
  }
  *pOut = szValue;
  return true;
}

// Appends an id list value to a list text, joined by a comma.
bool AddToList(std::string* pList, const char* szValue) {
  // The list later stands unquoted inside an SQL "in (...)", so text that is not a list of numbers
  // must stop here.
  if (!qzquery::IsNumberList(szValue)) return false;
  // Repeated keys build one list: "1,2" followed by "3" gives "1,2,3".
  if (!pList->empty()) *pList += ",";
  *pList += szValue;
  // The size is tested after the value was added, so on false the list already holds it; callers
  // must drop the whole filter and not go on with the list.
  return pList->size() < QZ_NESTED_TEXT_SIZE;
}

// The publication state of a decimal value: its low byte, a letter; 0 for
// any state.
bool StateOf(CQZFilter* f, char* pcState) {
  // Only the low byte counts: 80 is 0x50 and gives 'P', and 336 (0x150) gives 'P' as well.
  const int low = static_cast<int>(static_cast<std::uint32_t>(f->GetLongValue()) & 0xFF);
  if (low == 0) {
    *pcState = 0;
    return true;
  }
  // The letter is put between quotes in the SQL without escaping, so a code such as 39, the quote
  // itself, is refused.
  if (!qzquery::IsAsciiLetter(static_cast<char>(low))) return false;
  *pcState = static_cast<char>(low);
  return true;
}

// This server's id when the caller named none.
std::uint32_t ServerOrMine(const char* pszServerID, std::string* pOut, int dbg) {
  // Null and empty both mean that the caller named no server.
  if (pszServerID != nullptr && pszServerID[0] != '\0') {
    *pOut = pszServerID;
    return 0;
  }
  SERVERINFO info;
  std::memset(&info, 0, sizeof info);
  std::uint32_t rc = GetMyServerInfo(&info);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", rc);
    return rc;
  }
  // Ends the text even when the id fills the whole field.
  info.szServerID[sizeof info.szServerID - 1] = '\0';
  *pOut = info.szServerID;
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "At MakeProcessDefinitionQuery(), szServerID [%s] assigned\n", pOut->c_str());
  return 0;
}

// The definition folders the member may see ("0" for none).
std::uint32_t DefinitionFolders(CDConnection* pConn, const std::string& server, const char* pszUserID,
                                std::string* pList, int dbg) {
  if (dbg) {
    xDBG(dbg, __FILE__, __LINE__,
         "At MakeProcessDefinitionQuery(), GetAuthFolderListWithViewAndLimitedView(szServerID=[%s],szUserID=[%s]) "
         "CALL\n",
         server.c_str(), pszUserID ? pszUserID : "");
  }
  // The callee allocates the list and this function frees it. It is copied into *pList first, and
  // the trace below still reads it, so the release has to come last.
  char* list = nullptr;
  std::uint32_t rc =
      GetAuthFolderListWithViewAndLimitedView(pConn, server.c_str(), pszUserID, 'D', 0, nullptr, &list);
  *pList = list ? list : "";
  if (dbg) {
    xDBG(dbg, __FILE__, __LINE__, "At MakeProcessDefinitionQuery(), GetAuthFolderListWithViewAndLimitedView() = [%s] DONE\n",
         list ? list : "NULL");
  }
  VyFree(list);
  return rc;
}

// The filter after parsing, before a case is chosen. An id of 0 or an empty text means that the
// key was absent, and the defaults set here decide what a short filter lists: final versions of
// environment "O" in any publication state.
struct DefFilter {
  std::string server;       // process server id
  std::string defList;      // definition id list
  ULONG ulOrgDefID = 0;     // original definition id
  std::string folderServer;
  std::string folderList;
  ULONG ulFolderID = 0;
  ULONG ulProjectFolderID = 0;
  std::string stateList;
  char cState = 0;          // 0: any
  // 'T' or 'F' is compared with a.isfinal; 'A' leaves that condition out.
  char cFinal = 'T';
  std::string env = "O";
  // Needed beside env because the name case has two defaults, "O" and "P", and must know whether
  // "O" was asked for or is only the default.
  bool bEnvGiven = false;
  std::string columns;
  std::string orderBy;
  std::string name;
  bool bName = false;
};

// Walks the keys in the order of the filter. For a repeated key the last single value wins, while
// id lists and COLUMNS grow; unknown keys are passed over. The first refused key ends the walk,
// and *d must not be used then.
std::uint32_t ReadDefFilter(CQZFilters& filters, DefFilter* d) {
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    const char* key = f->GetKey();
    const char* value = f->GetValue();
    if (key == nullptr || value == nullptr) return LogInvalid();
    // The operator decides between list and single value for definition ids, folder ids and the
    // publication state; the other keys ignore it.
    const bool in = EqualsNoCase(f->GetOperator(), "IN");
    using K = qzquery::keys::Definitions::Key;
    const K k = qzquery::keys::KeyOf<qzquery::keys::Definitions>(key);
    const char* name = qzquery::keys::NameOf<qzquery::keys::Definitions>(k);
    switch (k) {
      case K::kSERVERID:
        if (!TakeValue(value, 10, &d->server, name)) return LogInvalid();
        break;
      case K::kPROCESSDEFINITIONID:
        if (std::uint32_t rc = IdOrList(name, in, *f, &d->defList, &d->ulOrgDefID, AddToList); rc != 0) return rc;
        break;
      case K::kFOLDERSERVERID:
        if (!TakeValue(value, 10, &d->folderServer, name)) return LogInvalid();
        break;
      case K::kFOLDERID:
        if (std::uint32_t rc = IdOrList(name, in, *f, &d->folderList, &d->ulFolderID, AddToList); rc != 0) return rc;
        break;
      case K::kPROJECTFOLDERID:
        // The cast keeps 32 bits, so a value of -1 becomes 4294967295.
        d->ulProjectFolderID = static_cast<std::uint32_t>(f->GetLongValue());
        break;
      case K::kPUBLICATIONSTATE:
        if (in) {
          // The list goes into "in ( ... )" as it was received, quotes included, so nothing but
          // quoted letters and their commas may pass.
          if (std::strlen(value) > 6143 || !qzquery::IsQuotedLetterList(value)) {
            return RefuseFilter("PUBLICATIONSTATE IN takes 'L', 'L', ...");
          }
          d->stateList = value;
        } else if (!StateOf(f, &d->cState)) {
          return RefuseFilter("PUBLICATIONSTATE names a letter");
        }
        break;
      case K::kISFINAL:
        // Other words change nothing: with "yes" the default 'T' stays, and so does the value of
        // an earlier ISFINAL key.
        if (EqualsNoCase(value, "FALSE")) {
          d->cFinal = 'F';
        } else if (EqualsNoCase(value, "ALLTYPE")) {
          d->cFinal = 'A';
        }
        break;
      case K::kENVIRONMENTTYPE:
        // Tested ahead of TakeValue so that the refusal names the limit; after it TakeValue can
        // fail only because of a separator.
        if (std::strlen(value) > 10) return RefuseFilter("ENVIRONMENTTYPE holds at most 10 characters");
        if (!TakeValue(value, 10, &d->env, name)) return LogInvalid();
        d->bEnvGiven = true;
        break;
      case K::kCOLUMNS:
        if (!qzquery::IsColumnNames(value, false)) return RefuseFilter("COLUMNS takes column names and commas");
        d->columns += value;
        break;
      case K::kORDERBY:
        // The text never reaches the SQL. BuildDefinitionQuery only compares it with "procdefid"
        // to choose between two queries.
        if (std::strlen(value) > 256) return RefuseFilter("ORDERBY holds at most 256 characters");
        d->orderBy = value;
        break;
      case K::kNAME:
        if (!TakeValue(value, 100, &d->name, name)) return LogInvalid();
        d->bName = true;
        break;
      case K::kUnknown:
        break;
    }
  }
  return 0;
}

// The closing conditions of cases 1 to 3. Quoted() doubles a quote in the environment, so P'x
// becomes 'P''x'. Each condition has a blank at both ends and can follow any text.
std::string EnvAndFinal(const DefFilter& d) {
  std::string out = " AND a.envtype = '" + Quoted(d.env.c_str()) + "' ";
  if (d.cFinal != 'A') out += std::string(" AND a.isfinal = '") + d.cFinal + "' ";
  return out;
}

// The folder limit of cases 1 and 2 when the setting is on.
std::uint32_t FolderLimit(const char* pszUserID, const char* pszServerID, CMFQueryWriter* w, int dbg) {
  // Asked before anything else, so that with the setting off no database session is opened.
  if (!UseFolderAuthorityForInitiationVistrel()) return 0;
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "qzsystem.ini [Vistrel] UseFolderAuthorityForInitiationVistrel=True\n");
  CDSessionScope db;
  std::uint32_t rc = db.Open();
  if (rc != 0) {
    if (dbg) {
      xDBG(dbg, __FILE__, __LINE__,
           "WARNING: Failed to open DB session. No authority checking will be performed for initiation type "
           "vistrels. error %d\n",
           rc);
    }
    return rc;
  }
  // Folder ids belong to a server, so the server has to be settled before the list is read.
  std::string server;
  if ((rc = ServerOrMine(pszServerID, &server, dbg)) != 0) return rc;
  std::string list;
  if ((rc = DefinitionFolders(db.get(), server, pszUserID, &list, dbg)) != 0) return rc;
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "At MakeProcessDefinitionQuery(), *ppszScript = [%s] (before)\n", w->Parts().Joined().c_str());
  // AppendText extends the text part written last and starts no new one. The caller must therefore
  // have written its Text() first, and the number of parameters stays the same.
  if (!list.empty()) w->AppendText(" AND a.fldrid in (" + list + ") ");
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "At MakeProcessDefinitionQuery(), *ppszScript = [%s] (after)\n", w->Parts().Joined().c_str());
  return 0;
}

// Picks one case by what the filter holds, in this order: process server, folder server without a
// project folder, folder server with one, definition name. A later case is not looked at once an
// earlier one fits, so SERVERID wins over FOLDERSERVERID. The writer gets the value parts and SQL
// texts in the order in which the query takes them.
std::uint32_t BuildDefinitionQuery(const char* pszUserID, const char* pszServerID, const DefFilter& d,
                                   CMFQueryWriter* w, int dbg) {
  // With no state asked for, the pattern "%" takes the place of the letter, so the "like"
  // conditions below keep one form.
  const std::string state = d.cState ? std::string(1, d.cState) : std::string("%");
  std::uint32_t rc = 0;
  if (!d.server.empty()) {
    if (dbg) xDBG(dbg, __FILE__, __LINE__, "case 1: szProcessServerID exists\n");
    w->Value(d.server);
    // A single original id decides alone: the lists and the state are not looked at in this
    // branch.
    if (d.ulOrgDefID != 0) {
      w->Text(Format(" AND a.orgprocdefid = %lu", d.ulOrgDefID));
      w->SetQueryID(EqualsNoCase(d.orderBy.c_str(), "procdefid") ? kQueryDefsByServerByID : kQueryDefsByServer);
    } else {
      if (d.ulFolderID != 0) return RefuseFilter("A definition list of a server takes no single FOLDERID");
      if (!d.defList.empty() && d.folderList.empty()) {
        w->Text("AND a.orgprocdefid in (" + d.defList + ")");
      } else if (d.defList.empty() && !d.folderList.empty()) {
        w->Text("AND a.fldrid in (" + d.folderList + ") AND a.publicationstate like '" + state + "'");
        rc = FolderLimit(pszUserID, pszServerID, w, dbg);
      } else if (!d.defList.empty() && !d.folderList.empty()) {
        // The brackets around the OR matter because more AND conditions are appended behind it.
        // Without them AND would bind first, and the state, environment and final flag would limit
        // only the folder half.
        w->Text("AND (a.orgprocdefid in (" + d.defList + ") OR a.fldrid in (" + d.folderList +
                ")) AND a.publicationstate like '" + state + "'");
        rc = FolderLimit(pszUserID, pszServerID, w, dbg);
      } else {
        return RefuseFilter("A definition list of a server needs PROCESSDEFINITIONID or FOLDERID");
      }
      // Shared by the three list forms above, which differ only in their condition.
      w->SetQueryID(kQueryDefsByServer);
    }
    // After a failed folder limit nothing more is appended, and the error goes up to the caller.
    if (rc == 0) w->AppendText(EnvAndFinal(d));
    return rc;
  }
  if (!d.folderServer.empty() && d.ulProjectFolderID == 0) {
    if (dbg) xDBG(dbg, __FILE__, __LINE__, "case 2: szFolderServerID exists and lProjectFolderID = 0\n");
    w->SetQueryID(kQueryDefsByFolder);
    w->Value(d.folderServer);
    w->Text(Format("AND a.fldrid = %lu AND a.publicationstate like '", d.ulFolderID) + state + "'");
    rc = FolderLimit(pszUserID, pszServerID, w, dbg);
    if (rc == 0) w->AppendText(EnvAndFinal(d));
    // Has to come last: it doubles the parts as they are now, from value, text to value, text,
    // value, text, and both halves need the folder limit and the closing conditions.
    if (rc == 0) w->Repeat();
    return rc;
  }
  // The project folder id is not 0 from here on, since case 2 has taken the filters without one.
  if (!d.folderServer.empty()) {
    if (dbg) xDBG(dbg, __FILE__, __LINE__, "case 3: szFolderServerID exists and lProjectFolderID != 0\n");
    w->Value(d.folderServer);
    // A list of states goes with the by-server query and its own "in" condition; one state, or
    // none, goes with the by-project query. The list wins when the filter holds both.
    if (!d.stateList.empty()) {
      w->SetQueryID(kQueryDefsByServer);
      w->Text(Format("AND a.prjfldrid = %lu AND a.publicationstate in ( ", d.ulProjectFolderID) + d.stateList + " ) ");
    } else {
      w->SetQueryID(kQueryDefsByProject);
      w->Text(Format("AND a.prjfldrid = %lu AND a.publicationstate like '", d.ulProjectFolderID) + state + "'");
    }
    w->AppendText(EnvAndFinal(d));
    return 0;
  }
  if (d.bName) {
    if (dbg) xDBG(dbg, __FILE__, __LINE__, "case 4: szName exists\n");
    w->SetQueryID(kQueryDefsByName);
    // Needed for the folder list only. The setting is not asked here: a search by name is limited
    // to the member's folders in any case.
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    std::string server;
    if ((rc = ServerOrMine(pszServerID, &server, dbg)) != 0) return rc;
    std::string list;
    if ((rc = DefinitionFolders(db.get(), server, pszUserID, &list, dbg)) != 0) return rc;
    if (dbg) xDBG(dbg, __FILE__, __LINE__, "szEnvironmentType = [%s]\n", d.bEnvGiven ? d.env.c_str() : "");
    if (!list.empty()) {
      // Folder ids are a server's own: the list holds only for the
      // definitions whose folders are that server's.
      const std::string own = "AND coalesce(a.fldrsvrid, a.svrid) = '" + Quoted(server.c_str()) + "' ";
      // Two groups of environment, name and condition follow. The first matches the definition
      // folder and the second the project folder. For the name "Order" without an environment the
      // values are O, Order and then P, Order; a given environment is used in both.
      w->Value(d.bEnvGiven ? d.env : "O");
      w->Value(d.name);
      w->Text(" AND a.fldrid in (" + list + ") " + own);
      w->Value(d.bEnvGiven ? d.env : "P");
      w->Value(d.name);
      w->Text(" AND a.prjfldrid in (" + list + ") " + own);
    }
    return 0;
  }
  // No case fits: success with no part and no query id, which leaves the caller's query id as it
  // was.
  return 0;
}

}  // namespace

// Reads the setting on the first call and keeps the answer for the life of the process, so a later
// edit of the ini file needs a restart. Threads that call at the same time wait until the first
// has finished reading.
int UseFolderAuthorityForInitiationVistrel() {
  std::call_once(g_vistrelOnce, [] {
    char value[100] = {0};
    jzGetPrivateProfileString("VISTREL", "UseFolderAuthorityForInitiationVistrel", "True", value, sizeof value,
                              GetSystemIniPath());
    // Only the word TRUE, in either case, turns the setting on; "yes" or "1" turns it off. A
    // missing key takes the default "True" and leaves it on.
    g_bVistrel = strcasecmp(value, "TRUE") == 0 ? 1 : 0;
    xDBG(1, __FILE__, __LINE__, "qzsystem.ini [VISTREL] UseFolderAuthorityForInitiationVistrel=%s\n", value);
  });
  return g_bVistrel;
}

// Parses the filter, lets BuildDefinitionQuery fill the writer, then hands out the result in heap
// buffers that the caller frees with VyFree. The return code must be looked at first, because the
// parameter text can be filled on an error too.
std::uint32_t CMFQuery::MakeProcessDefinitionQuery(const char* pszUserID, const char* pszServerID,
                                                   const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                                   char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                                   CMFQueryParts* pParts) {
  const int dbg = Debug();
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "MakeProcessDefinitionQuery() BEGIN\n");
  std::uint32_t rc = 0;
  CMFQueryWriter w(pParts);
  try {
    if (pszFilterXML == nullptr || pszFilterXML[0] == '\0') {
      rc = LogInvalid();
    } else {
      CQZFilters filters(pszFilterXML);
      DefFilter d;
      rc = ReadDefFilter(filters, &d);
      if (rc == 0) rc = BuildDefinitionQuery(pszUserID, pszServerID, d, &w, dbg);
      if (rc == 0 && ppszColumns != nullptr && !d.columns.empty()) {
        rc = qzquery::AppendHeap(ppszColumns, pulColumnsLen, d.columns);
      }
    }
    // Runs after a refusal as well: SERVERID with a single FOLDERID has already written the server
    // id when it is refused. The first error is kept, and a failed append counts only if there was
    // none.
    if (w.PartCount() > 0) {
      const std::string text = w.Parts().Joined();
      if (std::uint32_t r = qzquery::AppendHeap(ppszParam, pulParamLen, text); r != 0 && rc == 0) rc = r;
      if (dbg) xDBG(dbg, __FILE__, __LINE__, "At MakeProcessDefinitionQuery(), *ppszScript = [%s]\n", text.c_str());
    }
    // When no case fitted there is no query id, and *pulQueryID keeps the value the caller put
    // there.
    if (rc == 0 && w.Parts().HasQueryID() && pulQueryID != nullptr) *pulQueryID = w.Parts().GetQueryID();
  } catch (...) {
    // No exception leaves the builder; a failed allocation, for instance, ends as this code.
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "MakeProcessDefinitionQuery() = %d END\n", rc);
  return rc;
}

namespace {

// The filter of the variable list with the folder rights already worked in. Folders come in pairs:
// the "read" fields hold those whose values the member may read, the "view" fields those it may
// only list. The flags tell a given key from an absent one, so an ID of 0 still makes a condition.
struct VarFilter {
  std::string server;
  std::string idList;
  ULONG ulVarID = 0;
  bool bVarID = false;
  ULONG ulDefID = 0;
  std::string env = "O";
  bool bFolder = false;
  ULONG ulReadFolder = 0;
  ULONG ulViewFolder = 0;
  std::string readList;
  std::string viewList;
  bool bFolderList = false;
  std::string name;
  bool bName = false;
  bool bNameLike = false;
  std::string dscpt;
  bool bDscpt = false;
  bool bDscptLike = false;
  bool bExcludeArrays = false;
  std::string columns;
};

// The rights a member holds on a folder for the variable list: 0 none, 1
// contents view only, 2 contents view and reading values. A refusal is no
// error; a failed read is.
std::uint32_t VariableRights(CDConnection* pConn, const std::string& server, const char* pszUserID, ULONG ulFolder,
                             int* pnRights) {
  // Both rights are asked for in one call, and the code that comes back tells which of them is
  // missing.
  std::uint32_t rc = CheckUserAuth(pConn, server.c_str(), pszUserID, ulFolder,
                                   AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_RECREATE, 0);
  switch (rc) {
    case 0:
      *pnRights = 2;
      return 0;
    case QZ_UNAUTHORIZED_ITEM_RECREATE:
      *pnRights = 1;
      return 0;
    case QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW:
    case QZ_UNAUTHORIZED_FULL_ACCESS:
    case QZ_UNAUTHORIZED_ACCESS:
      *pnRights = 0;
      return 0;
    default:
      return rc;
  }
}

// Without a folder of the filter the rights still hold: the variables of
// the folders whose values the member may read, and of those it may only
// list.
std::uint32_t FoldersOfMember(CDConnection* pConn, const char* pszUserID, VarFilter* v) {
  ULONG count = 0;
  LPVY_FOLDERAUTH auth = nullptr;
  std::uint32_t rc = GetAuthByUser(pConn, v->server.c_str(), pszUserID, &count, &auth);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", rc);
    return rc;
  }
  std::string read, view;
  for (ULONG i = 0; i < count; ++i) {
    // Only folders of the filter's server count, as the ids are compared without a server later.
    // The length limit keeps the comparison inside the field.
    if (std::strncmp(auth[i].SvrID, v->server.c_str(), sizeof auth[i].SvrID) != 0) continue;
    const ULONG bits = auth[i].ulAuth;
    if (!(bits & AUTHID_FOLDER_CONTENTS_VIEW)) continue;
    // Each folder goes into one list only. With both rights on folder 3 and contents view alone on
    // folder 5, read becomes "3" and view "5".
    std::string& list = (bits & AUTHID_ITEM_RECREATE) ? read : view;
    list += (list.empty() ? "" : ",") + std::to_string(auth[i].ulFolderID);
  }
  VyFree(auth);
  // An empty list would give "in ()", which is not valid SQL; the id that no folder has keeps the
  // condition valid and matches nothing.
  v->readList = read.empty() ? std::to_string(kNoFolder) : read;
  v->viewList = view.empty() ? std::to_string(kNoFolder) : view;
  v->bFolderList = true;
  return 0;
}

std::uint32_t ReadVarFilter(CDConnection* pConn, const char* pszUserID, CQZFilters& filters, VarFilter* v, int dbg) {
  using K = qzquery::keys::GlobalVariables::Key;
  const char* serverKey = qzquery::keys::NameOf<qzquery::keys::GlobalVariables>(K::kSERVERID);
  // SERVERID is taken ahead of the walk because the rights check of FOLDERID needs the server, and
  // FOLDERID may stand before it in the filter.
  if (CQZFilter* s = filters.GetAt(serverKey); s != nullptr && s->GetValue() != nullptr) {
    if (!TakeValue(s->GetValue(), 10, &v->server, serverKey)) return LogInvalid();
  }
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    const char* key = f->GetKey();
    const char* value = f->GetValue();
    if (key == nullptr || value == nullptr) return LogInvalid();
    const bool in = EqualsNoCase(f->GetOperator(), "IN");
    const bool like = EqualsNoCase(f->GetOperator(), "LIKE");
    const K k = qzquery::keys::KeyOf<qzquery::keys::GlobalVariables>(key);
    const char* name = qzquery::keys::NameOf<qzquery::keys::GlobalVariables>(k);
    switch (k) {
      case K::kSERVERID:  // read before the walk
      case K::kUnknown:
        break;
      case K::kID:
        if (in) {
          if (!AddToList(&v->idList, value)) return RefuseFilter("ID IN takes a list of numbers");
        } else {
          v->ulVarID = static_cast<std::uint32_t>(f->GetLongValue());
          v->bVarID = true;
        }
        break;
      case K::kPROCESSDEFINITIONID:
        v->ulDefID = static_cast<std::uint32_t>(f->GetLongValue());
        break;
      case K::kENVIRONMENTTYPE:
        if (!TakeValue(value, 10, &v->env, name)) return LogInvalid();
        break;
      case K::kFOLDERID: {
        std::vector<std::string> items;
        if (in) {
          std::string all = value;
          std::size_t start = 0;
          // Splits at the commas. An empty item at the end is dropped, so "10,11," gives two
          // items, while an empty item between two commas is kept and goes through the number
          // conversion like the others.
          for (;;) {
            std::size_t comma = all.find(',', start);
            std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (comma == std::string::npos) {
              if (!item.empty()) items.push_back(item);
              break;
            }
            items.push_back(item);
            start = comma + 1;
          }
        } else {
          items.push_back(value);
        }
        for (const std::string& item : items) {
          // The SQL is later built from this number and not from the received text. Ten characters
          // are enough for the largest 32-bit value, 4294967295.
          const ULONG folder =
              in ? qzquery::LongValue(item.substr(0, 10).c_str()) : static_cast<std::uint32_t>(f->GetLongValue());
          int rights = 0;
          std::uint32_t rc = VariableRights(pConn, v->server, pszUserID, folder, &rights);
          if (rc != 0) return rc;
          if (rights == 0 && dbg) {
            xDBG(dbg, __FILE__, __LINE__, "You don't have permission to view contents of this folder[%lu]\n", folder);
          } else if (rights == 1 && dbg) {
            xDBG(dbg, __FILE__, __LINE__,
                 "You don't have permission to read the value of global variable on this folder[%lu]\n", folder);
          }
          // Refused folders are replaced by an id no folder has (a folder 0
          // would show the variables kept outside any folder).
          const std::string id = std::to_string(folder);
          const std::string none = std::to_string(kNoFolder);
          // Every item adds one entry to both lists, so neither stays empty. For "10,11" with full
          // rights on 10 and contents view only on 11, readList is "10,4294967295" and viewList
          // "4294967295,11".
          if (in) {
            const std::string r = rights == 2 ? id : none;
            const std::string o = rights == 1 ? id : none;
            v->readList += (v->readList.empty() ? "" : ",") + r;
            v->viewList += (v->viewList.empty() ? "" : ",") + o;
            v->bFolderList = true;
          } else {
            v->ulReadFolder = rights == 2 ? folder : kNoFolder;
            v->ulViewFolder = rights == 1 ? folder : kNoFolder;
            v->bFolder = true;
          }
        }
        break;
      }
      case K::kNAME:
        // A name that is too long is cut to 100 characters here, while the definition list refuses
        // it. The text may hold quotes at this point; TextCondition deals with them.
        v->name = std::string(value).substr(0, 100);
        v->bName = true;
        v->bNameLike = like;
        break;
      case K::kDESCRIPTION:
        v->dscpt = std::string(value).substr(0, 300);
        v->bDscpt = true;
        v->bDscptLike = like;
        break;
      case K::kEXCLUDEARRAYITEM:
        // Only a leading capital 'T' counts, so "TRUE" works and "true" does not.
        v->bExcludeArrays = value[0] == 'T';
        break;
      case K::kCOLUMNS:
        if (!qzquery::IsColumnNames(value, false)) return RefuseFilter("COLUMNS takes column names and commas");
        v->columns += value;
        break;
    }
  }
  // A description counts as a sufficient condition in BuildVariableQuery, so without a folder key
  // the member's own folders must be filled in here. The tests on server and definition id match
  // the branch that uses them; dropping this step would leave that list without any folder
  // condition.
  if (!v->bFolder && !v->bFolderList && v->bDscpt && !v->server.empty() && v->ulDefID == 0) {
    return FoldersOfMember(pConn, pszUserID, v);
  }
  return 0;
}

// One name or description condition into both texts.
std::uint32_t TextCondition(const char* szField, const std::string& value, bool bLike, std::string* pRead,
                            std::string* pView) {
  if (!bLike) {
    // Room for a value in which every character doubles, and the end: 3 characters need at most 7
    // bytes.
    std::vector<char> escaped(value.size() * 2 + 1);
    GetSingleQuoteEscaped(escaped.data(), value.c_str());
    const std::string c = std::string(" AND ") + szField + " = '" + escaped.data() + "' ";
    *pRead += c;
    *pView += c;
    return 0;
  }
  char* a = nullptr;
  char* b = nullptr;
  ULONG la = 0, lb = 0;
  // A LIKE search returns two texts, one for the read part and one for the view part. Both buffers
  // are released below whether or not the call succeeded.
  std::uint32_t rc = AddLikeConditionForGV(szField, value.c_str(), &a, &la, &b, &lb);
  if (rc == 0) {
    *pRead += a ? a : "";
    *pView += b ? b : "";
  }
  VyFree(a);
  VyFree(b);
  return rc;
}

// Two forms: the variables of a server, limited by folder, or the variables of one definition. The
// first keeps two condition texts that differ in their folder ids and grow side by side; a
// condition added to only one would make the result depend on the member's rights.
std::uint32_t BuildVariableQuery(const VarFilter& v, CMFQueryWriter* w) {
  if (!v.server.empty() && v.ulDefID == 0) {
    std::string read, view;
    // Set by a folder or a description. An ID or a NAME alone is not enough, as neither brings a
    // folder condition with it.
    bool counted = false;
    if (v.bVarID) {
      const std::string c = Format(" AND a.grlvntdataid = %lu", v.ulVarID);
      read += c;
      view += c;
    }
    if (v.bFolder) {
      read += Format(" AND a.fldrid = %lu", v.ulReadFolder);
      view += Format(" AND a.fldrid = %lu", v.ulViewFolder);
      counted = true;
    }
    std::uint32_t rc = 0;
    if (v.bName && (rc = TextCondition("a.name", v.name, v.bNameLike, &read, &view)) != 0) return rc;
    if (v.bDscpt) {
      if ((rc = TextCondition("a.dscpt", v.dscpt, v.bDscptLike, &read, &view)) != 0) return rc;
      counted = true;
    }
    if (!v.idList.empty()) {
      const std::string c = " AND a.grlvntdataid in (" + v.idList + ") ";
      read += c;
      view += c;
    }
    if (v.bFolderList) {
      read += " AND a.fldrid in (" + v.readList + ") ";
      view += " AND a.fldrid in (" + v.viewList + ") ";
      counted = true;
    }
    if (!counted) return RefuseFilter("A global-variable list needs FOLDERID or DESCRIPTION");
    if (v.bExcludeArrays) {
      read += " AND a.name not like '#%' ";
      view += " AND a.name not like '#%' ";
    }
    // Nothing is written before this point, so a refused filter leaves the writer empty.
    w->SetQueryID(kQueryGlobalVariables);
    w->Value(v.server);
    // The query takes three pairs of server id and condition: variables with readable values, then
    // the view-only ones split into scalar and array types. The order must stay as it is, because
    // the parameters are bound by position.
    w->Text(read);
    w->Value(v.server);
    w->Text(view + kScalarTypes);
    w->Value(v.server);
    w->Text(view + kArrayTypes);
    return 0;
  }
  // Reached with a definition id, which takes precedence over the server form; folder, name and
  // description conditions are not used here.
  if (v.ulDefID != 0 && !v.env.empty()) {
    w->SetQueryID(kQueryDefinitionVariables);
    w->Value(v.env);
    w->Value(v.server);
    w->Value(std::to_string(v.ulDefID));
    return 0;
  }
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL");
  return QZ_ERROR_INVALID_FILTERXML;
}

}  // namespace

std::uint32_t CMFQuery::MakeGlobalVariableQuery(const char* pszUserID, const char* /*pszServerID*/,
                                                const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                                char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                                CMFQueryParts* pParts) {
  const int dbg = Debug();
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "MakeGlobalVariableQuery() BEGIN\n");
  std::uint32_t rc = 0;
  CMFQueryWriter w(pParts);
  try {
    CDSessionScope db;
    // Opened before the filter is looked at, since reading FOLDERID already checks rights in the
    // database. A failed open is therefore reported even for an empty filter.
    rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", rc);
    } else if (pszFilterXML == nullptr || pszFilterXML[0] == '\0') {
      rc = LogInvalid();
    } else {
      CQZFilters filters(pszFilterXML);
      VarFilter v;
      rc = ReadVarFilter(db.get(), pszUserID, filters, &v, dbg);
      if (rc == 0) rc = BuildVariableQuery(v, &w);
      if (rc == 0 && ppszColumns != nullptr && !v.columns.empty()) {
        rc = qzquery::AppendHeap(ppszColumns, pulColumnsLen, v.columns);
      }
      // Unlike the definition builder, this one hands out the parameter text only on success.
      if (rc == 0 && w.PartCount() > 0) rc = qzquery::AppendHeap(ppszParam, pulParamLen, w.Parts().Joined());
      // Needs no HasQueryID() test: both ways in which BuildVariableQuery succeeds set an id.
      if (rc == 0 && pulQueryID != nullptr) *pulQueryID = w.Parts().GetQueryID();
    }
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "MakeGlobalVariableQuery() = %d END\n", rc);
  return rc;
}
