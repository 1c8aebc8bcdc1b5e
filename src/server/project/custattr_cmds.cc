// The commands of the custom-attribute templates and of the user custom
// attributes: the template update (55856) and copy (55862), the template,
// item, definition, value and enumeration reads (55858, 55860, 55861, 55864,
// 55865; filters through the custom-attribute builders and the catalogue
// query service, which forwards a query naming another server to it), and
// the user templates and attributes (55848, 55850, 55852, 55854).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/custattr.h"
#include "server/project/project_commands.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

using namespace qzfolder;

namespace {

// The parameter text of a builder.
constexpr ULONG kParamSize = QZ_MF_LIST_PARAM_SIZE;

// Query 52046 with the template id for each of its markers, saved as XML
// under the record name.
std::uint32_t SaveTemplateItems(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, ULONG ulTmpltID,
                                const char* pszRSInfo, char* pszResultFile) {
  // Emptied before anything can fail, because the callers test this path to tell whether a file
  // exists, and the handler below tests it to decide whether there is a file to remove.
  pszResultFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    const std::string id = std::to_string(ulTmpltID);
    const ULONG markers = qzq::QUERY_GET_MDTMPLT_PARENTS.ulMarkers;
    // The vector holds the same pointer once per marker, so id must outlive the query call. With 3
    // markers and template 42 the query gets "42" three times; when the marker count is unknown or
    // zero, two values are bound.
    std::vector<const char*> values(markers != kQZUnknownMarkers && markers > 0 ? markers : 2, id.c_str());
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MDTMPLT_PARENTS, values, &rs)) != 0) return rc;
    // A query that succeeds without producing a record set is still an error here, since there
    // would be nothing to save.
    if (!rs) return QZ_INVALID_VALUE;
    rc = rs->SaveXML(pszRSInfo != nullptr ? pszRSInfo : "", pszResultFile, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "SaveXML() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_UNHANDLED_EXCEPTION, "QZ_ERROR_UNHANDLED_EXCEPTION");
    // An exception can arrive after SaveXML has written its path. The file is removed and the path
    // emptied, so the caller does not take a partial result for an answer.
    if (pszResultFile[0] != '\0') ::unlink(pszResultFile);
    pszResultFile[0] = '\0';
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Fixes the log text for WriteRows: the table name fills the %s and the error code the %d, so a
// changed text must keep these two in that order.
std::uint32_t RunBatchOn(CDConnection* pConn, CDRecordSet* pRS, const char* pszTable) {
  return WriteRows(pConn, pRS, pszTable, "CDRecordSet::UpdateBatch(%s) err. (%d)\n");
}

}  // namespace

// ---- operations -----------------------------------------------------------------------------

