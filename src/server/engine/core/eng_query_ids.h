// Catalogue query ids the engine core runs (db/query).
#pragma once

#include "common/runtime/qztypes.h"

// A member's row by member id: Name, DeptName, JobTitleName, ...
constexpr ULONG QUERY_ENG_MEMBER_BY_ID = 400000;
// The authority bits of a process (ProcAuth) by process id.
constexpr ULONG QUERY_ENG_PROC_AUTH = 1083;
// The login sessions (MemberID, IPAddr) of ten members.
constexpr ULONG QUERY_ENG_USRSESSION_OF_MEMBERS = 402800;
