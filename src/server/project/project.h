// The project family of the folder service: a project is its folder row of
// type 'J' (prjid = fldrid), a role of a project a member row of type 'A'
// whose deptid is the project's folder id in decimal and whose id is
// "prja" and six digits. The routines run on the caller's connection and,
// where they write, inside its transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "common/runtime/qztypes.h"
#include "server/folder/project_folder.h"
#include "server/query/folder_list.h"

class CDConnection;
class CDRecordSet;
class CDSessionScope;

namespace qzfolder {

// The authority folder of project creation.
inline constexpr ULONG kProjectAuthFolder = 130;
// The condition width of the project builders.
inline constexpr std::size_t kProjectConditionWidth = 4097;

// The projects of the server (query 1161 with the condition, 1160 without;
// the condition is a project builder's or the add command's, never a
// client's text, and is checked as a builder fragment). With ppEmptyRS an
// empty record set of the result's columns (the caller deletes it). One
// FOLDERLIST entry per row with ulAuth 0xFFFFFFFF (VyMalloc, freed by the
// caller). 1225 without a result set or its structure, 2000 without memory,
// else the database's code. ulQueryID is only logged.
std::uint32_t GetAllProject(CDConnection* pConn, const char* pszServerID, CDRecordSet** ppEmptyRS, ULONG ulQueryID,
                            const char* pszCondition, LPFOLDERLIST* ppFolders, ULONG* pulCount, int nDebug = 0);
// One unchanged row per entry that holds any bit, in order.
std::uint32_t MakeProjectRecordSet(CDRecordSet* pRS, const FOLDERLIST* pFolders, ULONG ulCount, int nDebug = 0);
// Writes the updated rows of the project set to fldrlist, the role-member
// set to usrgrpprtcp and the manager set to fldrmanagerlist (each when
// given and not empty), stopping at the first failure.
std::uint32_t UpdateProjectProc(CDConnection* pConn, CDRecordSet* pProjects, CDRecordSet* pRoleMembers,
                                CDRecordSet* pManagers, int nDebug = 0);
std::uint32_t UpdateProjectProc(CDConnection* pConn, CDRecordSet* pRoleMembers, CDRecordSet* pManagers,
                                int nDebug = 0);
// "sp_check_publishauthgrp_member": the project's publication role in step
// with its roles (db/597_projects.sql); role and participant may be null.
std::uint32_t CheckPublishAuthGroupMember(CDConnection* pConn, const char* pszServerID, ULONG ulProjectID,
                                          const char* pszProjectRoleID, const char* pszPrtcpID, int nDebug = 0);

// A new role id from the server's counter "MemberID" (its own short
// transaction: a number once reserved stays used).
// Whether a member holds a role id of the numbers ulFirst to ulLast.
std::uint32_t ProjectRoleIDsInUse(CDConnection* pConn, ULONG ulFirst, ULONG ulLast, bool* pbInUse);
// How many numbers a new role id passes over at most before it gives up.
constexpr int kProjectRoleIDTries = 64;
std::uint32_t GenerateProjectRoleNewID(CDConnection* pConn, const char* pszServerID, char* pszRoleID,
                                       int nDebug = 0);
// 0 when no other role of the project bears the name, 5902 when one does;
// 1225 when the count does not come back as one row.
std::uint32_t CheckDuplicateProjectRoleName(CDConnection* pConn, ULONG ulProjectID, const char* pszRoleID,
                                            const char* pszName);
// The project of a role of the server (the role statement 1171 with the
// role id bound); 1225 unless exactly one role row is found.
std::uint32_t GetProjectIDFromProjectRole(CDConnection* pConn, const char* pszServerID, const char* pszRoleID,
                                          ULONG* pulProjectID);

// A member row of a project folder (query 51012): member type 'A', not
// excluded, display order 101, the bits and the name given.
std::uint32_t AddProjectFolderMember(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID,
                                     const std::string& who, ULONG ulAuth, const std::string& name);

// The end of a project change on the scope's transaction: commits when rc
// is 0; on any failure (the commit's own included) rolls back and returns
// the code, else marks the folder data changed (SetFolderVersion) and
// returns 0.
std::uint32_t FinishFolderChange(CDSessionScope& db, std::uint32_t rc);

}  // namespace qzfolder