std::uint32_t CQZSFolder::CopyCustomAttributeTemplate(char* pszSessionKey, const char* pszUserID,
                                                      const char* pszClientIP, const char* pszServerID,
                                                      ULONG ulTmpltID, const char* pszNewName, ULONG ulFolderID,
                                                      ULONG* pulNewTmpltID) {
  // The steps depend on each other: the right on the receiving folder is tested before an id is
  // drawn, the id is drawn before the procedure because the procedure takes it as input, and the
  // files are copied last because their stored names contain the new id. The caller's output id is
  // written after the last step succeeded, so a failed copy leaves it unchanged.
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    // The copy is a new item of the receiving folder.
    if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, ulFolderID, AUTHID_ITEM_CREATE, 0)) != 0) {
      xERR(__FILE__, __LINE__, "No right to create items in folder %lu (%d)\n", static_cast<unsigned long>(ulFolderID),
           static_cast<int>(rc));
      return rc;
    }
    ULONG newID = 0;
    if ((rc = GetNewID(db.get(), pszServerID, "MDTmpltID", 1, &newID, fDebug)) != 0) return rc;
    CDCommand cmd;
    cmd.PutRefActiveConnection(db.get());
    cmd.PutCommandText("sp_copy_customattributetemplate");
    cmd.PutCommandType(qgCmdStoredProc);
    cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, pszServerID));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_templateid", ulTmpltID));
    // A null name is sent as an empty string. The width of 100 matches the name buffer of
    // svrCopyCustomAttributeTemplate, which has 101 bytes with the terminator.
    cmd.Parameters->Append(
        cmd.CreateParameter("i_templatename", qgChar, qgParamInput, 100, pszNewName != nullptr ? pszNewName : ""));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_folerid", ulFolderID));
    // Despite its name this parameter carries the new numeric template id; the new name has
    // already gone in as i_templatename.
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_newtemplatename", newID));
    ULONG affected = 0;
    if ((rc = cmd.Execute(&affected, nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "sp_copy_customattributetemplate() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The copy's file-valued items keep their data files.
    CMDFilePlan files;
    // CopyMDFiles writes staged copies beside their final names, and Commit renames them. If
    // staging fails, Commit is skipped and the destructor of the plan removes what was staged.
    if ((rc = CopyMDFiles(db.get(), pszServerID, ulTmpltID, newID, &files)) == 0) rc = files.Commit();
    if (rc != 0) return rc;
    *pulNewTmpltID = newID;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// The server id is accepted but not used: the query is given the template id alone.
std::uint32_t CQZSFolder::GetCustomAttributeDefinition(char* pszSessionKey, const char* pszUserID,
                                                       const char* pszClientIP, const char* /*pszServerID*/,
                                                       ULONG ulTmpltID, const char* pszRSInfo, char* pszResultFile) {
  return SaveTemplateItems(pszSessionKey, pszUserID, pszClientIP, ulTmpltID, pszRSInfo, pszResultFile);
}

// Runs the same helper as GetCustomAttributeDefinition, so a change in SaveTemplateItems alters
// the answers of both 55860 and 55852.
std::uint32_t CQZSFolder::GetUserCustomAttributeDefinition(char* pszSessionKey, const char* pszUserID,
                                                           const char* pszClientIP, const char* /*pszServerID*/,
                                                           ULONG ulTmpltID, const char* pszRSInfo,
                                                           char* pszResultFile) {
  return SaveTemplateItems(pszSessionKey, pszUserID, pszClientIP, ulTmpltID, pszRSInfo, pszResultFile);
}

std::uint32_t CQZSFolder::UpdateUserCustomAttributeTemplate(char* pszSessionKey, const char* pszUserID,
                                                            const char* pszClientIP, const char* pszServerID,
                                                            const char* pszTmpltFile, const char* pszDataFile) {
  // Everything that can refuse the request comes before the transaction: both files are opened,
  // the check-outs compared and the data rows matched to the templates. The writes then need just
  // two batches, and a refusal has nothing to roll back.
  try {
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> tmplts;
    // This is the one call of the operation that receives the session key and the client address.
    // It has to stay first, because the db.Open() below is given no user.
    std::uint32_t rc = OpenUserRecordSet(pszSessionKey, pszUserID, pszClientIP, pszTmpltFile, &tmplts, &count);
    if (rc != 0) return rc;
    // An empty template set is refused, since the check-outs and the permitted data rows are both
    // derived from its rows.
    if (!tmplts || count == 0) {
      xERR(__FILE__, __LINE__, "ulTmpltCount is zero\n");
      return QZ_INVALID_VALUE;
    }
    // The count is taken because OpenRecordSet returns it; it is not tested, so a data set without
    // rows is not refused here as an empty template set is.
    ULONG dataCount = 0;
    std::unique_ptr<CDRecordSet> data;
    rc = OpenRecordSet(pszDataFile, &data, &dataCount);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    rc = ForRows(tmplts.get(), [&](QgEditModeEnum st) -> std::uint32_t {
      // An added template cannot have been checked out yet. A row in another state, even an
      // unchanged one, has to pass the check below.
      if (st == qgEditAdd) return 0;
      const std::string node = Col(*tmplts, "MDTmpltID");
      char holder[kIdWidth] = "";
      std::uint32_t r = GetCheckedOutUserIDByNodeID(db.get(), pszServerID, 'J', node.c_str(), holder);
      if (r != 0) return r;
      // The holder buffer starts empty, so a template for which no holder is filled in does not
      // match a non-empty user id and is refused like one held by somebody else.
      if (std::strcmp(holder, pszUserID) != 0) {
        xERR(__FILE__, __LINE__, "You are not checked this MDTmplt out.\n");
        return QZ_NOT_CHECKOUT_USER;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // The data rows belong to the templates of the set, whose changes were
    // checked: a row of any other template is refused.
    std::set<std::string> tmpltIDs;
    // Takes the ids of rows in every edit state, so a data row may refer to an added template as
    // well as to a changed or unchanged one.
    ForRows(tmplts.get(), [&](QgEditModeEnum) -> std::uint32_t {
      tmpltIDs.insert(Col(*tmplts, "MDTmpltID"));
      return 0;
    });
    // Rows without a change are skipped. With templates 12 and 15 in the set, a changed row of 12
    // passes and one of 17 ends the operation with QZ_INVALID_VALUE. The ids are compared as text,
    // so both sets must write a number in the same form.
    rc = ForRows(data.get(), [&](QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) return 0;
      if (tmpltIDs.count(Col(*data, "MDTmpltID")) != 0) return 0;
      xERR(__FILE__, __LINE__, "A data row of template [%s] that the template set does not hold (%d)\n",
           Col(*data, "MDTmpltID").c_str(), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    });
    if (rc != 0) return rc;
    // What was checked is stored, both sets in one transaction.
    if ((rc = db.Begin()) != 0) return rc;
    // The template rows go before their item rows, and the short circuit leaves the second batch
    // out when the first one fails. Either failure rolls back both.
    if ((rc = RunBatchOn(db.get(), tmplts.get(), "mdtmplt")) != 0 ||
        (rc = RunBatchOn(db.get(), data.get(), "mditem")) != 0) {
      db.Rollback();
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55856, 55862 -----------------------------------------------------------------------------

std::uint32_t svrUpdateCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // The request reader below fills these variables and the handler after it reads them, both by
  // reference. They must therefore live in this frame, around the whole ServeCommand call.
  char procServer[kIdWidth] = "";
  ULONG flags[4] = {0, 0, 0, 0};
  ULONG fileCount = 0;
  char paths[4][kPathWidth] = {"", "", "", ""};
  std::vector<std::vector<char>> dataFiles;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateCustomAttributeTemplates", "NRUpdateCustomAttributeTemplates",
      [&](CFldrRequest& r) -> std::uint32_t {
        // The order of the names fixes the meaning of the four paths: templates, items,
        // enumeration rows, folder managers. The operation receives paths[0] to paths[3] in this
        // same order.
        static const char* kNames[4] = {"TmpltFlag", "ItemFlag", "EnumDataFlag", "FldrManagerFlag"};
        std::uint32_t rc = r.Text("pszProcServerID", procServer, sizeof procServer);
        for (int i = 0; i < 4 && rc == 0; ++i) rc = r.Num(kNames[i], &flags[i]);
        if (rc == 0) rc = r.Num("ulDataFileCount", &fileCount);
        // Files are received after the four flags and the count have been read. With the flags 1,
        // 0, 1, 0 two files arrive and go to paths[0] and paths[2]; the other two paths stay
        // empty, which the operation treats as a set that was not sent.
        for (int i = 0; i < 4 && rc == 0; ++i) {
          if (flags[i] != 0) rc = r.RecvTmp('O', paths[i]);
        }
        // One path buffer per file as it arrives: a count the request does
        // not carry allocates nothing.
        for (ULONG i = 0; i < fileCount && rc == 0; ++i) {
          dataFiles.emplace_back(kPathWidth, '\0');
          rc = r.RecvTmp('O', dataFiles.back().data());
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The pointers are collected after the reader has added its last buffer. They keep the
        // order of arrival, and that order matters: ManageDataFiles gives the files to the
        // file-valued items by position.
        std::vector<char*> files;
        for (auto& d : dataFiles) files.push_back(d.data());
        char result[kPathWidth] = "";
        const std::uint32_t rc = f.UpdateCustomAttributeTemplates(
            r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0], paths[1], paths[2], paths[3],
            static_cast<ULONG>(files.size()), files.empty() ? nullptr : files.data(), result);
        // Called before the code is tested, so that a file written by a failed update is handed
        // over as well.
        r.Track(result);
        // Duplicate item names are not answered like other errors: the result file then lists the
        // clashing items, so the client gets the code together with the file.
        if (rc != 0 && rc != QZ_DUPLICATED_MDITEM_NAME) return r.Fail(rc, "");
        // Reached with success or with the duplicate code. Both promise a file to the client, so a
        // missing path becomes an error of its own.
        if (result[0] == '\0') return r.Fail(QZ_CANNOT_CREATE_FILE, "");
        return r.Answer(rc, "Y", nullptr, {{'C', result}});
      });
}

std::uint32_t svrCopyCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char procServer[kIdWidth] = "";
  // Room for 100 characters and the terminator, the width at which the copy procedure takes the
  // name.
  char name[101] = "";
  ULONG tmplt = 0, folder = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCopyCustomAttributeTemplate", "NRCopyCustomAttributeTemplate",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszProcServerID", procServer), NumItem("ulTmpltID", &tmplt),
                        TextItem("pszNewTmpltName", name), NumItem("ulFolderID", &folder)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG newID = 0;
        const std::uint32_t rc =
            f.CopyCustomAttributeTemplate(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, tmplt, name, folder, &newID);
        if (rc != 0) return r.Fail(rc, "");
        // The answer carries the new template id and no file; the callback sends the value while
        // newID is still in scope.
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(newID); });
      });
}

// ---- the reads ----------------------------------------------------------------------------------

namespace {

// Which builder a filter command calls.
enum class MDFilter { kTemplates, kDefinitionByFilter, kAttributes, kEnumData, kUserTemplates, kUserAttributes };

// Serves the six filter reads in two steps. The builder chosen by kind turns the client's filter
// XML into a query id and a parameter text, and GetRecordsBySQLID then runs that query and returns
// the path of a result file.
std::uint32_t ServeFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP, const char* szHandler,
                          const char* szReader, MDFilter kind) {
  // The two user commands carry a leading pszProcServerID that the other four do not, so the
  // reader must know the kind before it takes the first item.
  const bool user = kind == MDFilter::kUserTemplates || kind == MDFilter::kUserAttributes;
  char procServer[kIdWidth] = "";
  ULONG rsType = 0;
  char info[kRSInfoWidth] = "";
  std::string filter;
  return ServeCommand(
      pSocket, 1, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = user ? r.Text("pszProcServerID", procServer, sizeof procServer) : 0;
        if (rc == 0) rc = r.Items({NumItem("ulRecordSetType", &rsType), TextItem("pszRecordSetInfo", info)});
        if (rc == 0) rc = r.WholeText("pszFilterXML", &filter);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // Filled with zeros, so the parameter text is a valid empty string for a builder that
        // writes nothing into it.
        std::vector<char> params(kParamSize, '\0');
        // The attribute builder alone receives dest and record, and archive goes to that builder
        // and the enumeration one. For the other kinds these keep their start values, which the
        // shared query call below has to accept.
        char dest[QZ_MF_ID_SIZE] = "";
        char record[QZ_MF_RECORD_SIZE] = "";
        ULONG archive = 0, id = 0;
        std::uint32_t rc = 0;
        switch (kind) {
          case MDFilter::kTemplates:
            rc = CMFQuery::GetCustomAttributeTemplates(r.szSessionKey, r.szUserID, pszClientIP, pszServerID,
                                                       filter.c_str(), &id, params.data(), kParamSize);
            break;
          case MDFilter::kDefinitionByFilter:
            rc = CMFQuery::GetCustomAttributeDefinitionByFilter(r.szSessionKey, r.szUserID, pszClientIP, pszServerID,
                                                                filter.c_str(), &id, params.data(), kParamSize);
            break;
          case MDFilter::kAttributes:
            rc = CMFQuery::GetCustomAttributes(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, filter.c_str(),
                                               dest, &archive, &id, params.data(), kParamSize, record);
            // A record name set by the builder replaces the one the client sent; an empty one
            // leaves the client's name in place.
            if (rc == 0 && record[0] != '\0') CopyField(info, sizeof info, record);
            break;
          case MDFilter::kEnumData:
            rc = CMFQuery::GetCustomAttributeEnumData(r.szSessionKey, r.szUserID, pszClientIP, pszServerID,
                                                      filter.c_str(), &archive, &id, params.data(), kParamSize);
            break;
          case MDFilter::kUserTemplates:
            rc = CMFQuery::GetUserCustomAttributeTemplates(r.szSessionKey, r.szUserID, pszClientIP, pszServerID,
                                                           filter.c_str(), &id, params.data(), kParamSize);
            break;
          case MDFilter::kUserAttributes:
            rc = CMFQuery::GetUserCustomAttribute(r.szSessionKey, r.szUserID, pszClientIP, pszServerID,
                                                  filter.c_str(), &id, params.data(), kParamSize);
            break;
        }
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "%s: the filter's query = %d\n", szHandler, static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        char file[kPathWidth] = "";
        // An empty destination is passed as a null pointer. In practice that covers five of the
        // six kinds, as dest can be filled for the attribute read alone.
        rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, dest[0] != '\0' ? dest : nullptr,
                                 archive, 1, id, rsType, info, nullptr, params.data(), file);
        r.Track(file);
        // Success without a path would send the client an answer with no file behind it, so it is
        // turned into an error before the common test.
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "Y", nullptr, {{'C', file}});
      });
}

