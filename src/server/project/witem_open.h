// Opening a work item in the folder service: the work-item context
// document of 55960 with the functions that gather its record sets, the
// check-out of a work item's form data for 55102 and the starting record
// sets of the work-item counters of 55400.
//
// The context document (MakeWorkitemContextXML) is elements and text only,
// without a declaration or attributes; every element is on a line of its
// own, indented by one tab per depth, each line ended by a line feed:
//
//   <WorkitemContext>
//   \t<SessionInfoXML>$$SESSIONINFOXML</SessionInfoXML>
//   \t<Process> ... <ProcessVariables> ... <CustomAttributes> ... </Process>
//   \t<Activity> ... <Responses> ... <CustomAttributes> ... </Activity>
//   \t<Workitem> ... </Workitem>
//   \t<User> ... <UserGroups> ... </User>
//   \t<Application> ... </Application>
//   </WorkitemContext>
//
// Names, descriptions and other texts are written as UTF-8, cut at 6144
// bytes (whole characters), with "&", "<", ">" and '"' escaped; ids,
// letters and dates exactly as the record set gives them. The session
// information stays the placeholder "$$SESSIONINFOXML": the server never
// writes a session into the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

namespace qzfolder {

// Longest converted value of the document, in bytes of UTF-8.
inline constexpr std::size_t kContextValueMax = 6144;

// ---- the context document ----------------------------------------------------------

// Builds the whole document into *ppszResultXML, which must be null on
// entry (VyFree by the caller also after a failure: the partial text stays
// there). 1225 a single-row record set missing, 4321 a column missing
// (logged by name), 2000 out of memory, 9400 an exception.
std::uint32_t MakeWorkitemContextXML(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pProcVariablesRS,
                                     CDRecordSet* pProcCAsRS, CDRecordSet* pResponsesRS, CDRecordSet* pActCAsRS,
                                     CDRecordSet* pUserRS, CDRecordSet* pUserGroupsRS, CDRecordSet* pAppRS,
                                     char** ppszResultXML);
// The sections, called by the builder in this order.
std::uint32_t AppendProcessContext(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pProcVariablesRS,
                                   CDRecordSet* pProcCAsRS, char** ppszXML, ULONG* pulLen);
std::uint32_t AppendProcessVariablesContext(int fDebug, CDRecordSet* pProcVariablesRS, char** ppszXML,
                                            ULONG* pulLen);
std::uint32_t AppendCustomAttributesContext(int fDebug, CDRecordSet* pCAsRS, char** ppszXML, ULONG* pulLen);
std::uint32_t AppendActivityContext(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pResponsesRS,
                                    CDRecordSet* pActCAsRS, char** ppszXML, ULONG* pulLen);
std::uint32_t AppendResponsesContext(int fDebug, CDRecordSet* pResponsesRS, char** ppszXML, ULONG* pulLen);
std::uint32_t AppendWorkitemContext(int fDebug, CDRecordSet* pWorkitemRS, char** ppszXML, ULONG* pulLen);
std::uint32_t AppendUserContext(int fDebug, CDRecordSet* pUserRS, CDRecordSet* pUserGroupsRS, char** ppszXML,
                                ULONG* pulLen);
std::uint32_t AppendApplicationContext(int fDebug, CDRecordSet* pAppRS, char** ppszXML, ULONG* pulLen);

// ---- gathering the record sets (new record sets the caller frees) --------------------
// A missing connection, or a query that gives no record set: 1225; the
// database layer's codes unchanged.

// Opens the connection's session on the default channel and reads the
// member (51078) and his groups (2029).
std::uint32_t GetUserDetailInfo(int fDebug, CDConnection* pConn, const char* pszUserID, CDRecordSet** ppUserRS,
                                CDRecordSet** ppUserGroupsRS);
// The work item (52142; 52143 on the archive database, to which the
// session then moves): archive flag 1 reads the archive only (the instance
// when the server has none); any other flag the instance first, then the
// archive. 4320 when neither holds it. *pbMoved (may be null) is set when
// the session moved to the archive database.
std::uint32_t GetWorkitemInfoWithConnection(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                            ULONG ulWitemSeq, ULONG ulArchive, CDRecordSet** ppRS,
                                            bool* pbMoved = nullptr);
std::uint32_t GetProcVariablesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                   CDRecordSet** ppRS);
std::uint32_t GetProcCustomAttributesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                          CDRecordSet** ppRS);
std::uint32_t GetActCustomAttributesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                         ULONG ulWitemSeq, CDRecordSet** ppRS);
std::uint32_t GetResponsesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                               ULONG ulWitemSeq, CDRecordSet** ppRS);
// 52147 when ulArchive is not 0, else 52146.
std::uint32_t GetApplicationInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                 ULONG ulWitemSeq, ULONG ulAppSeq, ULONG ulArchive, CDRecordSet** ppRS);

// 0 when the member may see the work item: its participant (also as an
// absence designator, through its group or department) or a holder of the
// view right on its folder (CheckAccessAuthofWitem); else 2520. pAuthConn
// reads the instance database, pConn the database the work item lies in.
std::uint32_t CheckMayOpenWorkitem(int fDebug, CDConnection* pAuthConn, CDConnection* pConn,
                                   const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, const char* pszUserID,
                                   ULONG ulArchive);

// ---- the check-out of a form's data ---------------------------------------------------

// 'O' takes the check-out (a refused one answers the holder), 'F' takes it
// over (its holder is told after the commit; AUTHID_ITEM_MODIFY on the
// instance's folder first); each with the audit event ('W', 'O') in the
// same transaction. pszCheckOutUserID (11 bytes) receives the holder. 1225
// for another mode.
std::uint32_t WitemAppDataCheckOut(CDConnection* pConn, const char* pszUserID, const char* pszServerID, ULONG ulProcID,
                                   ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulAppSeq, ULONG ulMapID,
                                   ULONG ulCheckOutMode, char* pszCheckOutUserID);
// Query 51023; 5717 when the data is checked out already.
std::uint32_t AppCheckOutProc(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulProcID,
                              ULONG ulMapID);

// ---- the counters ---------------------------------------------------------------------

// The starting record set of the letters 'F' (50010) and 'T' (50015).
std::uint32_t MakeDefaultRecordSet(CDConnection* pConn, const char* pszUserID, ULONG ulGetType, CDRecordSet** ppRS);

}  // namespace qzfolder
