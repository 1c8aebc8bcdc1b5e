// State of one paged request and the information file of its pages.
//
// Information file "<base>.inf": 8-byte records appended one after another,
// each the current page count and the total page count as 32-bit numbers in
// host byte order; a total of 0xFFFFFFFF means later pages are still being
// written. Readers take the last record.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/support/page_info.h"

// Total page count while pages are still being written.
inline constexpr std::uint32_t kPagesStillWriting = QZ_PAGES_STILL_WRITING;

// Waits, at most ulTimeoutMs milliseconds, until page ulPageNo of the paged
// request with the base name is written (page 1 is there when the query
// returns). 0; QZ_ERROR_FAILED when the writer stopped on an error before
// that page (information record with total 0); QZ_OUT_OF_RANGE beyond the
// last page; QZ_ERROR_TIMEOUT. The last information record is left in
// *pPageInfo.
std::uint32_t WaitForPaginationPage(const char* lpszBaseName, ULONG ulPageNo, ULONG ulTimeoutMs,
                                    PAGINATIONINFO* pPageInfo);