// 55860 and 55852: the items of one template as XML under the client's
// record name.
std::uint32_t ServeTemplateItems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP, const char* szHandler,
                                 const char* szReader, bool bUser) {
  char procServer[kIdWidth] = "";
  ULONG tmplt = 0;
  char info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszProcServerID", procServer), NumItem("ulTmpltID", &tmplt),
                        TextItem("pszRecordSetInfo", info)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        // Either branch ends in SaveTemplateItems. The flag keeps the two commands on their own
        // methods, while reading the request and answering it are shared.
        const std::uint32_t rc =
            bUser ? f.GetUserCustomAttributeDefinition(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, tmplt,
                                                       info, file)
                  : f.GetCustomAttributeDefinition(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, tmplt, info,
                                                   file);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        // The path is tested apart from the code because the answer below names a file to send.
        if (file[0] == '\0') return r.Fail(QZ_CANNOT_CREATE_FILE, "");
        return r.Answer(0, "Y", nullptr, {{'C', file}});
      });
}

}  // namespace

std::uint32_t svrGetCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetCustomAttributeTemplates",
                     "NRGetCustomAttributeTemplates", MDFilter::kTemplates);
}

std::uint32_t svrGetCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeTemplateItems(pSocket, pszServerID, pszClientIP, "svrGetCustomAttributeDefinition",
                            "NRGetCustomAttributeDefinition", false);
}

