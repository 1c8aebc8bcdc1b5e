// The work-item family of the folder service (55402, 55420, 55605): its
// query ids, limits and the dump file of a forwarded list.
//
// A forwarded list's dump file (forward_dump_file.h items, in order):
//   ULONG   query id (50086, 50088 or 50119)
//   LPSBYTE column info (at most 6144 characters)
//   LPSBYTE parameter text (at most 6144 characters, character 11 between
//           values; every value is bound on the owner)
//   ULONG   record-set type, always 'R'
//   LPSBYTE record-set info (at most 2048 characters)
//   ULONG   archive flag
//   LPSBYTE the member who asked (at most 10 characters): the owner answers
//           50119 only when that member may see the work item
// The answer dump holds the RAW record-set file as its one file item.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime/qztypes.h"

class CDUMPFILE;

namespace qzfolder {

// Catalogue queries of the work-item lists.
inline constexpr ULONG kQueryWitemsOfGroup = 50080;
inline constexpr ULONG kQueryWitemsOfMember = 50082;
inline constexpr ULONG kQueryRecallable = 50084;
inline constexpr ULONG kQueryRecallableSorted = 50085;
inline constexpr ULONG kQueryWitemsOfProcess = 50086;
inline constexpr ULONG kQueryWitemsOfActivity = 50088;
inline constexpr ULONG kQueryWitemsByType = 50111;
inline constexpr ULONG kQueryWitemsByTypeSorted = 50112;
inline constexpr ULONG kQueryWitemByID = 50119;
inline constexpr ULONG kQueryNewWitemsOfUser = 402608;

// The command a forwarded list becomes on the owning server.
inline constexpr ULONG kMultiGetWorkitemsCommand = 55420;

// Limits of the forwarded list's dump file.
inline constexpr std::size_t kWitemFwdColumnInfoMax = 6144;
inline constexpr std::size_t kWitemFwdParamMax = 6144;
inline constexpr std::size_t kWitemFwdRSInfoMax = 2048;
// Record-set info of 55605 (2048 characters).
inline constexpr std::size_t kWitemPageRSInfoWidth = 2049;
// Key variables of "sp_get_witem_info": pairs, name and value widths.
inline constexpr std::size_t kWitemKeyPairMax = 10;
inline constexpr std::size_t kWitemKeyNameMax = 100;
inline constexpr std::size_t kWitemKeyValueMax = 6000;

// Writes the items of a forwarded list into the open dump file.
std::uint32_t WriteWitemListDump(CDUMPFILE* pDump, ULONG ulSQLID, const char* pszColumns, const char* pszParams,
                                 const char* pszRSInfo, ULONG bIsArchive, const char* pszAskingUserID);

}  // namespace qzfolder
