// Publication of project objects to the operational environment and their
// import back into projects: the routines of the folder service's
// publication commands (55877, 55878, 55866, 55932), on the caller's
// connection and, where they write, inside its transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/folder/qzsfolder.h"

class CDConnection;
class CDRecordSet;

namespace qzfolder {

// One row of an object list: the client's columns as read and the values
// the check writes. A row the server adds has bAdded set.
struct PublishRow {
  ULONG ulID = 0;
  char cType = 'A';
  ULONG ulOrgID = 0;
  ULONG ulParentID = 0;
  bool bAdded = false;
  ULONG ulFolderID = 0;
  std::string fldrpath, name, state;
  ULONG ulPublishFolderID = 0;
  ULONG ulPrePublishableID = 0;
  ULONG ulAuth = 0;
  ULONG ulEtcInfo = 0;
  ULONG ulProjectID = 0;
  std::string apptype;
};

// The object list of a request: its record set (the client's file, rows
// added at the end) and the rows in list order.
struct PublishList {
  std::unique_ptr<CDRecordSet> rs;
  std::vector<PublishRow> rows;
  ULONG ulClientRows = 0;
};

// The latest project version of an origin (52077 'D', 52078 otherwise);
// 1225 unless exactly one row, with the recommended action logged.
std::uint32_t GetLastVersionObjectID(CDConnection* pConn, const char* pszServerID, char cType, ULONG ulOrgID,
                                     ULONG* pulID);
// Steps of the completed list; the record sets are null when their list
// is empty.
std::uint32_t MakeFullObjectRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszObjectFile,
                                      PublishList* pList, std::unique_ptr<CDRecordSet>* pDefs,
                                      std::unique_ptr<CDRecordSet>* pApps);
std::uint32_t CheckConstraints(CDConnection* pConn, const char* pszServerID, const char* pszUserID, int bPublish,
                               PublishList* pList, CDRecordSet* pDefs, CDRecordSet* pApps);
std::uint32_t MakeAndCheckConstraintFullRS(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                           const char* pszObjectFile, int bPublish, PublishList* pList,
                                           std::unique_ptr<CDRecordSet>* pDefs, std::unique_ptr<CDRecordSet>* pApps);
// The list written back into its record set and saved as the legacy XML
// record set "QZDependencyItems".
std::uint32_t SavePublishList(PublishList* pList, char* pszResultFile);
// Result code of a row (0, 1 or 2).
std::uint32_t CheckPublishableResult(char cState, ULONG ulPublishedFolderID, ULONG ulAuth, ULONG* pulResult);
std::uint32_t GetFldrPathinProject(CDConnection* pConn, ULONG ulObjectID, char cType, const char* pszServerID,
                                   std::string* pPath);
std::uint32_t CheckDuplicationNameExistInFolder(CDConnection* pConn, const char* pszServerID, char cType,
                                                ULONG ulOrgID, ULONG ulFolderID, const char* pszEnv,
                                                const std::string& name, bool* pbExists);

// Publication folders.
std::uint32_t makeAuthMemberIDListofProject(CDConnection* pConn, ULONG ulProjectID, LPVY_CHECKOUT* ppMembers,
                                            ULONG* pulCount);
std::uint32_t makeProjectAuthFldrMemberList(CDConnection* pConn, ULONG ulProjectID, const char* pszServerID,
                                            const VY_CHECKOUT* pMembers, ULONG ulCount, CDRecordSet* pFolders,
                                            std::unique_ptr<CDRecordSet>* pFldrMembers,
                                            std::unique_ptr<CDRecordSet>* pPublishFolders);

// The handler of a project update sent as the project id, a flag and, when
// the flag is set, a record-set file (55866, 55932): the method gets the id
// and the file's path; the reply is the acknowledgement and an empty
// protocol string. szMethod names the method in the failure line.
using ProjectFileMethod = std::uint32_t (CQZSFolder::*)(char*, const char*, const char*, const char*, ULONG,
                                                        const char*);
std::uint32_t ServeProjectFileUpdate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP, const char* szHandler,
                                     const char* szReader, const char* szFlag, ProjectFileMethod method,
                                     const char* szMethod);

}  // namespace qzfolder