// Takes filter XML where svrGetCustomAttributeDefinition takes a template id, so it goes through a
// query builder and not through query 52046.
std::uint32_t svrGetCustomAttributeDefinitionByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetCustomAttributeDefinitionByFilter",
                     "NRGetCustomAttributeDefinitionByFilter", MDFilter::kDefinitionByFilter);
}

// The one filter read whose builder can name a destination server and replace the client's record
// name.
std::uint32_t svrGetCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetCustomAttributes", "NRGetCustomAttributes",
                     MDFilter::kAttributes);
}

// The builder for this kind sets the archive value but has no destination output, so the query is
// run with a null destination.
std::uint32_t svrGetCustomAttributeEnumData(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetCustomAttributeEnumData",
                     "NRGetCustomAttributeEnumData", MDFilter::kEnumData);
}

// ---- user custom attributes --------------------------------------------------------------------

std::uint32_t svrUpdateUserCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char procServer[kIdWidth] = "";
  char tmplts[kPathWidth] = "", data[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateUserCustomAttributeTemplate", "NRUpdateUserCustomAttributeTemplate",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("pszProcServerID", procServer, sizeof procServer);
        // Both files are read without a flag before them, the template set first. The operation
        // then refuses a template set without rows.
        if (rc == 0) rc = r.RecvTmp('O', tmplts);
        if (rc == 0) rc = r.RecvTmp('O', data);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc =
            f.UpdateUserCustomAttributeTemplate(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, tmplts, data);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "");
      });
}

std::uint32_t svrGetUserCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetUserCustomAttributeTemplates",
                     "NRGetUserCustomAttributeTemplates", MDFilter::kUserTemplates);
}

std::uint32_t svrGetUserCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeTemplateItems(pSocket, pszServerID, pszClientIP, "svrGetUserCustomAttributeDefinition",
                            "NRGetUserCustomAttributeDefinition", true);
}

std::uint32_t svrGetUserCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeFilter(pSocket, pszServerID, pszClientIP, "svrGetUserCustomAttributes", "NRGetUserCustomAttribute",
                     MDFilter::kUserAttributes);
}
