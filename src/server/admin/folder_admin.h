// The administration commands of the folder service: folder authorities
// (55227-55229), object validity (55340), process folders and searches
// (55330, 55321, 55320), the server time (55300) and the typed file
// download (55100, 55105 on the owning server).
//
// The request dump file of a forwarded download (55105), in order:
//   ULONG   file type
//   ULONG   number 1
//   ULONG   number 2
//   LPSBYTE the member who asked (at most 10 characters): the owner serves
//           the file with that member's rights
// The answer dump holds the file as its one file item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/folder/qzsfolder.h"

class CDConnection;

namespace qzfolder {
class CFldrRequest;
}

namespace qzfolder {

// The folder id of 55320 that stands for every folder of the kind.
inline constexpr ULONG kAllFolders = 0xFFFFFFFFu;
// Records of a validity statement.
inline constexpr ULONG kValidityBatch = 10;
// Parameter text of 55320 (6144 characters).
inline constexpr std::size_t kSearchParamWidth = 6145;
// Folder name of 55330.
inline constexpr std::size_t kFolderNameWidth = 101;
// Server time text of 55300.
inline constexpr std::size_t kServerTimeWidth = 24;
// The command a forwarded download becomes on the owning server.
inline constexpr ULONG kMultiDownloadFileCommand = 55105;
// The authority folder of the system settings file.
inline constexpr ULONG kSystemIniAuthFolder = 109;

// True for the catalogue queries a process search (55320) may name, those
// marked "//@procsearch" in db/query (qzq::kProcessSearch): their
// statements select instances under the alias a, take the server id as
// their first value and end in a where clause for the folder condition.
bool IsProcessSearchQuery(ULONG ulQueryID);
// True for the file types 55100 serves; IsForwardedFileType for those it
// may fetch from another server.
bool IsDownloadFileType(ULONG ulType);
bool IsForwardedFileType(ULONG ulType);
// The transfer letter of a downloaded file of the type: 'R' plain, 'O'
// compressed; an attachment goes compressed ('C') under file-level PKI, as
// the stored file or as its copy enciphered again for the member.
UWORD DownloadTransferKind(ULONG ulType, int bDelete);

// A request text that names directories of a stored path (a server id, a
// language id): shorter than the width, no '/' and no "..".
bool IsPathText(const char* pszText, std::size_t width);
// Reads such a text unbounded off the request: 1225 when it is longer than
// its field or not a name of the store, before any path is built.
std::uint32_t ReadPathText(CFldrRequest& r, const char* szName, char* szField, std::size_t width);
// The right behind a file type of 55100 for the member on this server:
// item view on the definition's folder (32) or the custom-attribute
// template's (5044, whose latest version lands in *pulTemplateID), every
// right on the system settings' (5072) or the LDAP settings' (7060)
// authority folder; 0 for the other types.
std::uint32_t CheckDownloadRight(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG ulType,
                                 ULONG ulParam1, ULONG* pulTemplateID);

// Records the PKI type of a definition (query 51063) in a transaction of
// its own session; 6003 when there is no such definition.
std::uint32_t SetPKIType(const char* pszServerID, ULONG ulProcDefID, char bPKIType);

// Whether the member may see the process: the view of the folder's
// contents or of its items on its instance or archive folder (live
// database, then the archive database). 2520 otherwise.
std::uint32_t MaySeeProcess(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, const char* pszMemberID);
// The instance folder and archive folder of an instance (1225 unless
// exactly one row).
std::uint32_t GetFolderIDs(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, ULONG* pulInstFldrID,
                           ULONG* pulArchFldrID);
// Appends " and a.instfldrid in (...) order by a.procid desc" (kind 'I',
// "a.archivefldrid" for 'S') to the statement: the folders of the kind the
// member may see (limited to the ids given when ulFolderCount is not 0),
// "0" when none. 1225 for another kind.
std::uint32_t GetFolderConditionString(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                       ULONG ulFolderType, ULONG ulFolderCount, const std::uint32_t* pulFolderIDs,
                                       std::string* pStatement);

// Name checks of the server registries (admin_servers.cc): *pRetVal 1 when
// another outside server of the service type, or another server of the
// registry, than the given id bears the name.
std::uint32_t CheckVAServerNameDuplicated(CDConnection* pConn, const char* pszServerName, const char* pszSVCType,
                                          const char* pszServerID, int* pRetVal);
std::uint32_t CheckServerNameDuplicated(CDConnection* pConn, const char* pszServerName, const char* pszDomainID,
                                        int* pRetVal);


// The steps before an administrator replaces a settings file of this
// server: the session check, every right on the authority folder
// ulFolderID (kQuiet: the session opened without a line) and the edit lock
// of type cType on the root held by the member ("IsCheckOutUser() = %d"
// logged when not).
std::uint32_t CheckSettingsLockHolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      ULONG ulFolderID, char cType, OpenLog log);
}  // namespace qzfolder
