// Process folders (55330), the instances of a definition (55321), process
// searches (55320) and the server time (55300): handlers, request readers
// and methods.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

// The two record-set formats a caller may ask for. The list methods test this before they open a
// session, so a wrong type costs no database work.
bool ValidRSType(ULONG t) { return t == kRSFileRaw || t == kRSFileXML; }

// Logs and hands back QZ_INVALID_VALUE, so that a caller can refuse with a single return
// statement.
std::uint32_t RefuseRSType(ULONG t) {
  xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(t), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

// Runs the statement with the values bound and saves the rows as the
// record-set file of the type.
std::uint32_t RunAndSave(CDConnection* pConn, const std::string& stmt, const std::vector<std::string>& values,
                         ULONG ulRSType, const char* pszRSInfo, char* pszRSFile) {
  // The values travel as one text with character 11 between them: {"A", "204"} becomes "A", that
  // character, then "204", five characters in all. Their order must match the order of the
  // placeholders in the statement.
  std::string param;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A separator inside a value would split it in two and shift the values after it onto the
    // wrong placeholders, so the request is refused before anything runs.
    if (values[i].find('\v') != std::string::npos) return QZ_INVALID_VALUE;
    if (i > 0) param += '\v';
    param += values[i];
  }
  CDRecordSet* raw = nullptr;
  ULONG affected = 0;
  std::uint32_t rc = pConn->ExecuteEx(stmt.c_str(), static_cast<ULONG>(stmt.size()), param.c_str(),
                                      static_cast<ULONG>(param.size()), &affected, &raw, true);
  // Ownership is taken before rc is looked at, so a record set handed back together with an error
  // is freed too.
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // A statement that succeeds without giving a record set has no rows to save, so it counts as an
  // error and no file is written.
  if (!rs) {
    xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return SaveRecordSet(rs.get(), ulRSType, pszRSInfo, pszRSFile);
}

// The values of a parameter text (character 11 between them).
std::vector<std::string> SplitValues(const char* pszParam) {
  std::vector<std::string> out;
  // Null and empty text both give no values at all, not one empty value. SearchProcess relies on
  // this when it adds the first slot itself.
  if (pszParam == nullptr || pszParam[0] == '\0') return out;
  std::string text = pszParam;
  std::size_t from = 0;
  // Empty parts are kept so that later values hold their positions: "A", separator, separator, "B"
  // gives three values, with the middle one empty.
  for (std::size_t at; (at = text.find('\v', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  // The part after the last separator, which is the whole text when there is none. A text that
  // ends in a separator therefore yields a last empty value.
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

namespace qzfolder {

// Membership in the catalogue's process-search list is what opens a statement to SearchProcess. Id
// 0 is refused ahead of the loop, so an entry of 0 in the list would not open it.
bool IsProcessSearchQuery(ULONG ulQueryID) {
  if (ulQueryID == 0) return false;
  for (ULONG id : qzq::kProcessSearch) {
    if (id == ulQueryID) return true;
  }
  return false;
}

// Reads the two folder ids of a process from the connection it is given. MaySeeProcess calls it
// for the live and for the archive database in turn and depends on QZ_INVALID_VALUE to mean that
// the row was not found there, so that code must stay apart from database errors.
std::uint32_t GetFolderIDs(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, ULONG* pulInstFldrID,
                           ULONG* pulArchFldrID) {
  *pulInstFldrID = 0;
  *pulArchFldrID = 0;
  const std::string proc = std::to_string(ulProcID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PROC_FOLDER_IDS, {pszServerID, proc.c_str()}, &rs);
  if (rc != 0) return rc;
  // No record set, a count other than one and a failed move all give the same code. The outputs
  // are still 0 then, as set at the start.
  if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) return QZ_INVALID_VALUE;
  *pulInstFldrID = static_cast<ULONG>(std::strtoul(Col(*rs, "instfldrid").c_str(), nullptr, 10));
  *pulArchFldrID = static_cast<ULONG>(std::strtoul(Col(*rs, "archfldrid").c_str(), nullptr, 10));
  return 0;
}

// Appends the folder restriction and the sort order to a statement. The text passed in must
// therefore end inside a where clause that already has a condition, and nothing can be added to
// the clause afterwards. With type 'I' and the list 4,9 it gains " and a.instfldrid in (4,9) order
// by a.procid desc".
std::uint32_t GetFolderConditionString(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                       ULONG ulFolderType, ULONG ulFolderCount, const std::uint32_t* pulFolderIDs,
                                       std::string* pStatement) {
  // The column name is picked from two fixed texts, so no part of the request itself enters the
  // statement here. A letter other than 'I' or 'S' is refused.
  const char* column = ulFolderType == 'I' ? "a.instfldrid" : ulFolderType == 'S' ? "a.archivefldrid" : nullptr;
  if (column == nullptr) {
    xERR(__FILE__, __LINE__, "FolderType is invalid value\n");
    return QZ_INVALID_VALUE;
  }
  char* list = nullptr;
  const std::uint32_t rc = GetAuthFolderListWithViewAndLimitedView(
      pConn, pszServerID, pszUserID, static_cast<char>(ulFolderType), ulFolderCount, pulFolderIDs, &list);
  // The list was allocated by the helper and must go back through VyFree. It is held before rc is
  // tested, so the error return frees it as well.
  std::unique_ptr<char, void (*)(char*)> hold(list, [](char* p) { VyFree(p); });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAuthFolderListWithViewAndLimitedView() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // Only numbers the server worked out: part of the statement text.
  *pStatement += std::string(" and ") + column + " in (" + (list != nullptr && list[0] != '\0' ? list : "0") +
                 ") order by a.procid desc";
  return 0;
}

}  // namespace qzfolder

// ---- 55330 -------------------------------------------------------------------------------

std::uint32_t svrUpdateProcessFolder(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  // Filled by the reader lambda and read by the handler lambda, so they are declared outside both.
  ULONG letter = 0, proc = 0, folder = 0;
  char server[kIdWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrUpdateProcessFolder", "NRUpdateProcessFolder",
      [&](CFldrRequest& r) {
        // The order of the items is the order in which the request's fields are read.
        return r.Items({NumItem("pulFolderType", &letter), TextItem("pszServerID", server),
                        NumItem("pulProcID", &proc), NumItem("pulFolderID", &folder)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char name[kFolderNameWidth] = "";
        const std::uint32_t rc =
            f.UpdateProcessFolder(r.szSessionKey, r.szUserID, pszClientIP, letter, server, proc, folder, name);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::UpdateProcessFolder() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The reply is the name of the target folder, which UpdateProcessFolder fills only once
        // the move is committed.
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(name); });
      });
}

// Moves a process to another instance or archive folder. The checks run before the transaction
// starts: the kind of the target folder, the check-out state, then the rights on both folders.
// Inside the transaction there is just the one update, and the name is handed out only after the
// commit.
std::uint32_t CQZSFolder::UpdateProcessFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                              ULONG ulFolderType, const char* pszServerID, ULONG ulProcID,
                                              ULONG ulFolderID, char* pszFolderName) {
  pszFolderName[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulFolderType != 'I' && ulFolderType != 'S') {
      xERR(__FILE__, __LINE__, "Folder(%c) is invalid value. (%d)\n", TypeChar(ulFolderType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    ULONG type = 0;
    // The target's kind is read from the database and compared with the requested letter, so an
    // instance folder id sent with 'S' is refused before it can end up in the archive column.
    if ((rc = GetFolderType(db.get(), pszServerID, ulFolderID, &type)) != 0) {
      xERR(__FILE__, __LINE__, "GetFolderType() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (type != ulFolderType) {
      xERR(__FILE__, __LINE__,
           ulFolderType == 'I' ? "Folder %s,%lu is not Instance Folder (%d)\n" : "Folder %s,%lu is not Archive Folder (%d)\n",
           pszServerID, static_cast<unsigned long>(ulFolderID), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char holder[kIdWidth] = "";
    if ((rc = GetCheckOutUser(db.get(), 'C', pszServerID, ulProcID, 0, kRootID, holder)) != 0) {
      xERR(__FILE__, __LINE__, "GetCheckOutUser() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // A holder made up of blanks counts as none: for three blanks strspn and strlen both give 3.
    // For "u1" strspn gives 0 against a length of 2, so the process is taken. The holder is not
    // compared with the caller, so a user's own check-out blocks the move too.
    if (holder[0] != '\0' && std::strspn(holder, " ") != std::strlen(holder)) {
      xERR(__FILE__, __LINE__, "This process is checkouted other user (%d)\n", QZ_ERROR_ALREADY_CHECKOUT);
      return QZ_ERROR_ALREADY_CHECKOUT;
    }
    ULONG inst = 0, arch = 0;
    // The folder the process sits in now is needed for the right to take it away. The lookup is on
    // the live connection alone, so a process without a row there ends here with QZ_INVALID_VALUE.
    if ((rc = GetFolderIDs(db.get(), pszServerID, ulProcID, &inst, &arch)) != 0) {
      xERR(__FILE__, __LINE__, "GetFolderIDs = %d\n", static_cast<int>(rc));
      return rc;
    }
    // A move counts as a delete in the old folder and a create in the new one, and both rights are
    // needed. The second check runs only when the first has passed, and rc holds the result of
    // whichever failed.
    if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, ulFolderType == 'I' ? inst : arch, AUTHID_ITEM_DELETE,
                            0)) != 0 ||
        (rc = CheckUserAuth(db.get(), pszServerID, pszUserID, ulFolderID, AUTHID_ITEM_CREATE, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CheckUserAuth() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The name is read before the move: nothing can fail after the commit.
    char name[kFolderNameWidth] = "";
    if ((rc = GetFolderName(db.get(), pszServerID, ulFolderID, name)) != 0) {
      xERR(__FILE__, __LINE__, "GetFolderName() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Begun only now, so the reads and refusals above hold no transaction open.
    if ((rc = db.Begin()) != 0) return rc;
    const std::string folder = std::to_string(ulFolderID), proc = std::to_string(ulProcID);
    ULONG affected = 0;
    // The values follow the statement's placeholders: new folder, server, process. No record set
    // is asked for; the affected count is what shows whether the process was found.
    rc = RunCatalogueQuery(db.get(), ulFolderType == 'I' ? qzq::QUERY_MOVE_PROC_INST_FOLDER : qzq::QUERY_MOVE_PROC_ARCH_FOLDER,
                           {folder.c_str(), pszServerID, proc.c_str()}, nullptr, false, false, &affected);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;  // the scope rolls back
    }
    // The update must touch exactly one row. With 0 or 2 the method returns before Commit, and the
    // scope undoes the update as it does for a failed statement.
    if (affected != 1) {
      xERR(__FILE__, __LINE__, "Record affected not 1, but %lu. (%d)\n", static_cast<unsigned long>(affected),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if ((rc = db.Commit()) != 0) return rc;
    // Copied after the commit, so on an error the caller's buffer still holds the empty text set
    // at the start.
    CopyField(pszFolderName, kFolderNameWidth, name);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55321 -------------------------------------------------------------------------------

std::uint32_t svrGetProcessByDef(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  // Shared by the two lambdas through references: the reader fills them and the handler passes
  // them on.
  char server[kIdWidth] = "";
  ULONG def = 0, letter = 0, rsType = 0;
  char info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetProcessByDef", "NRGetProcessByDef",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszServerID", server), NumItem("pulProcDefID", &def),
                        NumItem("pulFolderType", &letter), NumItem("pulRecordSetType", &rsType),
                        TextItem("pszRecordSetInfo", info)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.GetProcessByDef(r.szSessionKey, r.szUserID, pszClientIP, server, def, letter, rsType, info, file);
        // Tracked before rc is tested, so a file left by a save that failed part way is covered as
        // well as one that is sent.
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetProcessByDef() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The record set goes out as a file with the reply. Tracking leaves its removal to the
        // request, so it must not be deleted here.
        const std::uint32_t sent = r.Answer(0, "C", nullptr, {{'O', file}});
        if (sent == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Process recordset sendfile success\n");
        return sent;
      });
}

// Lists the processes of one definition that lie in folders the user may view. The catalogue
// statement supplies the search by server and definition, GetFolderConditionString adds the
// restriction by rights, and RunAndSave writes the rows to the file the handler sends.
std::uint32_t CQZSFolder::GetProcessByDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszServerID, ULONG ulProcDefID, ULONG ulFolderType,
                                          ULONG ulRSType, const char* pszRSInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    if (!ValidRSType(ulRSType)) return RefuseRSType(ulRSType);
    if (ulFolderType != 'I' && ulFolderType != 'S') {
      xERR(__FILE__, __LINE__, "FolderType(%c) is invalid value. (%d)\n", TypeChar(ulFolderType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The letter decides both this statement and the column in the folder condition. The two must
    // agree, because the condition is appended to this very text.
    const QZQueryID& query = ulFolderType == 'I' ? qzq::QUERY_GET_PROCS_BY_DEF_INST : qzq::QUERY_GET_PROCS_BY_DEF_ARCH;
    CQZQuery catalogue;
    const char* text = catalogue.GetQuery(query);
    if (text == nullptr) return QZ_NOT_DEFINED_QUERY;
    // Copied into a string because the condition is appended to it; the catalogue's own text stays
    // as it is.
    std::string stmt = text;
    // A count of 0 with no ids names no particular folder, so the condition rests on the user's
    // rights alone.
    if ((rc = GetFolderConditionString(db.get(), pszServerID, pszUserID, ulFolderType, 0, nullptr, &stmt)) != 0) {
      xERR(__FILE__, __LINE__, "GetFolderConditionString() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The server comes first and the definition second, as the statement's placeholders expect.
    // The folder ids are already part of the text and are not bound.
    return RunAndSave(db.get(), stmt, {pszServerID, std::to_string(ulProcDefID)}, ulRSType, pszRSInfo, pszRSFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55320 -------------------------------------------------------------------------------

std::uint32_t svrSearchProcess(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  ULONG query = 0, inst = 0, arch = 0, rsType = 0;
  // Held on the heap because the parameter text has a buffer width of its own, and zero-filled so
  // that it reads as empty until the request supplies it.
  std::vector<char> param(kSearchParamWidth, '\0');
  char info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrSearchProcess", "NRSearchProcess",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("pulQueryID", &query);
        // The parameter text is read between the query id and the other items, which is why the
        // reader works in three steps here and not with one Items call.
        if (rc == 0) rc = r.Text("pszParam", param.data(), param.size());
        if (rc == 0) rc = r.Items({NumItem("pulInstanceFolderID", &inst), NumItem("pulArchiveFolderID", &arch),
                                   NumItem("pulRecordSetType", &rsType), TextItem("pszRecordSetInfo", info)});
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        // The server id is the one given to the handler and not a field of the request, so a
        // client has no say in which server's data is searched.
        const std::uint32_t rc = f.SearchProcess(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, query,
                                                 param.data(), inst, arch, rsType, info, file);
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::SearchProcess() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        const std::uint32_t sent = r.Answer(0, "C", nullptr, {{'O', file}});
        if (sent == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Process recordset sendfile success\n");
        return sent;
      });
}

// Runs a catalogue search that the client picks by id, in one folder or in all folders open to the
// user. Rights and the folder condition come from the live database, while the statement itself
// may run on the archive database.
std::uint32_t CQZSFolder::SearchProcess(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszMyServerID, ULONG ulQueryID, const char* pszParam,
                                        ULONG ulInstanceFolderID, ULONG ulArchiveFolderID, ULONG ulRSType,
                                        const char* pszRSInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    if (!ValidRSType(ulRSType)) return RefuseRSType(ulRSType);
    // Exactly one of the two ids must be set. (5, 0) and (0, 8) pass; (0, 0) and (5, 8) make both
    // comparisons equal and are refused.
    if ((ulInstanceFolderID == 0) == (ulArchiveFolderID == 0)) {
      xERR(__FILE__, __LINE__, "Folder ID(%lu, %lu)s is invalid value. (%d)\n",
           static_cast<unsigned long>(ulInstanceFolderID), static_cast<unsigned long>(ulArchiveFolderID),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // The id that was set decides the kind, which in turn selects the folder column and, for 'S',
    // the archive database.
    const ULONG kind = ulInstanceFolderID != 0 ? 'I' : 'S';
    const std::uint32_t folder = static_cast<std::uint32_t>(kind == 'I' ? ulInstanceFolderID : ulArchiveFolderID);
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Only the statements marked as process searches in the catalogue,
    // whose values are all bound and whose where clause takes the folder
    // condition; any other id is refused as the DB-procedure service
    // refuses an id not open to clients.
    if (!IsProcessSearchQuery(ulQueryID)) {
      xERR(__FILE__, __LINE__, "Query(%lu) is not a process search (%d)\n", static_cast<unsigned long>(ulQueryID),
           QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    // A single folder is checked by itself first, so a user without the right gets an error and
    // not an empty list. For kAllFolders there is no folder to check, and the condition added
    // below does the limiting.
    if (folder != kAllFolders &&
        (rc = CheckUserAuth(nullptr, pszMyServerID, pszUserID, folder, AUTHID_FOLDER_CONTENTS_VIEW, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CheckUserAuth() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if ((rc = GetArchivePipeName(pipe)) != 0) {
      xERR(__FILE__, __LINE__, "GetArchivePipeName() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope pub, archive;
    if ((rc = pub.Open()) != 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "DBProcSvr error(%d) in OpenSession\n", static_cast<int>(rc));
      return rc;
    }
    CDConnection* run = pub.get();
    // An archive search runs on the archive database when one is configured and otherwise stays on
    // the live connection. An instance search does not leave the live connection.
    if (kind == 'S' && pipe[0] != '\0') {
      if ((rc = archive.Open(pipe)) != 0) {
        if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "DBProcSvr error(%d) in OpenSession\n", static_cast<int>(rc));
        return rc;
      }
      run = archive.get();
    }
    CQZQuery catalogue;
    // Being on the search list does not prove that the catalogue has a text for the id, so the
    // lookup is tested separately.
    const char* text = catalogue.GetQuery(ulQueryID);
    if (text == nullptr) {
      xERR(__FILE__, __LINE__, "MakeSQLStmt() = %d\n", QZ_NOT_DEFINED_QUERY);
      return QZ_NOT_DEFINED_QUERY;
    }
    std::string stmt = text;
    // Every value is bound; the first is always this server's id: the
    // search reads this server's data only.
    std::vector<std::string> values = SplitValues(pszParam);
    // An empty parameter text gives no values, so a slot is added for the server id. The client's
    // first value is overwritten: "X", separator, "2024" runs with this server's id and "2024". A
    // client must therefore leave the first position for the server id.
    if (values.empty()) values.emplace_back();
    values[0] = pszMyServerID != nullptr ? pszMyServerID : "";
    // The folder list is worked out on the live connection, even when the statement then runs on
    // the archive. One folder id is passed, or a count of 0 for kAllFolders, in which case the
    // count tells the helper not to take the id as a choice.
    if ((rc = GetFolderConditionString(pub.get(), pszMyServerID, pszUserID, kind, folder == kAllFolders ? 0 : 1,
                                       &folder, &stmt)) != 0) {
      xERR(__FILE__, __LINE__, "GetFolderConditionString() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Uses run, not pub: this is the one step that goes to the archive database for an archive
    // search.
    return RunAndSave(run, stmt, values, ulRSType, pszRSInfo, pszRSFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55300 -------------------------------------------------------------------------------

std::uint32_t svrGetServerTime(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetServerTime", "NRGetServerTime",
      [&](CFldrRequest&) -> std::uint32_t { return 0; },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char now[kServerTimeWidth] = "";
        const std::uint32_t rc = f.GetServerTime(r.szSessionKey, r.szUserID, pszClientIP, now);
        if (rc != 0) return r.Fail(rc);
        // The time is sent as text, copied from a buffer that belongs to this call.
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(now); });
      });
}

// Gives the time in UTC as text, and only to a user whose login holds. On a failed login the
// buffer stays empty. No database session is opened here.
std::uint32_t CQZSFolder::GetServerTime(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        char* pszTime) {
  pszTime[0] = '\0';
  const std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  CopyField(pszTime, kServerTimeWidth, UTCNow().c_str());
  return 0;
}
