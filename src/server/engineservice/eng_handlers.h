// The handlers of the engine commands served so far and the runners of the
// queued commands. Handlers follow the frame of eng_frame.h; runners write
// no reply: a queue-file runner records a failure in the queue error log
// and keeps its file, a queue-table runner records it in its row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"
#include "server/engineservice/queue_done.h"
#include "server/support/server_info.h"

namespace qzengsvc {

// Process creation and start.
std::uint32_t svCreateInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svAsyncCreateInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svAsyncStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
// The file runners write the file's done mark (lpDone, when given) in the
// work's transaction.
std::uint32_t svAsyncCreateInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
std::uint32_t svAsyncCreateInstanceProcQDB(VY_INSTDATA* lpInstData);
std::uint32_t svAsyncStartInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
// Instances that exist: deletion, revision, state, export, moves, attributes,
// purge and copy.
std::uint32_t svDeleteProc(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyProc(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svSetProcState(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svDownloadProc(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svMoveProcToOtherFolder(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                      const char* szClientIP);
std::uint32_t svModifyProcByRS(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svPurgeFolder(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCopyInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);

// Work-item completion and information.
std::uint32_t svSyncCompleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svAsyncCompleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetWorkItemInfoEx(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svAsyncCompleteWitemProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
std::uint32_t svAsyncCompleteWitemProcQDB(VY_WITEMCMPLT* lpWitemCmplt);

// Work-item actions.
std::uint32_t svForwardWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svSetStartWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svRecreateWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svDeleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svRecoverWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyWitemByRS(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svRecallWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svRejectWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);

// Variables of an instance and global variables.
std::uint32_t svModifyRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetRlvntDataValue(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetRlvntDataFile(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyGRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetGRlvntDataValue(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetGRlvntDataFile(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetGRlvntDataHistory(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svMoveGRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
// Check-outs.
std::uint32_t svCheckOutWitemApp(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCheckOutWitem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCheckOutProc(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCheckOutProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svGetWitemCheckOutUsrInfo(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                        const char* szClientIP);
std::uint32_t svGetProcCheckOutUsrInfo(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                       const char* szClientIP);
// Activity completions from outside the routing, and activity edits.
std::uint32_t svCompleteActivity(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCompleteActivityWS(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svCompleteActivityByOtherSystem(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                              const char* szClientIP);
std::uint32_t svCompleteActivityByEAI(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyActByRS(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyAttach(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyComment(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyPrtcp(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
// A fellow server completes or dead-marks a parent activity of this server.
std::uint32_t svMultiRecvCompleteActivityByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                              const char* szClientIP);
std::uint32_t svMultiRecvSetDeadMarkActByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                            const char* szClientIP);
// A fellow server creates a sub-process here, downloads an instance or a
// definition held here, or demolishes a sub-process it started here.
std::uint32_t svMultiRecvCreateInstanceByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                            const char* szClientIP);
std::uint32_t svMultiRecvDownloadProcByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                          const char* szClientIP);
std::uint32_t svMultiRecvDemolishProcByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                          const char* szClientIP);
std::uint32_t svMultiRecvDownloadProcDefByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                             const char* szClientIP);
// Definitions.
std::uint32_t svRegistProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svDeleteProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svModifyProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svDownloadProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t svMoveProcDefToOtherFolder(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                         const char* szClientIP);
std::uint32_t svCheckConsistencyOfProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                          const char* szClientIP);
std::uint32_t svSetProcDefPublicationState(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                           const char* szClientIP);
std::uint32_t svSetLastestProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);

// Queue-table names of one request: "<root>/<server id>/<queue key>/<bucket>",
// the bucket being the queue sequence modulo 500.
std::string QueueBucketDir(const char* szRoot, const char* szSvrID, const char* szQID, ULONG ulQueueSeq);
// A record-set name carrying map ids: prefix, sequence, "_", ids joined by
// "." ("app1500_11.12"; "appd7_" without ids).
std::string MapIdName(const char* szPrefix, ULONG ulQueueSeq, const std::vector<std::uint32_t>& ids);
// The map ids after the last "_" of a record-set path; false when they are
// not ulCount decimal numbers joined by ".".
bool MapIdsOfName(const std::string& path, ULONG ulCount, std::vector<std::uint32_t>* ids);
// The companions of a queue-table row's record set, which lie beside it as
// "<record set>.<n>": at most kMaxCompanionFiles, map ids from the record
// set's name (0 when it does not carry them). Nothing for an empty record
// set. lpPaths (may be null) gets the record set and each companion path.
void RowFileEntries(const char* szRS, std::uint32_t ulCount, EWFileType type, std::vector<VY_WFILE>* lpOut,
                    std::vector<std::string>* lpPaths);
// The same for companions without map ids.
void RowNameEntries(const char* szRS, std::uint32_t ulCount, std::vector<VY_WFILENAME>* lpOut,
                    std::vector<std::string>* lpPaths);
// The server id a runner's failure record names: the one stored with the
// request, or this server's when the queue file could not be read that far.
char* RecordServer(VY_CONNDATA* lpConnData);
// The count entries of a list an outside system reports, pieces separated
// by the character 11, each cut to width: entries beyond the pieces repeat
// the last piece; an empty text gives empty entries.
std::vector<std::string> SplitReportList(const std::string& text, std::uint32_t count, std::size_t width);
// 0 when every row of the record-set file that is added, changed or
// deleted names this server and process (and, with lpWitemSeq, the work
// item); else 1225, or the record-set layer's code for an unreadable file.
std::uint32_t CheckEditedRows(const char* szRSFile, const char* szTable, const char* szSvrID, ULONG ulProcID,
                              const ULONG* lpWitemSeq);
// A runner's identity takes the stored session slot only when it names a
// login acted for (",loginid"); a queued request never stores a key.
void UseQueuedSlot(const char* szSlot, VY_CONNDATA* lpConnData);
// 0 when every entry of an extra-statement list names a statement a client
// may run, else 1225.
std::uint32_t CheckExecSqlList(const std::string& list);

}  // namespace qzengsvc
