// Custom-attribute templates of the folder service: the database routines
// of the template update (55856) and of the propagation of item changes into
// the definitions of the process definitions that use a template, and the
// stored files they write. Each routine works on the caller's connection
// inside its transaction and returns 0 or a code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"

class CDConnection;

namespace qzfolder {

// Pairs of old and new template ids of one request, searched from the first
// pair (the first match wins).
using MDIDList = std::vector<VY_DUAL_IDNUM>;
// The new id of the first pair whose old id is ulOldID.
bool FindNewMDTmpltID(const MDIDList& list, ULONG ulOldID, ULONG* pulNewID);

// Stored files of one request, written to their places only after its
// transaction committed: Stage copies the source beside the target under a
// staging name (the target's directory is made), Commit renames every staged
// file into place, and a plan that was not committed removes what it staged.
// Later stages of a target replace earlier ones.
class CMDFilePlan {
 public:
  CMDFilePlan() = default;
  ~CMDFilePlan();
  CMDFilePlan(const CMDFilePlan&) = delete;
  CMDFilePlan& operator=(const CMDFilePlan&) = delete;
  std::uint32_t Stage(const std::string& from, const std::string& to);
  // The file a stored path will hold after the commit: the staged copy, the
  // stored file when none is staged, or "" when neither exists.
  std::string Source(const std::string& stored) const;
  std::uint32_t Commit();

 private:
  struct Entry {
    std::string staged, target;
  };
  std::vector<Entry> m_entries;
  bool m_committed = false;
};

// The path of the item data file (kind 5044) and of the definition data file
// (kind 32).
std::string MDItemFileName(const char* pszServerID, ULONG ulMDTmpltID, ULONG ulItemSeq);
std::string MDataDefFileName(const char* pszServerID, ULONG ulProcDefID, ULONG ulDefSeq);

// The routines of the update, in the order the update calls them.
std::uint32_t GetLastMDTmpltID(CDConnection* pConn, const char* pszServerID, ULONG ulOrgMDTmpltID,
                               ULONG* pulLastMDTmpltID);
std::uint32_t GetParentFolderByParentTmpltID(CDConnection* pConn, const char* pszServerID, ULONG ulParentMDTmpltID,
                                             ULONG* pulFolderID);
// Appends the folder row of a new template to *ppFolderRS (made from the
// empty "fldrlist" record set on first use) and points the manager rows of
// the client's folder id at the new folder.
std::uint32_t UpdateFolderAboutTemplate(CDRecordSet** ppFolderRS, CDRecordSet* pManagerRS, const char* pszServerID,
                                        ULONG ulNewMDTmpltID, ULONG ulClientFolderID, ULONG ulNewFolderID);
std::uint32_t ModifyMDTmpltByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pTmpltRS,
                                          CDRecordSet* pItemRS, CDRecordSet** ppFolderRS, CDRecordSet* pManagerRS,
                                          MDIDList* pAddIDList, MDIDList* pModIDList);
std::uint32_t ModifyMDItemByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                         const MDIDList& addIDList, MDIDList* pModIDList);
// The same for an enumeration row; rows of a template added in the same
// request take its new id as its items do.
std::uint32_t ModifyEnumDataByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pEnumRS,
                                           const MDIDList& addIDList, MDIDList* pModIDList);
std::uint32_t ModifyMDTmpltIDDeleteRS(CDRecordSet* pRS, const MDIDList& modIDList);
std::uint32_t SetLastMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pTmpltRS);
// 0 when no item name clashes, else 4093 with the clashing rows under
// "QZMDDupNameLists" in pszResultFile (257 bytes).
std::uint32_t CheckDuplicateMDItemName(CDConnection* pConn, CDRecordSet* pItemRS, char* pszResultFile);
std::uint32_t CopyMDTables(CDConnection* pConn, const char* pszServerID, ULONG ulOldID, ULONG ulNewID);
std::uint32_t CopyMDFiles(CDConnection* pConn, const char* pszServerID, ULONG ulOldID, ULONG ulNewID,
                          CMDFilePlan* pFiles);
std::uint32_t CopyAllMDTableAndFiles(CDConnection* pConn, const char* pszServerID, const MDIDList& modIDList,
                                     CMDFilePlan* pFiles);
std::uint32_t setDirtyFalseMDItem(CDRecordSet* pItemRS);
std::uint32_t ManageParentMDTable(CDConnection* pConn, CDRecordSet* pTmpltRS);
std::uint32_t ManageDataFiles(CDRecordSet* pItemRS, ULONG ulFileCount, char** ppszDataFiles, CMDFilePlan* pFiles);
// The item rows with value type "F" and data-file mark "T".
ULONG CountMDItemDataFiles(CDRecordSet* pItemRS);
std::uint32_t SaveModifyMDtmpltRS(CDConnection* pConn, const char* pszServerID, const MDIDList& modIDList,
                                  char* pszResultFile);

// Propagation of the marked item rows into the process definitions.
std::uint32_t PropagateCustomAttributes(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                        CDRecordSet* pEnumRS, CMDFilePlan* pFiles);
std::uint32_t PropagateAddCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                          CMDFilePlan* pFiles);
std::uint32_t PropagateUpdateCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS);
std::uint32_t PropagateDeleteCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS);
std::uint32_t GetMaxMDataDefSeq(CDConnection* pConn, const char* pszServerID, ULONG ulProcDefID, ULONG* pulSeq);

// Small helpers of the family's record sets.
ULONG MDNum(CDRecordSet& rs, const char* pszName);
std::uint32_t MDPutNum(CDRecordSet& rs, const char* pszName, ULONG ulValue);
std::uint32_t MDPutText(CDRecordSet& rs, const char* pszName, const char* pszValue);

}  // namespace qzfolder
