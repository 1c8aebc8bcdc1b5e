// Audit events of processes, activities, work items and global process
// variables, recorded through the stored procedures "sp_create_audit" and
// "sp_create_grlvntdata_audit" on the caller's connection (inside the
// caller's transaction) when server.ini [Event] selects them.
//
// [Event] EventLog (default "True"): events are recorded only when it is
// "True" in any case. [Event] EventLogLevel (default "All"): "All" selects
// every category, "Proc" 8, "Act" 1, "Witem" 32, "Error" 4,
// "StartAndComplete" 64 (names in any case); any other text adds per letter
// A 1, C 2, E 4, P 8, R 16, W 32. Both are read once per process.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// Level bits.
constexpr ULONG QZ_EVENT_ACT = 1;
constexpr ULONG QZ_EVENT_C = 2;
constexpr ULONG QZ_EVENT_ERROR = 4;
constexpr ULONG QZ_EVENT_PROC = 8;
constexpr ULONG QZ_EVENT_R = 16;
constexpr ULONG QZ_EVENT_WITEM = 32;
constexpr ULONG QZ_EVENT_START_AND_COMPLETE = 64;
constexpr ULONG QZ_EVENT_ALL = 127;

// The recording switch (1 or 0) and the level (0 while off). 0.
std::uint32_t uGetEventFlag(UWORD* lpuwEventLogFlag, ULONG* lpulEventLogLevel);

// Records one audit event of category A, C, P, R or W when the level selects
// it (or when the level has the error bit and Event_errCode is not 0).
// 0 when recorded or not selected, else the execution's code.
std::uint32_t suAddEvent(const char* szSvrID, const char* szSvrTime, CDConnection* lpcDConn, char bEventCategory,
                         char bEventKind, const char* szUsrID, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                         ULONG ulWitemAppSeq, std::uint32_t Event_errCode, const char* szRealUsrLoginID,
                         const char* pszObjName, const char* szAuditDescription);

// Records the change of a global process variable when the level has the
// work-item bit. 0 when recorded or not selected, else the execution's code.
std::uint32_t suAddGRlvntDataEvent(CDConnection* lpcDConn, const char* szSvrID, ULONG ulGRlvntDataID,
                                   char bValueType, ULONG ulProcDefID, const char* szSvrTime, const char* szUsrID,
                                   const char* szName, const char* szDscpt, const char* szDispValue,
                                   const char* szValue);
