// The pieces of the engine operations of CQZSessionTCP that tests drive
// on their own: the retry of engine commands, the identifier lists built
// from record-set rows and the mapping of the completion flag.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/runtime/qzrecords.h"

namespace QZXML {
class CXMLResultSetImpl;
}

// The retry count of a QZSA_RETRY_ERROR_1001 text: its leading decimal
// number, 0 for none, for no digits and below 0.
int SAParseRetryCount(const char* pszValue);

// Sends once, and again after 1001 or 6003 up to count more times with a
// pause before each further attempt; the result of the last send. A 1001
// or 6003 that follows a server's acknowledgement 0 is returned at once:
// the server took the command, so it is never sent twice.
std::uint32_t SARetryEngineCommand(int count, const std::function<std::uint32_t()>& send,
                                   const std::function<void()>& pause);

// The identifier list sent beside a file list of ulFileCount files: the
// identifiers in order, missing ones as 0, surplus ones left out.
std::vector<unsigned long> SAFitIDList(const std::vector<unsigned long>& ids, unsigned long ulFileCount);

// The completion flag sent for lCompleted: 0 partial (2), 1 complete (1),
// above 1 ad-hoc activity (3), below 0 unchanged.
unsigned long SACompletionFlag(long lCompleted);

// MAPID of every visible application row that has a MAPID and a TYPE
// beginning with "F", "D" or "B".
std::vector<unsigned long> SAApplicationIDs(QZXML::CXMLResultSetImpl& rs);

// For every visible attachment row marked "A" or "M" (and, with
// fSizeMustChange, whose SIZE field is marked "T"): its MAPID or 0, and a
// further 0 when DMDOCRTYPE begins with "O".
std::vector<unsigned long> SAAttachmentIDs(QZXML::CXMLResultSetImpl& rs, bool fSizeMustChange);

// Items of a list separated by vertical tabs: 0 for none, else the
// separators plus one.
unsigned long SAListItemCount(const char* pszList);

// The objects of the four ";"-ended lists of an application-definition
// move (object servers, definition ids, folder servers, folder ids), taken
// in step while every list has an entry left: 19033 for a count of 0 or
// below, 19000 (nothing kept) for an item over 10 characters or when the
// entries found are not exactly lAppDefIDCount.
std::uint32_t SAParseAppDefinitionLists(const char* szSvrIDs, const char* szAppDefIDs, const char* szFolderServerIDs,
                                        const char* szFolderIDs, long lAppDefIDCount, std::vector<VY_PRJOBJ>* out);
