// Application templates (table apptmplt): the routines the application
// commands 55101, 55200-55204 and 55834 share, and the copy step the
// publication and import commands reuse.
//
// A template lives in versions that share its origin id (orgappid); the
// latest version of an origin in an environment ('O' operational, 'P'
// project, 'T' testing) carries isfinal 'T'. The folder of a row is fldrid
// in the operational environment and prjfldrid elsewhere, on the server
// fldrsvrid. A template's file lives in the file store (kind 2, by server
// id and application id), in the document vault (dmdocrtype 'L'), on the
// form server (type 'W' without invokedmethod "old") or on the web-service
// application server (type 'X').
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

namespace qzfolder {

// The template row of one application id (query 1071): null with 5760 when
// there is not exactly one row.
std::uint32_t ReadAppRow(CDConnection* pConn, const char* pszServerID, ULONG ulAppID,
                         std::unique_ptr<CDRecordSet>* pRow);
// The folder of a row in its environment: fldrid for 'O', else prjfldrid.
ULONG AppFolderOf(CDRecordSet& row, char cEnvType);
// True for a template whose definition the form server keeps: type 'W'
// whose invokedmethod is not "old" (any case).
bool IsFormServerApp(const std::string& type, const std::string& invokedMethod);
// True for a ten-character server id of letters and digits only: the only
// ids a stored file's path is made from.
bool IsPlainServerID(const char* pszServerID);

// The folder of the latest version of the origin in the environment.
// 1225 without a latest version, 4320 without its row.
std::uint32_t GetFolderIDFromAppID(CDConnection* pConn, const char* pszServerID, const char* pszOriginID,
                                   char cEnvType, ULONG* pulFolderID);
// The vault document id (1025 bytes) of the latest project version.
std::uint32_t GetDMDocIDFromAppID(CDConnection* pConn, const char* pszServerID, const char* pszOriginID,
                                  char* pszDMDocID);
// Ends the version ulAppID as the latest one (isfinal 'T' to 'F', query
// 1017); 5901 when no row changed.
std::uint32_t DeleteApplication(CDConnection* pConn, const char* pszServerID, ULONG ulAppID);
// Every version of each delete row's origin in its environment, in one set
// with every row marked delete (*ppCombined stays null without delete
// rows). 0 or the first failed lookup's code.
std::uint32_t AppendAllVersionRecordSetForDelete(CDConnection* pConn, CDRecordSet* pRequest,
                                                 CDRecordSet** ppCombined);
// Deletes the stored application file of each listed version; missing
// files are passed over. Always 0.
std::uint32_t DeleteAppFiles(ULONG ulCount, const VY_MIXED_ID* pList);
// Copies one template inside the caller's transaction ("sp_copy_app"),
// then its stored file and, with bCalledByCopy for type 'X', its
// registration on the web-service application server. No right is checked.
std::uint32_t CopySingleAppWithoutAuthCheck(int fDebug, CDConnection* pConn, const char* pszServerID,
                                            const char* pszSrcFldrSvrID, ULONG ulSrcFldrID, ULONG bSrcIsProject,
                                            ULONG ulSrcAppID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                                            ULONG bDstIsProject, ULONG ulNewAppID, int bCalledByCopy);

}  // namespace qzfolder
