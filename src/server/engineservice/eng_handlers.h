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

// Every handler serves one command on its connection: the command number,
// this server's information and the client's address.
using Handler = std::uint32_t(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);

// Process creation and start.
Handler svCreateInstance;
Handler svAsyncCreateInstance;
Handler svStartInstance;
Handler svAsyncStartInstance;
// The file runners write the file's done mark (lpDone, when given) in the
// work's transaction.
std::uint32_t svAsyncCreateInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
std::uint32_t svAsyncCreateInstanceProcQDB(VY_INSTDATA* lpInstData);
std::uint32_t svAsyncStartInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
// Instances that exist: deletion, revision, state, export, moves, attributes,
// purge and copy.
Handler svDeleteProc;
Handler svModifyProc;
Handler svSetProcState;
Handler svDownloadProc;
Handler svMoveProcToOtherFolder;
Handler svModifyProcByRS;
Handler svPurgeFolder;
Handler svCopyInstance;

// Work-item completion and information.
Handler svSyncCompleteWitem;
Handler svAsyncCompleteWitem;
Handler svGetWorkItemInfoEx;
std::uint32_t svAsyncCompleteWitemProc(const char* szDumpFileName, const CQueueFileDone* lpDone = nullptr);
std::uint32_t svAsyncCompleteWitemProcQDB(VY_WITEMCMPLT* lpWitemCmplt);

// Work-item actions.
Handler svForwardWitem;
Handler svSetStartWitem;
Handler svRecreateWitem;
Handler svDeleteWitem;
Handler svRecoverWitem;
Handler svModifyWitemByRS;
Handler svRecallWitem;
Handler svRejectWitem;

// Variables of an instance and global variables.
Handler svModifyRlvntData;
Handler svGetRlvntDataValue;
Handler svGetRlvntDataFile;
Handler svModifyGRlvntData;
Handler svGetGRlvntDataValue;
Handler svGetGRlvntDataFile;
Handler svGetGRlvntDataHistory;
Handler svMoveGRlvntData;
// Check-outs.
Handler svCheckOutWitemApp;
Handler svCheckOutWitem;
Handler svCheckOutProc;
Handler svCheckOutProcDef;
Handler svGetWitemCheckOutUsrInfo;
Handler svGetProcCheckOutUsrInfo;
// Activity completions from outside the routing, and activity edits.
Handler svCompleteActivity;
Handler svCompleteActivityWS;
Handler svCompleteActivityByOtherSystem;
Handler svCompleteActivityByEAI;
Handler svModifyActByRS;
Handler svModifyAttach;
Handler svModifyComment;
Handler svModifyPrtcp;
// A fellow server completes or dead-marks a parent activity of this server.
Handler svMultiRecvCompleteActivityByWT;
Handler svMultiRecvSetDeadMarkActByWT;
// A fellow server creates a sub-process here, downloads an instance or a
// definition held here, or demolishes a sub-process it started here.
Handler svMultiRecvCreateInstanceByWT;
Handler svMultiRecvDownloadProcByWT;
Handler svMultiRecvDemolishProcByWT;
Handler svMultiRecvDownloadProcDefByWT;
// Definitions.
Handler svRegistProcDef;
Handler svDeleteProcDef;
Handler svModifyProcDef;
Handler svDownloadProcDef;
Handler svMoveProcDefToOtherFolder;
Handler svCheckConsistencyOfProcDef;
Handler svSetProcDefPublicationState;
Handler svSetLastestProcDef;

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
