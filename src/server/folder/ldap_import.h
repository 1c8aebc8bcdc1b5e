// The LDAP import (55896): one synchronisation result of a directory
// package, a departments and a users record-set file with edit marks and
// temporary ids, applied to the organisation under the requester's
// department lock, row by row (a row that fails is logged and skipped), in
// one transaction.
//
// Its files, in <web store>/vistrels/ldap/log, named by the caller's file
// id (a plain id: letters and digits, at most ten):
//   <id>.rst  status, rewritten whole: "yes"/"no" job titles done, line end,
//             "yes"/"no" departments done, line end, "<users done>/<users>"
//   <id>.err  error log, emptied when an import of the id starts
//   <id>.log  success log, growing across imports
// A log line: "YYYY-MM-DD hh:mm:ss \"<ldap dn>\" \"<text>\"\n" (local time;
// "Success" in the success log).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

namespace qzfolder {

// True for a file id that may name the import files.
bool IsPlainFileID(const char* pszFileID);
// The path of an import file of the id ("rst", "err", "log").
std::string LDAPImportFile(const char* pszFileID, const char* pszExtension);

void LeaveStatLog(const char* pszFileID, bool bJobTitlesDone, bool bDeptsDone, ULONG ulUsersDone, ULONG ulUsers);
void RemoveStatLog(const char* pszFileID);
void RemoveErrorLog(const char* pszFileID);
// An error line when pszError is given and not empty, else a success line.
void LeaveLog(const char* pszFileID, const char* pszDN, const char* pszError);

// A job-title map entry: the temporary id "_<n>" and its new id.
using JobTitleMap = std::vector<std::pair<std::string, std::string>>;

// Resolves the job title of the users record set's current row: an
// existing title of exactly that name, else a new one ("_<count>", placed
// after the largest disporder) added to pJobTitles and the map.
std::uint32_t CheckJobtitleRS(const char* pszServerID, CDRecordSet* pUsers, CDRecordSet* pJobTitles,
                              ULONG* pulAddedJobTitles, JobTitleMap* pMap);

// Writes the record set row by row into table member: kind 9 departments,
// 8 users (new users join pszDefAuthGroupID when given); a row that fails is
// logged and passed over. 1225 for another kind.
std::uint32_t UpdateOrgsIgnoreError(ULONG ulKind, CDConnection* pConn, const char* pszUserID, CDRecordSet* pRS,
                                    const char* pszDefAuthGroupID, const char* pszFileID);

}  // namespace qzfolder
