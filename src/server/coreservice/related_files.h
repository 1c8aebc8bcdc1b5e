// The files a process definition or a process instance owns in the
// server's file store (flow diagrams, definition XML, activity and
// work-item information, scripts, attachments, work-item applications), and
// the bookkeeping walks that store their total size per definition and per
// instance in procdeffileinfo and procfileinfo.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// Paths of a file list are fixed slots of this many bytes; the list grows
// by kRelatedFileBlock slots at a time.
inline constexpr ULONG kRelatedFilePathSize = 256;
inline constexpr ULONG kRelatedFileBlock = 7;  // DEFAULT_FILE_COUNT
// Size rows written per batch.
inline constexpr ULONG kRelatedFileFlushCount = 50;  // BUFF_FLUSH_COUNT

// The paths of every file of a definition or an instance, on the caller's
// open connection: *lplpszFileName a new list (VyFree) of *lpulFileCount
// slots of kRelatedFilePathSize bytes. 0, or 2000 or the code of a
// catalogue query with count 0 and no list.
std::uint32_t GetAllDefRelatedFiles(CDConnection* pcn, const char* lpszSvrID, ULONG ulProcDefID,
                                    ULONG* lpulFileCount, LPSBYTE* lplpszFileName);
std::uint32_t GetAllArchiveRelatedFiles(CDConnection* pcn, const char* lpszSvrID, ULONG ulProcID,
                                        ULONG* lpulFileCount, LPSBYTE* lplpszFileName);

// The sum of the sizes of the listed files that exist as regular files.
unsigned long long RelatedFilesSize(ULONG ulFileCount, const char* lpszFileName);

// Check the session, then replace the size rows of every definition
// (every instance) with one row each: server id, id, total size of its
// files that could be opened, number of its listed files. Rows are written
// in batches of 50; the definition walk commits once at the end, the
// instance walk after every batch (and sleeps 10 ms per instance), so that
// batches committed before a failure stay. 0 or the first failure's code.
std::uint32_t DBUpdateDefRelatedFileSize(const char* lpszSessionKey, const char* lpszUserID,
                                         const char* lpszClientIP);
std::uint32_t DBUpdateProcRelatedFileSize(const char* lpszSessionKey, const char* lpszUserID,
                                          const char* lpszClientIP);
