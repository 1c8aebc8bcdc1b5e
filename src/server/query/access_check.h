// Who may open one work item: its participant (a member, a member of its
// department or user group, or an absence designator of the participant),
// or a member whose folder authority on the process's folder shows it.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

// The member id that is exempt from the folder check.
constexpr const char* kSystemMemberID = "0000000000";

// *pbIsParticipant (may be null) is set to 0 first and, on success, to 1
// when pszMemberID is the participant of the work item that query 50119
// finds with pszWitemParam (values joined by character 11, all bound).
std::uint32_t isParticipant(CDConnection* pConn, const char* pszMemberID, const char* pszWitemParam,
                            std::uint32_t* pbIsParticipant);
// *pbIsMember (may be null, written only on success) is 1 when
// pszParticipantID named pszMemberID as its absence designator.
std::uint32_t isMemberOfDesignators(CDConnection* pConn, const char* pszParticipantID, const char* pszMemberID,
                                    std::uint32_t* pbIsMember);
// 0 when the member may see the work item of pWitemRS (first row; columns
// instfldrid and archivefldrid) by its authority on the folder: item view,
// or limited view with a work item of the process the member completed.
// 2520 otherwise. *pulAuth (may be null) gets the member's bits on grant.
std::uint32_t CheckAccessAuthofWitem(CDConnection* pAuthConn, CDConnection* pConn, CDRecordSet* pWitemRS,
                                     const char* pszServerID, const char* pszMemberID, ULONG ulIsArchive,
                                     const char* pszWitemParam, ULONG* pulAuth);
// Copies the member's department id (10 characters) into pszDeptID, which
// holds 11.
std::uint32_t GetDeptIDByUser(CDConnection* pConn, const char* pszMemberID, char* pszDeptID);
